#pragma once

// The save passes over the memo tabs. Every request to save (the idle
// autosave, "今すぐ保存", a tab's close, the trash entry, the quit, the
// session's end, a file another program changed) asks the coordinator for a
// pass. A pass writes the memos, shows each outcome in its tab, settles the
// session, and only then are the boxes it calls for shown, once each.

#include "model/save_coordinator.h"
#include "storage/memo_state.h"
#include "storage/session_store.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class DiskWatch;
class DraftKeeper;
class EditorTab;
class MemoTabs;
class Notices;
class QWidget;
class StoreWorker;
struct AppPrefs;
struct Memo;

class SaveRunner : public QObject
{
    Q_OBJECT

public:
    // What the window lends the passes.
    struct Window {
        QWidget* widget = nullptr; // the boxes' parent
        const AppPrefs* prefs = nullptr;
        QStringList* recent_files = nullptr;
        std::function<void(const QString& path)> add_recent;
        std::function<void()> schedule_autosave;
        // Takes a settled tab away: closed, or its file gone to the trash.
        std::function<void(EditorTab* tab)> remove_tab;
        // The current memo's form may have changed.
        std::function<void()> show_status;
    };
    using Views = std::vector<MemoStates::FileView>;

    SaveRunner(MemoTabs& memos, StoreWorker& stores, DraftKeeper& drafts, DiskWatch& disk_watch,
               MemoStates& memo_states, Notices& notices, Window window, QObject* parent);

    // Runs the pass the coordinator gives for `trigger`, and any that join
    // it, then tells what they found. Nothing while a pass runs: the request
    // joins the next one. `views` gathers where the user left off in each
    // memo on the way.
    SaveReport save(SaveTrigger trigger, const QString& memo_id = {}, Views* views = nullptr);
    // One memo's save within a pass; shows nothing.
    SaveEntry save_tab(EditorTab* tab, bool force);

    // Clean memos of the file at `path` take what another program left
    // there; a file that vanished is looked for again `rechecks` times.
    void follow_disk_change(const QString& path, int rechecks);

    // The memo is saved in `form` from now on, and its file read in it once
    // the next save has written it.
    void set_save_form(EditorTab* tab, const TextForm& form);

    void gather_views(Views& views);
    // Keeps where the user left off in the tab's file.
    void remember_view(const EditorTab* tab);
    // Writes what is kept about the memos, when it changed.
    void save_memo_states();
    // Writes the session as the tabs stand, unless it is unchanged.
    // `open_files_as_written` when a pass found the open files to be those
    // of the session last written.
    void save_session(bool open_files_as_written = false);
    // While the window closes, the session file itself is compared, since
    // nothing looks at the disk again afterwards.
    void set_closing(bool closing) { closing_ = closing; }
    // The session file's failure was told already, at start.
    void session_failure_told() { session_failure_told_ = true; }

private:
    [[nodiscard]] Memo& memo(const EditorTab* tab);
    [[nodiscard]] const Memo& memo(const EditorTab* tab) const;
    SaveReport run_pass(const SavePlan& plan, Views* views);
    // Whether the tab's forced save has nothing to do: one status call.
    bool save_is_nothing(EditorTab* tab);
    // save_tab() past that check.
    SaveEntry write_tab(EditorTab* tab, bool force);
    // Shows a save's outcome in the tab (file, text, title, dirty mark),
    // the recent list and the watch; the entry says what the user is told.
    SaveEntry apply_outcome(EditorTab* tab, const SaveOutcome& outcome, quint64 revision);
    // Gives the tab another file (or its first), moving its hold on the
    // watch and its identity.
    void set_tab_file(EditorTab* tab, const QString& path);
    void add_view(EditorTab* tab, Views& views);
    // After a pass: closes the tab, or moves its file to the trash, when
    // its memo is saved.
    void close_saved(const QString& memo_id, const SaveReport& report);
    void trash_saved(const QString& memo_id, SaveReport& report);
    // Asks whether to save a copy beside a file the user may not replace,
    // or UTF-8 for a text the file's encoding cannot hold: the answer's save.
    std::optional<SaveReport> ask_read_only_copy(const QString& memo_id);
    std::optional<SaveReport> ask_unencodable(const QString& memo_id);
    [[nodiscard]] SessionData session_now() const;

    MemoTabs& memos_;
    StoreWorker& stores_;
    DraftKeeper& drafts_;
    DiskWatch& disk_watch_;
    MemoStates& memo_states_;
    Notices& notices_;
    Window window_;
    SaveCoordinator saves_;
    // What the session file last received, so an unchanged session is not
    // written again by every autosave pass.
    SessionStore session_store_;
    // Memos whose text a clean tab took from another program.
    QSet<QString> outside_texts_;
    bool closing_ = false;
    bool session_failure_told_ = false;
};
