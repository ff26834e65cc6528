/*
 * Builds the main window and wires its parts together; most of the work lies in the objects it
 * makes. MemoTabs holds the tabs and their memos, SaveRunner does the saving and closing,
 * MemoOpener opens files and DraftKeeper drafts unsaved text. An edit marks its memo dirty and
 * starts the autosave timer, whose end runs a save pass. The save runner and opener reach back
 * through pointers and callbacks lent by the constructor, so the order in which it makes things
 * matters. Boxes run the event loop, so tabs are often held by QPointer and checked again
 * afterwards.
 */
#include "ui/ui_main.h"

#include "rules/app_identity.h"
#include "rules/naming.h"
#include "rules/recent_files.h"
#include "storage/disk_settle.h"
#include "storage/kept_notices.h"
#include "storage/safe_write.h"
#include "storage/version_store.h"
#include "text/plain_text.h"
#include "text/searchable_text.h"
#include "ui/clipboard_watch.h"
#include "ui/desktop_integration.h"
#include "ui/draft_keeper.h"
#include "ui/editor_look.h"
#include "ui/find_bar.h"
#include "ui/memo_opener.h"
#include "ui/memo_print.h"
#include "ui/memo_search.h"
#include "ui/memo_tabs.h"
#include "ui/notices.h"
#include "ui/save_questions.h"
#include "ui/save_runner.h"
#include "ui/settings_dialog.h"
#include "ui/status_line.h"
#include "ui/tab_bar.h"
#include "ui/text_form_menu.h"
#include "ui/version_list.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace
{

constexpr int WINDOW_WIDTH = 480;
constexpr int WINDOW_HEIGHT = 800;
constexpr int LAYOUT_MARGIN = 8;
constexpr int ROW_SPACING = 8;
// 64 bits wide, so that seconds times this cannot overflow an int before schedule_autosave()
// limits the result.
constexpr qint64 MS_PER_SECOND = 1000;
// How often a clean memo whose file vanished looks for the file's copy
// turning up in its folder.
constexpr int VANISHED_RECHECKS = 3;
// Older temp files in the save folder are no save's under way.
constexpr std::chrono::minutes STALE_TEMP_AGE{5};
// Forgetting the ids of memos gone waits until the start is well over, then
// looks at this many remembered paths per step of the event loop.
constexpr std::chrono::seconds ID_PRUNE_DELAY{30};
constexpr std::chrono::milliseconds SEARCH_PREPARE_DELAY{500};
constexpr int ID_PRUNE_STEP_PATHS = 256;

const QString STATUS_LINE_KEY = QStringLiteral("show_status_line");

} // namespace

// --------------------------------------------------------- TavriMainWindow

