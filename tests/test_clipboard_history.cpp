/*
 * Drives a real main window through clipboard watching, the history menu and the settings dialog.
 * Clipboard tests set the system clipboard and mostly call poll() themselves, then compare the
 * current tab's text. Menus and dialogs block the code that opens them, so the helpers arm an
 * answer first and click afterwards; the answer runs while the popup is open and records or
 * changes what the test needs. Preferences and the session file are shared on disk, so init()
 * resets them before a window is built, and a test needing other values stores them before
 * constructing its window.
 */
#include "ui/settings_dialog.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>
#include <memory>

#include "storage/memo_state.h"
#include "test_support.h"
#include "window_support.h"

using tavri_test::button_of;
using tavri_test::clip_watch_of;
using tavri_test::memo_of;
using tavri_test::tabs_of;
using tavri_test::timer_of;

namespace
{

using tavri_test::earlier_history;
using tavri_test::read_bytes;
using tavri_test::session_list;

constexpr int MODAL_TIMEOUT_MS = 5000;
// These base values are saved before each test; tests that change settings use different numbers
// so that a change, or the lack of one, shows.
constexpr int IDLE_SEC = 60;
constexpr int POLL_MS = 500;
// Short enough for watch_toggle to wait on real timer ticks. It also serves as an offset in the
// dialog tests, where 500 + 100 gives a poll value of 600.
constexpr int FAST_POLL_MS = 100;
constexpr int RECENT_MAX = 20;
constexpr int ICON_SIZE = 16;
constexpr int MS_PER_SECOND = 1000;

// An extra clipboard format set beside the text; secret_hint checks which of its values keeps the
// text out of the memo.
const QString SECRET_HINT_MIME = QStringLiteral("x-kde-passwordManagerHint");
const QString WATCH_ON_TIP = QStringLiteral("クリップボード監視: ON");
const QString WATCH_OFF_TIP = QStringLiteral("クリップボード監視: OFF");
const QString NO_HISTORY = QStringLiteral("履歴はありません");

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

// An empty text stands for a cleared clipboard.
void copy_text(const QString& text)
{
    if (text.isEmpty())
        clipboard()->clear(QClipboard::Clipboard);
    else
        clipboard()->setText(text, QClipboard::Clipboard);
}

// Polling by hand avoids waiting for the timer, and also works while the timer is stopped, which
// watch_toggle uses to show that a switched-off watch takes nothing in.
void copy_and_poll(TavriMainWindow& window, const QString& text)
{
    copy_text(text);
    clip_watch_of(window)->poll();
}

QString current_text(const TavriMainWindow& window)
{
    return window.current_tab()->text();
}

void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
}

