#pragma once

// What the widget tests read of a window: its parts found by name, as a
// user finds them on screen, and the memo a tab shows, as the window's
// workspace holds it.

#include "search/memo_index.h"
#include "storage/disk_check.h"
#include "storage/store_worker.h"
#include "ui/clipboard_watch.h"
#include "ui/search_popup.h"
#include "ui/ui_main.h"

#include <QTabWidget>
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

} // namespace tavri_test