TavriMainWindow::TavriMainWindow(QWidget* parent)
    : QMainWindow(parent), prefs_(pref_store_.load()), editor_prefs_(load_editor_prefs(pref_store_))
{
    setObjectName(QStringLiteral("TavriMainWindow"));

    // A save folder that cannot be made must not stop the program: the
    // window opens, says why, and each save reports its own failure later.
    QString dir_error;
    // The warning waits for the event loop, so the constructor finishes and the window can show
    // first.
    if (!ensure_dir(prefs_.save_dir, &dir_error))
        QTimer::singleShot(0, this, [this, dir_error] { warn_save_dir(this, dir_error); });
    // What a save cut off by a crash or a kill left behind.
    remove_stale_temp_files(prefs_.save_dir, STALE_TEMP_AGE);

    clip_watch_ = new ClipboardWatch(this);
    connect(clip_watch_, &ClipboardWatch::text_copied, this, &TavriMainWindow::append_clip_text);

    autosave_timer_ = new QTimer(this);
    autosave_timer_->setObjectName(QStringLiteral("autosave_timer"));
    // Single shot: schedule_autosave() starts it again at each change, and a pass that finds
    // nothing new to do does not keep repeating.
    autosave_timer_->setSingleShot(true);
    connect(autosave_timer_, &QTimer::timeout, this, &TavriMainWindow::autosave_all);

    disk_watch_ = new DiskWatch(this);
    disk_watch_->setObjectName(QStringLiteral("disk_watch"));
    disk_settle_ = new DiskSettle(this);
    // A change on disk goes from the watch through on_disk_change() to the settle object, and only
    // its settled signal reaches the save runner. The lambda looks saves_ up when it runs; saves_
    // is made further down, before the first memos are opened.
    connect(disk_watch_, &DiskWatch::file_changed, this, &TavriMainWindow::on_disk_change);
    connect(disk_settle_, &DiskSettle::settled, this,
            [this](const QString& path) { saves_->follow_disk_change(path, VANISHED_RECHECKS); });

    // Drafts and versions never hold up a save or the start: a store that
    // fails is named once, and the memos go on without it.
    stores_ = new StoreWorker(default_draft_dir(), default_version_dir(), this);
    stores_->setObjectName(QStringLiteral("stores"));
    connect(stores_, &StoreWorker::failed, this,
            [this](const QString& folder, const QString& reason) {
                notices_->tell(
                    {Notice::Level::warning, QStringLiteral("下書き・以前の版の保存失敗"),
                     QStringLiteral("次のフォルダに保存できません。メモの保存は続けます:\n") +
                         folder + u'\n' + reason});
            });
    // The order from here on follows what each object is given: drafts and search take the memos
    // and stores, the save runner also takes the drafts and notices, and the opener comes last.
    memos_ = new MemoTabs(this, editor_look(editor_prefs_));
    tabs_ = memos_->widget();
    drafts_ = new DraftKeeper(*memos_, *stores_, this);
    search_ = new MemoSearch(*memos_, *stores_, memo_states_, this);
    connect(search_, &MemoSearch::memo_chosen, this, &TavriMainWindow::open_search_result);
    // The query becomes the new memo's first line, and the caret goes to the empty line below it.
    // Having text but no file, the memo starts dirty and gets saved.
    connect(search_, &MemoSearch::create_requested, this, [this](const QString& query) {
        EditorTab* tab = new_tab(query + u'\n');
        tab->editor()->moveCursor(QTextCursor::End);
        focus_current_editor();
    });
    connect(memos_, &MemoTabs::text_changed, this, &TavriMainWindow::_on_text_changed);
    connect(memos_, &MemoTabs::zoom_requested, this, &TavriMainWindow::zoom);
    connect(memos_, &MemoTabs::files_dropped, this, &TavriMainWindow::open_requested_files);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, &TavriMainWindow::close_tab);
    // The position is in the tab bar's own coordinates, both for finding the tab and for mapping
    // to the screen. Empty space in the bar gives -1 and no menu.
    connect(tabs_->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int index = tabs_->tabBar()->tabAt(pos);
        if (index >= 0)
            show_tab_menu(index, tabs_->tabBar()->mapToGlobal(pos));
    });
    // Files dropped on the window or its tab bar open in tabs.
    setAcceptDrops(true);

    notices_ = new Notices(this);
    // The save runner gets pointers to this window's own members, so prefs_ and recent_files_ must
    // be changed in place and live as long as it does. Its callbacks lead back here for what
    // touches the window, such as removing a tab.
    SaveRunner::Window lent;
    lent.widget = this;
    lent.prefs = &prefs_;
    lent.recent_files = &recent_files_;
    lent.add_recent = [this](const QString& path) {
        add_recent(recent_files_, path, prefs_.recent_max);
    };
    lent.schedule_autosave = [this] { schedule_autosave(); };
    lent.remove_tab = [this](EditorTab* tab) { _remove_tab(tab); };
    lent.show_status = [this] { _show_status(); };
    saves_ = new SaveRunner(*memos_, *stores_, *drafts_, *disk_watch_, memo_states_, *notices_,
                            std::move(lent), this);
    MemoOpener::Window opening;
    opening.widget = this;
    opening.prefs = &prefs_;
    opening.recent_files = &recent_files_;
    opening.add_recent = [this](const QString& path) {
        add_recent(recent_files_, path, prefs_.recent_max);
    };
    opening.remove_tab = [this](EditorTab* tab) { _remove_tab(tab); };
    opening.save_session = [this] { save_session(); };
    opening.save_memo_states = [this] { saves_->save_memo_states(); };
    opener_ = new MemoOpener(*memos_, memo_states_, *drafts_, *disk_watch_, *notices_,
                             std::move(opening), this);
    // The controls come first: _connect_menus() connects the buttons and actions that
    // _build_controls() stores. Both need the tabs and the notices made above.
    _build_controls();
    _connect_menus();

    // Restoring fills session_problem_, which _report_unusable_own_files() reads, so it must come
    // first. Drafts are recovered after the session's tabs are there.
    restore_session_or_new();
    notices_->show_kept();
    _report_unusable_own_files();
    recover_drafts();
    stores_->prune_versions({});
    // Ids of memos gone since, dropped a little at a time once the start is over.
    QTimer::singleShot(ID_PRUNE_DELAY, this, &TavriMainWindow::_prune_memo_ids);
    // The search's popup is made once the start is over, so its first
    // opening only shows it.
    QTimer::singleShot(SEARCH_PREPARE_DELAY, this, &TavriMainWindow::_make_search);

    // Connected only now, so that restoring the tabs does not run this for each one. The focus and
    // title are therefore set by hand below.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int /*index*/) {
        update_title();
        // Checked first because _find_bar() would make the bar. It is called for its side effect
        // of pointing an existing bar at the new tab's editor.
        if (find_bar_)
            _find_bar();
        _show_status();
        focus_current_editor();
    });
    focus_current_editor();
    _show_status();

    const QByteArray geometry = pref_store_.window_geometry();
    // Without a stored geometry, or with one Qt cannot restore, the window takes its default size,
    // fitted to the available screen.
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(fit_window_size(QSize(WINDOW_WIDTH, WINDOW_HEIGHT),
                               screen()->availableGeometry().size()));
    update_title();
}

TavriMainWindow::~TavriMainWindow()
{
    // The tabs go before the find bar; it must not watch an editor being destroyed.
    if (find_bar_)
        find_bar_->set_editor(nullptr);
}

