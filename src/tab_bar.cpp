#include "tab_bar.h"

#include <QEvent>
#include <QIcon>

TavriTabBar::TavriTabBar(QWidget* parent) : QTabBar(parent) {}

QSize TavriTabBar::tabSizeHint(int index) const
{
    return measured(index, false);
}

QSize TavriTabBar::minimumTabSizeHint(int index) const
{
    return measured(index, true);
}

QSize TavriTabBar::measured(int index, bool minimum) const
{
    enum Flag { MINIMUM = 1, LEFT_BUTTON = 2, RIGHT_BUTTON = 4 };
    int flags = minimum ? MINIMUM : 0;
    if (tabButton(index, LeftSide))
        flags |= LEFT_BUTTON;
    if (tabButton(index, RightSide))
        flags |= RIGHT_BUTTON;
    const SizeKey key{tabText(index), tabIcon(index).cacheKey(), flags};
    const auto found = sizes_.constFind(key);
    if (found != sizes_.cend())
        return *found;
    const QSize size = minimum ? QTabBar::minimumTabSizeHint(index) : QTabBar::tabSizeHint(index);
    sizes_.insert(key, size);
    return size;
}

void TavriTabBar::changeEvent(QEvent* event)
{
    // A new font or style measures every title anew.
    sizes_.clear();
    QTabBar::changeEvent(event);
}

TavriTabWidget::TavriTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new TavriTabBar(this));
}
