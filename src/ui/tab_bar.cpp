#include "ui/tab_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QSignalBlocker>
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

// ------------------------------------------------------- accessibility
// QTabBar's own accessible interface knows nothing of the drawn buttons, so
// the bar has one of its own: its tabs, each holding its close button, then
// its child widgets (the scroll buttons).

QRect to_global(const QWidget& widget, const QRect& rect)
{
    return {widget.mapToGlobal(rect.topLeft()), rect.size()};
}

// "&&" reads as "&"; a lone "&" marks the next character as the mnemonic.
QString without_mnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// A tab or its button: no widget of its own, known by the bar and an index.
// Its one action, press, does what a click on it does.
class BarPart : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    BarPart(TavriTabBar* bar, int index) : bar_(bar), index_(index) {}

    [[nodiscard]] bool isValid() const override { return bar_ && index_ < bar_->count(); }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override
    {
        return bar_ ? bar_->window()->windowHandle() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    [[nodiscard]] QAccessibleInterface* bar_interface() const
    {
        return QAccessible::queryAccessibleInterface(bar_.data());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction() && isValid() && bar_->isEnabled())
            press();
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString& /*action*/) const override
    {
        return {};
    }

protected:
    virtual void press() = 0;

    QPointer<TavriTabBar> bar_;
    int index_;
};

class CloseButtonAccessible : public BarPart
{
public:
    using BarPart::BarPart;

    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override
    {
        return nullptr;
    }
    [[nodiscard]] QAccessibleInterface* parent() const override
    {
        QAccessibleInterface* bar = bar_interface();
        return bar ? bar->child(index_) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override
    {
        return -1;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? CLOSE_TOOLTIP : QString();
    }
    [[nodiscard]] QRect rect() const override
    {
        return isValid() ? to_global(*bar_, bar_->close_button_rect(index_)) : QRect();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Button; }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !isValid() || bar_->close_button_rect(index_).isEmpty();
        s.disabled = isValid() && !bar_->isEnabled();
        return s;
    }

protected:
    void press() override { emit bar_->tabCloseRequested(index_); }
};

class TabAccessible : public BarPart
{
public:
    using BarPart::BarPart;
    ~TabAccessible() override
    {
        if (button_)
            QAccessible::deleteAccessibleInterface(button_);
    }
    TabAccessible(const TabAccessible&) = delete;
    TabAccessible& operator=(const TabAccessible&) = delete;

    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* parent() const override { return bar_interface(); }
    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        if (index != 0)
            return nullptr;
        if (!button_)
            button_ = QAccessible::registerAccessibleInterface(
                new CloseButtonAccessible(bar_.data(), index_));
        return QAccessible::accessibleInterface(button_);
    }
    [[nodiscard]] int childCount() const override { return 1; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        return button_ && QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == button_
                   ? 0
                   : -1;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return without_mnemonic(bar_->tabText(index_));
        if (t == QAccessible::Description)
            return bar_->tabToolTip(index_);
        return {};
    }
    [[nodiscard]] QRect rect() const override
    {
        return isValid() && bar_->isTabVisible(index_) ? to_global(*bar_, bar_->tabRect(index_))
                                                       : QRect();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::PageTab; }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.selected = index_ == bar_->currentIndex();
        s.invisible = !bar_->isTabVisible(index_);
        s.offscreen = !bar_->rect().intersects(bar_->tabRect(index_));
        s.disabled = !bar_->isTabEnabled(index_);
        return s;
    }

protected:
    void press() override { bar_->setCurrentIndex(index_); }

private:
    mutable QAccessible::Id button_ = 0;
};

class BarAccessible : public QAccessibleWidget
{
public:
    explicit BarAccessible(TavriTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~BarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(tabs_))
            QAccessible::deleteAccessibleInterface(id);
    }
    BarAccessible(const BarAccessible&) = delete;
    BarAccessible& operator=(const BarAccessible&) = delete;

    [[nodiscard]] int childCount() const override
    {
        return bar()->count() + QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        const int tabs = bar()->count();
        if (index < 0)
            return nullptr;
        if (index >= tabs)
            return QAccessibleWidget::child(index - tabs);
        QAccessible::Id& id = tabs_[index];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new TabAccessible(bar(), index));
        return QAccessible::accessibleInterface(id);
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (auto it = tabs_.cbegin(); it != tabs_.cend(); ++it) {
            if (it.value() == id)
                return it.key() < bar()->count() ? it.key() : -1;
        }
        const int widget = QAccessibleWidget::indexOfChild(child);
        return widget < 0 ? -1 : bar()->count() + widget;
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override
    {
        // The scroll buttons lie over the tabs.
        if (QAccessibleInterface* widget = QAccessibleWidget::childAt(x, y))
            return widget;
        const QPoint pos = bar()->mapFromGlobal(QPoint(x, y));
        const int index = bar()->tabAt(pos);
        return index < 0 ? nullptr : child(index);
    }

