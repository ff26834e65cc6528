#include "tab_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace
{

// QTabBar's own gap beside a tab's button.
constexpr int BUTTON_PADDING = 4;

const QString CLOSE_TOOLTIP = QStringLiteral("タブを閉じる");

} // namespace

TavriTabBar::TavriTabBar(QWidget* parent) : QTabBar(parent)
{
    setMouseTracking(true);
}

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
    // QTabBar's minimum measures the shortened title through tabSizeHint(),
    // so only the full size needs room for the close button, as QTabBar
    // makes for a button widget of its size (tavri's tabs run along the top).
    QSize size = minimum ? QTabBar::minimumTabSizeHint(index) : QTabBar::tabSizeHint(index);
    if (!minimum) {
        const QSize button = close_button_size();
        size = QSize(size.width() + button.width() + BUTTON_PADDING,
                     std::max(size.height(), button.height()));
    }
    sizes_.insert(key, size);
    return size;
}

QSize TavriTabBar::close_button_size() const
{
    return {style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this),
            style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this)};
}

bool TavriTabBar::close_on_left() const
{
    return style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this) ==
           QTabBar::LeftSide;
}

void TavriTabBar::initStyleOption(QStyleOptionTab* option, int index) const
{
    QTabBar::initStyleOption(option, index);
    // The style keeps the title clear of the button it is told of.
    if (close_on_left())
        option->leftButtonSize = close_button_size();
    else
        option->rightButtonSize = close_button_size();
}

QRect TavriTabBar::close_button_rect(int index) const
{
    if (index < 0 || index >= count() || !isTabVisible(index))
        return {};
    QStyleOptionTab option;
    initStyleOption(&option, index);
    return style()->subElementRect(close_on_left() ? QStyle::SE_TabBarTabLeftButton
                                                   : QStyle::SE_TabBarTabRightButton,
                                   &option, this);
}

int TavriTabBar::close_button_at(const QPoint& pos) const
{
    const int index = tabAt(pos);
    return close_button_rect(index).contains(pos) ? index : -1;
}

void TavriTabBar::set_hovered(int index)
{
    if (index == hovered_)
        return;
    hovered_ = index;
    update();
}

void TavriTabBar::changeEvent(QEvent* event)
{
    // A new font or style measures every title anew.
    sizes_.clear();
    QTabBar::changeEvent(event);
}

bool TavriTabBar::event(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        set_hovered(-1);
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (close_button_at(help->pos()) >= 0) {
            QToolTip::showText(help->globalPos(), CLOSE_TOOLTIP, this);
            return true;
        }
    }
    return QTabBar::event(event);
}

void TavriTabBar::paintEvent(QPaintEvent* event)
{
    QTabBar::paintEvent(event);
    if (dragging_)
        return;
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        // Most of a long session's tabs are scrolled out of sight.
        if (!event->rect().intersects(tabRect(i)))
            continue;
        const QRect rect = close_button_rect(i);
        if (rect.isEmpty() || !event->rect().intersects(rect))
            continue;
        // Drawn as QTabBar's own close button draws itself.
        QStyleOption option;
        option.initFrom(this);
        option.rect = rect;
        option.state |= QStyle::State_AutoRaise;
        if (isEnabled() && i == hovered_)
            option.state |= i == pressed_ ? QStyle::State_Sunken : QStyle::State_Raised;
        if (i == currentIndex())
            option.state |= QStyle::State_Selected;
        painter.drawPrimitive(QStyle::PE_IndicatorTabClose, option);
    }
}

void TavriTabBar::mousePressEvent(QMouseEvent* event)
{
    press_pos_ = event->position().toPoint();
    dragging_ = false; // a release lost to another window must not hide the buttons for good
    if (event->button() == Qt::LeftButton) {
        // A press on a close button is the button's, not the tab's: the
        // current tab stays as it is.
        pressed_ = close_button_at(press_pos_);
        if (pressed_ >= 0) {
            update();
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

void TavriTabBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    set_hovered(close_button_at(pos));
    if (pressed_ >= 0) {
        event->accept();
        return;
    }
    if (isMovable() && event->buttons().testFlag(Qt::LeftButton) && !dragging_ &&
        (pos - press_pos_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        update();
    }
    QTabBar::mouseMoveEvent(event);
}

void TavriTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressed_ >= 0 && event->button() == Qt::LeftButton) {
        const int pressed = std::exchange(pressed_, -1);
        update();
        event->accept();
        if (close_button_at(event->position().toPoint()) == pressed)
            emit tabCloseRequested(pressed);
        return;
    }
    if (std::exchange(dragging_, false))
        update();
    QTabBar::mouseReleaseEvent(event);
}

void TavriTabBar::tabRemoved(int index)
{
    // The indexes after it moved: nothing stays hovered or pressed.
    hovered_ = -1;
    pressed_ = -1;
    QTabBar::tabRemoved(index);
}

TavriTabWidget::TavriTabWidget(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new TavriTabBar(this));
}
