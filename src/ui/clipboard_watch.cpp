/*
 * Polls the clipboard on a timer and emits text_copied() when its text differs from last_text_,
 * which set_enabled() fills before the timer starts. The interval has to come from set_interval(),
 * as a QTimer otherwise starts at 0 ms.
 */
#include "ui/clipboard_watch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace
{

// Password managers mark the secrets they put on the clipboard like this.
const QString SECRET_HINT_MIME = QStringLiteral("x-kde-passwordManagerHint");
const QByteArray SECRET_HINT_VALUE = QByteArrayLiteral("secret");

bool is_secret(const QMimeData* mime)
{
    // Without the hint, data() gives an empty array, which differs from the value, so ordinary
    // text passes.
    return mime && mime->data(SECRET_HINT_MIME) == SECRET_HINT_VALUE;
}

} // namespace

ClipboardWatch::ClipboardWatch(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("clipboard_watch"));
    timer_->setObjectName(QStringLiteral("clip_poll_timer"));
    connect(timer_, &QTimer::timeout, this, &ClipboardWatch::poll);
}

void ClipboardWatch::set_enabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled) {
        last_text_ = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
        timer_->start();
    } else {
        timer_->stop();
    }
}

void ClipboardWatch::set_interval(int poll_ms)
{
    timer_->setInterval(poll_ms);
}

void ClipboardWatch::poll()
{
    // poll() is public, so a direct call while the watch is off must do nothing.
    if (!enabled_)
        return;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text(QClipboard::Clipboard);
    if (text.isEmpty() || text == last_text_)
        return;
    // Stored before the secret test, so a skipped secret counts as seen and later ticks stop at
    // the comparison above.
    last_text_ = text;
    // A password copied from a password manager never goes into a plain file.
    if (is_secret(clipboard->mimeData(QClipboard::Clipboard)))
        return;
    emit text_copied(text);
}
