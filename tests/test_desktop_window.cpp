/*
 * Drives real TavriMainWindow objects with keys, actions and clicks, then checks what a desktop
 * user would notice: which widget has the focus, which shortcuts answer, how titles and tooltips
 * read, where the window opens. Before each test a new root folder is set up, and afterwards the
 * app state is forgotten before that folder goes. Modal windows block the call that opens them, so
 * a test arms their answer first and opens them second. Focus and window changes can arrive
 * through the event loop, so they are waited for with QTRY_ macros, while tab counts and indexes
 * are compared at once.
 */
#include "rules/app_identity.h"
#include "ui/desktop_integration.h"
#include "ui/settings_dialog.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>
#include <memory>

#include "test_support.h"
#include "window_support.h"

using tavri_test::button_of;
using tavri_test::memo_of;
using tavri_test::tabs_of;

namespace
{

constexpr int MODAL_TIMEOUT_MS = 5000;

// Looked up anew on each call, since the current tab may have changed or been closed since the
// last one. Inside QTRY_COMPARE it is asked again at every retry, so both sides follow the window.
QWidget* current_editor(const TavriMainWindow& window)
{
    return window.current_tab()->editor();
}

// Sends the keys where a real keyboard would, so a window shortcut has to work while the editor
// holds the focus. There must be a focus widget: each test waits for one before its first press.
void press(const QKeySequence& keys)
{
    QTest::keySequence(QApplication::focusWidget(), keys);
}

// Closes the next modal window and hands back its class.
void close_next_modal(QString* class_name)
{
    // Must be called before the step that opens the modal window, which doesn't return until that
    // window is closed. The lambda keeps the raw pointer, so the caller's string has to live until
    // then.
    tavri_test::answer_next_modal(
        [class_name](QWidget* w) {
            *class_name = QString::fromLatin1(w->metaObject()->className());
            w->close();
        },
        MODAL_TIMEOUT_MS);
}

} // namespace

// Qt Test runs init() before and cleanup() after each test slot, so both fields belong to the
// running test alone.
class Test_desktop_window : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    // Only the path is built in init(); a test that puts files there makes the folder itself with
    // mkpath().
    QString save_dir_;

