/*
 * Plays another program that appends to, replaces, touches or deletes a memo's file while a
 * TavriMainWindow has it open, then checks the editor, the tab and the folder. A clean memo takes
 * the file's new text; a memo with unsaved changes leaves the other program's file alone and goes
 * to a " (2)" file beside it, and a notice says so. Some tests close or save at once, so that the
 * check made before a write has to find the change, while others wait for the window's DiskWatch
 * to report it. Each test gets its own root folder and starts without kept notices, and its end
 * fails if a message box was left over.
 */
#include "test_support.h"
#include "user_keys.h"
#include "window_support.h"

#include "storage/kept_notices.h"
#include "storage/persistence.h"
#include "ui/ui_main.h"

#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

using namespace tavri_test;

namespace
{

// An upper limit only: a wait ends as soon as its condition holds.
constexpr int TRY_TIMEOUT_MS = 5000;
// Whole seconds, so the moved time shows even where a file system keeps coarse times.
constexpr int TOUCH_SECONDS = 5;
constexpr int LONG_MEMO_LINES = 400;
constexpr int CARET_LINE = 200;

const QString DIRTY_MARKER = QStringLiteral(" \u2022");
const QString ELSEWHERE_TITLE = QStringLiteral("別名で保存");

// Hidden and system entries are listed too, so a leftover temporary file or a dangling link would
// show up in the comparison. The names come back sorted.
QStringList names_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Uses a cursor of its own, so the text goes to the end whatever the editor has selected. It still
// counts as an edit and makes the memo dirty.
void append_text(QPlainTextEdit* editor, const QString& text)
{
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

} // namespace

class Test_disk_change : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void other_program_then_quit_data();
    void other_program_then_quit();
    void clean_memo_follows_its_file();
    void clean_memo_follows_a_file_made_anew_data();
    void clean_memo_follows_a_file_made_anew();
    void outside_change_told_after_close_data();
    void outside_change_told_after_close();
    void shared_file_stays_watched_data();
    void shared_file_stays_watched();

private:
    std::unique_ptr<WindowTestRoot> root_;
};

void Test_disk_change::init()
{
    root_ = std::make_unique<WindowTestRoot>();
    // A notice kept by an earlier test would otherwise come back as the first one read by the
    // next.
    forget_kept_notices();
}

void Test_disk_change::cleanup()
{
    // Asked while the root still exists. The verdict comes last because a failing QVERIFY2 returns
    // at once and would skip the reset.
    const QString strays = root_->stray_boxes();
    root_.reset();
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
}

// In each row the memo was saved as "alpha\n". "mine" is typed after it where the memo is dirty,
// and then the other program acts. QByteArray() is null and means that no second file may exist.
void Test_disk_change::other_program_then_quit_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<QByteArray>("file");      // the memo's file after the quit
    QTest::addColumn<QByteArray>("beside_it"); // the " (2)" file; null when none

    const QByteArray theirs = "alpha\ntheirs\n";
    QTest::newRow("append, clean memo")
        << QStringLiteral("append") << false << theirs << QByteArray();
    // The file ends as "alpha\ntheirs\n", just as the other program left it, and the memo's
    // "alpha\nmine" goes beside it: neither text is lost.
    QTest::newRow("append, unsaved changes")
        << QStringLiteral("append") << true << theirs << QByteArray("alpha\nmine");
    QTest::newRow("replaced, unsaved changes")
        << QStringLiteral("replace") << true << theirs << QByteArray("alpha\nmine");
    // Only the file's time moves. That is no change of text, so a dirty memo is still written to
    // its own file.
    QTest::newRow("touched, clean memo")
        << QStringLiteral("touch") << false << QByteArray("alpha\n") << QByteArray();
    QTest::newRow("touched, unsaved changes")
        << QStringLiteral("touch") << true << QByteArray("alpha\nmine") << QByteArray();
    QTest::newRow("same bytes again, unsaved changes")
        << QStringLiteral("same") << true << QByteArray("alpha\nmine") << QByteArray();
    // With nothing left to overwrite, the memo makes its file again at the same path.
    QTest::newRow("deleted, unsaved changes")
        << QStringLiteral("delete") << true << QByteArray("alpha\nmine") << QByteArray();
}

