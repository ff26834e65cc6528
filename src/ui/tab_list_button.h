#pragma once

// A button at the end of the tab bar that lists every open tab, the current
// one marked. Typing filters the list; choosing an entry switches to its
// tab. With many memos open only a few tabs fit in the bar, and every
// title starts with the same date.

#include <QToolButton>

class QLineEdit;
class QListWidget;
class QTabWidget;

class TabListButton : public QToolButton
{
    Q_OBJECT

public:
    TabListButton(QTabWidget* tabs, QWidget* parent);

    // Shows the list under the button, the filter holding the focus.
    void show_list();

    // The popup, made on first use; for tests.
    [[nodiscard]] QWidget* popup() const { return popup_; }

private:
    void fill();
    void apply_filter(const QString& text);
    void choose_current();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTabWidget* tabs_;
    QWidget* popup_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
};
