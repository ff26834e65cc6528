#pragma once

// The memo tabs' bar. QTabBar lays out every tab again at each insertion and
// each close button it adds, asking every tab for its size; measuring a
// title means shaping its text, so a session of a few hundred memos became
// quadratic in text shaping. This bar measures each title once.

#include <QHash>
#include <QTabBar>
#include <QTabWidget>

class TavriTabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit TavriTabBar(QWidget* parent);

protected:
    [[nodiscard]] QSize tabSizeHint(int index) const override;
    [[nodiscard]] QSize minimumTabSizeHint(int index) const override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QSize measured(int index, bool minimum) const;

    // What a tab's size depends on. Every close button has the same size, so
    // whether a side holds one is enough; tavri sets no other tab buttons.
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
};

// A tab widget with that bar.
class TavriTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit TavriTabWidget(QWidget* parent);
};