void Test_disk_change::other_program_then_quit()
{
    QFETCH(QString, edit);
    QFETCH(bool, dirty);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, beside_it);

    TavriMainWindow window;
    // Still read after window.close() below: closing a window that lives on the stack doesn't
    // destroy it, and the tab stays with it.
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha\n"));
    // The first save gives the memo its path and a known state on disk, from which the other
    // program's edit departs.
    QVERIFY(window.save_now_all());
    const QString path = memo_of(tab).file_path;
    if (dirty)
        append_text(tab->editor(), QStringLiteral("mine"));

    // "same" puts a new file with equal bytes in place, so only its content tells that nothing
    // changed. The last branch is the deletion, which also catches any name not listed above it.
    if (edit == QStringLiteral("append"))
        QVERIFY(append_bytes(path, "theirs\n"));
    else if (edit == QStringLiteral("replace"))
        QVERIFY(replace_atomically(path, "alpha\ntheirs\n"));
    else if (edit == QStringLiteral("touch"))
        QVERIFY(move_mtime(path, TOUCH_SECONDS));
    else if (edit == QStringLiteral("same"))
        QVERIFY(replace_atomically(path, "alpha\n"));
    else
        QVERIFY(QFile::remove(path));

    // The quit comes at once: the check before the write must catch it.
    const QString beside =
        root_->save_dir() + u'/' + QFileInfo(path).completeBaseName() + QStringLiteral(" (2).txt");
    // A quit waits on no box: the next start says where the words went.
    QVERIFY(window.close());
    const QList<Notice> kept = read_kept_notices();
    // value(0) of an empty list is a default Notice, so its title is empty in the rows that expect
    // none.
    const QString title = kept.value(0).title;
    const QString text = kept.value(0).text;

    QCOMPARE(read_bytes(path), file);
    QStringList expected{QFileInfo(path).fileName()};
    if (!beside_it.isNull()) {
        QCOMPARE(read_bytes(beside), beside_it);
        QCOMPARE(memo_of(tab).file_path, beside);
        QCOMPARE(title, ELSEWHERE_TITLE);
        // The user needs both places: the file that was left alone and the one that now holds the
        // memo.
        QVERIFY2(text.contains(path) && text.contains(beside), qPrintable(text));
        expected.append(QFileInfo(beside).fileName());
        // names_in() sorts, and "x (2).txt" comes before "x.txt" because a space sorts before a
        // dot.
        expected.sort();
    } else {
        QCOMPARE(memo_of(tab).file_path, path);
        QCOMPARE(title, QString());
    }
    // The whole folder is compared, so a stray copy or temporary file fails the test too.
    QCOMPARE(names_in(root_->save_dir()), expected);
    // Whatever the memo shows now is on disk.
    QVERIFY(!memo_of(tab).dirty);
    // This also covers the clean memo in the append row, which has to have taken "alpha\ntheirs\n"
    // during the quit.
    QCOMPARE(tab->text().toUtf8(), read_bytes(memo_of(tab).file_path));
}

