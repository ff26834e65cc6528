/*
 * Drives a real main window with key presses, wheel turns, drops, menus and quits, then checks
 * what the user would see and what was stored on disk. The test class gets a fresh temporary root
 * before each test or data row, writes memo files below it, and builds its window only when a test
 * asks for one. A restart is played by closing or destroying that window and asking for another,
 * so whatever the new one shows must have come from storage. Dialogs and popup menus are answered
 * by a callback that has to be armed before the action that opens them. Results that may arrive
 * through the event loop are waited for with the QTRY macros, the others are compared at once.
 */
#include "storage/memo_state.h"
#include "ui/desktop_integration.h"
#include "ui/editor_look.h"
#include "ui/settings_dialog.h"
#include "ui/tab_list_button.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>

#include <memory>

#include "test_support.h"
#include "window_support.h"

using tavri_test::button_of;
using tavri_test::memo_of;
using tavri_test::tabs_of;
#include "user_keys.h"

namespace
{

// Enough lines to give the editor a scroll range, so a scroll position above zero can be told from
// the top.
constexpr int LONG_LINES = 400;
// Takes the caret and the view away from the top, so that a later Up, Shift+Left or page back has
// somewhere to go.
constexpr int PAGES_DOWN = 3;

// What the desktop's file manager was asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // In order of arrival. The test compares the whole list, so a second, unwanted open fails as
    // well as a wrong one.
    QList<QUrl> urls;

public slots:
    // Called by name through the meta-object, as setUrlHandler is given the string "open".
    // Renaming it or taking it out of the slots breaks the call at run time, not at compile time.
    void open(const QUrl& url) { urls.append(url); }
};

