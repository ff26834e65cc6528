#include "ui/draft_keeper.h"

#include "storage/store_worker.h"
#include "ui/memo_tabs.h"
#include "ui/sliced_copy.h"

#include <QTimer>

#include <chrono>

DraftKeeper::DraftKeeper(MemoTabs& memos, StoreWorker& stores, QObject* parent)
    : QObject(parent), memos_(memos), stores_(stores), timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("draft_timer"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &DraftKeeper::draft_dirty_memos);
}

void DraftKeeper::changed()
{
    // Keys after the first never push the pass back: steady typing is
    // drafted about once a second.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (const std::optional<qint64> delay = clock_.change(now))
        timer_->start(int(*delay));
}

void DraftKeeper::draft_dirty_memos()
{
    clock_.pass();
    timer_->stop();
    const int count = memos_.count();
    for (int i = 0; i < count; ++i) {
        EditorTab* tab = memos_.at(i);
        if (!tab)
            continue;
        const Memo& memo = memos_.memo(tab);
        if (!memo.dirty || memo.drafted_revision == memo.revision)
            continue;
        QTextDocument* document = tab->loaded_document();
        if (!document) {
            write(tab, tab->raw_text());
            continue;
        }
        // The worker turns the copy into text and writes it.
        bool made = false;
        SlicedCopy* copy = SlicedCopy::of(document, &made);
        if (made) {
            connect(copy, &SlicedCopy::done, tab,
                    [this, tab](const QString& raw_text) { write(tab, raw_text); });
        }
        copy->start();
    }
}

void DraftKeeper::draft_unsaved_now()
{
    const int count = memos_.count();
    for (int i = 0; i < count; ++i) {
        EditorTab* tab = memos_.at(i);
        const Memo& memo = memos_.memo(tab);
        if (memo.dirty && memo.drafted_revision != memo.revision)
            write(tab, tab->raw_text());
    }
}

void DraftKeeper::write(EditorTab* tab, const QString& raw_text)
{
    Memo& memo = memos_.memo(tab);
    if (!memo.dirty)
        return; // saved while its text was being taken
    const DraftMeta meta{memo.file_path,    memo.file.stamp(), memos_.index_of(tab),
                         memo.created_date, memo.created_time, tab == memos_.current()};
    stores_.write_draft(tab->memo_id(), meta, raw_text);
    memo.drafted_revision = memo.revision;
}
