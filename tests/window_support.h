#pragma once

// What the widget tests read of a window: the memo a tab shows, as the
// window's workspace holds it.

#include "ui/ui_main.h"

#include <QtGlobal>

namespace tavri_test
{

inline const Memo& memo_of(const EditorTab* tab)
{
    const auto* window = qobject_cast<const TavriMainWindow*>(tab->window());
    Q_ASSERT(window);
    return window->workspace().at(tab->memo_id());
}

} // namespace tavri_test