// QIcon has no equality operator, so both icons are drawn at the same size and their pixels
// compared.
bool same_icon(const QIcon& a, const QIcon& b)
{
    return a.pixmap(ICON_SIZE).toImage() == b.pixmap(ICON_SIZE).toImage();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too. qFatal ends the run, as a test built on a
    // half-written file would prove nothing.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// What the history menu showed when it was opened.
struct MenuShot {
    // Stays false if no menu was answered or some other widget came up, so callers can tell that
    // from an empty menu.
    bool seen = false;
    QString object_name;
    QPoint top_left;
    // The three lists are filled together, one entry per action in menu order, so the same index
    // in each describes the same action.
    QStringList texts;
    QStringList tooltips;
    QList<bool> enabled;
};

// Opens the history menu with its button and records it; when `choose` names
// an entry, that entry is chosen before the menu is closed.
MenuShot run_history_menu(TavriMainWindow& window, qsizetype choose = -1)
{
    // The shot is returned straight after the click, so the answer has to be armed beforehand and
    // finished by the time the click returns.
    MenuShot shot;
    tavri_test::answer_next_modal(
        [&shot, choose](QWidget* w) {
            auto* menu = qobject_cast<QMenu*>(w);
            // Anything other than a menu is closed so that the click can return; the shot then
            // keeps seen as false.
            if (!menu) {
                w->close();
                return;
            }
            shot.seen = true;
            shot.object_name = menu->objectName();
            shot.top_left = menu->pos();
            const QList<QAction*> actions = menu->actions();
            for (const QAction* action : actions) {
                shot.texts.append(action->text());
                shot.tooltips.append(action->toolTip());
                shot.enabled.append(action->isEnabled());
            }
            // Done after recording, since triggering may change the history. The default of -1
            // chooses nothing, and so does an index past the last entry.
            if (choose >= 0 && choose < actions.size())
                actions.at(choose)->trigger();
            // Triggering an action from code does not close the menu, so it is closed here to let
            // the click return.
            menu->close();
        },
        MODAL_TIMEOUT_MS);
    click(button_of(window, "btn_history"));
    return shot;
}

// Hands the next settings dialog to `answer`; a dialog the answer leaves open
// is cancelled so the test never waits on it.
void answer_settings(std::function<void(SettingsDialog&)> answer)
{
    // The callback is moved into the lambda because it runs after this function has returned. What
    // a caller's lambda captures by reference must therefore live until the dialog is done.
    tavri_test::answer_next_modal(
        [answer = std::move(answer)](QWidget* w) {
            auto* dlg = qobject_cast<SettingsDialog*>(w);
            if (!dlg) {
                w->close();
                return;
            }
            // The answer may close the dialog itself, by OK or Cancel for instance; the check
            // below rejects it only if it is still showing.
            answer(*dlg);
            if (dlg->isVisible())
                dlg->reject();
        },
        MODAL_TIMEOUT_MS);
}

// Searches the whole tree under the parent and ends the run if nothing matches, so callers can use
// the result without a null check.
template <typename T> T* child(const QWidget& parent, const char* name)
{
    auto* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("missing child %s", name);
    return w;
}

// "変更…", answered by typing `path` into the folder chooser and accepting.
bool pick_folder(SettingsDialog& dlg, const QString& path)
{
    // Captured by reference, which holds because the click below runs the chooser to its end
    // before this function returns.
    bool answered = false;
    tavri_test::answer_next_modal(
        [&answered, path](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (!fd) {
                w->close();
                return;
            }
            answered = true;
            // The accepted path is read from this field. The dialog is then finished through
            // QDialog because QFileDialog declares done() protected.
            child<QLineEdit>(*fd, "fileNameEdit")->setText(path);
            // The Qt-drawn chooser refuses a folder that does not exist yet.
            static_cast<QDialog*>(fd)->done(QDialog::Accepted);
        },
        MODAL_TIMEOUT_MS);
    child<QPushButton>(dlg, "btn_choose_dir")->click();
    return answered;
}

void set_spins(SettingsDialog& dlg, int idle, int poll, int recent)
{
    // A spin box limits setValue() to its own range, so values outside it would not arrive as
    // given.
    child<QSpinBox>(dlg, "spin_idle")->setValue(idle);
    child<QSpinBox>(dlg, "spin_poll")->setValue(poll);
    child<QSpinBox>(dlg, "spin_recent")->setValue(recent);
}

void press_ok(SettingsDialog& dlg)
{
    child<QDialogButtonBox>(dlg, "button_box")->button(QDialogButtonBox::Ok)->click();
}

// Shortens the folder with the app's own abbreviate_path, so the tests check which folder is shown
// and not how it is shortened.
QString title_for(const QString& save_dir)
{
    return QStringLiteral("tavri @ ") + abbreviate_path(save_dir);
}

// Plain int values let the ways of closing the dialog travel through an int test column without
// registering a type.
enum Dismiss : int { CancelButton, EscapeKey, CloseWindow };

} // namespace

class Test_clipboard_history : public QObject
{
    Q_OBJECT

private:
    // Replaced for each test; resetting it deletes the folder along with the memos made in it.
    std::unique_ptr<QTemporaryDir> home_dir_;
    // What init() stored. Tests compare the saved preferences with it to show that a cancelled or
    // refused change left them alone.
    AppPrefs base_prefs_;

    // Only builds the path and creates nothing, so tests also use it to name files that are
    // missing on purpose.
    QString home_file(const QString& rel) const
    {
        return home_dir_->path() + QLatin1Char('/') + rel;
    }

    // A memo file at `rel` under the test's folder, holding `bytes`.
    QString make_memo(const QString& rel, const QByteArray& bytes) const
    {
        // Opening a file for writing does not create its parent folders, so they are made first.
        const QString path = home_file(rel);
        QDir().mkpath(QFileInfo(path).path());
        write_bytes(path, bytes);
        return path;
    }

