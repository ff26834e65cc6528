/*
 * Queues notices and shows them as modal boxes, or gathers lines and buttons in a bar. tell()
 * drains the queue in one loop, and calls that arrive while it runs only add to the queue.
 * end_session() closes the open box and turns later calls of tell() into writes to the kept
 * notices, which show_kept() reads back into the bar and dismiss() forgets.
 */
#include "ui/notices.h"

#include "storage/kept_notices.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

namespace
{

QMessageBox::Icon icon_of(Notice::Level level)
{
    switch (level) {
    case Notice::Level::info:
        return QMessageBox::Information;
    case Notice::Level::critical:
        return QMessageBox::Critical;
    case Notice::Level::warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

Notices::Notices(QWidget* window) : QObject(window), window_(window)
{
    bar_ = new QWidget(window);
    bar_->setObjectName(QStringLiteral("notice_bar"));
    auto* row = new QHBoxLayout(bar_);
    bar_row_ = row;
    row->setContentsMargins(0, 0, 0, 0);
    bar_text_ = new QLabel(bar_);
    bar_text_->setObjectName(QStringLiteral("notice_text"));
    bar_text_->setWordWrap(true);
    bar_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(bar_text_, 1);
    auto* close = new QToolButton(bar_);
    close->setObjectName(QStringLiteral("notice_close"));
    close->setText(QStringLiteral("閉じる"));
    close->setAccessibleName(QStringLiteral("お知らせを閉じる"));
    row->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QToolButton::clicked, this, &Notices::dismiss);
    bar_->hide();
}

void Notices::tell(const QList<Notice>& notices)
{
    if (ended_) {
        if (QString error; !keep_notices(notices, kept_notices_path(), &error))
            log(error);
        return;
    }
    for (const Notice& notice : notices) {
        // While A is shown, telling {A, B, B} queues B once; an empty shown_ equals no notice.
        if (notice != shown_ && !waiting_.contains(notice))
            waiting_.append(notice);
    }
    // A box asked for from inside another's event loop waits its turn.
    if (showing_ || waiting_.isEmpty())
        return;
    // Set before processEvents(), which may run code that calls tell() again: that call must only
    // queue, not start a second loop.
    showing_ = true;
    // Keys typed while a save ran are delivered before a box takes the focus.
    QCoreApplication::processEvents();
    while (!waiting_.isEmpty() && !ended_) {
        shown_ = waiting_.takeFirst();
        QMessageBox box(icon_of(shown_->level), shown_->title, shown_->text, QMessageBox::Ok,
                        window_);
        // A QPointer goes null by itself when this box leaves scope, so end_session() does not
        // reach for a destroyed one.
        box_ = &box;
        box.exec();
    }
    shown_.reset();
    showing_ = false;
}

void Notices::show_in_bar(const QString& line)
{
    bar_lines_.append(line);
    bar_text_->setText(bar_lines_.join(u'\n'));
    bar_->show();
}

void Notices::show_kept()
{
    const QList<Notice> kept = read_kept_notices();
    if (kept.isEmpty())
        return;
    QStringList lines;
    for (const Notice& notice : kept)
        lines.append(notice.title.isEmpty() ? notice.text
                                            : notice.title + QStringLiteral(": ") + notice.text);
    bar_lines_ += lines;
    bar_text_->setText(bar_lines_.join(u'\n'));
    // Tells dismiss() to forget the kept notices too; a bar holding only lines from show_in_bar()
    // leaves them be.
    bar_holds_kept_ = true;
    bar_->show();
}

void Notices::offer_in_bar(const QString& label, std::function<void()> act)
{
    auto* offer = new QToolButton(bar_);
    offer->setObjectName(QStringLiteral("notice_offer"));
    offer->setText(label);
    connect(offer, &QToolButton::clicked, this, std::move(act));
    // Before the close button, which stays last.
    bar_row_->insertWidget(bar_row_->count() - 1, offer, 0, Qt::AlignTop);
    bar_offers_.append(offer);
    bar_->show();
}

void Notices::end_session()
{
    // Set before the reject, which ends the box's exec() in tell(): the loop there then stops
    // instead of opening the next box.
    ended_ = true;
    if (box_)
        box_->reject();
}

void Notices::log(const QString& text)
{
    // The text goes in as an argument, not as the format, so a % in a path or an error is printed
    // as it is.
    qWarning("tavri: %s", qUtf8Printable(text));
}

void Notices::dismiss()
{
    if (bar_holds_kept_)
        forget_kept_notices();
    bar_holds_kept_ = false;
    bar_lines_.clear();
    bar_text_->clear();
    for (QToolButton* offer : std::as_const(bar_offers_))
        offer->deleteLater();
    bar_offers_.clear();
    bar_->hide();
}
