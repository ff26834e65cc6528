#pragma once

// The clipboard watch: while on, the clipboard is looked at every poll
// interval, and each new text on it is reported once. Secrets that a
// password manager marks as such are never reported.

#include <QObject>
#include <QString>

class QTimer;

class ClipboardWatch : public QObject
{
    Q_OBJECT

public:
    explicit ClipboardWatch(QObject* parent = nullptr);

    // On: what the clipboard holds now counts as seen, so only what is
    // copied from now on is reported.
    void set_enabled(bool enabled);
    [[nodiscard]] bool enabled() const { return enabled_; }
    void set_interval(int poll_ms);
    // The text last seen on the clipboard (reported or not).
    [[nodiscard]] const QString& last_text() const { return last_text_; }
    // One look at the clipboard, as the timer makes.
    void poll();

signals:
    void text_copied(const QString& text);

private:
    QTimer* timer_;
    bool enabled_ = false;
    QString last_text_;
};