void Test_disk_change::clean_memo_follows_its_file()
{
    TavriMainWindow window;
    // Shown, because the scroll position is compared below and needs a laid-out view.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EditorTab* tab = window.current_tab();
    QString text = QStringLiteral("draft\n");
    for (int i = 1; i < LONG_MEMO_LINES; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    tab->editor()->insertPlainText(text);
    QVERIFY(window.save_now_all());
    // tavri's own rename and atomic replace: the watch must follow the new file.
    QTextCursor first_line(tab->editor()->document());
    // Selects the first line without its line end, so inserting replaces "draft" and leaves the
    // rest of the text as it was.
    first_line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    first_line.insertText(QStringLiteral("plan"));
    text.replace(0, QStringLiteral("draft").size(), QStringLiteral("plan"));
    const QString old_path = memo_of(tab).file_path;
    QVERIFY(window.save_now_all());
    const QString path = memo_of(tab).file_path;
    // A changed first line has to change the file name. Otherwise what follows would only test the
    // watch on the first file.
    QVERIFY(path != old_path);

    // Selects two characters, so that anchor and caret differ and each has to be kept when the
    // text is reloaded.
    QTextCursor caret(tab->editor()->document()->findBlockByNumber(CARET_LINE));
    caret.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 2);
    tab->editor()->setTextCursor(caret);
    const int anchor = caret.anchor();
    const int position = caret.position();
    const int scroll = tab->editor()->verticalScrollBar()->value();
    // At 0, the later check that the scroll position is kept would prove nothing.
    QVERIFY(scroll > 0);

    // The other program adds text behind the caret, so the offsets noted above still mean the same
    // place.
    QVERIFY(append_bytes(path, "theirs\n"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->text(), text + QStringLiteral("theirs\n"), TRY_TIMEOUT_MS);
    QVERIFY(!memo_of(tab).dirty);
    QVERIFY(!tabs_of(window)->tabText(0).endsWith(DIRTY_MARKER));
    QCOMPARE(tab->editor()->textCursor().anchor(), anchor);
    QCOMPARE(tab->editor()->textCursor().position(), position);
    QCOMPARE(tab->editor()->verticalScrollBar()->value(), scroll);

    // Replaced by a shorter text: the caret stays inside it.
    QVERIFY(replace_atomically(path, "short"));
    QTRY_COMPARE_WITH_TIMEOUT(tab->text(), QStringLiteral("short"), TRY_TIMEOUT_MS);
    // The caret stood far beyond the new end, so it lands at 5, the length of "short".
    QCOMPARE(tab->editor()->textCursor().position(), QStringLiteral("short").size());
    QVERIFY(!memo_of(tab).dirty);
    // Taking the file's text must not write anything back.
    QCOMPARE(read_bytes(path), QByteArray("short"));
}

void Test_disk_change::clean_memo_follows_a_file_made_anew_data()
{
    // In the second row the text never differs, so there the weight rests on the clean flag, the
    // unchanged path and the folder holding one file.
    QTest::addColumn<QByteArray>("anew");
    QTest::newRow("other text") << QByteArray("alpha\ntheirs\n");
    QTest::newRow("the same text") << QByteArray("alpha\n");
}

// Deleted, seen missing, then written again (git checkout, rm and write):
// for the memo that is one change, as if the file had been replaced.
void Test_disk_change::clean_memo_follows_a_file_made_anew()
{
    QFETCH(QByteArray, anew);
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha\n"));
    QVERIFY(window.save_now_all());
    const QString path = memo_of(tab).file_path;

    // Listens to the window's own watch, so the test knows when the deletion has been seen.
    // Without that wait, removal and rewrite could reach the window as a single change.
    QSignalSpy reported(part_of<DiskWatch>(window, "disk_watch"), &DiskWatch::file_changed);
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(!reported.isEmpty(), TRY_TIMEOUT_MS);
    // Cleared so that the next wait needs a new report and isn't met by the one about the
    // deletion.
    reported.clear();
    QVERIFY(write_bytes(path, anew));
    QTRY_VERIFY_WITH_TIMEOUT(!reported.isEmpty(), TRY_TIMEOUT_MS);

    // Taken once the file has settled.
    QTRY_COMPARE_WITH_TIMEOUT(tab->text().toUtf8(), anew, TRY_TIMEOUT_MS);
    QVERIFY(!memo_of(tab).dirty);
    QVERIFY(window.close());
    QCOMPARE(memo_of(tab).file_path, path);
    // The close has written no second copy beside the file, which it would have done had it taken
    // the new file for a foreign change to a dirty memo.
    QCOMPARE(names_in(root_->save_dir()), QStringList{QFileInfo(path).fileName()});
    QCOMPARE(read_bytes(path), anew);
}

void Test_disk_change::outside_change_told_after_close_data()
{
    QTest::addColumn<bool>("whole_window");
    QTest::newRow("closing the tab") << false;
    QTest::newRow("closing the window") << true;
}

// The box saying where the words went opens once the close is done, or, at
// a quit, is kept for the next start: no box holds up a close.
void Test_disk_change::outside_change_told_after_close()
{
    QFETCH(bool, whole_window);
    TavriMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha"));
    QVERIFY(window.save_now_all());
    const QString path = memo_of(tab).file_path;
    // No event loop runs between this and the typing below, so the memo is dirty before any report
    // of the change can be handled. A clean memo would simply take "theirs".
    QVERIFY(replace_atomically(path, "theirs"));
    tab->editor()->selectAll();
    tab->editor()->insertPlainText(QStringLiteral("beta"));
    QString box_title;
    // Starts at the value that also means "not in the tab widget", so it is the box title that
    // proves the box was opened at all.
    int tabs_at_box = -1;
    // Armed before the close, since the box blocks whoever opens it. On a quit no box comes, the
    // lambda doesn't run and the title stays empty.
    answer_next_modal(
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // A failure here returns from the lambda only; the test itself goes on.
            QVERIFY(box);
            box_title = box->windowTitle();
            tabs_at_box = tabs_of(window)->indexOf(tab);
            box->button(QMessageBox::Ok)->click();
        },
        TRY_TIMEOUT_MS, &window);
    if (whole_window)
        QVERIFY(window.close());
    else
        QVERIFY(press_close(window, 0));

    QCOMPARE(read_bytes(path), QByteArray("theirs"));
    // The texts are collected from all files instead of one expected path, because the new first
    // line "beta" may change the memo's file name as well.
    QStringList words;
    for (const QString& name : names_in(root_->save_dir()))
        words.append(QString::fromUtf8(read_bytes(root_->save_dir() + u'/' + name)));
    QVERIFY2(words.contains(QStringLiteral("beta")), qPrintable(words.join(u'|')));
    if (whole_window) {
        QCOMPARE(box_title, QString());
        QCOMPARE(read_kept_notices().value(0).title, QStringLiteral("別名で保存"));
    } else {
        QCOMPARE(box_title, QStringLiteral("別名で保存"));
        QCOMPARE(tabs_at_box, -1); // the tab was gone before the box opened
    }
}

