#pragma once

// A window test's saves and closes, made as a user makes them: the memo's
// tab brought to the front, then the menu entry's own key. A test then takes
// the same path as the user, shortcut and all, and checks the effect.

#include "test_support.h"
#include "window_support.h"

#include <QAction>
#include <QTabWidget>

namespace tavri_test
{

// Presses the key of the window's menu entry `action_name` in the current
// memo, showing and activating the window first, as keys reach only that.
inline void press_entry_key(TavriMainWindow& window, const QString& action_name)
{
    if (!window.isActiveWindow() && !show_active(window))
        QFAIL("the window did not become active");
    const auto* action = window.findChild<QAction*>(action_name);
    if (!action)
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + action_name));
    QTest::keySequence(window.current_tab()->editor(), action->shortcut());
}

// "今すぐ保存" by its key, with `tab` in front (every memo is saved).
inline void press_save(TavriMainWindow& window, EditorTab* tab = nullptr)
{
    if (tab)
        tabs_of(window)->setCurrentWidget(tab);
    press_entry_key(window, QStringLiteral("act_save_now"));
}

// "タブを閉じる" by its key on the tab at `index`; whether the tab went.
inline bool press_close(TavriMainWindow& window, int index)
{
    QWidget* const tab = tabs_of(window)->widget(index);
    if (!tab)
        return false;
    tabs_of(window)->setCurrentIndex(index);
    press_entry_key(window, QStringLiteral("act_close_tab"));
    return tabs_of(window)->indexOf(tab) < 0;
}

} // namespace tavri_test
