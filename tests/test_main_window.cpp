/*
 * Drives the main window as a user would, through keys, buttons, menu actions, the clipboard and
 * drops, and checks tabs, titles, dirty marks and editor text. Each test starts from cleared
 * settings, no session file and an empty clipboard. Most then call use_temp_save_dir() before they
 * build a window, because the window takes its folder and autosave delay from the stored settings.
 * Widgets are looked up by object name, so renaming one in the program breaks the tests that use
 * it.
 */
#include "ui/ui_main.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <memory>

#include "test_support.h"
#include "window_support.h"

using tavri_test::button_of;
using tavri_test::clip_watch_of;
using tavri_test::memo_of;
using tavri_test::tabs_of;
using tavri_test::timer_of;

namespace
{

// The size expected of a window that starts with no stored settings.
constexpr int WINDOW_WIDTH = 480;
constexpr int WINDOW_HEIGHT = 800;
// Long enough that no autosave pass runs in the middle of a test.
constexpr int QUIET_AUTOSAVE_SEC = 3600;
// Narrow enough that the test paragraph wraps onto several lines.
constexpr int WRAP_WIDTH = 160;
// 26 letters * 12 = 312 letters in one paragraph. At WRAP_WIDTH pixels this must give at least
// three displayed lines, since the kill test works on the second and needs another after it.
constexpr int WRAP_REPEATS = 12;

const QString DIRTY_MARKER = QStringLiteral(" \u2022");
// Stands for a separator in a listing of menu entries.
const QString SEPARATOR = QStringLiteral("----");

void clear_settings()
{
    // The format, scope and both names select the settings store, so they have to match those the
    // program uses or stale values would survive. sync() writes the emptied store out before a
    // window reads it.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(ORG_NAME),
                       QString::fromLatin1(APP_NAME));
    settings.clear();
    settings.sync();
}

QString default_folder()
{
    // init() deletes this folder with all it contains, so the tests have to run with a home folder
    // of their own.
    return QDir::homePath() + QStringLiteral("/Documents/tavri");
}

// Every "<date>_<time>" stamp a tab made between the two instants can carry.
QStringList stamps_between(const QDateTime& before, const QDateTime& after)
{
    QStringList out;
    // The extra second covers a step that would jump over the last stamp. From 10:00:00.900 to
    // 10:00:01.100, whole steps reach only :00, as the next, 01.900, is past the end; with the end
    // moved to 02.100, :01 is listed too.
    for (QDateTime t = before; t <= after.addSecs(1); t = t.addSecs(1))
        out.append(t.toString(QStringLiteral("yyyy-MM-dd_HHmmss")));
    return out;
}

QString clean_title(const EditorTab* tab)
{
    // Rebuilds the title from the memo's creation stamp, without the dirty marker, so tests
    // needn't know when the tab was made.
    return memo_of(tab).created_date + u'_' + memo_of(tab).created_time;
}

QStringList entry_texts(const QMenu* menu)
{
    QStringList out;
    // Separators are listed as a marker, so comparing two lists also checks where the groups of a
    // menu begin and end.
    for (const QAction* action : menu->actions())
        out.append(action->isSeparator() ? SEPARATOR : action->text());
    return out;
}

void select(QPlainTextEdit* editor, int anchor, int caret)
{
    QTextCursor cursor(editor->document());
    // The first call moves anchor and caret together, the second moves the caret alone. Equal
    // values give a bare caret, and a caret smaller than the anchor gives a selection made
    // upwards.
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

void press_kill(QWidget* editor, Qt::KeyboardModifiers extra = Qt::NoModifier)
{
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier | extra);
}

// What the toolkit's own editor makes of the kill key with `extra` held.
QString plain_editor_result(const QString& text, int caret, Qt::KeyboardModifiers extra)
{
    QPlainTextEdit plain;
    plain.setPlainText(text);
    select(&plain, caret, caret);
    press_kill(&plain, extra);
    // The raw text separates paragraphs with U+2029, which is turned into "\n" to compare with the
    // test strings. Unlike toPlainText(), it leaves non-breaking spaces alone.
    return plain.document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
}

} // namespace