void Test_disk_change::shared_file_stays_watched_data()
{
    QTest::addColumn<QString>("second"); // the second tab's spelling of the file
    QTest::addColumn<QString>("leave");  // how the first tab leaves the file

    // Both spellings are relative to the root folder: "memos/..." is the save folder itself, and
    // "link/..." reaches the same file through a symbolic link to it.
    const QString name = QStringLiteral("/2025-03-14_alpha.txt");
    const QString same = QStringLiteral("memos") + name;
    QTest::newRow("one path, first tab closed") << same << QStringLiteral("close");
    QTest::newRow("one path, first tab renamed") << same << QStringLiteral("rename");
    QTest::newRow("one path, first tab's changes saved beside it")
        << same << QStringLiteral("beside");
    QTest::newRow("through a linked folder, first tab closed")
        << QStringLiteral("link") + name << QStringLiteral("close");
}

// A file open in two tabs (a session listing it twice, two spellings of it):
// each tab follows it, and the one that stays still does once the other goes.
void Test_disk_change::shared_file_stays_watched()
{
    QFETCH(QString, second);
    QFETCH(QString, leave);
    QVERIFY(QDir().mkpath(root_->save_dir()));
    QVERIFY(QFile::link(root_->save_dir(), QDir(root_->path()).filePath(QStringLiteral("link"))));
    const QString path = root_->save_dir() + QStringLiteral("/2025-03-14_alpha.txt");
    QVERIFY(write_bytes(path, "alpha\n"));

    TavriMainWindow window;
    // Two tabs on one file, both clean. The first will leave it, and the second is the one under
    // test at the end.
    EditorTab* first = window.open_stored_file(path);
    EditorTab* other = window.open_stored_file(QDir(root_->path()).filePath(second));
    QVERIFY(first && other);
    // Shows that both tabs follow the file before one goes, so a later silence can only come from
    // the first tab's leaving.
    QVERIFY(append_bytes(path, "theirs\n"));
    QTRY_COMPARE_WITH_TIMEOUT(first->text(), QStringLiteral("alpha\ntheirs\n"), TRY_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(other->text(), QStringLiteral("alpha\ntheirs\n"), TRY_TIMEOUT_MS);

    if (leave == QStringLiteral("close")) {
        QVERIFY(press_close(window, tabs_of(window)->indexOf(first)));
    } else if (leave == QStringLiteral("rename")) {
        // Replaces the title line "alpha" with "beta", so the save moves the first tab to a new
        // file name.
        QTextCursor title(first->editor()->document());
        title.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        title.insertText(QStringLiteral("beta"));
        press_save(window, first);
        QCOMPARE(memo_of(first).file_path,
                 root_->save_dir() + QStringLiteral("/2025-03-14_beta.txt"));
    } else {
        // The unsaved word comes before the outside change, so the first tab can't take the new
        // text as a clean memo would; its save has to go beside the file.
        append_text(first->editor(), QStringLiteral("mine"));
        QVERIFY(append_bytes(path, "again\n"));
        // The notice box opens during the save and would hold it up, so its answer is armed first.
        answer_next_box(QMessageBox::Ok);
        press_save(window, first);
        QCOMPARE(memo_of(first).file_path,
                 root_->save_dir() + QStringLiteral("/2025-03-14_alpha (2).txt"));
    }

    QVERIFY(append_bytes(path, "more\n"));
    // The newline before "more" asks for earlier text in the file. Had the first tab's leaving
    // taken the shared file away, the append could give at best a file holding "more" alone, and
    // this would not match.
    QTRY_VERIFY_WITH_TIMEOUT(other->text().endsWith(QStringLiteral("\nmore\n")), TRY_TIMEOUT_MS);
    QCOMPARE(other->text().toUtf8(), read_bytes(path));
    QVERIFY(!memo_of(other).dirty);
}

TAVRI_TEST_MAIN(Test_disk_change)
#include "test_disk_change.moc"