    static void show(TavriMainWindow& window)
    {
        window.show();
        // QVERIFY would only leave this helper and let the test go on, so a window that never
        // appears ends the run instead.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
    }

private slots:
    void initTestCase()
    {
        // The Qt-drawn chooser is the one a test can answer.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    }

    void init()
    {
        // The X's are replaced to make a unique name, so a folder left by an earlier run is not
        // picked up.
        home_dir_ =
            std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/clip-test-XXXXXX"));
        QVERIFY(home_dir_->isValid());
        // The values are, in order, save folder, idle seconds, poll milliseconds and history
        // length. The save folder is only named here, not created.
        base_prefs_ = AppPrefs{home_file(QStringLiteral("memos")), IDLE_SEC, POLL_MS, RECENT_MAX};
        PrefStore().save(base_prefs_);
        // Without this, tabs and history from an earlier run would come back in the next window,
        // and tests that expect no session file would fail.
        QFile::remove(session_file_path());
        copy_text(QString());
    }

    void cleanup()
    {
        QFile::remove(session_file_path());
        // The clipboard outlives the window, so it is emptied here to keep this test's text from
        // whatever runs next.
        copy_text(QString());
        home_dir_.reset();
    }

    // ------------------------------------------------------------ watch

    void watch_toggle()
    {
        // Has to be saved before the window is constructed for its poll timer to get the short
        // interval.
        PrefStore().save(AppPrefs{base_prefs_.save_dir, IDLE_SEC, FAST_POLL_MS, RECENT_MAX});
        TavriMainWindow window;
        show(window);
        QCOMPARE(button_of(window, "btn_watch")->toolTip(), WATCH_OFF_TIP);
        QVERIFY(!timer_of(window, "clip_poll_timer")->isActive());

        // Copied before the watch goes on, so it becomes the last known text and is not appended
        // to the memo.
        copy_text(QStringLiteral("abc"));
        click(button_of(window, "btn_watch"));
        QVERIFY(button_of(window, "btn_watch")->isChecked());
        QVERIFY(clip_watch_of(window)->enabled());
        QCOMPARE(clip_watch_of(window)->last_text(), QStringLiteral("abc"));
        QCOMPARE(button_of(window, "btn_watch")->toolTip(), WATCH_ON_TIP);
        QVERIFY(same_icon(button_of(window, "btn_watch")->icon(),
                          window.style()->standardIcon(QStyle::SP_MediaPlay)));
        QVERIFY(timer_of(window, "clip_poll_timer")->isActive());
        QCOMPARE(timer_of(window, "clip_poll_timer")->interval(), FAST_POLL_MS);

        // The timer's own ticks take the new text in.
        copy_text(QStringLiteral("def"));
        // No poll() call here: the text can only arrive through the running timer, so the test
        // waits for it.
        QTRY_COMPARE(current_text(window), QStringLiteral("def\n"));

        click(button_of(window, "btn_watch"));
        QVERIFY(!button_of(window, "btn_watch")->isChecked());
        QVERIFY(!clip_watch_of(window)->enabled());
        QCOMPARE(button_of(window, "btn_watch")->toolTip(), WATCH_OFF_TIP);
        QVERIFY(same_icon(button_of(window, "btn_watch")->icon(),
                          window.style()->standardIcon(QStyle::SP_MediaStop)));
        QVERIFY(!timer_of(window, "clip_poll_timer")->isActive());

        // Polled by hand with the watch off: the memo must still end at the earlier text.
        copy_and_poll(window, QStringLiteral("ghi"));
        QCOMPARE(current_text(window), QStringLiteral("def\n"));
    }

    void watch_sequence_data()
    {
        // This text is copied before the watch is switched on; the entries in copies follow one at
        // a time, each with its own poll.
        QTest::addColumn<QString>("on_clipboard");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QString>("expected");
        QTest::newRow("present text ignored")
            << QStringLiteral("abc") << QStringList{} << QString();
        QTest::newRow("new text") << QStringLiteral("abc") << QStringList{QStringLiteral("def")}
                                  << QStringLiteral("def\n");
        // Copying the same text again looks like no change, so it is appended once.
        QTest::newRow("same text twice")
            << QStringLiteral("abc") << QStringList{QStringLiteral("def"), QStringLiteral("def")}
            << QStringLiteral("def\n");
        // Only the last text is remembered, not all that were seen, so the second "abc" counts as
        // new once "def" has come between.
        QTest::newRow("text comes back")
            << QString()
            << QStringList{QStringLiteral("abc"), QStringLiteral("def"), QStringLiteral("abc")}
            << QStringLiteral("abc\ndef\nabc\n");
        // An emptied clipboard is not taken in, so the same text after it is old.
        QTest::newRow("cleared in between")
            << QStringLiteral("abc")
            << QStringList{QStringLiteral("def"), QString(), QStringLiteral("def"),
                           QStringLiteral("ghi")}
            << QStringLiteral("def\nghi\n");
    }

    void watch_sequence()
    {
        QFETCH(QString, on_clipboard);
        QFETCH(QStringList, copies);
        QFETCH(QString, expected);
        TavriMainWindow window;
        show(window);
        copy_text(on_clipboard);
        click(button_of(window, "btn_watch"));
        // A poll before any new copy shows that text already on the clipboard when the watch
        // starts is left out.
        clip_watch_of(window)->poll();
        for (const QString& text : copies)
            copy_and_poll(window, text);
        QCOMPARE(current_text(window), expected);
    }

    void line_breaks_data()
    {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("expected");
        // Two rules meet here: a break goes in before the clip if the memo has text that does not
        // end with one, and after it if the clip does not end with one. For "x" and "y", both
        // apply and give "x\ny\n".
        QTest::newRow("after text")
            << QStringLiteral("x") << QStringLiteral("y") << QStringLiteral("x\ny\n");
        QTest::newRow("empty memo") << QString() << QStringLiteral("y") << QStringLiteral("y\n");
        QTest::newRow("clip ends with break")
            << QStringLiteral("x") << QStringLiteral("y\n") << QStringLiteral("x\ny\n");
        QTest::newRow("memo ends with break")
            << QStringLiteral("x\n") << QStringLiteral("y") << QStringLiteral("x\ny\n");
        // The memo already ends with a break, so none is put between: "\n" and "y" give "\ny\n".
        QTest::newRow("memo of one break")
            << QStringLiteral("\n") << QStringLiteral("y") << QStringLiteral("\ny\n");
        QTest::newRow("several lines")
            << QStringLiteral("x") << QStringLiteral("a\nb") << QStringLiteral("x\na\nb\n");
        // The first break separates and the second is the clip itself, which needs no further one:
        // "x", "\n", "\n".
        QTest::newRow("clip of one break")
            << QStringLiteral("x") << QStringLiteral("\n") << QStringLiteral("x\n\n");
    }

    void line_breaks()
    {
        QFETCH(QString, memo);
        QFETCH(QString, clip);
        QFETCH(QString, expected);
        TavriMainWindow window;
        show(window);
        // Set before the watch goes on, so the clip is appended to a memo that already has this
        // content.
        window.current_tab()->set_text(memo);
        click(button_of(window, "btn_watch"));
        copy_and_poll(window, clip);
        QCOMPARE(current_text(window), expected);
    }

    void caret_and_selection_kept_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        // In "alpha beta gamma" positions 6 to 10 cover "beta". The backward row selects the same
        // word with the caret at its front, so a swap of anchor and caret would show.
        QTest::newRow("selection forward") << 6 << 10;
        QTest::newRow("selection backward") << 10 << 6;
        QTest::newRow("caret inside") << 3 << 3;
        QTest::newRow("caret at start") << 0 << 0;
    }