private slots:
    void init()
    {
        root_ = tavri_test::fresh_quiet_root();
        save_dir_ = root_->path() + QStringLiteral("/memos");
    }

    void cleanup()
    {
        // The windows are locals of the tests and are gone by now. The state is forgotten while
        // the root still stands; resetting the pointer then deletes the folder.
        tavri_test::forget_app_state();
        root_.reset();
    }

    void editor_has_the_focus_after_every_tab_change()
    {
        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        // Triggered through the action, so no key or click has a hand in moving the focus.
        window.findChild<QAction*>(QStringLiteral("act_new_tab"))->trigger();
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        tabs_of(window)->setCurrentIndex(0);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        // Tab 0 of two is closed, so the editor expected below belongs to the other tab.
        window.close_current_tab();
        QCOMPARE(tabs_of(window)->count(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        // The last tab's close opens a fresh one, which takes the keys too.
        window.close_current_tab();
        QCOMPARE(tabs_of(window)->count(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));
    }

    // A memo restored behind the current one gets its editor only when first
    // shown; switched to, that editor is on screen and takes the keys.
    void restored_memo_takes_the_keys_when_switched_to()
    {
        // Files and session have to be on disk before the window is built, since it is the window
        // that restores them.
        QVERIFY(QDir().mkpath(save_dir_));
        SessionData session;
        // Index 0 is the first path appended, the "front" memo. "behind" lands at index 1 and so
        // starts out hidden.
        session.active_index = 0;
        for (const char* name : {"2025-03-14_front", "2025-03-14_behind"}) {
            const QString path =
                save_dir_ + u'/' + QString::fromLatin1(name) + QStringLiteral(".txt");
            // Each file holds its own name as text, so the final comparison also shows which memo
            // took the keys.
            QVERIFY(tavri_test::write_bytes(path, name));
            session.open_files.append(path);
        }
        QVERIFY(save_session(session));
        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));

        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        // The focus widget can be null for a moment during the switch, so it is tested first. The
        // whole condition is asked again until the focus sits on a visible widget inside the new
        // tab.
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->isVisible() &&
                    window.current_tab()->isAncestorOf(QApplication::focusWidget()));
        // Moves the caret to the end, so that " typed" follows the restored text wherever the
        // caret stood before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" typed"));
        QCOMPARE(window.current_tab()->text(), QStringLiteral("2025-03-14_behind typed"));
    }

    void platform_keys_work_beside_the_meta_keys()
    {
        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("first memo"));

        press(QKeySequence(QStringLiteral("Ctrl+S")));
        // A new memo has no path until its first save, so a path here shows that Ctrl+S reached
        // the window.
        const QString first = memo_of(window.current_tab()).file_path;
        QVERIFY(!first.isEmpty());
        QCOMPARE(tavri_test::read_bytes(first), QByteArray("first memo"));

        // Both spellings have to open a tab: Ctrl+N takes the count from one to two, Meta+N from
        // two to three, and the newest tab, index 2, becomes current.
        press(QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(tabs_of(window)->count(), 2);
        press(QKeySequence(QStringLiteral("Meta+N")));
        QCOMPARE(tabs_of(window)->count(), 3);
        QCOMPARE(tabs_of(window)->currentIndex(), 2);

        // Next and previous wrap round at either end.
        press(QKeySequence(QStringLiteral("Ctrl+PgDown")));
        QCOMPARE(tabs_of(window)->currentIndex(), 0);
        press(QKeySequence(QStringLiteral("Ctrl+PgUp")));
        // From 0 back to 2, then to 1: the test ends on the middle tab, so the close below has a
        // neighbour on either side.
        QCOMPARE(tabs_of(window)->currentIndex(), 2);
        press(QKeySequence(QStringLiteral("Ctrl+PgUp")));
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        press(QKeySequence(QStringLiteral("Ctrl+W")));
        QCOMPARE(tabs_of(window)->count(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), current_editor(window));

        // Once a dialog closes, the desktop activates the window again and
        // the window's focus widget gets the keys.
        QString opened;
        // Armed first, because the dialog runs inside the following press(); by the time that
        // returns, `opened` has been filled in.
        close_next_modal(&opened);
        press(QKeySequence(QStringLiteral("Ctrl+,")));
        QCOMPARE(opened, QStringLiteral("SettingsDialog"));
        // Asks the window for its own focus widget. QApplication::focusWidget() depends on the
        // window being active, which is only made sure of on the next line.
        QCOMPARE(window.focusWidget(), current_editor(window));
        QVERIFY(tavri_test::show_active(window));

        press(QKeySequence(QStringLiteral("Ctrl+Q")));
        QTRY_VERIFY(!window.isVisible());
    }

    // A key of the window that the editor also uses would take it from the
    // editor (Ctrl+K) or never reach the window.
    void window_keys_leave_the_editor_keys_alone()
    {
        // Never shown: the actions and their shortcuts exist as soon as the window is built.
        const TavriMainWindow window;
        QList<QKeySequence> taken;
        for (const QAction* action : window.findChildren<QAction*>()) {
            // Undo, Redo and the clipboard's keys are the editor's own,
            // passed on to it.
            static const QStringList editor_own{
                QStringLiteral("act_undo"),  QStringLiteral("act_redo"),
                QStringLiteral("act_cut"),   QStringLiteral("act_copy"),
                QStringLiteral("act_paste"), QStringLiteral("act_select_all")};
            if (editor_own.contains(action->objectName()))
                continue;
            // An action may carry several keys, and each counts. A key claimed twice would be
            // ambiguous to Qt, which then triggers neither action.
            for (const QKeySequence& key : action->shortcuts()) {
                QVERIFY2(!taken.contains(key), qPrintable(key.toString()));
                taken.append(key);
            }
        }
        QVERIFY(!taken.contains(QKeySequence(QStringLiteral("Ctrl+K"))));

        // The selection from 8 to 14 is "ta\ngam": it crosses a line end and has text on both
        // sides. A key that deletes, types or moves the caret by letter, word or line therefore
        // leaves a trace in the text or in the selection.
        const QString text = QStringLiteral("alpha beta\ngamma delta\nepsilon");
        constexpr int ANCHOR = 8;
        constexpr int CARET = 14;
        // Stands alone, with no window around it whose shortcuts could take the key before the
        // editor sees it.
        TavriTextEdit editor(nullptr);
        editor.setPlainText(text);
        QVERIFY(tavri_test::show_active(editor));
        for (const QKeySequence& key : std::as_const(taken)) {
            // No editing key uses Meta; an editor on its own would type the
            // letter, but the window takes these before it.
            if (key[0].keyboardModifiers().testFlag(Qt::MetaModifier))
                continue;
            // The selection is set again for every key, so a failure names the key that caused it
            // and not an earlier one.
            QTextCursor cursor(editor.document());
            cursor.setPosition(ANCHOR);
            cursor.setPosition(CARET, QTextCursor::KeepAnchor);
            editor.setTextCursor(cursor);
            QTest::keySequence(&editor, key);
            QVERIFY2(editor.toPlainText() == text, qPrintable(key.toString()));
            QVERIFY2(editor.textCursor().anchor() == ANCHOR &&
                         editor.textCursor().position() == CARET,
                     qPrintable(key.toString()));
        }
    }

    // A key the window answers that its man page does not name is a key
    // nobody finds.
    void every_window_key_is_in_the_man_page()
    {
        QFile page(QStringLiteral(TAVRI_MAN_PAGE));
        QVERIFY2(page.open(QIODevice::ReadOnly), TAVRI_MAN_PAGE);
        // Roff writes a key's '-' as "\-"; a key may end a sentence or a list.
        const QString text =
            QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // Holds each word as it stands and, if it ends in a mark, without that mark. "Ctrl+S." so
        // gives "Ctrl+S" as well, while "Ctrl+," stays findable whole although its last character
        // is a comma.
        QSet<QString> words;
        for (const QString& word :
             text.split(QRegularExpression(QStringLiteral("[\\s\"]+")), Qt::SkipEmptyParts)) {
            words.insert(word);
            // The size test keeps a lone mark from adding an empty word.
            if (word.size() > 1 && QStringLiteral(",;.").contains(word.back()))
                words.insert(word.chopped(1));
        }

        const TavriMainWindow window;
        // Gathered instead of failing at the first, so one run names every key the page lacks.
        QStringList missing;
        int keys = 0;
        for (const QAction* action : window.findChildren<QAction*>()) {
            for (const QKeySequence& key : action->shortcuts()) {
                ++keys;
                // Portable text doesn't depend on the user's language, so it can be compared with
                // the page's spelling.
                const QString name = key.toString(QKeySequence::PortableText);
                if (!words.contains(name))
                    missing.append(action->objectName() + u' ' + name);
            }
        }
        // Without this, a search that found no shortcuts at all would pass.
        QVERIFY(keys > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void ampersand_shows_in_tab_and_history()
    {
        QVERIFY(QDir().mkpath(save_dir_));
        const QString path = save_dir_ + QStringLiteral("/2025-03-14_R&D plan.txt");
        QVERIFY(tavri_test::write_bytes(path, "R&D plan\nbudget"));
        TavriMainWindow window;
        // The blank tab the window starts with has no file, hence no path to show; the opened file
        // goes beside it, at index 1.
        QVERIFY(tabs_of(window)->tabToolTip(0).isEmpty());

        window.open_file_in_tab(path);
        QCOMPARE(tabs_of(window)->count(), 2);
        // Qt reads a single '&' in a tab's text as the mark of a shortcut letter and draws "&&" as
        // one '&'. The tooltip below is the plain path, not doubled.
        QCOMPARE(tabs_of(window)->tabText(1), QStringLiteral("2025-03-14_R&&D plan"));
        QCOMPARE(tabs_of(window)->tabToolTip(1), path);
        // One typed letter makes the memo dirty. The title is then built again with the bullet,
        // and the doubling must survive that.
        QTest::keyClick(current_editor(window), Qt::Key_X);
        QCOMPARE(tabs_of(window)->tabText(1), QStringLiteral("2025-03-14_R&&D plan \u2022"));

        QString opened;
        auto texts = std::make_shared<QStringList>();
        tavri_test::answer_next_modal(
            [texts, &opened](QWidget* w) {
                opened = QString::fromLatin1(w->metaObject()->className());
                // The class name is stored for whatever window opens, so a wrong one fails by name
                // further down; entries are read only from a menu.
                if (const auto* menu = qobject_cast<QMenu*>(w)) {
                    for (const QAction* action : menu->actions())
                        texts->append(action->text());
                }
                w->close();
            },
            MODAL_TIMEOUT_MS);
        button_of(window, "btn_history")->click();
        QCOMPARE(opened, QStringLiteral("QMenu"));
        // The one file opened is the one entry, doubled like the tab but without the bullet.
        QCOMPARE(*texts, QStringList{QStringLiteral("2025-03-14_R&&D plan")});
    }

    void renamed_memo_gets_the_new_path_as_tooltip()
    {
        TavriMainWindow window;
        // The window isn't shown here, so the keys go straight to the editor instead of through
        // the focus.
        QTest::keyClicks(current_editor(window), QStringLiteral("Tom & Jerry"));
        QVERIFY(window.save_now_all());
        const QString path = memo_of(window.current_tab()).file_path;
        // The file is named after the memo's first line, following an underscore; only that ending
        // is compared, since the part before it is not fixed here.
        QVERIFY(path.endsWith(QStringLiteral("_Tom & Jerry.txt")));
        QCOMPARE(tabs_of(window)->tabToolTip(0), path);
        QCOMPARE(tabs_of(window)->tabText(0),
                 mnemonic_safe(memo_of(window.current_tab()).tab_title()));
    }

    void window_opens_where_it_was_closed()
    {
        // Lives outside the inner block, which destroys the first window before the second is
        // built.
        QRect closed_at;
        {
            TavriMainWindow first;
            QVERIFY(tavri_test::show_active(first));
            first.setGeometry(40, 60, 600, 500);
            // The resize can take a trip through the window system. What the window really got is
            // recorded afterwards, as the platform may not grant the position asked for.
            QTRY_COMPARE(first.size(), QSize(600, 500));
            closed_at = first.geometry();
            QVERIFY(first.close());
        }
        TavriMainWindow second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(second.geometry(), closed_at);
    }

    void application_names_itself_and_has_the_icon()
    {
        apply_desktop_identity();
        QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(APP_ID));
        const QIcon icon = QGuiApplication::windowIcon();
        for (const int size : {16, 32, 48, 128}) {
            // The size must be among the icon's own. QIcon::pixmap() doesn't scale up, so the next
            // line would come back smaller if only lesser sizes were there.
            QVERIFY(icon.availableSizes().contains(QSize(size, size)));
            QCOMPARE(icon.pixmap(size, size).size(), QSize(size, size));
        }
        const TavriMainWindow window;
        // A window without an icon of its own returns the application's; equal cache keys show
        // that it is the same one.
        QCOMPARE(window.windowIcon().cacheKey(), icon.cacheKey());
    }
};

TAVRI_TEST_MAIN(Test_desktop_window)

#include "test_desktop_window.moc"
