#include "ui/sliced_copy.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace
{

// A turn stops taking slices after this much of the window's thread.
constexpr qint64 TURN_BUDGET_NS = 2'000'000;
// Small enough that one slice never runs far past the budget, even on a
// loaded machine (about 1 ms there).
constexpr int SLICE_CHARS = 16 * 1024;
// Up to this length the document's own copy, a few milliseconds, beats
// slices, which cost several times as much in all.
constexpr int WHOLE_MAX_CHARS = 8 * 1024 * 1024;

} // namespace

SlicedCopy* SlicedCopy::of(QTextDocument* document, bool* made)
{
    auto* own = document->findChild<SlicedCopy*>(QString(), Qt::FindDirectChildrenOnly);
    if (made)
        *made = !own;
    return own ? own : new SlicedCopy(document);
}

SlicedCopy::SlicedCopy(QTextDocument* document)
    : QObject(document), document_(document), next_(new QTimer(this))
{
    next_->setSingleShot(true);
    next_->setInterval(0);
    connect(next_, &QTimer::timeout, this, &SlicedCopy::take_slice);
    connect(document_, &QTextDocument::contentsChange, this,
            [this](int at, int removed, int added) {
                if (running_)
                    take_change(at, removed, added);
            });
}

void SlicedCopy::start()
{
    if (running_)
        return;
    running_ = true;
    // The document ends in a paragraph separator toRawText() leaves out.
    end_ = std::max(0, document_->characterCount() - 1);
    if (end_ <= WHOLE_MAX_CHARS) {
        running_ = false;
        emit done(document_->toRawText());
        return;
    }
    text_.clear();
    text_.reserve(end_);
    take_slice();
}

void SlicedCopy::take_slice()
{
    if (!running_)
        return;
    QElapsedTimer turn;
    turn.start();
    QTextCursor cursor(document_);
    while (text_.size() < end_ && turn.nsecsElapsed() < TURN_BUDGET_NS) {
        const int from = int(text_.size());
        cursor.setPosition(from);
        cursor.setPosition(std::min(end_, from + SLICE_CHARS), QTextCursor::KeepAnchor);
        text_ += cursor.selectedText();
    }
    if (text_.size() < end_) {
        next_->start();
        return;
    }
    running_ = false;
    emit done(std::exchange(text_, QString()));
}

void SlicedCopy::take_change(int at, int removed, int added)
{
    end_ = std::max(0, document_->characterCount() - 1);
    const int copied = int(text_.size());
    if (at >= copied)
        return; // the part still to copy changed
    if (at + removed > copied) {
        text_.truncate(at); // across the copied edge: copied on from the change
        return;
    }
    // Within the copied part: the copy takes the same edit. A document may
    // say more was removed and added than was: the rest is its own text.
    QTextCursor cursor(document_);
    cursor.setPosition(at);
    cursor.setPosition(std::min(at + added, end_), QTextCursor::KeepAnchor);
    text_.replace(at, removed, cursor.selectedText());
}