// The caller owns the result; the tests hand it straight to drop_on, which deletes it.
QMimeData* files_mime(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// A drag entering `widget`, moving and dropped at its middle, delivered as
// the toolkit does: to the nearest widget that takes drops. True when the
// drop was accepted.
bool drop_on(QWidget* widget, QMimeData* mime)
{
    // The events only borrow it.
    const std::unique_ptr<QMimeData> owned(mime);
    // Stops at the window even if that takes no drops, so parentWidget() is not followed past the
    // top and target is never null.
    QWidget* target = widget;
    while (!target->acceptDrops() && !target->isWindow())
        target = target->parentWidget();
    // The events carry coordinates of the widget that receives them, so the middle of `widget` has
    // to be mapped to the ancestor found above.
    const QPointF at = QPointF(widget->mapTo(target, widget->rect().center()));
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Labels in menu order without separators, with disabled entries marked: an enabled Copy gives
// "Copy", a disabled one "Copy (off)". One list comparison then covers names, order and state.
QStringList entries(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            out.append(action->text() +
                       (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return out;
}

// Holds for fonts sized in points. A font sized in pixels reports -1 here, and the sums with the
// zoom would mean nothing.
qreal font_size(const QWidget* editor)
{
    return editor->font().pointSizeF();
}

} // namespace

// The private slots are the tests; a slot ending in _data feeds its rows to the slot of the same
// name without the suffix. init and cleanup run around every row, so rows share no window and no
// files.
class Test_desktop_habits : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    // Declared after root_, so it is destroyed before the folder even when cleanup has not run.
    std::unique_ptr<TavriMainWindow> window_;

    // Only names the folder; memo_file creates it when the first memo is written.
    [[nodiscard]] QString save_dir() const { return root_->path() + QStringLiteral("/memos"); }

    // Builds the new window before the assignment destroys the old one, so a test that plays a
    // restart closes or resets the old window first. References to the old window, its tabs and
    // editors dangle afterwards. qFatal is used because QVERIFY returns without a value and cannot
    // stand in a function that returns one.
    TavriMainWindow& shown_window()
    {
        window_ = std::make_unique<TavriMainWindow>();
        if (!tavri_test::show_active(*window_))
            qFatal("window not active");
        return *window_;
    }

    // Writes the bytes as given and returns the full path, which the tests later compare with the
    // paths held by tabs and the session. A failed write ends the whole run, since the test would
    // go on with a file that is not there.
    QString memo_file(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(save_dir());
        const QString path = save_dir() + u'/' + name;
        if (!tavri_test::write_bytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The popup `open` brings up, handed to `answer` while it is shown.
    static void with_popup(const std::function<void()>& open,
                           const std::function<void(QWidget*)>& answer)
    {
        // The answer is armed before open() runs, because a menu or dialog may keep open() from
        // returning until it is closed. The flag tells a popup that was answered from one that
        // never came.
        bool answered = false;
        tavri_test::answer_next_modal([&](QWidget* w) {
            answer(w);
            answered = true;
            // The answer may have closed the popup itself, so only one still showing is closed
            // here.
            if (w->isVisible())
                w->close();
        });
        open();
        // Also covers an open() that returns before the popup is answered. A timeout records the
        // failure but leaves only this helper; the calling test runs on to its own checks.
        QTRY_VERIFY(answered);
    }

private slots:
    void init() { root_ = tavri_test::fresh_quiet_root(); }

    void cleanup()
    {
        // The window goes first, while the folder it works in still exists. The clipboard belongs
        // to the whole process, so a path copied by one test would otherwise be seen by the next.
        window_.reset();
        root_.reset();
        tavri_test::forget_app_state();
        QGuiApplication::clipboard()->clear();
    }

    // ------------------------------------------------------------ keys

    void alt_with_a_letter_never_types_data()
    {
        // F and E open menus, as the rows of the next test show. X and Q are not among those rows,
        // so letters are covered whether or not a menu answers to them.
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("Alt+F") << Qt::Key_F;
        QTest::newRow("Alt+E") << Qt::Key_E;
        QTest::newRow("Alt+X") << Qt::Key_X;
        QTest::newRow("Alt+Q") << Qt::Key_Q;
    }

    void alt_with_a_letter_never_types()
    {
        QFETCH(Qt::Key, key);
        TavriMainWindow& window = shown_window();
        TavriTextEdit* editor = window.current_tab()->editor();
        QTest::keyClick(editor, key, Qt::AltModifier);
        // A menu opened by the key would keep taking input, so it is closed before the memo is
        // looked at.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QCOMPARE(window.current_tab()->text(), QString());
        // Catches what the text alone cannot: a letter typed and taken out again leaves the text
        // empty but the memo changed.
        QVERIFY(!memo_of(window.current_tab()).dirty);
    }

    // F10 has no letter of its own and is expected to open the same menu as Alt+F.
    void menus_open_with_their_mnemonics_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifier>("modifier");
        QTest::addColumn<QString>("menu");
        QTest::newRow("Alt+F") << Qt::Key_F << Qt::AltModifier << QStringLiteral("menu_file");
        QTest::newRow("Alt+E") << Qt::Key_E << Qt::AltModifier << QStringLiteral("menu_edit");
        QTest::newRow("F10") << Qt::Key_F10 << Qt::NoModifier << QStringLiteral("menu_file");
    }

    void menus_open_with_their_mnemonics()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifier, modifier);
        QFETCH(QString, menu);
        TavriMainWindow& window = shown_window();
        QTest::keyClick(window.current_tab()->editor(), key, modifier);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(QApplication::activePopupWidget()->objectName(), menu);

        // Escape gives the typing back to the memo, and only the letters arrive.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        // The popup takes the keyboard while it is open, so the typing below has to wait until it
        // is gone.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // The offscreen platform gives no window the focus back after a popup.
        QVERIFY(tavri_test::show_active(window));
        QTRY_COMPARE(QApplication::focusWidget(), window.current_tab()->editor());
        // Typed into whatever has the focus, not into the editor by name, so the focus is tested
        // too. A mnemonic that leaked through would show up as "fab" instead of "ab".
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
        QCOMPARE(window.current_tab()->text(), QStringLiteral("ab"));
    }

    // ------------------------------------------------------------ zoom

    void zoom_keys_reach_every_memo_data()
    {
        // The zoom column is the net change after the whole sequence: the last row goes to +1, +2
        // and then back to 0.
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("zoom");
        QTest::newRow("Ctrl+=") << QKeySequence(QStringLiteral("Ctrl+=")) << 1;
        QTest::newRow("Ctrl++") << QKeySequence(QStringLiteral("Ctrl++")) << 1;
        QTest::newRow("Ctrl+-") << QKeySequence(QStringLiteral("Ctrl+-")) << -1;
        QTest::newRow("twice in, then Ctrl+0")
            << QKeySequence(QStringLiteral("Ctrl+=, Ctrl+=, Ctrl+0")) << 0;
    }

    void zoom_keys_reach_every_memo()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(int, zoom);
        TavriMainWindow& window = shown_window();
        EditorTab* behind = window.current_tab();
        window.new_tab();
        // Taken from the tab in the background before any key is pressed; both tabs are measured
        // against it afterwards.
        const qreal base = font_size(behind->editor());

        // Plays one chord per round, so a sequence of three is three separate shortcuts and not
        // one shortcut of three chords.
        for (int i = 0; i < keys.count(); ++i)
            QTest::keySequence(window.current_tab()->editor(), QKeySequence(keys[i]));

        // One zoom step is one point: from a base of 10, zoom 1 gives 11 and zoom -1 gives 9.
        QCOMPARE(font_size(window.current_tab()->editor()), base + zoom);
        QCOMPARE(font_size(behind->editor()), base + zoom);
        // Read through a new PrefStore while the window is still open, so the zoom must have been
        // stored by the key itself and not by a later quit.
        QCOMPARE(load_editor_prefs(PrefStore()).zoom, zoom);
        // A memo opened later shows the same size, and so does the next start.
        window.new_tab();
        QCOMPARE(font_size(window.current_tab()->editor()), base + zoom);
        // Destroyed without close(), so the next window has only the stored preference to go by.
        // `window` and `behind` dangle from here on.
        window_.reset();
        TavriMainWindow& again = shown_window();
        QCOMPARE(font_size(again.current_tab()->editor()), base + zoom);
    }

    void ctrl_wheel_zooms_and_plain_wheel_scrolls()
    {
        TavriMainWindow& window = shown_window();
        TavriTextEdit* editor = window.current_tab()->editor();
        QString text;
        for (int i = 0; i < LONG_LINES; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        window.current_tab()->set_text(text);
        const qreal base = font_size(editor);
        // Sends the event to the viewport, where a scroll area gets its wheel input. The delta
        // counts eighths of a degree, 120 to a usual step; a positive one turns away from the
        // user.
        const auto wheel = [editor](int delta, Qt::KeyboardModifiers mods) {
            const QPointF at(editor->viewport()->rect().center());
            QWheelEvent event(at, editor->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, mods, Qt::NoScrollPhase, false);
            QApplication::sendEvent(editor->viewport(), &event);
        };
        wheel(QWheelEvent::DefaultDeltasPerStep, Qt::ControlModifier);
        QCOMPARE(font_size(editor), base + 1);
        // Half steps of a fine wheel add up to one.
        wheel(-QWheelEvent::DefaultDeltasPerStep / 2, Qt::ControlModifier);
        // -60 of the needed -120 is kept but changes nothing yet; the next -60 completes the step
        // and takes the size from base + 1 back to base.
        QCOMPARE(font_size(editor), base + 1);
        wheel(-QWheelEvent::DefaultDeltasPerStep / 2, Qt::ControlModifier);
        QCOMPARE(font_size(editor), base);
        // None of the Ctrl turns may have scrolled as well; the same step down without Ctrl must.
        QCOMPARE(editor->verticalScrollBar()->value(), 0);
        wheel(-QWheelEvent::DefaultDeltasPerStep, Qt::NoModifier);
        QVERIFY(editor->verticalScrollBar()->value() > 0);
    }

    // ------------------------------------------------- font and wrapping

    void settings_font_and_wrap_reach_every_memo()
    {
        TavriMainWindow& window = shown_window();
        EditorTab* behind = window.current_tab();
        window.new_tab();
        // The starting state has to be known, or a setting that was already in force would pass
        // for one that was applied.
        QCOMPARE(behind->editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(behind->editor()->font(), default_editor_font());

        // The size differs by three points even where the default family is already Monospace, so
        // the chosen font is never equal to the default.
        QFont chosen = default_editor_font();
        chosen.setFamily(QStringLiteral("Monospace"));
        chosen.setPointSizeF(chosen.pointSizeF() + 3);
        // Armed before open_settings(), because the dialog is answered from inside that call.
        tavri_test::answer_next_modal([&chosen](QWidget* w) {
            auto* dialog = qobject_cast<SettingsDialog*>(w);
            // Some other dialog came up. Closing it lets the run go on, and the comparisons after
            // open_settings() then fail.
            if (!dialog) {
                w->close();
                return;
            }
            dialog->findChild<QCheckBox*>(QStringLiteral("chk_wrap"))->setChecked(false);
            // The font dialog answers with a font of its own choosing here.
            tavri_test::answer_next_modal([&chosen](QWidget* font_dialog) {
                // Set and accepted by property and method name, so the test needs nothing from the
                // font dialog's class.
                font_dialog->setProperty("currentFont", chosen);
                QMetaObject::invokeMethod(font_dialog, "accept");
            });
            // The inner answer is armed just above, before this click asks for the font. OK is
            // pressed last, so it accepts the dialog with both the wrapping and the font changed.
            dialog->findChild<QPushButton*>(QStringLiteral("btn_choose_font"))->click();
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(QDialogButtonBox::Ok)
                ->click();
        });
        window.open_settings();

        // One tab was in the background while the dialog was open, the other in front; both have
        // to follow.
        for (EditorTab* tab : {behind, window.current_tab()}) {
            QCOMPARE(tab->editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
            QCOMPARE(tab->editor()->font().family(), chosen.family());
            QCOMPARE(tab->editor()->font().pointSizeF(), chosen.pointSizeF());
        }
        QCOMPARE(load_editor_prefs(PrefStore()).wrap, false);
        QCOMPARE(load_editor_prefs(PrefStore()).font, chosen.toString());

        // Back to the platform's font, as at first.
        tavri_test::answer_next_modal([](QWidget* w) {
            w->findChild<QPushButton*>(QStringLiteral("btn_default_font"))->click();
            w->findChild<QDialogButtonBox*>(QStringLiteral("button_box"))
                ->button(QDialogButtonBox::Ok)
                ->click();
        });
        window.open_settings();
        QCOMPARE(behind->editor()->font(), default_editor_font());
        QCOMPARE(load_editor_prefs(PrefStore()).font, QString());
    }

    // ----------------------------------------------------- tab menu

    void tab_menu_entries_data()
    {
        // Both rows list the same entries in the same order. Without a file the three that need
        // one stay visible but are switched off.
        QTest::addColumn<bool>("with_file");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("memo with a file")
            << true
            << QStringList{QStringLiteral("閉じる"), QStringLiteral("他のタブを閉じる"),
                           QStringLiteral("パスをコピー"), QStringLiteral("フォルダを表示"),
                           QStringLiteral("ゴミ箱へ移動")};
        QTest::newRow("memo not yet saved")
            << false
            << QStringList{QStringLiteral("閉じる"), QStringLiteral("他のタブを閉じる"),
                           QStringLiteral("パスをコピー (off)"),
                           QStringLiteral("フォルダを表示 (off)"),
                           QStringLiteral("ゴミ箱へ移動 (off)")};
    }

    void tab_menu_entries()
    {
        QFETCH(bool, with_file);
        QFETCH(QStringList, expected);
        TavriMainWindow& window = shown_window();
        if (with_file)
            window.open_file_in_tab(memo_file(QStringLiteral("2025-01-02_a.txt"), "a"));
        else
            window.new_tab();
        // Either branch leaves its tab in front, so the current index is the tab whose menu is
        // wanted.
        const int index = tabs_of(window)->currentIndex();
        QTabBar* bar = tabs_of(window)->tabBar();

        QStringList shown;
        // Emits the tab bar's own signal instead of sending a right click. The point is in the
        // bar's coordinates, and the middle of the tab's rectangle is what names the tab.
        with_popup([&] { emit bar->customContextMenuRequested(bar->tabRect(index).center()); },
                   [&shown](QWidget* w) {
                       // If the popup is no menu, the list stays empty and the comparison below
                       // fails.
                       if (auto* menu = qobject_cast<QMenu*>(w))
                           shown = entries(menu);
                   });
        QCOMPARE(shown, expected);
    }

    void tab_menu_closes_copies_and_shows()
    {
        TavriMainWindow& window = shown_window();
        const QString a = memo_file(QStringLiteral("2025-01-02_a.txt"), "a");
        const QString b = memo_file(QStringLiteral("2025-01-02_b.txt"), "b");
        window.open_file_in_tab(a);
        window.open_file_in_tab(b);
        // The memo the window starts with is at 0, so the first file opened is at 1 and the second
        // at 2. The check on the next line confirms this before the index is used.
        const int index_a = 1;
        QCOMPARE(memo_of(window.tab_at(index_a)).file_path, a);

        window.copy_tab_path(index_a);
        QCOMPARE(QGuiApplication::clipboard()->text(), a);

        UrlCatcher catcher;
        // The handler is global to the process and points at a local object, so it is removed
        // again before `catcher` goes out of scope. The folder's URL is expected, not the memo's.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        window.show_tab_folder(index_a);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(save_dir())});

        // Gives the tab that stays an unsaved edit while its neighbours on both sides close: the
        // starting memo at 0 and b at 2.
        window.tab_at(index_a)->editor()->insertPlainText(QStringLiteral("+"));
        window.close_other_tabs(index_a);
        QCOMPARE(tabs_of(window)->count(), 1);
        QCOMPARE(memo_of(window.current_tab()).file_path, a);
        // The others were saved as any closed tab is.
        QCOMPARE(tavri_test::read_bytes(b), QByteArray("b"));
    }

    void trash_entry_moves_the_file()
    {
        TavriMainWindow& window = shown_window();
        const QString a = memo_file(QStringLiteral("2025-01-02_a.txt"), "a");
        window.open_file_in_tab(a);
        const int index = tabs_of(window)->currentIndex();
        // An edit not yet saved goes to the trash with the file.
        window.current_tab()->editor()->moveCursor(QTextCursor::End);
        // Inserted at the end, after the "a" already there, so the trashed file must hold
        // "a\nmore".
        window.current_tab()->editor()->insertPlainText(QStringLiteral("\nmore"));
        QTabBar* bar = tabs_of(window)->tabBar();

        with_popup([&] { emit bar->customContextMenuRequested(bar->tabRect(index).center()); },
                   [](QWidget* w) {
                       // Looked up by object name, so the label may change freely. If the entry is
                       // missing nothing is triggered, and the wait for the file to vanish fails.
                       if (auto* trash = w->findChild<QAction*>(QStringLiteral("act_tab_trash")))
                           trash->trigger();
                   });

        QTRY_VERIFY(!QFileInfo::exists(a));
        // The file is looked for under its own name in the trash's "files" folder, where a desktop
        // trash keeps the contents it was given.
        const QString trashed =
            QDir::homePath() + QStringLiteral("/data/Trash/files/2025-01-02_a.txt");
        QCOMPARE(tavri_test::read_bytes(trashed), QByteArray("a\nmore"));
        // The starting memo and the opened file made two tabs; only the one without a file is
        // left.
        QCOMPARE(tabs_of(window)->count(), 1);
        QVERIFY(memo_of(window.current_tab()).file_path.isEmpty());
        // Nothing writes it back: not the close, not a save pass, not the quit.
        window.save_now_all();
        window_->close();
        QVERIFY(!QFileInfo::exists(a));
        QVERIFY(!tavri_test::session_list(QStringLiteral("open_files")).contains(a));
        QVERIFY(!tavri_test::session_list(QStringLiteral("recent_files")).contains(a));
    }

    // ------------------------------------------- where the user left off

    void reopened_tab_returns_to_its_place_after_a_restart()
    {
        const QString a = memo_file(QStringLiteral("2025-01-02_a.txt"), "a");
        const QString b = memo_file(QStringLiteral("2025-01-02_b.txt"), "b");
        const QString c = memo_file(QStringLiteral("2025-01-02_c.txt"), "c");
        {
            // The block keeps this reference from being used after the second shown_window()
            // destroys the window behind it.
            TavriMainWindow& window = shown_window();
            for (const QString& path : {a, b, c})
                window.open_file_in_tab(path);
            QVERIFY(tavri_test::press_close(window, 2)); // b, between a and c
            // Stands for the quit. The session must be complete by now, as the object itself lives
            // on until the next shown_window().
            QVERIFY(window.close());
        }
        TavriMainWindow& window = shown_window();
        QCOMPARE(tabs_of(window)->count(), 3);
        // The shortcut is read from the action, so the test keeps working when the key is changed.
        const QAction* reopen = window.findChild<QAction*>(QStringLiteral("act_reopen_closed_tab"));
        QTest::keySequence(window.current_tab()->editor(), reopen->shortcut());
        QCOMPARE(tabs_of(window)->count(), 4);
        // With the starting memo at 0 and a at 1, index 2 puts b back between a and c instead of
        // at the end.
        QCOMPARE(memo_of(window.tab_at(2)).file_path, b);
        QCOMPARE(memo_of(window.current_tab()).file_path, b);
    }

    void caret_selection_and_scroll_come_back_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("restart") << QStringLiteral("restart");
        QTest::newRow("history") << QStringLiteral("history");
        QTest::newRow("reopened tab") << QStringLiteral("reopen");
    }

    void caret_selection_and_scroll_come_back()
    {
        QFETCH(QString, how);
        QByteArray text = "title\n";
        for (int i = 0; i < LONG_LINES; ++i)
            text += "line " + QByteArray::number(i) + '\n';
        const QString path = memo_file(QStringLiteral("2025-01-02_title.txt"), text);
        int anchor = 0;
        int position = 0;
        int scroll = 0;
        {
            TavriMainWindow& window = shown_window();
            window.open_file_in_tab(path);
            TavriTextEdit* editor = window.current_tab()->editor();
            editor->moveCursor(QTextCursor::End);
            editor->moveCursor(QTextCursor::Up, QTextCursor::KeepAnchor);
            anchor = editor->textCursor().anchor();
            position = editor->textCursor().position();
            scroll = editor->verticalScrollBar()->value();
            QVERIFY(scroll > 0);
            // Only the restart quits the window. The other two ways close just the tab and bring
            // it back in the same window.
            if (how == QLatin1String("restart")) {
                QVERIFY(window.close());
            } else {
                QVERIFY(tavri_test::press_close(window, tabs_of(window)->currentIndex()));
            }
        }
        // A pointer, because the restart has to switch to a new window while the other ways keep
        // this one.
        TavriMainWindow* window = window_.get();
        if (how == QLatin1String("restart"))
            window = &shown_window();
        else if (how == QLatin1String("history"))
            window->open_file_in_tab(path);
        else
            window->reopen_closed_tab();

        QCOMPARE(memo_of(window->current_tab()).file_path, path);
        TavriTextEdit* editor = window->current_tab()->editor();
        // Anchor and position are compared one by one, so the direction of the selection counts
        // and not only its extent.
        QCOMPARE(editor->textCursor().anchor(), anchor);
        QCOMPARE(editor->textCursor().position(), position);
        // Waited for, unlike the caret, as the scroll may settle only once the text is laid out.
        QTRY_COMPARE(editor->verticalScrollBar()->value(), scroll);
        // Restoring the caret is not an edit.
        QVERIFY(!memo_of(window->current_tab()).dirty);
    }

    // A second quit keeps exactly what a full look at every open memo would:
    // whatever the user did in between, the view of each memo as it stands.
    void quit_keeps_each_view_as_it_stands_data()
    {
        QTest::addColumn<QString>("action");
        // Whether the list surely changes; a new font may keep the scroll.
        QTest::addColumn<bool>("changes");
        for (const char* action : {"key", "selection", "scroll bar", "narrower window", "tab moved",
                                   "file changed on disk"})
            QTest::newRow(action) << QString::fromLatin1(action) << true;
        QTest::newRow("zoom") << QStringLiteral("zoom") << false;
    }

    void quit_keeps_each_view_as_it_stands()
    {
        QFETCH(QString, action);
        QFETCH(bool, changes);
        // Lines long enough to wrap, so a new width moves the scroll.
        QByteArray text;
        for (int i = 0; i < LONG_LINES; ++i)
            text += QByteArray("word ").repeated(i % 40) + QByteArray::number(i) + '\n';
        const QString a = memo_file(QStringLiteral("2025-01-02_a.txt"), "a\n" + text);
        const QString b = memo_file(QStringLiteral("2025-01-02_b.txt"), "b\n" + text);
        TavriMainWindow& window = shown_window();
        window.open_file_in_tab(a);
        window.open_file_in_tab(b);
        TavriTextEdit* editor = window.current_tab()->editor();
        // Paged down: the wrapped lines above the view are laid out, so a
        // new font or width moves the scroll by itself.
        for (int i = 0; i < PAGES_DOWN; ++i)
            QTest::keyClick(editor, Qt::Key_PageDown);
        // The first quit writes the state every later comparison starts from. The window is only
        // hidden by it and is shown again below, so `editor` stays valid.
        QVERIFY(window.close());
        const QString stored = MemoStates::default_path();
        const QByteArray first = tavri_test::read_bytes(stored);
        QVERIFY(tavri_test::show_active(window));

        // Each branch changes one thing, such as the caret, the selection or the scroll, so a
        // failing row tells which kind of change the second quit missed.
        if (action == QLatin1String("key")) {
            QTest::keyClick(editor, Qt::Key_Up);
        } else if (action == QLatin1String("selection")) {
            QTest::keyClick(editor, Qt::Key_Left, Qt::ShiftModifier);
        } else if (action == QLatin1String("scroll bar")) {
            editor->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
        } else if (action == QLatin1String("narrower window")) {
            const int width = editor->width();
            window.resize(window.width() / 2, window.height());
            // The editor gets its new width through the layout, perhaps after resize() has
            // returned; quitting earlier could store the old view.
            QTRY_VERIFY(editor->width() < width);
        } else if (action == QLatin1String("zoom")) {
            const QFont font = editor->font();
            window.findChild<QAction*>(QStringLiteral("act_zoom_in"))->trigger();
            QVERIFY(editor->font() != font);
        } else if (action == QLatin1String("tab moved")) {
            tabs_of(window)->tabBar()->moveTab(1, 0);
        } else {
            // The new text has 8 characters, far fewer than the caret was paged into, so the old
            // view cannot stand. The quit waits until the tab shows the new text.
            QVERIFY(tavri_test::replace_atomically(b, "b\nshort\n"));
            QTRY_COMPARE(window.current_tab()->text(), QStringLiteral("b\nshort\n"));
        }
        QVERIFY(window.close());

        // The same state built from the first quit's by a look at every memo.
        const QString expected = root_->filePath(QStringLiteral("expected.json"));
        QVERIFY(tavri_test::write_bytes(expected, first));
        // Opened on a copy of the first quit's bytes, so it carries over what that quit stored and
        // leaves the real state file alone.
        MemoStates full(expected);
        std::vector<MemoStates::FileView> views;
        QStringList open;
        // The closed window still has its tabs, so they can be asked for their views after the
        // second quit.
        for (int i = 0; i < tabs_of(window)->count(); ++i) {
            const EditorTab* tab = window.tab_at(i);
            // A tab without a view state adds nothing to the views, but its path still goes into
            // `open`; empty paths are taken out after the loop.
            if (const std::optional<ViewState> state = tab->view_state())
                views.push_back({memo_of(tab).file_path, *state});
            open.append(memo_of(tab).file_path);
        }
        // The session follows the tabs as they stand too.
        open.removeAll(QString());
        QCOMPARE(tavri_test::session_list(QStringLiteral("open_files")), open);
        full.put_views(views);
        QVERIFY(full.save());
        const QByteArray second = tavri_test::read_bytes(stored);
        // Guards against a row that did nothing and would pass by comparing the first state with
        // itself. Rows with `changes` false may go either way.
        QVERIFY(second != first || !changes);
        QCOMPARE(second, tavri_test::read_bytes(expected));
    }

    // ------------------------------------------------- many tabs, names

    void tab_list_filters_and_switches()
    {
        TavriMainWindow& window = shown_window();
        // With the starting memo at 0, apple is 1, banana 2, cherry 3 and apricot 4, the tab in
        // front. Rows of the list are expected to follow these tab indexes.
        for (const char* name : {"apple", "banana", "cherry", "apricot"})
            window.open_file_in_tab(
                memo_file(QStringLiteral("2025-01-02_%1.txt").arg(QLatin1String(name)), name));
        auto* button = window.findChild<TabListButton*>(QStringLiteral("btn_tab_list"));
        QVERIFY(button);
        QCOMPARE(tabs_of(window)->cornerWidget(Qt::TopRightCorner), button);

        button->click();
        // The pointer is tested before it is used, so the wait also works while there is no popup
        // yet.
        QTRY_VERIFY(button->popup() && button->popup()->isVisible());
        auto* list = button->popup()->findChild<QListWidget*>(QStringLiteral("tab_list"));
        QCOMPARE(list->count(), 5);
        // The current tab is the one marked.
        QVERIFY(list->item(4)->font().bold());
        QVERIFY(!list->item(1)->font().bold());

        auto* filter = button->popup()->findChild<QLineEdit*>(QStringLiteral("tab_list_filter"));
        // Capitals on purpose: "AP" has to find apple and apricot whatever the case. Rows that do
        // not match are hidden and not removed, so the loop below skips the hidden ones.
        QTest::keyClicks(filter, QStringLiteral("AP"));
        QStringList shown;
        for (int i = 0; i < list->count(); ++i) {
            if (!list->item(i)->isHidden())
                shown.append(list->item(i)->text());
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("2025-01-02_apple"),
                                     QStringLiteral("2025-01-02_apricot")}));
        QTest::keyClick(filter, Qt::Key_Down);
        // Return has to end on apricot at 4; the hidden rows 2 and 3 must not be picked on the
        // way.
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY(!button->popup()->isVisible());
        QCOMPARE(tabs_of(window)->currentIndex(), 4);
        // Sent while the popup is closed. It must do no harm, and the next round has to work as
        // usual.
        QTest::keyClick(filter, Qt::Key_Up);

        button->click();
        QTRY_VERIFY(button->popup()->isVisible());
        // The same filter field is used again. Had the earlier "AP" stayed in it, the text would
        // be "APbanana" and match nothing; with a single match, Return needs no arrow key first.
        QTest::keyClicks(filter, QStringLiteral("banana"));
        QTest::keyClick(filter, Qt::Key_Return);
        QCOMPARE(tabs_of(window)->currentIndex(), 2);
    }

    void screen_readers_get_names()
    {
        TavriMainWindow& window = shown_window();
        for (QToolButton* button :
             {button_of(window, "btn_clip_newtab"), button_of(window, "btn_copy_all"),
              button_of(window, "btn_clear_all"), button_of(window, "btn_watch"),
              button_of(window, "btn_history"), button_of(window, "btn_settings")}) {
            // Checked first, because an empty tooltip and an empty name would compare as equal.
            QVERIFY(!button->toolTip().isEmpty());
            QCOMPARE(button->accessibleName(), button->toolTip());
        }
        // The click may change the tooltip, and the name read aloud has to follow it.
        button_of(window, "btn_watch")->click();
        QCOMPARE(button_of(window, "btn_watch")->accessibleName(),
                 button_of(window, "btn_watch")->toolTip());

        const QString path = memo_file(QStringLiteral("2025-01-02_買い物.txt"), "買い物");
        window.open_file_in_tab(path);
        // The editor is named after its file without the ending, and characters outside ASCII come
        // through unchanged.
        QCOMPARE(window.current_tab()->editor()->accessibleName(),
                 QStringLiteral("2025-01-02_買い物"));
    }

    void qt_strings_follow_the_locale()
    {
        const QString cancel = QStringLiteral("Cancel");
        // Without a translation the lookup returns its source text, so this shows that none is
        // loaded yet.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        const QLocale before;
        // Japanese is the default only while the translations load. The old locale is put back at
        // once, so nothing later in the run works under the changed one.
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        load_toolkit_translations();
        QLocale::setDefault(before);
        // Still the source text means there is no catalogue to load, which depends on the machine,
        // so the test is skipped instead of failed.
        if (QCoreApplication::translate("QPlatformTheme", "Cancel") == cancel)
            QSKIP("Qt's Japanese translations are not installed");
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("キャンセル"));
        // tavri's own labels stay as they are.
        TavriMainWindow& window = shown_window();
        QCOMPARE(window.findChild<QAction*>(QStringLiteral("act_undo"))->text(),
                 QStringLiteral("Undo"));
    }

    // ------------------------------------------------------- dropping

    void dropped_files_open_and_dropped_text_inserts()
    {
        TavriMainWindow& window = shown_window();
        const QString a = memo_file(QStringLiteral("2025-01-02_a.txt"), "a");
        const QString b = memo_file(QStringLiteral("2025-01-02_b.txt"), "b");
        TavriTextEdit* editor = window.current_tab()->editor();
        // Kept as a pointer because the drops below bring other tabs to the front, while this memo
        // is checked again at the end.
        EditorTab* first = window.current_tab();

        QVERIFY(drop_on(editor->viewport(), files_mime({a})));
        // The drop may be accepted before the file is opened, so the new tab is waited for.
        QTRY_COMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(memo_of(window.current_tab()).file_path, a);
        QVERIFY(!memo_of(window.current_tab()).document); // a memo already
        // Lies beside the memos folder, not in it. That is the difference from a: the file opens
        // with `document` set.
        const QString notes = root_->path() + QStringLiteral("/notes.txt");
        QVERIFY(tavri_test::write_bytes(notes, "notes"));
        QVERIFY(drop_on(editor->viewport(), files_mime({notes})));
        QTRY_COMPARE(tabs_of(window)->count(), 3);
        QVERIFY(memo_of(window.current_tab()).document);
        // Takes the count back to two, so the next drop can be seen to add a tab.
        QVERIFY(tavri_test::press_close(window, tabs_of(window)->currentIndex()));
        // Neither dropped file may have left its path or contents as text in the memo it was
        // dropped on.
        QCOMPARE(first->text(), QString());

        QVERIFY(drop_on(tabs_of(window)->tabBar(), files_mime({b})));
        QTRY_COMPARE(tabs_of(window)->count(), 3);
        QCOMPARE(memo_of(window.current_tab()).file_path, b);

        // drop_on takes this over and deletes it, so it must not be used after that call.
        auto* text = new QMimeData;
        text->setText(QStringLiteral("dropped words"));
        tabs_of(window)->setCurrentWidget(first);
        // The result is not looked at; the text in the memo shows that the drop arrived. Words,
        // unlike files, must not open a tab.
        drop_on(first->editor()->viewport(), text);
        QCOMPARE(first->text(), QStringLiteral("dropped words"));
        QCOMPARE(tabs_of(window)->count(), 3);
    }
};

// The moc include after this is needed because the Q_OBJECT classes are declared in a .cpp;
// without it their meta-object code would be missing at link time.
TAVRI_TEST_MAIN(Test_desktop_habits)
#include "test_desktop_habits.moc"