    void caret_and_selection_kept()
    {
        QFETCH(int, anchor);
        QFETCH(int, position);
        TavriMainWindow window;
        show(window);
        EditorTab* tab = window.current_tab();
        tab->set_text(QStringLiteral("alpha beta gamma"));
        QTextCursor cursor = tab->editor()->textCursor();
        // The first call moves anchor and caret together; the second, with KeepAnchor, moves the
        // caret alone. Equal values leave a caret with no selection.
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        tab->editor()->setTextCursor(cursor);
        const QString selected = cursor.selectedText();

        click(button_of(window, "btn_watch"));
        copy_and_poll(window, QStringLiteral("pasted"));

        QCOMPARE(tab->text(), QStringLiteral("alpha beta gamma\npasted\n"));
        // A fresh cursor is fetched, as textCursor() returns a copy and the earlier one does not
        // report the editor's present state.
        const QTextCursor after = tab->editor()->textCursor();
        QCOMPARE(after.anchor(), anchor);
        QCOMPARE(after.position(), position);
        QCOMPARE(after.selectedText(), selected);
    }

    void text_follows_current_tab()
    {
        TavriMainWindow window;
        show(window);
        // The new tab is at index 1 and current, so "one" lands there; after the switch to index
        // 0, "two" goes to the first tab.
        child<QAction>(window, "act_new_tab")->trigger();
        QCOMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);

        click(button_of(window, "btn_watch"));
        copy_and_poll(window, QStringLiteral("one"));
        tabs_of(window)->setCurrentIndex(0);
        copy_and_poll(window, QStringLiteral("two"));

