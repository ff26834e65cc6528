#include "ui/save_runner.h"

#include "model/memo.h"
#include "storage/disk_check.h"
#include "storage/kept_notices.h"
#include "storage/persistence.h"
#include "storage/save_pass.h"
#include "storage/store_worker.h"
#include "ui/draft_keeper.h"
#include "ui/editor_tab.h"
#include "ui/memo_tabs.h"
#include "ui/notices.h"
#include "ui/save_questions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace
{

// How far apart a clean memo whose file vanished looks for the file's copy
// turning up in its folder.
constexpr int VANISHED_RECHECK_MS = 1000;

bool same_path(const QString& a, const QString& b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

} // namespace

SaveRunner::SaveRunner(MemoTabs& memos, StoreWorker& stores, DraftKeeper& drafts,
                       DiskWatch& disk_watch, MemoStates& memo_states, Notices& notices,
                       Window window, QObject* parent)
    : QObject(parent), memos_(memos), stores_(stores), drafts_(drafts), disk_watch_(disk_watch),
      memo_states_(memo_states), notices_(notices), window_(std::move(window))
{
}

Memo& SaveRunner::memo(const EditorTab* tab)
{
    return memos_.memo(tab);
}

const Memo& SaveRunner::memo(const EditorTab* tab) const
{
    return memos_.memo(tab);
}

SaveEntry SaveRunner::apply_outcome(EditorTab* tab, const SaveOutcome& outcome, quint64 revision)
{
    Memo& m = memo(tab);
    SaveEntry entry;
    entry.memo_id = tab->memo_id();
    entry.result = outcome.result;
    entry.path = outcome.path;
    entry.previous = outcome.previous;
    if (!outcome.rename_error.isEmpty())
        entry.rename_failure = Failure{Failure::What::rename, {}, outcome.rename_error};
    if (outcome.result == SaveResult::failed)
        entry.failure = Failure{Failure::What::save, {}, outcome.error};
    entry.unwritten =
        outcome.result == SaveResult::read_only || outcome.result == SaveResult::unencodable;
    if (outcome.result == SaveResult::nothing && outcome.path == m.file_path && !m.dirty &&
        outcome.rename_error.isEmpty())
        return entry; // the common case of a pass over clean memos: nothing to show
    set_tab_file(tab, outcome.path);
    switch (outcome.result) {
    case SaveResult::took_disk_text:
        // A text taken from another program yields to the user's own under
        // the store's bounds.
        stores_.keep_text(tab->memo_id(), m.file_path, tab->text(),
                          outside_texts_.contains(tab->memo_id()));
        outside_texts_.insert(tab->memo_id());
        tab->reload_text(outcome.disk_text);
        break;
    case SaveResult::failed:
    case SaveResult::nothing:
    case SaveResult::read_only:
    case SaveResult::unencodable:
        break;
    case SaveResult::copied:
        m.read_only = false;
        m.read_only_copy = false;
        disk_watch_.rewatch(m.file_path);
        window_.add_recent(m.file_path);
        break;
    default:
        disk_watch_.rewatch(m.file_path);
        window_.add_recent(m.file_path);
        break;
    }
    if (outcome.saved() && m.dirty) {
        // A change that landed after the text was taken is not in the file.
        if (m.revision == revision) {
            m.dirty = false;
            outside_texts_.remove(tab->memo_id());
            drafts_.forget_draft(tab);
        } else {
            entry.changed_meanwhile = true;
            window_.schedule_autosave();
        }
    }
    memos_.refresh_title(tab);
    return entry;
}

bool SaveRunner::save_is_nothing(EditorTab* tab)
{
    Memo& m = memo(tab);
    return !m.dirty && !memos_.workspace().shares_paths() && m.file.clean_save_is_nothing();
}

SaveEntry SaveRunner::save_tab(EditorTab* tab, bool force)
{
    // The common case of a quit: nothing to ask for, nothing to show.
    if ((!force && !memo(tab).dirty) || save_is_nothing(tab)) {
        SaveEntry entry;
        entry.memo_id = tab->memo_id();
        entry.path = memo(tab).file_path;
        return entry;
    }
    return write_tab(tab, force);
}

SaveEntry SaveRunner::write_tab(EditorTab* tab, bool force)
{
    Memo& m = memo(tab);
    // Never saved before its file is read: the file's text and state are
    // what the save compares with.
    tab->read_now();
    if (tab->unreadable()) {
        SaveEntry entry;
        entry.memo_id = tab->memo_id();
        entry.path = m.file_path;
        return entry;
    }
    const quint64 revision = m.revision;
    SaveRequest request;
    // The editor turns every CR and CR LF into a paragraph break on input,
    // so its text already has LF line ends only.
    // A clean memo's name was decided from this same text before: taking the
    // whole text again would cost a pass over many memos most of its time.
    if (m.dirty || !m.file.knows_name())
        request.text = tab->text();
    request.text_source = [tab] { return tab->text(); };
    request.dirty = m.dirty;
    request.force = force;
    request.created_date = m.created_date;
    request.created_time = m.created_time;
    request.save_dir = window_.prefs->save_dir;
    request.shares_file = memos_.workspace().shares_file(tab->memo_id());
    request.held = [this, tab] { return memos_.workspace().paths_of_others(tab->memo_id()); };
    request.document = m.document;
    // The user chose a copy beside a file that may not be replaced.
    request.copy_if_read_only = m.read_only_copy;
    request.unencodable = m.unencodable;
    request.chosen_encoding = [this, tab] {
        return memo_states_.chosen_encoding(memo(tab).file_path);
    };
    const SaveOutcome outcome = stores_.save(m.file, request, tab->memo_id());
    // A document's copy beside a changed file is a document too.
    if (m.document)
        memo_states_.add_document(outcome.path);
    SaveEntry entry = apply_outcome(tab, outcome, revision);
    // Never replaced silently: the user is asked once, when the pass is over.
    if (outcome.result == SaveResult::read_only && !m.read_only_asked) {
        m.read_only_asked = true;
        m.read_only = true;
        memos_.refresh_title(tab);
        entry.ask_read_only = true;
    }
    if (outcome.result == SaveResult::unencodable && !m.unencodable_asked) {
        m.unencodable_asked = true;
        entry.ask_unencodable = true;
    }
    // One answer for one save: the next text the encoding cannot hold asks again.
    if (outcome.result == SaveResult::written || outcome.result == SaveResult::copied)
        m.unencodable = Unencodable::refuse;
    return entry;
}

void SaveRunner::set_save_form(EditorTab* tab, const TextForm& form)
{
    if (form.writes_like(memo(tab).file.form()))
        return;
    memo(tab).file.set_form(form);
    if (!memo(tab).file_path.isEmpty()) {
        memo_states_.put_form(memo(tab).file_path, form);
        save_memo_states();
    }
    memo(tab).unencodable_asked = false;
    // Written at the next save, like any change.
    memos_.workspace().mark_changed(tab->memo_id());
    memos_.refresh_title(tab);
    window_.schedule_autosave();
    window_.show_status();
}

void SaveRunner::add_view(EditorTab* tab, Views& views)
{
    if (const std::optional<ViewState> state = tab->kept_view_state())
        views.push_back({memo(tab).file_path, *state});
}

void SaveRunner::gather_views(Views& views)
{
    views.clear();
    for (int i = 0; i < memos_.count(); ++i) {
        if (EditorTab* tab = memos_.at(i))
            add_view(tab, views);
    }
}

SaveReport SaveRunner::save(SaveTrigger trigger, const QString& memo_id, Views* views)
{
    std::optional<SavePlan> plan = saves_.ask(trigger, memo_id);
    if (!plan)
        return {}; // it joins the next pass, once the one under way is over
    std::optional<SaveReport> first;
    QList<Notice> told;
    QStringList read_only;
    QStringList unencodable;
    do {
        SaveReport report = run_pass(*plan, views);
        told += report.notices();
        for (const SaveEntry& entry : std::as_const(report.entries)) {
            if (entry.ask_read_only)
                read_only.append(entry.memo_id);
            if (entry.ask_unencodable)
                unencodable.append(entry.memo_id);
        }
        if (!first)
            first = std::move(report);
        plan = saves_.finish();
    } while (plan);
    // The disk and the session are settled, and no pass runs: a box may
    // open now, and whatever runs inside it starts passes of its own.
    if (trigger == SaveTrigger::quit) {
        // A quit waits only on what would lose words: the user is asked about
        // those, and the next start tells the rest.
        QList<Notice> later;
        QList<Notice> now;
        for (const Notice& notice : told)
            (notice.level == Notice::Level::critical ? now : later).append(notice);
        told = now;
        if (QString error; !keep_notices(later, kept_notices_path(), &error))
            Notices::log(error);
    }
    notices_.tell(told);
    for (const QString& id : read_only) {
        // The answer's save stands in the report in place of the refusal.
        if (const std::optional<SaveReport> copy = ask_read_only_copy(id)) {
            first->entries.removeIf([&id](const SaveEntry& e) { return e.memo_id == id; });
            first->entries += copy->entries;
        }
    }
    for (const QString& id : unencodable) {
        if (const std::optional<SaveReport> saved = ask_unencodable(id)) {
            first->entries.removeIf([&id](const SaveEntry& e) { return e.memo_id == id; });
            first->entries += saved->entries;
        }
    }
    return *first;
}

std::optional<SaveReport> SaveRunner::ask_read_only_copy(const QString& memo_id)
{
    EditorTab* tab = memos_.of_memo(memo_id);
    if (!tab || notices_.session_ended())
        return std::nullopt;
    QCoreApplication::processEvents(); // keys typed meanwhile reach the memo first
    if (!::ask_read_only_copy(window_.widget, memo(tab).file_path) ||
        memos_.of_memo(memo_id) != tab)
        return std::nullopt;
    memo(tab).read_only_copy = true;
    return save(SaveTrigger::retry, memo_id);
}

std::optional<SaveReport> SaveRunner::ask_unencodable(const QString& memo_id)
{
    EditorTab* tab = memos_.of_memo(memo_id);
    if (!tab || notices_.session_ended())
        return std::nullopt;
    QCoreApplication::processEvents(); // keys typed meanwhile reach the memo first
    const Unencodable choice =
        ::ask_unencodable(window_.widget, memo(tab).file_path, memo(tab).file.form().encoding);
    if (choice == Unencodable::refuse || memos_.of_memo(memo_id) != tab)
        return std::nullopt;
    memo(tab).unencodable = choice;
    memo(tab).unencodable_asked = false;
    SaveReport report = save(SaveTrigger::retry, memo_id);
    window_.show_status(); // the file may be UTF-8 now
    return report;
}

SaveReport SaveRunner::run_pass(const SavePlan& plan, Views* views)
{
    SaveReport report;
    const auto note = [&report](const SaveEntry& entry) {
        if (entry.result != SaveResult::nothing || entry.failure || entry.rename_failure ||
            entry.changed_meanwhile)
            report.entries.append(entry);
    };
    bool as_written = false;
    if (!plan.every_memo()) {
        for (const QString& id : plan.memo_ids) {
            if (EditorTab* tab = memos_.of_memo(id))
                note(save_tab(tab, true));
        }
    } else if (!plan.force) {
        // A tab that closes, or a file that goes to the trash, joined an
        // autosave: its own save stays forced.
        const int count = memos_.count();
        for (int i = 0; i < count; ++i) {
            if (EditorTab* tab = memos_.at(i)) {
                const QString& id = tab->memo_id();
                note(save_tab(tab, plan.closing.contains(id) || plan.trashing.contains(id)));
            }
        }
    } else {
        const int count = memos_.count();
        SavePass pass(session_store_.open_files_match(), count);
        if (views)
            views->reserve(count);
        const bool shared = memos_.workspace().shares_paths();
        for (int i = 0; i < count; ++i) {
            EditorTab* tab = memos_.at(i);
            if (views)
                add_view(tab, *views);
            const Memo& m = memo(tab);
            pass.add(m.file_path, m.file, !m.dirty && !shared);
        }
        pass.probe();
        for (int i = 0; i < count; ++i) {
            if (pass.left_as_is(i))
                continue;
            EditorTab* tab = memos_.at(i);
            if (save_is_nothing(tab))
                continue;
            pass.note_save();
            note(write_tab(tab, true));
        }
        if (!pass.quiet() && views)
            gather_views(*views);
        as_written = pass.open_files_as_written();
    }
    for (const QString& id : plan.closing)
        close_saved(id, report);
    for (const QString& id : plan.trashing)
        trash_saved(id, report);
    save_session(as_written && plan.closing.isEmpty() && plan.trashing.isEmpty());
    return report;
}

void SaveRunner::close_saved(const QString& memo_id, const SaveReport& report)
{
    EditorTab* tab = memos_.of_memo(memo_id);
    // A memo that could not be written stays open, so its text is not lost.
    const SaveEntry* entry = report.find(memo_id);
    if (!tab || memo(tab).dirty || (entry && entry->failure))
        return;
    remember_view(tab);
    if (!memo(tab).file_path.isEmpty())
        memo_states_.push_closed(memo(tab).file_path, memos_.index_of(tab));
    save_memo_states();
    window_.remove_tab(tab);
}

void SaveRunner::remember_view(const EditorTab* tab)
{
    if (memo(tab).file_path.isEmpty())
        return;
    if (const std::optional<ViewState> state = tab->view_state())
        memo_states_.put_view(memo(tab).file_path, *state);
}

void SaveRunner::trash_saved(const QString& memo_id, SaveReport& report)
{
    EditorTab* tab = memos_.of_memo(memo_id);
    const SaveEntry* entry = report.find(memo_id);
    if (!tab || memo(tab).dirty || memo(tab).file_path.isEmpty() || (entry && entry->failure))
        return;
    const QString path = memo(tab).file_path;
    // Its last text stays one of its versions, reachable once the file is gone.
    StoreWorker::Staged last = stores_.stage(path, memo_id);
    QFile file(path);
    if (!file.moveToTrash()) {
        stores_.drop_staged(last);
        SaveEntry failed;
        failed.memo_id = memo_id;
        failed.result = SaveResult::failed;
        failed.path = path;
        failed.failure = Failure{Failure::What::trash, path, file.errorString()};
        report.entries.append(failed);
        return;
    }
    stores_.keep_staged(tab->memo_id(), path, std::move(last));
    memo_states_.forget_view(path);
    save_memo_states();
    window_.recent_files->removeAll(path);
    window_.remove_tab(tab);
}

SessionData SaveRunner::session_now() const
{
    SessionData session;
    const int count = memos_.count();
    session.open_files.reserve(count);
    for (int i = 0; i < count; ++i) {
        const EditorTab* tab = memos_.at(i);
        if (tab && !memo(tab).file_path.isEmpty())
            session.open_files.append(memo(tab).file_path);
    }
    session.active_index = memos_.current_index();
    session.recent_files = *window_.recent_files;
    return session;
}

void SaveRunner::save_session(bool open_files_as_written)
{
    save_memo_states();

    // After the window's close nothing looks again: the file itself is
    // compared, in case something else changed it meanwhile.
    const auto check = closing_ ? SessionStore::Check::as_written : SessionStore::Check::present;
    // The memos themselves are on disk by now; a session that cannot be
    // written must not hold up a pass, a tab's close or the window's.
    QString error;
    const SessionStore::Saved saved = open_files_as_written
                                          ? session_store_.save_open_files_as_written(
                                                {memos_.current_index(), window_.recent_files},
                                                [this] { return session_now(); }, check, &error)
                                          : session_store_.save(session_now(), check, &error);
    if (saved != SessionStore::Saved::failed)
        return;
    qWarning("tavri: session not saved: %s", qUtf8Printable(error));
    // Every pass would fail the same way; one box says it, the log the rest.
    if (!session_failure_told_) {
        session_failure_told_ = true;
        notices_.tell({Notice::Level::warning, QStringLiteral("セッション保存失敗"),
                       QStringLiteral("セッションを保存できませんでした:\n") + error});
    }
}

void SaveRunner::follow_disk_change(const QString& path, int rechecks)
{
    // Saves settle the disk before they show a box, so a memo may take a
    // file's text even while one is open.
    bool vanished = false;
    const int count = memos_.count();
    for (int i = 0; i < count; ++i) {
        EditorTab* tab = memos_.at(i);
        // A memo whose file is not read yet takes the file as it is then.
        if (!tab || memo(tab).dirty || !tab->is_read() || !same_path(memo(tab).file_path, path))
            continue;
        const SaveOutcome outcome =
            memo(tab).file.follow_disk(memos_.workspace().paths_of_others(tab->memo_id()),
                                       memo_states_.chosen_encoding(memo(tab).file_path));
        apply_outcome(tab, outcome, memo(tab).revision);
        vanished = vanished || (outcome.result == SaveResult::nothing && !QFileInfo::exists(path));
    }
    // A move from another home may bring the file's copy a moment after the
    // file went.
    if (vanished && rechecks > 0)
        QTimer::singleShot(VANISHED_RECHECK_MS, this,
                           [this, path, rechecks] { follow_disk_change(path, rechecks - 1); });
}

void SaveRunner::set_tab_file(EditorTab* tab, const QString& path)
{
    if (path == memo(tab).file_path)
        return;
    // Every tab holds the watch of its file; another tab on the same file
    // keeps it when this one moves on. The new one first, so a shared folder
    // stays watched throughout.
    disk_watch_.watch(path);
    disk_watch_.unwatch(memo(tab).file_path);
    memos_.workspace().set_path(tab->memo_id(), path);
    if (!path.isEmpty())
        memo_states_.assign(path, tab->memo_id());
}

void SaveRunner::save_memo_states()
{
    // Losing these costs where the user left off, a closed tab or the id of
    // a memo renamed since, never a word of text.
    if (QString error; !memo_states_.save(&error))
        Notices::log(QStringLiteral("tavri: memo states not saved: ") + error);
}
