#pragma once

// The one place where the window tells the user something: a box (the user
// is there, and the Parts' boxes say it so), the notice bar above the tabs
// (it stays until dismissed), or the log. Boxes come one at a time and only
// once the text typed meanwhile has reached the memo; a notice already
// shown or waiting is not shown twice. When the session ends nothing is
// asked: what a box would have said is kept for the next start, whose
// notice bar shows it.

#include "rules/failure.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
class QMessageBox;
class QToolButton;
class QWidget;

class Notices : public QObject
{
    Q_OBJECT

public:
    explicit Notices(QWidget* window);

    // The notice bar, for the window to place; hidden while it says nothing.
    [[nodiscard]] QWidget* bar() const { return bar_; }

    // Shows each notice in a box of its own, one after the other.
    void tell(const QList<Notice>& notices);
    void tell(const Notice& notice) { tell(QList<Notice>{notice}); }
    // Adds a line to the notice bar, which stays until the user closes it.
    void show_in_bar(const QString& line);
    // A button in the notice bar, named `label`, that runs `act`; it goes
    // when the bar is closed.
    void offer_in_bar(const QString& label, std::function<void()> act);
    // The bar with what an earlier run kept for this start; closing the
    // bar forgets it.
    void show_kept();
    // The session ends: open boxes close, and what is told from now on is
    // kept for the next start instead.
    void end_session();
    [[nodiscard]] bool session_ended() const { return ended_; }
    // The session went on after all (a session manager that only saved).
    void resume() { ended_ = false; }
    // A note for the log alone, for causes the user can do nothing about.
    static void log(const QString& text);

private:
    void dismiss();

    QWidget* window_;
    QWidget* bar_ = nullptr;
    QLabel* bar_text_ = nullptr;
    QHBoxLayout* bar_row_ = nullptr;
    QList<QToolButton*> bar_offers_;
    QStringList bar_lines_;
    bool bar_holds_kept_ = false;
    QList<Notice> waiting_;
    std::optional<Notice> shown_;
    QPointer<QMessageBox> box_;
    bool showing_ = false;
    bool ended_ = false;
};