void TavriMainWindow::_build_controls()
{
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(LAYOUT_MARGIN, LAYOUT_MARGIN, LAYOUT_MARGIN, LAYOUT_MARGIN);
    auto* row = new QHBoxLayout();
    row->setSpacing(ROW_SPACING);
    buttons_ = add_tool_buttons(central, row);
    outer->addLayout(row);
    outer->addWidget(notices_->bar());
    outer->addWidget(tabs_);
    setCentralWidget(central);
    actions_ = add_menus(this, buttons_, [this] { focus_current_editor(); });

    // The status line: hidden until asked for, then remembered.
    status_line_ = new StatusLine(this);
    statusBar()->addWidget(status_line_, 1);
    // With no value stored this is false, so a first start shows no status line.
    const bool status_shown = pref_store_.value(STATUS_LINE_KEY).toBool();
    statusBar()->setVisible(status_shown);
    // Set before _connect_menus() connects the toggled signal, so that starting up does not write
    // the setting back to the store.
    actions_.status_line->setChecked(status_shown);
}

void TavriMainWindow::_connect_menus()
{
    const ToolButtons& b = buttons_;
    connect(b.clip_newtab, &QToolButton::clicked, this, &TavriMainWindow::clipboard_to_new_tab);
    connect(b.copy_all, &QToolButton::clicked, this, &TavriMainWindow::copy_all);
    connect(b.clear_all, &QToolButton::clicked, this, &TavriMainWindow::clear_all);
    connect(b.watch, &QToolButton::toggled, this, &TavriMainWindow::set_clipboard_watch);
    connect(b.history, &QToolButton::clicked, this, &TavriMainWindow::show_history_menu);
    connect(b.settings, &QToolButton::clicked, this, &TavriMainWindow::open_settings);

    const MenuActions& a = actions_;
    // Connects a menu action to a call with this window as the context, so the connection ends
    // with the window. The handlers take no argument, which drops the checked flag that
    // triggered() sends.
    const auto on = [this](QAction* action, auto&& fn) {
        connect(action, &QAction::triggered, this, std::forward<decltype(fn)>(fn));
    };
    on(a.new_tab, [this] { new_tab(); });
    on(a.open, [this] { open_with_dialog(); });
    on(a.close_tab, [this] { close_current_tab(); });
    on(a.reopen_closed_tab, [this] { reopen_closed_tab(); });
    on(a.save_now, [this] { save_now_all(); });
    on(a.search, [this] { open_search(); });
    on(a.versions, [this] { open_versions(); });
    on(a.reopen_encoding, [this] { _reopen_with_encoding(); });
    on(a.settings, [this] { open_settings(); });
    on(a.quit, [this] { close(); });
    // The menu is filled each time it opens, since it shows the form of whichever tab is current
    // then. The tab is held by QPointer, as the choice is carried out later and the tab may have
    // closed.
    connect(a.save_form, &QMenu::aboutToShow, this, [this] {
        EditorTab* tab = current_tab();
        if (!tab) {
            actions_.save_form->clear();
            return;
        }
        fill_text_form_menu(actions_.save_form, memo(tab).file.form(),
                            [this, target = QPointer<EditorTab>(tab)](const TextForm& form) {
                                if (target)
                                    saves_->set_save_form(target, form);
                            });
    });

    on(a.undo, [this] { _with_current_editor([](TavriTextEdit& e) { e.undo(); }); });
    on(a.redo, [this] { _with_current_editor([](TavriTextEdit& e) { e.redo(); }); });
    on(a.cut, [this] { _with_current_editor([](TavriTextEdit& e) { e.cut(); }); });
    on(a.copy, [this] { _with_current_editor([](TavriTextEdit& e) { e.copy(); }); });
    on(a.paste, [this] { _with_current_editor([](TavriTextEdit& e) { e.paste(); }); });
    on(a.select_all, [this] { _with_current_editor([](TavriTextEdit& e) { e.selectAll(); }); });
    on(a.find, [this] { _find_bar()->open(); });
    on(a.replace, [this] { _find_bar()->open_replace(); });
    on(a.find_next, [this] { _find_bar()->find_next(); });
    on(a.find_previous, [this] { _find_bar()->find_previous(); });
    on(a.go_to_line, [this] { _go_to_line(); });
    // Takes the print function as a parameter, so printing and preview share the lookup of the tab
    // and title. The handlers below copy this lambda, because it is a local that ends with this
    // method.
    const auto print_with = [this](auto print) {
        if (EditorTab* tab = current_tab())
            print(this, *tab->editor(), memo(tab).tab_title());
    };
    on(a.print, [print_with] { print_with(print_memo); });
    on(a.print_preview, [print_with] { print_with(preview_memo); });
    // The bar is made visible before _show_status() is called, as that returns early while the bar
    // is hidden; the other order would show stale or empty contents.
    connect(a.status_line, &QAction::toggled, this, [this](bool shown) {
        statusBar()->setVisible(shown);
        pref_store_.set_values({{STATUS_LINE_KEY, shown}});
        _show_status();
    });

    on(a.zoom_in, [this] { zoom(1); });
    on(a.zoom_out, [this] { zoom(-1); });
    on(a.zoom_reset, [this] { zoom(0); });
    on(a.next_tab, [this] { step_tab(1); });
    on(a.previous_tab, [this] { step_tab(-1); });
}

