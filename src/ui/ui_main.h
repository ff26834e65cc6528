#pragma once

// The main window: it wires the memo tabs, the save runner, the opener, the stores,
// the disk watch, the clipboard watch, the search and the menus together.
// Rules and storage live in the units below it; the memos' state lives in
// the workspace the memo tabs are bound to.

#include "model/save_coordinator.h"
#include "model/workspace.h"
#include "rules/documents.h"
#include "rules/start_request.h"
#include "storage/disk_check.h"
#include "storage/editor_prefs.h"
#include "storage/memo_state.h"
#include "storage/persistence.h"
#include "storage/store_worker.h"
#include "ui/editor_tab.h"
#include "ui/main_menus.h"
#include "ui/window_place.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class ClipboardWatch;
class DiskSettle;
class DraftKeeper;
class FindBar;
class MemoOpener;
class MemoSearch;
class MemoTabs;
class Notices;
class QCloseEvent;
class QMenu;
class QScreen;
class QTabWidget;
class QTimer;
class SaveRunner;
class StatusLine;

class TavriMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TavriMainWindow(QWidget* parent = nullptr);
    ~TavriMainWindow() override;

    // Every open memo; the tabs show them.
    [[nodiscard]] const Workspace& workspace() const;
    [[nodiscard]] EditorTab* current_tab() const;
    [[nodiscard]] EditorTab* tab_at(int index) const;
    // Keys typed into the window go to the current memo.
    void focus_current_editor();
    // To the tab `step` places on, wrapping round at either end.
    void step_tab(int step);

    // Tabs
    EditorTab* new_tab(const QString& initial_text = {}, const QString& open_path = {},
                       const QString& created_date = {}, const QString& created_time = {});
    void clipboard_to_new_tab();
    void copy_all();
    void clear_all();
    void update_title();

    // Saving
    void schedule_autosave();
    void autosave_all();
    // Every request to save goes through the save runner, one pass at a
    // time; boxes open only once a pass is over. False when some memo
    // could not be written.
    bool save_now_all();
    // One memo's save within a pass; shows nothing.
    SaveEntry save_tab(EditorTab* tab, bool force);
    void close_current_tab();
    // Returns false, and keeps the tab, when its forced save failed.
    bool close_tab(int index);
    // SIGTERM, SIGHUP, a logout: every memo saved, the session written,
    // and the program ends; nothing is asked, and what a box would have
    // said is told at the next start.
    void end_session();
    // The session manager's request to save: the same without the end.
    void save_for_session_manager();

    // Session
    void save_session();
    void restore_session_or_new();
    // Reads a memo file into a new, clean tab; nullptr, with `error` naming
    // the file and the reason, when it cannot be read.
    EditorTab* open_stored_file(const QString& path, QString* error = nullptr);

    // Files changed by another program: a clean memo takes the file's new
    // text; a dirty one is settled by its next save, which keeps both texts.
    void on_disk_change(const QString& path);

    // Drafts: the unsaved text of each dirty memo, kept about a second after
    // the last change, so a crash loses nothing typed.
    void draft_dirty_memos();
    // At start: memos that had a draft come back with its text, dirty.
    void recover_drafts();
    // The current memo's earlier versions; the chosen one becomes an
    // ordinary, undoable edit.
    void open_versions();

    // Clipboard watch: each new text copied goes to the end of the current memo.
    void set_clipboard_watch(bool enabled);
    void append_clip_text(const QString& text);

    // History and settings
    void show_history_menu();
    void open_file_in_tab(const QString& path_str);
    void open_settings();

    // Search across memos: the popup over the saved memos, the recent files
    // and the open memos as they stand.
    void open_search();
    // `memo_id` names an open or deleted memo (empty for none); otherwise the file is opened
    // like a history entry. The first match of the query is selected, and
    // the find bar starts with its first word.
    void open_search_result(const QString& path, const QString& memo_id, const QString& query = {});
    // Reopens the file of the most recently closed tab that still exists
    // and is not open again, as a history entry would.
    void reopen_closed_tab();
    // Files asked for by name (the command line, a later start, a drop, the
    // open dialog): each one already open is switched to, any other opened
    // (as a document unless it is a memo already) and added to the recent
    // list. Those that cannot be read are named in one warning box.
    void open_requested_files(const QStringList& paths);
    // "開く…": the platform's file dialog, then open_requested_files.
    void open_with_dialog();
    // Shows the window on top, restored from minimised, with the focus.
    void bring_to_front();
    // What a start asked for (its own, or a later one's handed over): its
    // files, a new memo, the search.
    void take_start_request(const StartRequest& request);

    // The editors' look: `steps` of zoom for every memo, 0 to reset.
    void zoom(int steps);
    void apply_editor_prefs();

    // The tab bar's context menu and its entries.
    void show_tab_menu(int index, const QPoint& global_pos);
    void close_other_tabs(int index);
    void copy_tab_path(int index) const;
    void show_tab_folder(int index) const;
    // Moves the tab's file to the desktop's trash (after writing what is
    // unsaved, so the trash holds every word) and closes the tab without
    // writing it again. False, with a box saying why, when it cannot.
    bool trash_tab_file(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Removes a tab whose file is settled (saved, or gone to the trash).
    void _remove_tab(EditorTab* tab);
    void _build_controls();
    void _connect_menus();
    void _with_current_editor(const std::function<void(TavriTextEdit&)>& fn);
    void _on_text_changed(EditorTab* tab);
    // The find bar, made if needed, searching the current memo.
    FindBar* _find_bar();
    // One step of dropping the ids of memos that are gone; the next step
    // follows on the event loop.
    void _prune_memo_ids();
    // Makes the search's index and popup, once.
    void _make_search();
    // One box naming tavri's own files that were not used at start and why.
    void _report_unusable_own_files();
    // The file's form: shown, chosen for saving, or chosen to read it again.
    void _show_status();
    void _reopen_with_encoding();
    void _go_to_line();
    void _keep_views_and_place(const std::vector<MemoStates::FileView>& views);

    // A text of the memo no file will hold any more.
    void _keep_text_version(EditorTab* tab, const QString& text);

    std::optional<WindowPlace> saved_place_;

    PrefStore pref_store_;
    AppPrefs prefs_;
    // The history: files opened, most recent first.
    QStringList recent_files_;

    // The memo a tab shows.
    [[nodiscard]] Memo& memo(const EditorTab* tab);
    [[nodiscard]] const Memo& memo(const EditorTab* tab) const;

    MemoTabs* memos_ = nullptr;
    QTabWidget* tabs_ = nullptr; // the memo tabs' widget
    ToolButtons buttons_;
    MenuActions actions_;
    // What tavri keeps about each memo beside its file: its id, where the
    // user left off, whether it is a document, the closed tabs.
    MemoStates memo_states_;
    EditorPrefs editor_prefs_;
    QTimer* autosave_timer_ = nullptr;
    DiskWatch* disk_watch_ = nullptr;
    DiskSettle* disk_settle_ = nullptr;
    ClipboardWatch* clip_watch_ = nullptr;
    StoreWorker* stores_ = nullptr;
    DraftKeeper* drafts_ = nullptr;
    MemoSearch* search_ = nullptr;
    FindBar* find_bar_ = nullptr;       // made on first use, under the tabs
    StatusLine* status_line_ = nullptr; // in the status bar, hidden unless asked for
    SaveRunner* saves_ = nullptr;
    MemoOpener* opener_ = nullptr;
    Notices* notices_ = nullptr;
    bool ended_ = false;
    // The empty memo a start without a session made, until the start's own
    // files (if any) take its place.
    QPointer<EditorTab> fresh_tab_;
    QString session_problem_;
};
