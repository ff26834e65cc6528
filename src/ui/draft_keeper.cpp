#include "ui/draft_keeper.h"

#include "rules/stored_paths.h"
#include "storage/store_worker.h"
#include "ui/memo_tabs.h"
#include "ui/notices.h"
#include "ui/sliced_copy.h"

#include <QFileInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace
{

// How many recovered memos the notice names, each with a button.
constexpr qsizetype RECOVERY_NAMED = 3;

} // namespace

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

void DraftKeeper::forget_draft(EditorTab* tab)
{
    Memo& memo = memos_.memo(tab);
    if (memo.drafted_revision) {
        stores_.remove_draft(tab->memo_id());
        memo.drafted_revision.reset();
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

DraftKeeper::Recovered DraftKeeper::recover(
    const QString& save_dir,
    const std::function<EditorTab*(const QString& path, const DraftMeta& meta)>& open_tab)
{
    const DraftRecovery found = DraftStore(stores_.draft_dir()).recover();
    Recovered recovered;
    recovered.set_aside = found.set_aside;
    if (found.drafts.isEmpty())
        return recovered;
    QTabWidget* tabs = memos_.widget();
    // The empty memo a start without a session opens gives way to them.
    EditorTab* fresh = memos_.count() == 1 ? memos_.at(0) : nullptr;
    if (fresh && (memos_.memo(fresh).dirty || !memos_.memo(fresh).file_path.isEmpty() ||
                  !fresh->text().isEmpty()))
        fresh = nullptr;
    EditorTab* const was_current = fresh ? nullptr : memos_.current();
    EditorTab* typed_in = nullptr; // current when the drafts were taken
    for (const Draft& draft : found.drafts) {
        QString path = draft.meta.file_path;
        EditorTab* tab = path.isEmpty() ? nullptr : memos_.at(memos_.index_of_file(path));
        // The draft goes over the file's text, so that is read first.
        if (tab)
            tab->read_now();
        if (tab && tab->unreadable())
            tab = nullptr;
        // A draft of any other file becomes a new memo, and makes no folder.
        if (!tab && !draft_may_use_file(path, save_dir))
            path.clear();
        if (!tab) {
            // Never saved, or its file is no longer in the session.
            tab = open_tab(path, draft.meta);
            const int place = std::clamp(draft.meta.session_index, 0, memos_.count() - 1);
            tabs->tabBar()->moveTab(tabs->indexOf(tab), place);
        }
        tab->set_text_later(draft.text);
        Memo& memo = memos_.memo(tab);
        // A file changed since the draft was made keeps the stamp the draft
        // knew, so the save settles it like any dirty memo's changed file.
        if (!path.isEmpty()) {
            const DiskCheck check = check_disk(path, draft.meta.based_on);
            memo.file = MemoFile(path, check.state == DiskState::unchanged ? check.stamp
                                                                           : draft.meta.based_on);
        }
        if (tab->memo_id() != draft.memo_id &&
            memos_.workspace().change_id(tab->memo_id(), draft.memo_id))
            tab->set_memo_id(draft.memo_id);
        memos_.workspace().mark_changed(tab->memo_id());
        memos_.memo(tab).drafted_revision = memos_.memo(tab).revision;
        memos_.refresh_title(tab);
        if (draft.meta.current)
            typed_in = tab;
        recovered.memos.append(tab);
    }
    if (fresh) {
        memos_.remove(fresh);
        tabs->setCurrentIndex(0);
    } else if (was_current) {
        tabs->setCurrentWidget(was_current);
    }
    if (typed_in)
        tabs->setCurrentWidget(typed_in);
    return recovered;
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

void DraftKeeper::tell_recovered(const Recovered& found, Notices& notices)
{
    QStringList notes;
    if (!found.memos.isEmpty()) {
        QStringList names;
        for (const QPointer<EditorTab>& tab : found.memos) {
            if (names.size() == RECOVERY_NAMED)
                break;
            if (!tab)
                continue;
            const QString title = memos_.memo(tab).tab_title();
            names.append(QStringLiteral("「%1」").arg(title));
            // Each named memo can be shown from the bar until it is closed.
            notices.offer_in_bar(QStringLiteral("「%1」を表示").arg(title), [this, tab] {
                if (tab)
                    memos_.widget()->setCurrentWidget(tab);
            });
        }
        QString note = QStringLiteral("保存されていなかったメモを %1 件復元しました: ")
                           .arg(found.memos.size()) +
                       names.join(QString());
        if (found.memos.size() > names.size())
            note += QStringLiteral(" ほか %1 件").arg(found.memos.size() - names.size());
        notes.append(note);
    }
    if (!found.set_aside.isEmpty()) {
        notes.append(QStringLiteral("読めない下書きを %1 に移しました。")
                         .arg(QFileInfo(found.set_aside.front()).path()));
    }
    if (!notes.isEmpty())
        notices.show_in_bar(notes.join(u' '));
}