class Test_main_window : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> save_root_;

    // Settings for a window whose memos go to a throw-away folder.
    QString use_temp_save_dir()
    {
        // Call this before the window is built; later changes to the store wouldn't reach a window
        // that has already read it. The returned folder is only named here, not created.
        AppPrefs prefs;
        prefs.save_dir = save_root_->path() + QStringLiteral("/memos");
        prefs.autosave_idle_sec = QUIET_AUTOSAVE_SEC;
        PrefStore().save(prefs);
        return prefs.save_dir;
    }

private slots:
    void init()
    {
        clear_settings();
        // A session file left by an earlier test could bring back its tabs and upset the tab
        // counts.
        QFile::remove(session_file_path());
        QDir(default_folder()).removeRecursively();
        // The clipboard outlives a single window, and the test of an empty clipboard relies on
        // this.
        QGuiApplication::clipboard()->clear();
        save_root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(save_root_->isValid());
    }

    void cleanup()
    {
        clear_settings();
        QFile::remove(session_file_path());
        save_root_.reset();
    }

    void first_start_with_empty_settings()
    {
        // Deliberately no use_temp_save_dir() here: the point is that a start without settings
        // makes the default folder itself.
        QVERIFY(!QFileInfo::exists(default_folder()));
        // The tab's title carries the time of its creation. Taking the time on both sides of the
        // constructor allows for a second that ticks over in between.
        const QDateTime before = QDateTime::currentDateTime();
        const TavriMainWindow window;
        const QDateTime after = QDateTime::currentDateTime();

        QVERIFY(QFileInfo(default_folder()).isDir());
        QCOMPARE(window.windowTitle(), QStringLiteral("tavri @ ~/Documents/tavri"));
        QCOMPARE(window.size(), QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
        QCOMPARE(tabs_of(window)->count(), 1);
        const QString title = tabs_of(window)->tabText(0);
        QVERIFY2(stamps_between(before, after).contains(title), qPrintable(title));
        QVERIFY(!memo_of(window.current_tab()).dirty);
        QVERIFY(memo_of(window.current_tab()).file_path.isEmpty());
    }

    void tool_buttons_data()
    {
        QTest::addColumn<QString>("object_name");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("clip to new tab")
            << QStringLiteral("btn_clip_newtab") << QStringLiteral("クリップボードを新規タブへ");
        QTest::newRow("copy all") << QStringLiteral("btn_copy_all")
                                  << QStringLiteral("すべてコピー");
        QTest::newRow("clear all")
            << QStringLiteral("btn_clear_all") << QStringLiteral("すべてクリア");
        // The tooltip includes the state, which the entry of the same command in the Edit menu
        // leaves out.
        QTest::newRow("watch") << QStringLiteral("btn_watch")
                               << QStringLiteral("クリップボード監視: OFF");
        QTest::newRow("history") << QStringLiteral("btn_history") << QStringLiteral("履歴");
        QTest::newRow("settings") << QStringLiteral("btn_settings") << QStringLiteral("設定");
    }

    void tool_buttons()
    {
        QFETCH(QString, object_name);
        QFETCH(QString, tooltip);
        use_temp_save_dir();
        const TavriMainWindow window;

        const auto* button = window.findChild<QToolButton*>(object_name);
        QVERIFY(button);
        QCOMPARE(button->toolTip(), tooltip);
        // Icon only: the label lives in the tooltip.
        QVERIFY(!button->icon().isNull());
        QVERIFY(button->text().isEmpty());
    }

    void watch_button_starts_off()
    {
        use_temp_save_dir();
        const TavriMainWindow window;

        QVERIFY(button_of(window, "btn_watch")->isCheckable());
        QVERIFY(!button_of(window, "btn_watch")->isChecked());
        QVERIFY(!clip_watch_of(window)->enabled());
        // With the watch off nothing may poll the clipboard, so the timer has to be idle as well
        // as the button unchecked.
        QVERIFY(!timer_of(window, "clip_poll_timer")->isActive());
    }

    void menus_and_their_entries()
    {
        use_temp_save_dir();
        const TavriMainWindow window;

        // Titles are compared as a whole list, so a menu added, removed or moved fails here, not
        // just one renamed.
        QStringList titles;
        for (const QAction* action : window.menuBar()->actions())
            titles.append(action->text());
        // Shown as "File" and "Edit", each with its first letter underlined.
        QCOMPARE(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&Edit"),
                                      QStringLiteral("&View")}));

        const auto* file = window.findChild<QMenu*>(QStringLiteral("menu_file"));
        const auto* edit = window.findChild<QMenu*>(QStringLiteral("menu_edit"));
        QVERIFY(file);
        QVERIFY(edit);
        QCOMPARE(file->title(), QStringLiteral("&File"));
        QCOMPARE(edit->title(), QStringLiteral("&Edit"));
        const QString& sep = SEPARATOR;
        QCOMPARE(entry_texts(file),
                 (QStringList{QStringLiteral("新規タブ"), QStringLiteral("開く\u2026"),
                              QStringLiteral("タブを閉じる"), QStringLiteral("閉じたタブを開く"),
                              sep, QStringLiteral("今すぐ保存"), sep,
                              QStringLiteral("メモを検索\u2026"), QStringLiteral("以前の版\u2026"),
                              sep, QStringLiteral("エンコーディングを指定して開き直す\u2026"),
                              QStringLiteral("保存する文字コードと改行"), sep,
                              QStringLiteral("印刷\u2026"), QStringLiteral("印刷プレビュー\u2026"),
                              sep, QStringLiteral("設定\u2026"), sep, QStringLiteral("終了")}));
        // The toolbar's commands under their tooltips.
        QCOMPARE(entry_texts(edit),
                 (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), sep,
                              QStringLiteral("切り取り"), QStringLiteral("コピー"),
                              QStringLiteral("貼り付け"), QStringLiteral("すべて選択"), sep,
                              QStringLiteral("検索"), QStringLiteral("置換"),
                              QStringLiteral("行へ移動\u2026"), sep,
                              QStringLiteral("クリップボードを新規タブへ"),
                              QStringLiteral("すべてコピー"), QStringLiteral("すべてクリア"),
                              QStringLiteral("履歴"), QStringLiteral("クリップボード監視")}));
    }

    void menu_shortcuts_data()
    {
        QTest::addColumn<QString>("object_name");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QKeySequence>("shortcut");
        // One string serves twice, as the row's label in the test output and as the object name by
        // which menu_shortcuts() finds the action.
        const auto row = [](const char* name, const QString& entry, const QKeySequence& keys) {
            QTest::newRow(name) << QString::fromLatin1(name) << entry << keys;
        };
        row("act_new_tab", QStringLiteral("新規タブ"), QKeySequence(QStringLiteral("Meta+N")));
        row("act_open", QStringLiteral("開く\u2026"), QKeySequence(QStringLiteral("Ctrl+O")));
        row("act_close_tab", QStringLiteral("タブを閉じる"),
            QKeySequence(QStringLiteral("Meta+W")));
        row("act_reopen_closed_tab", QStringLiteral("閉じたタブを開く"),
            QKeySequence(QStringLiteral("Ctrl+Shift+T")));
        row("act_save_now", QStringLiteral("今すぐ保存"), QKeySequence(QStringLiteral("Meta+S")));
        row("act_search", QStringLiteral("メモを検索\u2026"),
            QKeySequence(QStringLiteral("Ctrl+Shift+F")));
        row("act_print", QStringLiteral("印刷\u2026"), QKeySequence(QStringLiteral("Ctrl+P")));
        row("act_settings", QStringLiteral("設定\u2026"), QKeySequence(QStringLiteral("Meta+,")));
        row("act_quit", QStringLiteral("終了"), QKeySequence(QStringLiteral("Meta+Q")));
        // From here the standard editing keys are expected as Qt defines them for the platform,
        // while the rows above fix their keys literally.
        row("act_undo", QStringLiteral("Undo"), QKeySequence(QKeySequence::Undo));
        row("act_redo", QStringLiteral("Redo"), QKeySequence(QKeySequence::Redo));
        row("act_cut", QStringLiteral("切り取り"), QKeySequence(QKeySequence::Cut));
        row("act_copy", QStringLiteral("コピー"), QKeySequence(QKeySequence::Copy));
        row("act_paste", QStringLiteral("貼り付け"), QKeySequence(QKeySequence::Paste));
        row("act_select_all", QStringLiteral("すべて選択"), QKeySequence(QKeySequence::SelectAll));
        row("act_go_to_line", QStringLiteral("行へ移動\u2026"),
            QKeySequence(QStringLiteral("Ctrl+G")));
    }

    // Hidden at the first start; shown from the View menu, it names the
    // file's form and the caret's place, and the next start remembers it.
    void status_line_shows_the_form_and_is_remembered()
    {
        use_temp_save_dir();
        const QString path = save_root_->filePath(QStringLiteral("list.txt"));
        QStringEncoder sjis("Shift_JIS");
        QVERIFY(
            tavri_test::write_bytes(path, sjis.encode(QStringLiteral("買い物リスト\r\n牛乳\r\n"))));
        {
            // The inner scope ends the first window before the second is built, so the status
            // line's visibility can reach the second only through what was stored.
            TavriMainWindow window;
            window.show();
            QVERIFY(!window.statusBar()->isVisible());
            EditorTab* tab = window.open_stored_file(path);
            QVERIFY(tab);
            // The status line describes the current tab, so the opened file is brought to the
            // front explicitly.
            tabs_of(window)->setCurrentWidget(tab);
            auto* toggle = window.findChild<QAction*>(QStringLiteral("act_status_line"));
            QVERIFY(toggle);
            toggle->trigger();
            QVERIFY(window.statusBar()->isVisible());
            const auto* form = window.findChild<QLabel*>(QStringLiteral("status_form"));
            QVERIFY(form);
            // The label may be filled in after the action returns, hence the retry. The bytes
            // carry no mark of their encoding, so the name is shown as a guess.
            QTRY_COMPARE(form->text(), QStringLiteral("Shift_JIS (推定)  CRLF"));
            QTextCursor cursor = tab->editor()->textCursor();
            cursor.setPosition(7);
            cursor.setPosition(9, QTextCursor::KeepAnchor);
            tab->editor()->setTextCursor(cursor);
            QCOMPARE(window.findChild<QLabel*>(QStringLiteral("status_position"))->text(),
                     QStringLiteral("2 行、3 列"));
            QCOMPARE(window.findChild<QLabel*>(QStringLiteral("status_counts"))->text(),
                     QStringLiteral("10 文字 (選択 2 文字)"));
        }
        TavriMainWindow again;
        again.show();
        QVERIFY(again.statusBar()->isVisible());
    }

    void menu_shortcuts()
    {
        QFETCH(QString, object_name);
        QFETCH(QString, entry);
        QFETCH(QKeySequence, shortcut);
        use_temp_save_dir();
        const TavriMainWindow window;

        const auto* action = window.findChild<QAction*>(object_name);
        QVERIFY(action);
        QCOMPARE(action->text(), entry);
        QCOMPARE(action->shortcut(), shortcut);
        // The action belongs to the window itself rather than to the menu that lists it.
        QCOMPARE(action->parent(), &window);
    }

    void switching_tabs_keeps_the_title()
    {
        const QString dir = use_temp_save_dir();
        TavriMainWindow window;
        window.new_tab();
        // The title names the save folder and not the current tab, so it must stay the same
        // whichever tab is in front.
        const QString expected = QStringLiteral("tavri @ ") + abbreviate_path(dir);
        QCOMPARE(window.windowTitle(), expected);

        tabs_of(window)->setCurrentIndex(0);
        QCOMPARE(window.windowTitle(), expected);
        tabs_of(window)->setCurrentIndex(1);
        QCOMPARE(window.windowTitle(), expected);
    }

    void save_folder_that_cannot_be_made()
    {
        const QString blocked = save_root_->path() + QStringLiteral("/not-a-folder");
        QFile file(blocked);
        // Opening for writing creates an empty file, and a file at this path keeps the folder from
        // being made.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AppPrefs prefs;
        prefs.save_dir = blocked;
        prefs.autosave_idle_sec = QUIET_AUTOSAVE_SEC;
        PrefStore().save(prefs);

        QString box_title;
        QString box_text;
        // Has to be armed before the window is built, because the message box may open from then
        // on and would wait for an answer.
        tavri_test::answer_next_box(QMessageBox::Ok, &box_title, &box_text);
        const TavriMainWindow window;

        QTRY_VERIFY(!box_title.isEmpty());
        QCOMPARE(box_title, QStringLiteral("保存先エラー"));
        QVERIFY2(box_text.contains(blocked), qPrintable(box_text));
        // The failed start must leave the file in the way untouched and still offer a usable tab.
        QVERIFY(QFileInfo(blocked).isFile());
        QCOMPARE(tabs_of(window)->count(), 1);
        QCOMPARE(window.windowTitle(), QStringLiteral("tavri @ ") + abbreviate_path(blocked));
    }

    void kill_key_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<Qt::KeyboardModifiers>("extra");
        QTest::addColumn<QString>("expected");
        // Positions: "one" is 0 to 2 with its break at 3, "two" is 4 to 6 with its break at 7, and
        // "three" begins at 8. A bare caret at 5 therefore removes 5 to 7, the "wo", and keeps the
        // break.
        const QString three = QStringLiteral("one\ntwo\nthree");
        QTest::newRow("end of line keeps the break")
            << three << 3 << 3 << Qt::KeyboardModifiers() << three;
        QTest::newRow("mid line") << three << 5 << 5 << Qt::KeyboardModifiers()
                                  << QStringLiteral("one\nt\nthree");
        QTest::newRow("shift does not matter")
            << three << 5 << 5 << Qt::KeyboardModifiers(Qt::ShiftModifier)
            << QStringLiteral("one\nt\nthree");
        // The cut runs from the anchor to the end of the caret's line: from 1 to 7, leaving "o"
        // and "\nthree".
        QTest::newRow("selection down across lines")
            << three << 1 << 5 << Qt::KeyboardModifiers() << QStringLiteral("o\nthree");
        // The range starts at the anchor, which here lies below the caret.
        QTest::newRow("selection up across lines")
            << three << 9 << 1 << Qt::KeyboardModifiers() << QStringLiteral("onehree");
        // With Meta the key is the base editor's: it must do exactly what a
        // plain QPlainTextEdit does with it, which removes nothing.
        const Qt::KeyboardModifiers meta(Qt::MetaModifier);
        // Computed by the toolkit at run time instead of written out, since what it does with this
        // key may differ between platforms. The size check after it makes sure that nothing was
        // removed.
        const QString plain = plain_editor_result(three, 5, meta);
        QVERIFY(plain.size() >= three.size());
        QTest::newRow("meta held") << three << 5 << 5 << meta << plain;
    }

    void kill_key()
    {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(Qt::KeyboardModifiers, extra);
        QFETCH(QString, expected);
        use_temp_save_dir();
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        tab->set_text(text);
        // The selection is set after the text, because replacing the text would move the caret.
        select(tab->editor(), anchor, caret);

        press_kill(tab->editor(), extra);

        QCOMPARE(tab->text(), expected);
    }

    void kill_key_stops_at_displayed_line_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("offset");
        QTest::newRow("first displayed line, from its start") << 0 << 0;
        // Offset 3 puts the caret three letters into the second displayed line, so the letters
        // before it on that line must stay.
        QTest::newRow("second displayed line, mid line") << 1 << 3;
    }

    void kill_key_stops_at_displayed_line()
    {
        QFETCH(int, line);
        QFETCH(int, offset);
        use_temp_save_dir();
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        // One paragraph with no spaces, so every displayed line ends on a letter.
        const QString paragraph =
            QStringLiteral("abcdefghijklmnopqrstuvwxyz").repeated(WRAP_REPEATS);
        tab->set_text(paragraph);
        // A fixed width keeps the window's own layout from stretching the editor and undoing the
        // wrapping.
        tab->editor()->setFixedWidth(WRAP_WIDTH);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QTextLayout* layout = tab->editor()->document()->firstBlock().layout();
        // Asks for one displayed line beyond the tested one. On the last line the end of the
        // paragraph and the end of the displayed line coincide, and the test couldn't tell them
        // apart.
        QTRY_VERIFY(layout->lineCount() > line + 1);
        const QTextLine shown = layout->lineAt(line);
        // textStart() counts from the start of the block. This is the first block, so the value is
        // also a position in the document.
        const int caret = shown.textStart() + offset;
        const int line_end = shown.textStart() + shown.textLength();
        select(tab->editor(), caret, caret);

        press_kill(tab->editor());

        // With no spaces or breaks in the text, the expected result is simply the paragraph
        // without the letters between the caret and the end of the displayed line.
        QCOMPARE(tab->text(), paragraph.left(caret) + paragraph.mid(line_end));
    }

    void typing_marks_the_tab_dirty_once()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        QCOMPARE(tabs_of(window)->tabText(0), clean_title(tab));

        // Four separate key presses, each of which changes the text; the exact title below shows
        // that the marker was added once and not four times.
        QTest::keyClicks(tab->editor(), QStringLiteral("memo"));

        QCOMPARE(tab->text(), QStringLiteral("memo"));
        QVERIFY(memo_of(tab).dirty);
        QCOMPARE(tabs_of(window)->tabText(0), clean_title(tab) + DIRTY_MARKER);
    }

    // Tab sizes are remembered per title; a title that changes is measured anew.
    void tab_width_follows_its_title()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        window.new_tab();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QTabBar* bar = tabs_of(window)->tabBar();
        const int clean_width = bar->tabRect(1).width();
        // Both titles are stamps of the same form, so the widths start out equal and the other tab
        // can serve as the reference.
        QCOMPARE(bar->tabRect(0).width(), clean_width);

        QTest::keyClicks(window.current_tab()->editor(), QStringLiteral("memo"));

        // The tab bar may lay itself out again only after events have run, so the wider tab is
        // awaited.
        QTRY_VERIFY(bar->tabRect(1).width() > clean_width);
        QCOMPARE(bar->tabRect(0).width(), clean_width);
    }

    void new_tab_action_adds_a_clean_tab()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        // Gives the first tab some content, to show at the end that adding a tab leaves it alone.
        QTest::keyClicks(window.current_tab()->editor(), QStringLiteral("first"));
        auto* action = window.findChild<QAction*>(QStringLiteral("act_new_tab"));
        QVERIFY(action);

        action->trigger();

        QCOMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        EditorTab* tab = window.current_tab();
        QVERIFY(tab->text().isEmpty());
        QVERIFY(!memo_of(tab).dirty);
        QCOMPARE(tabs_of(window)->tabText(1), clean_title(tab));
        QCOMPARE(window.tab_at(0)->text(), QStringLiteral("first"));
    }

    void clipboard_to_new_tab_with_text()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        const QString clip = QStringLiteral("買い物リスト\n牛乳\n");
        QGuiApplication::clipboard()->setText(clip);
        // Checked first, so that an active timer after the click is known to come from the new
        // tab.
        QVERIFY(!timer_of(window, "autosave_timer")->isActive());

        button_of(window, "btn_clip_newtab")->click();

        QCOMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        EditorTab* tab = window.current_tab();
        QCOMPARE(tab->text(), clip);
        QVERIFY(memo_of(tab).dirty);
        // The text is not on disk yet: it is merely marked dirty and left to the autosave timer,
        // whose delay here is an hour.
        QVERIFY(memo_of(tab).file_path.isEmpty());
        QCOMPARE(tabs_of(window)->tabText(1), clean_title(tab) + DIRTY_MARKER);
        QVERIFY(timer_of(window, "autosave_timer")->isActive());
    }

    void clipboard_to_new_tab_when_empty()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());

        button_of(window, "btn_clip_newtab")->click();

        QCOMPARE(tabs_of(window)->count(), 2);
        QCOMPARE(tabs_of(window)->currentIndex(), 1);
        EditorTab* tab = window.current_tab();
        QVERIFY(tab->text().isEmpty());
        QVERIFY(!memo_of(tab).dirty);
        QCOMPARE(tabs_of(window)->tabText(1), clean_title(tab));
        // An empty clipboard still opens a tab, but one with nothing to save, so the timer must
        // not start.
        QVERIFY(!timer_of(window, "autosave_timer")->isActive());
    }

    void copy_all_keeps_special_spaces_and_breaks()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        // QTextDocument::toPlainText() would turn the non-breaking spaces into ordinary ones and
        // U+2028 into "\n", so a copy made that way would fail the comparison.
        const QString text = QStringLiteral("a\u00A0b\u2028c\nsecond\u00A0line\n");
        window.current_tab()->set_text(text);
        // A second tab with other text, so that copying from the wrong tab would show.
        window.new_tab(QStringLiteral("other tab"));
        tabs_of(window)->setCurrentIndex(0);

        button_of(window, "btn_copy_all")->click();

        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void clear_all_cannot_be_undone()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        QTest::keyClicks(tab->editor(), QStringLiteral("gone soon"));
        // Saved: clean again, with the typing still in the undo history.
        QVERIFY(window.save_now_all());
        // Makes sure there is something to undo before the button is pressed; otherwise the last
        // check would pass without proving anything.
        QVERIFY(tab->editor()->document()->isUndoAvailable());

        button_of(window, "btn_clear_all")->click();

        QVERIFY(tab->text().isEmpty());
        QVERIFY(memo_of(tab).dirty);
        // The memo has been saved by now, so the expected title comes from the memo itself and not
        // from clean_title().
        QCOMPARE(tabs_of(window)->tabText(0), memo_of(tab).tab_title() + DIRTY_MARKER);
        window.findChild<QAction*>(QStringLiteral("act_undo"))->trigger();
        QVERIFY(tab->text().isEmpty());
    }

    void rich_text_arrives_plain_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("pasted") << false;
        QTest::newRow("dropped") << true;
    }

    void rich_text_arrives_plain()
    {
        QFETCH(bool, drop);
        use_temp_save_dir();
        TavriMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TavriTextEdit* editor = window.current_tab()->editor();
        auto* mime = new QMimeData; // the clipboard or the drop event's owner deletes it
        mime->setHtml(QStringLiteral("<b>bold</b><table><tr><td>cell</td></tr></table>"));
        // Both forms are offered at once, with different words, so the result tells which one the
        // editor took.
        mime->setText(QStringLiteral("plain words"));

        if (drop) {
            QWidget* target = editor->viewport();
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            // A drop is accepted only after a drag has entered the widget, so this event has to
            // come first. Both are sent directly and are handled before sendEvent() returns.
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            // The events merely point to the data, so it is deleted here once the drop is done. In
            // the other branch the clipboard takes ownership, and deleting it would free it twice.
            delete mime;
        } else {
            QGuiApplication::clipboard()->setMimeData(mime);
            editor->paste();
        }

        QCOMPARE(window.current_tab()->text(), QStringLiteral("plain words"));
        // A table inserted as rich text would have added blocks of its own, so a single block
        // rules that out even where the words match.
        QCOMPARE(editor->document()->blockCount(), 1);
        QVERIFY(memo_of(window.current_tab()).dirty);
    }

    // Neither a replaced text nor a memo loaded from disk can be undone away.
    void replaced_text_cannot_be_undone_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("set_text") << false;
        QTest::newRow("loaded when shown") << true;
    }

    void replaced_text_cannot_be_undone()
    {
        QFETCH(bool, later);
        use_temp_save_dir();
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        // Typing first fills the undo history, which the replacement then has to discard.
        QTest::keyClicks(tab->editor(), QStringLiteral("typed"));
        const QString replacement = QStringLiteral("from disk\nsecond line");

        if (later) {
            // Here the text is put in when the tab is first shown, so the window has to be shown
            // before the result can be checked.
            tab->set_text_later(replacement);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        } else {
            tab->set_text(replacement);
        }

        QVERIFY(!tab->editor()->document()->isUndoAvailable());
        window.findChild<QAction*>(QStringLiteral("act_undo"))->trigger();
        // Triggering undo must bring back neither the typed text nor an empty editor.
        QCOMPARE(tab->text(), replacement);
    }

    void undo_and_redo_act_on_the_current_tab_only()
    {
        use_temp_save_dir();
        TavriMainWindow window;
        auto* undo = window.findChild<QAction*>(QStringLiteral("act_undo"));
        auto* redo = window.findChild<QAction*>(QStringLiteral("act_redo"));
        QVERIFY(undo);
        QVERIFY(redo);
        EditorTab* first = window.current_tab();
        QTest::keyClicks(first->editor(), QStringLiteral("one"));
        EditorTab* second = window.new_tab();
        QTest::keyClicks(second->editor(), QStringLiteral("two"));

        undo->trigger();
        // Compared as "not the full word" because one undo step may take back a single letter or
        // all of the typing.
        QVERIFY(second->text() != QStringLiteral("two"));
        QCOMPARE(first->text(), QStringLiteral("one"));

        // One redo must match one undo exactly, which restores the whole word however much the
        // step covered.
        redo->trigger();
        QCOMPARE(second->text(), QStringLiteral("two"));
        QCOMPARE(first->text(), QStringLiteral("one"));

        // The actions are shared by all tabs and have to follow the switch: the same undo now
        // changes the first tab and leaves the second as it was.
        tabs_of(window)->setCurrentIndex(0);
        undo->trigger();
        QVERIFY(first->text() != QStringLiteral("one"));
        QCOMPARE(second->text(), QStringLiteral("two"));
    }
};

// The .moc include that follows is needed because the class with Q_OBJECT is defined in a source
// file and not in a header.
TAVRI_TEST_MAIN(Test_main_window)
#include "test_main_window.moc"
