#pragma once

// The memo tabs' bar. QTabBar lays out every tab again at each insertion and
// each close button it adds, asking every tab for its size; measuring a
// title means shaping its text, so a session of a few hundred memos became
// quadratic in text shaping. This bar measures each title once, and draws
// its close buttons itself instead of adding a button widget to each tab.

#include <QHash>
#include <QList>
#include <QTabBar>
#include <QTabWidget>

#include <limits>

class TavriTabBar : public QTabBar
{
    Q_OBJECT

public:
    // Every tab shows a close button; a click on it emits tabCloseRequested.
    explicit TavriTabBar(QWidget* parent);

    // Where tab `index` draws its close button; empty for a hidden tab.
    [[nodiscard]] QRect close_button_rect(int index) const;
    // Scrolls the current tab into view; QTabBar does so only as a tab
    // becomes current, not as it moves.
    void show_current();
    // While held, tabs go in hidden: QTabBar lays out every visible tab at
    // each insertion, so many tabs in a row would cost the square of their
    // number. Let go, they all show at once, laid out once.
    void hold_layout(bool hold);
    // Measuring a title shapes its text. Titles that cannot be in view when
    // the bar first shows (those after the current tab and after the tabs
    // that fill `width` from the start) are taken as wide as the first
    // until measure_rest() has measured them.
    void measure_later(int width);
    // Measures titles taken as wide as the first for up to `budget_ms`;
    // true once none is left, and the bar is laid out with them.
    bool measure_rest(qint64 budget_ms);

protected:
    [[nodiscard]] QSize tabSizeHint(int index) const override;
    [[nodiscard]] QSize minimumTabSizeHint(int index) const override;
    void initStyleOption(QStyleOptionTab* option, int index) const override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    [[nodiscard]] QSize measured(int index, bool minimum) const;
    [[nodiscard]] QSize measured_exactly(int index, bool minimum) const;
    [[nodiscard]] QSize close_button_size() const;
    [[nodiscard]] bool close_on_left() const;
    [[nodiscard]] int close_button_at(const QPoint& pos) const;
    void set_hovered(int index);

    // What a tab's size depends on. tavri sets no tab button widgets, but
    // whether a side holds one is kept in, should one ever be set.
    struct SizeKey {
        QString text;
        qint64 icon = 0;
        int flags = 0;
        bool operator==(const SizeKey&) const = default;
    };
    friend size_t qHash(const SizeKey& key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.text, key.icon, key.flags);
    }
    mutable QHash<SizeKey, QSize> sizes_;

    bool holding_ = false;
    // Tabs after this one are taken as wide as the first while a
    // measure_later() lasts; the next one measure_rest() measures.
    int exact_through_ = std::numeric_limits<int>::max();
    int next_exact_ = 0;
    mutable bool measuring_ = false; // QTabBar's minimum asks tabSizeHint()
    int hovered_ = -1;               // the tab whose close button is under the mouse
    int pressed_ = -1;               // the tab whose close button was pressed
    QPoint press_pos_;
    // A tab being dragged along the bar: its button would stay behind.
    bool dragging_ = false;
};

// A tab widget with that bar, passing on its close requests. It reports
// tabsClosable() false: setTabsClosable(true) would add QTabBar's own buttons.
class TavriTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit TavriTabWidget(QWidget* parent);
};
