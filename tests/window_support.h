#pragma once

// What the widget tests read of a window: its parts found by name, as a
// user finds them on screen, and the memo a tab shows, as the window's
// workspace holds it.

#include "test_support.h"

#include "search/memo_index.h"
#include "storage/disk_check.h"
#include "storage/store_worker.h"
#include "ui/clipboard_watch.h"
#include "ui/search_popup.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtGlobal>

namespace tavri_test
{

inline const Memo& memo_of(const EditorTab* tab)
{
    const auto* window = qobject_cast<const TavriMainWindow*>(tab->window());
    Q_ASSERT(window);
    return window->workspace().at(tab->memo_id());
}

template <typename T> T* part_of(const TavriMainWindow& window, const char* name)
{
    T* part = window.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT(part);
    return part;
}

inline QTabWidget* tabs_of(const TavriMainWindow& window)
{
    return part_of<QTabWidget>(window, "tabs");
}

inline QToolButton* button_of(const TavriMainWindow& window, const char* name)
{
    return part_of<QToolButton>(window, name);
}

inline QTimer* timer_of(const TavriMainWindow& window, const char* name)
{
    return part_of<QTimer>(window, name);
}

inline ClipboardWatch* clip_watch_of(const TavriMainWindow& window)
{
    return part_of<ClipboardWatch>(window, "clipboard_watch");
}

inline StoreWorker* stores_of(const TavriMainWindow& window)
{
    return part_of<StoreWorker>(window, "stores");
}

// Made once the start is over; nullptr before.
inline MemoIndex* memo_index_of(const TavriMainWindow& window)
{
    return window.findChild<MemoIndex*>(QStringLiteral("memo_index"));
}

inline SearchPopup* search_popup_of(const TavriMainWindow& window)
{
    return window.findChild<SearchPopup*>(QStringLiteral("search_popup"));
}

// The files the history menu offers, as its button shows them.
inline QStringList history_of(const TavriMainWindow& window)
{
    QStringList paths;
    answer_next_modal([&paths](QWidget* w) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (const QAction* action : menu->actions()) {
                if (action->isEnabled())
                    paths.append(action->toolTip());
            }
        }
        w->close();
    });
    QToolButton* button = button_of(window, "btn_history");
    QTest::mouseClick(button, Qt::LeftButton);
    return paths;
}

} // namespace tavri_test