private:
    [[nodiscard]] TavriTabBar* bar() const { return static_cast<TavriTabBar*>(widget()); }

    mutable QHash<int, QAccessible::Id> tabs_;
};

QAccessibleInterface* bar_accessible(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String(TavriTabBar::staticMetaObject.className()))
        return new BarAccessible(static_cast<TavriTabBar*>(object));
    return nullptr;
}

} // namespace

void TavriTabBar::show_current()
{
    const int current = currentIndex();
    if (count() < 2 || current < 0)
        return;
    // Made current again with nobody told: the tab widget keeps its page.
    const QSignalBlocker quiet(this);
    setCurrentIndex(current == 0 ? 1 : 0);
    setCurrentIndex(current);
}

void TavriTabBar::hold_layout(bool hold)
{
    holding_ = hold;
    if (hold)
        return;
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i))
            setTabVisible(i, true);
    }
}

void TavriTabBar::tabInserted(int index)
{
    QTabBar::tabInserted(index);
    if (holding_)
        setTabVisible(index, false);
}

TavriTabBar::TavriTabBar(QWidget* parent) : QTabBar(parent)
{
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("メモのタブ"));
    static const bool accessible = [] {
        QAccessible::installFactory(&bar_accessible);
        return true;
    }();
    (void)accessible;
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
    // A tab made current meanwhile (a new memo) is in view: measured now.
    if (index > exact_through_ && !measuring_ && index != currentIndex())
        return measured_exactly(0, minimum);
    return measured_exactly(index, minimum);
}

void TavriTabBar::measure_later(int width)
{
    int sum = 0;
    int index = 0;
    const int current = currentIndex();
    for (; index < count() - 1 && (index < current || sum < width); ++index)
        sum += measured_exactly(index, false).width();
    exact_through_ = index;
    next_exact_ = index + 1;
}

bool TavriTabBar::measure_rest(qint64 budget_ms)
{
    QElapsedTimer slice;
    slice.start();
    for (; next_exact_ < count() && slice.elapsed() < budget_ms; ++next_exact_) {
        (void)measured_exactly(next_exact_, false);
        (void)measured_exactly(next_exact_, true);
    }
    if (next_exact_ < count())
        return false;
    if (exact_through_ != std::numeric_limits<int>::max()) {
        exact_through_ = std::numeric_limits<int>::max();
        // A title set again lays the bar out anew, with every size known.
        const int current = currentIndex();
        if (current >= 0)
            setTabText(current, tabText(current));
    }
    return true;
}

QSize TavriTabBar::measured_exactly(int index, bool minimum) const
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
    const bool was_measuring = std::exchange(measuring_, true);
    QSize size = minimum ? QTabBar::minimumTabSizeHint(index) : QTabBar::tabSizeHint(index);
    measuring_ = was_measuring;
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
    // The pointer can arrive from another window right onto a button,
    // with no move inside this one.
    if (event->type() == QEvent::Enter)
        set_hovered(close_button_at(static_cast<QEnterEvent*>(event)->position().toPoint()));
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
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        // The dragged tab is drawn moving above the bar; the others keep
        // their buttons, as QTabBar's button widgets stay on them.
        if (dragging_ && i == currentIndex())
            continue;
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
    dragging_ = false; // a release lost to another window must not hide a button for good
    if (event->button() == Qt::LeftButton) {
        // A press on a close button is the button's, not the tab's: the
        // current tab stays as it is.
        pressed_ = close_button_at(press_pos_);
        if (pressed_ >= 0) {
            hovered_ = pressed_; // drawn pressed even with no move before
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
    // QTabWidget passes the bar's close requests on only when it is itself
    // closable, which would give every tab a button widget besides the
    // drawn one.
    connect(tabBar(), &QTabBar::tabCloseRequested, this, &QTabWidget::tabCloseRequested);
}