void TavriMainWindow::_with_current_editor(const std::function<void(TavriTextEdit&)>& fn)
{
    if (EditorTab* tab = current_tab())
        fn(*tab->editor());
}

// Makes the bar at first use and points it at the current tab's editor at every call. Callers
// should fetch it through here rather than use find_bar_, unless they only mean to update a bar
// that already exists.
FindBar* TavriMainWindow::_find_bar()
{
    if (!find_bar_) {
        find_bar_ = new FindBar(centralWidget());
        // A bar made late reads the stored rules here; one that exists already gets changed rules
        // from open_settings().
        find_bar_->set_fold_rules(load_fold_rules(pref_store_));
        centralWidget()->layout()->addWidget(find_bar_);
    }
    EditorTab* tab = current_tab();
    find_bar_->set_editor(tab ? tab->editor() : nullptr);
    return find_bar_;
}

const Workspace& TavriMainWindow::workspace() const
{
    return memos_->workspace();
}

Memo& TavriMainWindow::memo(const EditorTab* tab)
{
    return memos_->memo(tab);
}

const Memo& TavriMainWindow::memo(const EditorTab* tab) const
{
    return memos_->memo(tab);
}

EditorTab* TavriMainWindow::current_tab() const
{
    return memos_->current();
}

EditorTab* TavriMainWindow::tab_at(int index) const
{
    return memos_->at(index);
}

void TavriMainWindow::focus_current_editor()
{
    memos_->focus_current();
}

void TavriMainWindow::step_tab(int step)
{
    memos_->step(step);
}

void TavriMainWindow::update_title()
{
    setWindowTitle(QStringLiteral("tavri @ ") + abbreviate_path(prefs_.save_dir));
}

// ------------------------------------------------------------------- Tabs

EditorTab* TavriMainWindow::new_tab(const QString& initial_text, const QString& open_path,
                                    const QString& created_date, const QString& created_time)
{
    Memo added;
    added.created_date = created_date.isEmpty() ? now_datestr() : created_date;
    added.created_time = created_time.isEmpty() ? now_timestr() : created_time;
    added.file_path = open_path;
    // A file's memo takes the id remembered for its path, so that its kept versions are found
    // again. A memo without a file gets a new id.
    added.memo_id = open_path.isEmpty() ? new_memo_id() : memo_states_.id_for(open_path);
    EditorTab* tab = memos_->add(added, initial_text);
    // Text given without a path exists nowhere on disk, so the memo starts dirty and is scheduled
    // for saving and drafting. Text that comes with a path is taken as the file's own and leaves
    // the memo clean.
    if (!initial_text.isEmpty() && open_path.isEmpty()) {
        memo(tab).dirty = true;
        memos_->refresh_title(tab);
        schedule_autosave();
        drafts_->changed();
    }
    return tab;
}

void TavriMainWindow::_on_text_changed(EditorTab* tab)
{
    // The title depends on the flag alone, so only its first change redraws.
    const bool was_dirty = memo(tab).dirty;
    memos_->workspace().mark_changed(tab->memo_id());
    if (!was_dirty)
        memos_->refresh_title(tab);
    schedule_autosave();
    drafts_->changed();
}