        QCOMPARE(window.tab_at(0)->text(), QStringLiteral("two\n"));
        QCOMPARE(window.tab_at(1)->text(), QStringLiteral("one\n"));
    }

    void secret_hint_data()
    {
        QTest::addColumn<QByteArray>("hint");
        QTest::addColumn<bool>("appended");
        QTest::newRow("secret") << QByteArrayLiteral("secret") << false;
        // The mere presence of the hint is not enough: with another value the text is appended as
        // usual.
        QTest::newRow("other hint value") << QByteArrayLiteral("public") << true;
    }

    void secret_hint()
    {
        QFETCH(QByteArray, hint);
        QFETCH(bool, appended);
        TavriMainWindow window;
        show(window);
        click(button_of(window, "btn_watch"));

        const QString secret = QStringLiteral("hunter2");
        auto* mime = new QMimeData; // the clipboard takes it over
        mime->setText(secret);
        mime->setData(SECRET_HINT_MIME, hint);
        // Text and hint are set as one object, so a poll cannot see the text without its hint.
        clipboard()->setMimeData(mime, QClipboard::Clipboard);
        clip_watch_of(window)->poll();

        // The text is remembered even when it is kept out of the memo, which is what stops a later
        // plain copy of it from being appended.
        QCOMPARE(clip_watch_of(window)->last_text(), secret);
        const QString expected = appended ? secret + u'\n' : QString();
        QCOMPARE(current_text(window), expected);
        // A withheld text must leave no trace of an edit: the memo stays unmodified and no
        // autosave is started.
        QCOMPARE(memo_of(window.current_tab()).dirty, appended);
        QCOMPARE(timer_of(window, "autosave_timer")->isActive(), appended);

        // Taken in all the same: the same text copied plainly is old news.
        copy_and_poll(window, secret);
        QCOMPARE(current_text(window), expected);
        // The watch goes on after a withheld text: the memo then holds "next\n", or
        // "hunter2\nnext\n" in the other row.
        copy_and_poll(window, QStringLiteral("next"));
        QCOMPARE(current_text(window), expected + QStringLiteral("next\n"));
    }

    void append_marks_dirty()
    {
        TavriMainWindow window;
        show(window);
        const EditorTab* tab = window.current_tab();
        QVERIFY(!memo_of(tab).dirty);
        QVERIFY(!timer_of(window, "autosave_timer")->isActive());

        click(button_of(window, "btn_watch"));
        copy_and_poll(window, QStringLiteral("y"));

        QVERIFY(memo_of(tab).dirty);
        // The bullet after the title marks a memo with unsaved changes.
        QCOMPARE(tabs_of(window)->tabText(0), memo_of(tab).tab_title() + QStringLiteral(" \u2022"));
        QVERIFY(timer_of(window, "autosave_timer")->isActive());
        // The preference is in seconds and the timer in milliseconds: 60 * 1000 gives 60000.
        QCOMPARE(timer_of(window, "autosave_timer")->interval(), IDLE_SEC * MS_PER_SECOND);
    }

    // ---------------------------------------------------------- history

    void history_empty()
    {
        TavriMainWindow window;
        show(window);
        // Index 0 is the disabled placeholder; choosing it must open nothing, which the tab count
        // at the end confirms.
        const MenuShot shot = run_history_menu(window, 0);
        QVERIFY(shot.seen);
        QCOMPARE(shot.object_name, QStringLiteral("history_menu"));
        QCOMPARE(shot.texts, QStringList{NO_HISTORY});
        QCOMPARE(shot.enabled, QList<bool>{false});
        // The menu's top left corner sits at the button's bottom left, compared in screen
        // coordinates because a menu is a window of its own.
        QCOMPARE(shot.top_left,
                 button_of(window, "btn_history")
                     ->mapToGlobal(QPoint(0, button_of(window, "btn_history")->height())));
        QCOMPARE(tabs_of(window)->count(), 1);
    }

    void history_entries()
    {
        // A document is named by its whole file name, as its tab is; an
        // earlier run knew this one as a document.
        MemoStates earlier;
        // Recorded and saved before the window is built, so that the window finds it as left by an
        // earlier run.
        earlier.add_document(home_file(QStringLiteral("d/hello.py")));
        QVERIFY(earlier.save());
        const QString kept = make_memo(QStringLiteral("a/2025-03-14_alpha.txt"), "alpha");
        // Only the first of these files exists. The others are still listed and enabled, since
        // opening the menu does not drop missing files.
        const QStringList recent{
            kept,
            home_file(QStringLiteral("gone/2025-03-15_beta.txt")),
            home_file(QStringLiteral("b/archive.tar.gz")),
            home_file(QStringLiteral("c/2025-03-14_alpha.txt")),
            home_file(QStringLiteral("d/hello.py")),
        };
        earlier_history(recent);
        TavriMainWindow window;
        show(window);
        const MenuShot shot = run_history_menu(window);
        QVERIFY(shot.seen);
        // Only the last suffix goes, so "archive.tar.gz" shows as "archive.tar". Files of the same
        // name in different folders look alike here.
        QCOMPARE(shot.texts,
                 (QStringList{QStringLiteral("2025-03-14_alpha"), QStringLiteral("2025-03-15_beta"),
                              QStringLiteral("archive.tar"), QStringLiteral("2025-03-14_alpha"),
                              QStringLiteral("hello.py")}));
        // The tooltip carries the full path, which tells entries with equal names apart.
        QCOMPARE(shot.tooltips, recent);
        QCOMPARE(shot.enabled, QList<bool>(recent.size(), true));
    }

    void history_switches_to_open_tab()
    {
        const QString a = make_memo(QStringLiteral("a/2025-03-14_a.txt"), "a");
        const QString b = make_memo(QStringLiteral("b/2025-03-14_b.txt"), "b");
        earlier_history({b, a});
        // Taken before the window exists, so the comparison at the end covers everything the
        // window does in between.
        const QByteArray session = read_bytes(session_file_path());
        TavriMainWindow window;
        show(window);
        // The blank first tab stays at 0, this file goes to 1 and the new tab to 2, so choosing
        // the file has to move away from the current tab.
        QVERIFY(window.open_stored_file(a));
        child<QAction>(window, "act_new_tab")->trigger();
        QCOMPARE(tabs_of(window)->count(), 3);

        run_history_menu(window, 1);

        QCOMPARE(tabs_of(window)->count(), 3);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        // Switching to an open tab does not move its entry to the front, and the session file
        // keeps its bytes.
        QCOMPARE(run_history_menu(window).tooltips, (QStringList{b, a}));
        QCOMPARE(read_bytes(session_file_path()), session);
    }

    void history_drops_deleted_file_data()
    {
        QTest::addColumn<bool>("open_in_tab");
        QTest::newRow("not open") << false;
        // The existence test comes before the search for its tab.
        QTest::newRow("still open in a tab") << true;
    }

    void history_drops_deleted_file()
    {
        QFETCH(bool, open_in_tab);
        const QString gone = make_memo(QStringLiteral("a/2025-03-14_gone.txt"), "gone");
        const QString kept = make_memo(QStringLiteral("a/2025-03-14_kept.txt"), "kept");
        // The deleted file is listed twice, so the test also shows that choosing it removes every
        // entry for that path.
        earlier_history({gone, kept, gone});
        const QByteArray session = read_bytes(session_file_path());
        TavriMainWindow window;
        show(window);
        if (open_in_tab) {
            QVERIFY(window.open_stored_file(gone));
            // Tab 0 is made current so that a switch to the deleted file's tab would be noticed.
            tabs_of(window)->setCurrentIndex(0);
        }
        QVERIFY(QFile::remove(gone));
        const int tab_count = tabs_of(window)->count();

        run_history_menu(window, 0);

        QCOMPARE(tabs_of(window)->count(), tab_count);
        QCOMPARE(tabs_of(window)->currentIndex(), 0);
        // The entry leaves the window's own list at once, while the session file on disk is not
        // rewritten.
        QCOMPARE(read_bytes(session_file_path()), session);
        QCOMPARE(run_history_menu(window).tooltips, QStringList{kept});
    }

    void history_opens_new_file()
    {
        const QString other = make_memo(QStringLiteral("a/2025-03-14_other.txt"), "other");
        // The bytes c3 b6 are UTF-8 for "ö", so the text comparison below also checks the
        // decoding.
        const QString wanted =
            make_memo(QStringLiteral("b/2025-03-14_hello.txt"), "hello\nw\xc3\xb6rld");
        earlier_history({other, wanted});
        TavriMainWindow window;
        show(window);

        run_history_menu(window, 1);

        // The file gets a new tab; the blank one is not reused.
        QCOMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        const EditorTab* tab = window.current_tab();
        QCOMPARE(tab->text(), QStringLiteral("hello\nwörld"));
        QCOMPARE(memo_of(tab).file_path, wanted);
        // Matches the date at the front of the file name, though the file itself was written only
        // now.
        QCOMPARE(memo_of(tab).created_date, QStringLiteral("2025-03-14"));
        QVERIFY(!memo_of(tab).dirty);
        // Outside the save folder and never made a memo by tavri (no memo
        // id): a document, shown by its whole name.
        QVERIFY(memo_of(tab).document);
        QCOMPARE(tabs_of(window)->tabText(1), QStringLiteral("2025-03-14_hello.txt"));
        QVERIFY(!timer_of(window, "autosave_timer")->isActive());

        // Opening moves the chosen file ahead of the other one and writes the session file. The
        // blank tab has no path, so only one open file is listed.
        QCOMPARE(session_list(QStringLiteral("recent_files")), (QStringList{wanted, other}));
        QCOMPARE(session_list(QStringLiteral("open_files")), QStringList{wanted});
    }

    void history_non_utf8_opens()
    {
        const QString other = make_memo(QStringLiteral("a/2025-03-14_other.txt"), "other");
        // The byte c3 starts a two-byte UTF-8 sequence, but 28 cannot continue one, so this is not
        // valid UTF-8.
        const QString broken = make_memo(QStringLiteral("a/2025-03-14_broken.txt"), "ok \xc3\x28");
        earlier_history({other, broken});
        TavriMainWindow window;
        show(window);

        run_history_menu(window, 1);

        // Read in the encoding its bytes fit.
        QTRY_COMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(memo_of(window.current_tab()).file_path, broken);
        // The file must stay in the history even though its bytes are not UTF-8.
        QVERIFY(session_list(QStringLiteral("recent_files")).contains(broken));
    }

    // --------------------------------------------------------- settings

    void settings_cancel_data()
    {
        QTest::addColumn<int>("dismiss");
        QTest::newRow("cancel button") << int(CancelButton);
        QTest::newRow("escape") << int(EscapeKey);
        QTest::newRow("window closed") << int(CloseWindow);
    }

    void settings_cancel()
    {
        QFETCH(int, dismiss);
        TavriMainWindow window;
        show(window);
        const QString title = window.windowTitle();
        const int interval = timer_of(window, "clip_poll_timer")->interval();
        // Does not exist yet, so the check after the dialog shows whether picking created it.
        const QString picked = home_file(QStringLiteral("picked/new"));

        bool chooser_answered = false;
        answer_settings([&](SettingsDialog& dlg) {
            chooser_answered = pick_folder(dlg, picked);
            // The spin boxes get 61, 600 and 21, none equal to the saved values, so a leak past
            // the cancel would show in the comparison below.
            set_spins(dlg, IDLE_SEC + 1, POLL_MS + FAST_POLL_MS, RECENT_MAX + 1);
            switch (dismiss) {
            case CancelButton:
                child<QDialogButtonBox>(dlg, "button_box")
                    ->button(QDialogButtonBox::Cancel)
                    ->click();
                break;
            case EscapeKey:
                QTest::keyClick(&dlg, Qt::Key_Escape);
                break;
            default:
                dlg.close();
                break;
            }
        });
        click(button_of(window, "btn_settings"));

        QVERIFY(chooser_answered);
        // The picked folder is made on disk while the dialog is still open, so cancelling the
        // dialog does not take it away.
        QVERIFY(QFileInfo(picked).isDir());
        QCOMPARE(PrefStore().load(), base_prefs_);
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(timer_of(window, "clip_poll_timer")->interval(), interval);
        // init() removed the session file, so its absence shows that a cancelled dialog writes
        // none.
        QVERIFY(!QFileInfo::exists(session_file_path()));
    }

    void settings_ok_data()
    {
        QTest::addColumn<bool>("from_menu");
        QTest::addColumn<bool>("watch_on");
        QTest::newRow("button, watch off") << false << false;
        QTest::newRow("menu, watch on") << true << true;
    }

    void settings_ok()
    {
        QFETCH(bool, from_menu);
        QFETCH(bool, watch_on);
        // These differ from the base values, and 5 still leaves room for the one history entry,
        // which must survive.
        constexpr int new_idle = 30;
        constexpr int new_poll = 1200;
        constexpr int new_recent = 5;
        const QString kept = make_memo(QStringLiteral("a/2025-03-14_kept.txt"), "kept");
        earlier_history({kept});
        TavriMainWindow window;
        show(window);
        if (watch_on)
            click(button_of(window, "btn_watch"));
        const QString picked = home_file(QStringLiteral("picked/new"));
        const AppPrefs expected{picked, new_idle, new_poll, new_recent};

        bool chooser_answered = false;
        answer_settings([&](SettingsDialog& dlg) {
            chooser_answered = pick_folder(dlg, picked);
            set_spins(dlg, new_idle, new_poll, new_recent);
            press_ok(dlg);
        });
        if (from_menu)
            child<QAction>(window, "act_settings")->trigger();
        else
            click(button_of(window, "btn_settings"));

        QVERIFY(chooser_answered);
        QCOMPARE(PrefStore().load(), expected);
        QVERIFY(QFileInfo(picked).isDir());
        QCOMPARE(window.windowTitle(), title_for(picked));
        QCOMPARE(timer_of(window, "clip_poll_timer")->interval(), new_poll);
        // A new interval must not switch the watch: a running timer keeps running and a stopped
        // one stays stopped.
        QCOMPARE(timer_of(window, "clip_poll_timer")->isActive(), watch_on);
        QVERIFY(QFileInfo::exists(session_file_path()));
        QCOMPARE(session_list(QStringLiteral("recent_files")), QStringList{kept});
    }

    void settings_clamps_stored_values_data()
    {
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("poll");
        QTest::addColumn<int>("recent");
        QTest::addColumn<int>("shown_idle");
        QTest::addColumn<int>("shown_poll");
        QTest::addColumn<int>("shown_recent");
        // Each value is raised to its lower limit: 1 to 5 seconds, 50 to 100 milliseconds, -3 to 0
        // entries.
        QTest::newRow("below") << 1 << 50 << -3 << 5 << 100 << 0;
        // Each value is lowered to its upper limit: 99999 to 3600, 9000 to 5000, 500 to 200.
        QTest::newRow("above") << 99999 << 9000 << 500 << 3600 << 5000 << 200;
    }

    void settings_clamps_stored_values()
    {
        QFETCH(int, idle);
        QFETCH(int, poll);
        QFETCH(int, recent);
        QFETCH(int, shown_idle);
        QFETCH(int, shown_poll);
        QFETCH(int, shown_recent);
        // Stored out of range on purpose, before the window is built and reads it.
        PrefStore().save(AppPrefs{base_prefs_.save_dir, idle, poll, recent});
        TavriMainWindow window;
        show(window);

        QList<int> shown;
        answer_settings([&shown](SettingsDialog& dlg) {
            for (const char* name : {"spin_idle", "spin_poll", "spin_recent"})
                shown.append(child<QSpinBox>(dlg, name)->value());
            // Pressing OK without a change is enough to replace the stored values with the ones
            // shown.
            press_ok(dlg);
        });
        click(button_of(window, "btn_settings"));

        QCOMPARE(shown, (QList<int>{shown_idle, shown_poll, shown_recent}));
        const AppPrefs clamped{base_prefs_.save_dir, shown_idle, shown_poll, shown_recent};
        QCOMPARE(PrefStore().load(), clamped);
    }

    void settings_history_length_zero()
    {
        const QString a = make_memo(QStringLiteral("a/2025-03-14_a.txt"), "a");
        const QString b = make_memo(QStringLiteral("a/2025-03-14_b.txt"), "b");
        earlier_history({a, b});
        TavriMainWindow window;
        show(window);

        answer_settings([](SettingsDialog& dlg) {
            child<QSpinBox>(dlg, "spin_recent")->setValue(0);
            press_ok(dlg);
        });
        click(button_of(window, "btn_settings"));

        // Zero is a valid length. It is stored at once, but the existing entries stay in both the
        // session file and the menu for now.
        QCOMPARE(PrefStore().load().recent_max, 0);
        QCOMPARE(session_list(QStringLiteral("recent_files")), (QStringList{a, b}));
        QCOMPARE(run_history_menu(window).tooltips, (QStringList{a, b}));

        // The next memo written applies the new length.
        QTest::keyClicks(window.current_tab()->editor(), QStringLiteral("memo"));
        child<QAction>(window, "act_save_now")->trigger();
        QVERIFY(!memo_of(window.current_tab()).file_path.isEmpty());
        // With a length of zero even the memo just saved is left out, so both the session list and
        // the menu are empty.
        QVERIFY(session_list(QStringLiteral("recent_files")).isEmpty());
        QCOMPARE(run_history_menu(window).texts, QStringList{NO_HISTORY});
    }

    // The chosen folder is replaced by a file before OK: the change is refused.
    void settings_uncreatable_folder()
    {
        TavriMainWindow window;
        show(window);
        const QString title = window.windowTitle();
        const int interval = timer_of(window, "clip_poll_timer")->interval();
        const QString picked = home_file(QStringLiteral("picked"));

        bool chooser_answered = false;
        QString box_title;
        answer_settings([&](SettingsDialog& dlg) {
            chooser_answered = pick_folder(dlg, picked);
            // rmdir works only on an empty folder, which the newly picked one is. The file then
            // takes its name, so the folder can no longer be created.
            QDir().rmdir(picked);
            write_bytes(picked, "in the way");
            set_spins(dlg, IDLE_SEC + 1, POLL_MS + FAST_POLL_MS, RECENT_MAX + 1);
            // Armed before OK is pressed, because the error box blocks until it is answered.
            tavri_test::answer_next_box(QMessageBox::Ok, &box_title);
            press_ok(dlg);
        });
        click(button_of(window, "btn_settings"));

        QVERIFY(chooser_answered);
        QTRY_COMPARE(box_title, QStringLiteral("保存先エラー"));
        // The file in the way must not be removed or replaced to make room for the folder.
        QVERIFY(QFileInfo(picked).isFile());
        // A refused folder holds back the whole change: the spin values entered with it are not
        // saved, and the title and poll interval stay as they were.
        QCOMPARE(PrefStore().load(), base_prefs_);
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(timer_of(window, "clip_poll_timer")->interval(), interval);
        QVERIFY(!QFileInfo::exists(session_file_path()));
    }
};

TAVRI_TEST_MAIN(Test_clipboard_history)
#include "test_clipboard_history.moc"