void TavriMainWindow::clipboard_to_new_tab()
{
    // An empty clipboard, or one without text, still opens a tab, which stays empty and clean.
    new_tab(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

void TavriMainWindow::copy_all()
{
    if (EditorTab* tab = current_tab())
        QGuiApplication::clipboard()->setText(tab->text(), QClipboard::Clipboard);
}

void TavriMainWindow::clear_all()
{
    if (EditorTab* tab = current_tab()) {
        // The clear empties the undo history too: its text stays a version.
        if (QString text = tab->text(); !text.isEmpty())
            _keep_text_version(tab, text);
        tab->editor()->clear();
    }
}

// ----------------------------------------------------------------- Saving

void TavriMainWindow::schedule_autosave()
{
    // Kept within what QTimer takes: 3 seconds give 3000 ms, a negative setting gives 0, and
    // 3,000,000 seconds would be 3,000,000,000 ms and are cut to 2,147,483,647.
    const qint64 ms = std::clamp<qint64>(qint64{prefs_.autosave_idle_sec} * MS_PER_SECOND, 0,
                                         std::numeric_limits<int>::max());
    // Starting a running timer begins its wait again, so the time counts from the last change, not
    // the first.
    autosave_timer_->start(static_cast<int>(ms));
}

void TavriMainWindow::_prune_memo_ids()
{
    // A gone memo's id stays while versions of it are kept, so its file put
    // back at its old path (from the trash) finds its history again. Drafts
    // belong to open memos and need no id kept.
    const IdUsers users{
        [this](const QString& path) { return memos_->workspace().path_counts().contains(path); },
        [this](const QString& id) { return stores_->has_versions(id); }};
    // True means paths are left: the next step goes through the event loop, so typing is handled
    // in between. The states are written once, after the last step.
    if (memo_states_.prune_step(users, ID_PRUNE_STEP_PATHS)) {
        QTimer::singleShot(0, this, &TavriMainWindow::_prune_memo_ids);
        return;
    }
    saves_->save_memo_states();
}

SaveEntry TavriMainWindow::save_tab(EditorTab* tab, bool force)
{
    return saves_->save_tab(tab, force);
}

void TavriMainWindow::autosave_all()
{
    saves_->save(SaveTrigger::autosave);
}

bool TavriMainWindow::save_now_all()
{
    return saves_->save(SaveTrigger::save_now).all_saved();
}

void TavriMainWindow::_show_status()
{
    // Reading the form is skipped while nobody can see it. isVisible() is also false while the
    // window itself is hidden. The pointer is null until _build_controls() has run.
    if (!status_line_ || !statusBar()->isVisible())
        return;
    EditorTab* tab = current_tab();
    status_line_->show_memo(tab ? tab->editor() : nullptr,
                            tab ? memo(tab).file.form() : TextForm{});
}

void TavriMainWindow::_reopen_with_encoding()
{
    EditorTab* tab = current_tab();
    if (!tab || memo(tab).file_path.isEmpty())
        return;
    // The question runs the event loop, so the tab may be closed while it is open. The QPointer
    // then becomes null and the answer is dropped.
    const QPointer<EditorTab> target(tab);
    const std::optional<QByteArray> encoding =
        ask_reopen_encoding(this, memo(tab).file.form().encoding, memo(tab).dirty);
    if (!encoding || !target)
        return;
    opener_->reopen_with_encoding(target, *encoding);
    _show_status();
}

void TavriMainWindow::_go_to_line()
{
    EditorTab* tab = current_tab();
    if (!tab)
        return;
    TavriTextEdit* editor = tab->editor();
    const std::optional<int> line =
        ask_line(this, editor->textCursor().blockNumber() + 1, editor->document()->blockCount());
    // Pointers are compared without touching the tab, so `editor` is used only if its tab is still
    // the current one after the box.
    if (!line || tab != current_tab())
        return;
    editor->setTextCursor(QTextCursor(editor->document()->findBlockByNumber(*line - 1)));
    editor->centerCursor();
    focus_current_editor();
}

void TavriMainWindow::close_current_tab()
{
    const int index = tabs_->currentIndex();
    if (index >= 0)
        close_tab(index);
}

// Closing goes through the save runner, which removes the tab through the lent remove_tab
// callback. The result is true when the tab has gone, and false when it stayed or the index has no
// tab.
bool TavriMainWindow::close_tab(int index)
{
    EditorTab* tab = tab_at(index);
    if (!tab)
        return false;
    const QPointer<EditorTab> held = tab;
    saves_->save(SaveTrigger::close_tab, tab->memo_id());
    // Two ways of being gone are covered: already deleted, which makes the pointer null, or still
    // alive but no longer in the tab widget.
    return !held || tabs_->indexOf(held) < 0;
}

void TavriMainWindow::_remove_tab(EditorTab* tab)
{
    // The path must be read before the memo goes, since memo() looks it up through the tab.
    disk_watch_->unwatch(memo(tab).file_path);
    memos_->remove(tab);
    // The window is not left without a tab: removing the last one opens an empty memo in its
    // place. The session is written after that, so it records the tabs as they now stand.
    if (memos_->count() == 0)
        new_tab();
    focus_current_editor();
    save_session();
}

void TavriMainWindow::close_other_tabs(int index)
{
    EditorTab* keep = tab_at(index);
    if (!keep)
        return;
    // From the end to the start, so that a closed tab shifts only indexes already visited. The tab
    // to keep is compared by pointer, as its own index changes: keeping index 1 of 4 closes 3, 2
    // and 0, and it ends up at 0.
    for (int i = tabs_->count() - 1; i >= 0; --i) {
        if (tab_at(i) != keep)
            close_tab(i);
    }
    tabs_->setCurrentWidget(keep);
}

void TavriMainWindow::copy_tab_path(int index) const
{
    if (const EditorTab* tab = tab_at(index); tab && !memo(tab).file_path.isEmpty())
        QGuiApplication::clipboard()->setText(memo(tab).file_path, QClipboard::Clipboard);
}

void TavriMainWindow::show_tab_folder(int index) const
{
    if (const EditorTab* tab = tab_at(index); tab && !memo(tab).file_path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(memo(tab).file_path).path()));
}

bool TavriMainWindow::trash_tab_file(int index)
{
    EditorTab* tab = tab_at(index);
    if (!tab || memo(tab).file_path.isEmpty())
        return false;
    const QPointer<EditorTab> held = tab;
    saves_->save(SaveTrigger::trash, tab->memo_id());
    // As in close_tab(), the answer comes from whether the tab is gone, not from the save pass's
    // report.
    return !held || tabs_->indexOf(held) < 0;
}

void TavriMainWindow::show_tab_menu(int index, const QPoint& global_pos)
{
    const QPointer<EditorTab> target = tab_at(index);
    if (!target)
        return;
    // The entries act on the tab the menu was opened on, wherever it is by then.
    const auto at = [this, target] { return target ? tabs_->indexOf(target) : -1; };
    TabMenuChoices choices;
    choices.has_file = !memo(target).file_path.isEmpty();
    choices.has_others = tabs_->count() > 1;
    choices.close = [this, at] { close_tab(at()); };
    choices.close_others = [this, at] { close_other_tabs(at()); };
    choices.copy_path = [this, at] { copy_tab_path(at()); };
    choices.show_folder = [this, at] { show_tab_folder(at()); };
    choices.trash = [this, at] { trash_tab_file(at()); };
    exec_tab_menu(this, global_pos, choices);
}

// Saves all memos, and asks before quitting only if some could not be saved. end_session() may run
// while the pass or the box is under way, so ended_ is checked again after each; once it is set,
// the close is accepted without a further question.
void TavriMainWindow::closeEvent(QCloseEvent* event)
{
    if (ended_) {
        event->accept(); // the session's end saved everything already
        return;
    }
    // The closing state covers the pass alone. It is taken back before the question, since the
    // user may answer No and go on working.
    saves_->set_closing(true);
    // Only the memos whose view moved since the last look are read again.
    std::vector<MemoStates::FileView> views;
    const SaveReport report = saves_->save(SaveTrigger::quit, {}, &views);
    saves_->set_closing(false);
    if (!report.all_saved() && !ended_) {
        // Keys typed during the pass reach the memo, not the question.
        QCoreApplication::processEvents();
        const auto answer = QMessageBox::question(
            this, QStringLiteral("保存失敗"),
            QStringLiteral("保存できなかったメモがあります。保存せずに終了しますか?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (ended_) {
            event->accept();
            return;
        }
        // Escape and closing the box count as No: the window stays open, and the views and window
        // place are not written.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        saves_->gather_views(views); // the box let tabs come and go
    }
    _keep_views_and_place(views);
    event->accept();
}

void TavriMainWindow::_keep_views_and_place(const std::vector<MemoStates::FileView>& views)
{
    memo_states_.put_views(views);
    saves_->save_memo_states();
    // saved_place_ moves on only after a successful write, so a failed one is tried again next
    // time, while an unchanged place costs no write.
    if (const WindowPlace place = window_place(*this); place != saved_place_) {
        if (pref_store_.save_window_geometry(saveGeometry()))
            saved_place_ = place;
    }
}

// The order matters: questions are turned off before the save pass, drafts are written for what
// the pass could not save, and the stores are flushed before the program exits. A second call does
// nothing, and closeEvent() accepts at once when it sees ended_.
void TavriMainWindow::end_session()
{
    if (ended_)
        return;
    // Nobody is asked from now on: a box open now closes, and what a box
    // would say is kept for the next start.
    ended_ = true;
    notices_->end_session();
    saves_->set_closing(true);
    std::vector<MemoStates::FileView> views;
    saves_->save(SaveTrigger::session_end, {}, &views);
    saves_->set_closing(false);
    // Text that could not be written stays in its draft.
    drafts_->draft_unsaved_now();
    stores_->flush();
    _keep_views_and_place(views);
    QCoreApplication::exit(0);
}

// Unlike end_session(), this leaves the program running: ended_ is not set, and the notices go
// back to normal afterwards.
void TavriMainWindow::save_for_session_manager()
{
    // The session manager waits for the answer: nothing is asked, and what
    // a box would say stays in the notice bar and for the next start.
    const bool was_ended = notices_->session_ended();
    notices_->end_session();
    saves_->save(SaveTrigger::session_end);
    // Resumed only if this call turned the questions off. After end_session() they must stay off.
    if (!was_ended)
        notices_->resume();
    for (const Notice& notice : read_kept_notices())
        notices_->show_in_bar(notice.title + QStringLiteral(": ") + notice.text);
}

void TavriMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this acceptance Qt sends no drop event. Drags holding no local files are left
    // unaccepted here.
    if (!dropped_local_files(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TavriMainWindow::dropEvent(QDropEvent* event)
{
    const QStringList files = dropped_local_files(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has returned to the dragging program.
    QTimer::singleShot(0, this, [this, files] { open_requested_files(files); });
}

// ---------------------------------------------------------------- Session

void TavriMainWindow::save_session()
{
    saves_->save_session();
}

void TavriMainWindow::on_disk_change(const QString& path)
{
    // Nothing is read at this point: the path goes to the settle object, whose settled signal
    // leads to the save runner.
    disk_settle_->changed(path);
}

void TavriMainWindow::_report_unusable_own_files()
{
    QStringList problems;
    if (!pref_store_.problem().isEmpty())
        problems.append(pref_store_.problem());
    // Filled by restore_session_or_new(), so this must run after it. An empty string means the
    // session caused no trouble.
    if (!session_problem_.isEmpty()) {
        problems.append(session_problem_);
        saves_->session_failure_told(); // the same cause, told once
    }
    if (problems.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, problems] {
        notices_->tell({Notice::Level::warning, QStringLiteral("ファイルを使えません"),
                        QStringLiteral("次のファイルは通常のファイルではないため、"
                                       "使わずに起動しました:\n") +
                            problems.join(u'\n')});
    });
}

void TavriMainWindow::restore_session_or_new()
{
    // The empty tab made for lack of a session is remembered, so that take_start_request() can
    // remove it again once files have been opened.
    if (!opener_->restore_session(&session_problem_))
        fresh_tab_ = new_tab();
}

EditorTab* TavriMainWindow::open_stored_file(const QString& path, QString* error)
{
    return opener_->open_stored_file(path, error);
}

// ------------------------------------------------- Drafts and versions

void TavriMainWindow::draft_dirty_memos()
{
    drafts_->draft_dirty_memos();
}

void TavriMainWindow::recover_drafts()
{
    const DraftKeeper::Recovered found =
        drafts_->recover(prefs_.save_dir, [this](const QString& path, const DraftMeta& meta) {
            EditorTab* tab = new_tab({}, path, meta.created_date, meta.created_time);
            disk_watch_->watch(path);
            return tab;
        });
    // The recovered memo's id is tied to its path, so that later lookups by path give the id its
    // versions are kept under. A memo without a file has no path to tie.
    for (const QPointer<EditorTab>& tab : found.memos) {
        if (tab && !memo(tab).file_path.isEmpty())
            memo_states_.assign(memo(tab).file_path, tab->memo_id());
    }
    // Recovered text is unsaved, and no edit may follow to start the timer, so it is started here.
    if (!found.memos.isEmpty())
        schedule_autosave();
    drafts_->tell_recovered(found, *notices_);
}

void TavriMainWindow::open_versions()
{
    EditorTab* tab = current_tab();
    if (!tab)
        return;
    stores_->flush(); // the versions kept a moment ago are listed too
    const VersionStore store(stores_->version_dir());
    VersionList list(store, tab->memo_id(), tab->text(), this);
    const int result = list.exec();
    // Without a window manager nothing gives the window the keys back.
    activateWindow();
    if (result != QDialog::Accepted || !list.chosen_text())
        return;
    // One edit of the whole text: it makes the memo dirty, and Ctrl+Z takes it back.
    QTextCursor cursor(tab->editor()->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(*list.chosen_text());
    tab->editor()->setFocus();
}

void TavriMainWindow::_keep_text_version(EditorTab* tab, const QString& text)
{
    stores_->keep_text(tab->memo_id(), memo(tab).file_path, text);
}

// -------------------------------------------------------- Clipboard watch

void TavriMainWindow::set_clipboard_watch(bool enabled)
{
    // The interval is set before watching starts, so the first wait already uses the current
    // setting.
    clip_watch_->set_interval(prefs_.clip_poll_ms);
    clip_watch_->set_enabled(enabled);
    show_watch_state(buttons_.watch, enabled);
}

// Puts copied text on lines of its own at the end of the current memo. After "abc", a copied "xyz"
// gives "abc", a break, "xyz" and a break; the next text then starts on the empty last line
// without a further break.
void TavriMainWindow::append_clip_text(const QString& text)
{
    EditorTab* tab = current_tab();
    if (!tab)
        return;
    QTextDocument* doc = tab->editor()->document();
    // A separate cursor, so the user's caret and selection stay put.
    QTextCursor cursor(doc);
    // The end is found in the document, not from the user's caret, so text arrives at the end
    // wherever the user is typing.
    cursor.movePosition(QTextCursor::End);

    // An empty last block (length 1: its separator alone) means the text is
    // empty or ends with a line break.
    if (doc->lastBlock().length() > 1)
        cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(text);
    if (!text.endsWith(u'\n'))
        cursor.insertText(QStringLiteral("\n"));

    memo(tab).dirty = true;
    memos_->refresh_title(tab);
    schedule_autosave();
}

// -------------------------------------------------------- History, settings

void TavriMainWindow::show_history_menu()
{
    std::vector<HistoryEntry> entries;
    entries.reserve(recent_files_.size());
    // A temporary Memo is filled just far enough for tab_title() to work, so the menu and the tabs
    // share one naming rule. The full path goes along with the label, since the label alone may
    // not identify the file.
    for (const QString& path : std::as_const(recent_files_)) {
        // Named as its tab would be: a document by its whole file name.
        Memo named;
        named.file_path = path;
        named.document = memo_states_.is_document(path);
        entries.push_back({mnemonic_safe(named.tab_title()), path});
    }
    exec_history_menu(buttons_.history, entries,
                      [this](const QString& path) { open_file_in_tab(path); });
}

void TavriMainWindow::open_file_in_tab(const QString& path_str)
{
    opener_->open_file_in_tab(path_str);
}

void TavriMainWindow::_make_search()
{
    // Runs from the start timer and again at each open_search(), so prepare() must bear repeated
    // calls; each one passes the fold rules as stored then.
    search_->prepare(load_fold_rules(pref_store_));
}

void TavriMainWindow::open_search()
{
    _make_search();
    search_->open(prefs_.save_dir, recent_files_);
}

void TavriMainWindow::open_search_result(const QString& path, const QString& memo_id,
                                         const QString& query)
{
    // A result is looked for in order: a tab already open on that memo, the kept text of a deleted
    // memo, then the file at the path. The deleted text is asked for only when no open tab has the
    // memo.
    EditorTab* open = memo_id.isEmpty() ? nullptr : memos_->of_memo(memo_id);
    const int found = open ? tabs_->indexOf(open) : -1;
    const std::optional<QString> gone =
        !open && !memo_id.isEmpty() ? search_->deleted_text(memo_id) : std::nullopt;
    if (found >= 0)
        tabs_->setCurrentIndex(found);
    else if (gone)
        new_tab(*gone); // a new memo: the deleted one's file stays gone
    else if (!path.isEmpty())
        open_file_in_tab(path);
    focus_current_editor();
    EditorTab* tab = current_tab();
    const std::vector<SearchWord> words = split_query(query);
    if (!tab || words.empty())
        return;
    // Setting the start and then the end with KeepAnchor selects the match: start 10 and length 4
    // give a selection from 10 to 14, with the caret at 14. Text changed since the search may have
    // no match, and the caret then stays.
    if (const std::optional<MatchRange> match = first_match(tab->text(), words)) {
        QTextCursor cursor = tab->editor()->textCursor();
        cursor.setPosition(static_cast<int>(match->start));
        cursor.setPosition(static_cast<int>(match->start + match->length), QTextCursor::KeepAnchor);
        tab->editor()->setTextCursor(cursor);
        tab->editor()->centerCursor();
    }
    // The find bar takes the query's first word, so find next and find previous go on from the
    // search.
    _find_bar()->set_query(words.front().text());
}

void TavriMainWindow::reopen_closed_tab()
{
    opener_->reopen_closed_tab();
}

void TavriMainWindow::open_requested_files(const QStringList& paths)
{
    // All files are tried before anything is said, so the failures are passed on together.
    opener_->warn_unopened(opener_->open_files(paths));
}

void TavriMainWindow::bring_to_front()
{
    // Only the minimized flag is cleared, so a maximized window comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TavriMainWindow::open_with_dialog()
{
    const EditorTab* tab = current_tab();
    // The dialog starts in the folder of the current memo's file, or in the save folder when there
    // is no tab or no file. Cancelling gives an empty list, and nothing opens.
    const QString dir = tab && !memo(tab).file_path.isEmpty()
                            ? QFileInfo(memo(tab).file_path).path()
                            : prefs_.save_dir;
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("開く"), dir);
    if (!paths.isEmpty())
        open_requested_files(paths);
}

// Carries out what a start asked for: its files first, then a new memo, then the search, so that
// the search ends up on top and the new memo is the current tab below it.
void TavriMainWindow::take_start_request(const StartRequest& request)
{
    const QStringList failures = opener_->open_files(request.files);
    // A start with files and no session shows just those it could open, even
    // while the box names the others.
    const QPointer<EditorTab> fresh = std::exchange(fresh_tab_, nullptr);
    // The start's empty tab goes only if another tab is there and it is still untouched: no file,
    // not dirty and no text. As the only tab it must stay, since _remove_tab() would just open
    // another. fresh_tab_ has been emptied above, so later requests do not try again.
    if (fresh && tabs_->count() > 1 && memo(fresh).file_path.isEmpty() && !memo(fresh).dirty &&
        fresh->text().isEmpty())
        _remove_tab(fresh);
    opener_->warn_unopened(failures);
    if (request.new_memo)
        new_tab();
    if (request.search)
        open_search();
}

void TavriMainWindow::zoom(int steps)
{
    // 0 steps means back to no zoom. When the value does not change, such as a reset at 0, nothing
    // is written or redrawn.
    const int next = steps == 0 ? 0 : zoom_by(editor_prefs_.zoom, steps);
    if (next == editor_prefs_.zoom)
        return;
    editor_prefs_.zoom = next;
    save_editor_prefs(pref_store_, editor_prefs_);
    apply_editor_prefs();
}

void TavriMainWindow::apply_editor_prefs()
{
    memos_->set_look(editor_look(editor_prefs_));
}

void TavriMainWindow::open_settings()
{
    SettingsDialog dialog(prefs_, this, editor_prefs_, load_fold_rules(pref_store_));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The rules go to the store, the search and the find bar, if there is one. A bar made later
    // loads them from the store.
    save_fold_rules(pref_store_, dialog.result_fold_rules());
    search_->set_fold_rules(dialog.result_fold_rules());
    if (find_bar_)
        find_bar_->set_fold_rules(dialog.result_fold_rules());
    // Applying the look touches every editor, so it is done only when something in it changed.
    if (const EditorPrefs look = dialog.result_editor_prefs(); look != editor_prefs_) {
        editor_prefs_ = look;
        save_editor_prefs(pref_store_, editor_prefs_);
        apply_editor_prefs();
    }
    const AppPrefs next = dialog.result_prefs();
    // Refuse the whole change rather than keep settings that cannot be stored.
    QString error;
    if (!ensure_dir(next.save_dir, &error)) {
        warn_save_dir(this, error);
        return;
    }
    // Assigned in place, because the save runner and the opener were given a pointer to this
    // object. A new autosave time counts from the next schedule_autosave(), while the clipboard
    // interval has to be passed on here.
    prefs_ = next;
    pref_store_.save(prefs_);
    clip_watch_->set_interval(prefs_.clip_poll_ms);
    update_title();
    save_session();
}
