/*
 * Drives the real main window through typing, saving, closing and reopening, and then compares
 * file contents, folder listings, the session and the tab titles. Every test runs in a fresh
 * WindowTestRoot, and cleanup() fails it if a message box appeared that was not expected. Boxes
 * open inside the call that saves or closes, so a test arranges the answer before making that
 * call. Failures are produced for real, by a file size limit, a read-only folder or a file
 * standing where a folder should be. The shared rule is that no text is lost and no file is
 * replaced by another memo's.
 */
#include "test_support.h"
#include "user_keys.h"
#include "window_support.h"

#include "rules/failure.h"
#include "rules/naming.h"
#include "rules/recent_files.h"
#include "storage/memo_state.h"
#include "storage/persistence.h"
#include "ui/ui_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextCursor>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavri_test;

namespace
{

// Long enough that no autosave fires unless a test asks for one.
constexpr int IDLE_SHORT_SEC = 1;
constexpr int RECENT_MAX = 20;
constexpr int TRY_TIMEOUT_MS = 5000;
constexpr int SUFFIX_PASSES = 3;
constexpr int CLEAN_TABS = 3;
constexpr rlim_t FILE_SIZE_LIMIT = 256 * 1024;
// The small text is 8192 bytes plus the "old" line, about twice this limit, so it cannot fit.
constexpr rlim_t SMALL_SIZE_LIMIT = 4 * 1024;
constexpr qsizetype SMALL_TEXT_LEN = 8 * 1024;
// 8192 lines of 63 characters and a line feed make 524288 bytes, twice FILE_SIZE_LIMIT, so the
// write breaks off midway.
constexpr qsizetype BIG_TEXT_LINES = 8192;
constexpr qsizetype BIG_LINE_LEN = 63;

const QString DIRTY_MARKER = QStringLiteral(" \u2022");

// Hidden and system entries are listed too, so a temporary file left by a save makes the
// comparison fail. The names come sorted.
QStringList names_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Key presses carrying text, as a keyboard would send them; Return for "\n".
void type_text(QWidget* editor, const QString& text)
{
    // Walks UTF-16 units: a character outside the BMP would arrive as two halves, so the texts
    // typed in this way stay within it.
    for (const QChar ch : text) {
        if (ch == u'\n')
            QTest::keyClick(editor, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Inserts through a cursor of its own, so a selection in the editor is not replaced. The edit
// still goes through the document and makes the memo dirty.
void append_text(QPlainTextEdit* editor, const QString& text)
{
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

// Lowers the largest file this process may write; a write beyond it fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The default action of SIGXFSZ ends the process. Ignored, the signal lets the write
        // return EFBIG, which is the failure under test.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        // Only the soft limit is lowered: a process may raise that again up to the hard limit
        // without special rights, which the destructor relies on.
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, since a write past the limit with the default
        // handler in place would kill the test run.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool active() const { return active_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool active_ = false;
};

// Gives a folder its permissions back however the test ends.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(QString path) : path_(std::move(path)), old_(QFile::permissions(path_))
    {
        // Read and execute are left to the owner, so the folder can be listed and entered, but no
        // file can be created, renamed or removed in it.
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~ReadOnlyFolder() { QFile::setPermissions(path_, old_); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    // Must stay declared before old_: members are initialised in this order, and old_ is read from
    // path_.
    QString path_;
    QFileDevice::Permissions old_;
};

QString big_text()
{
    const QString line = QString(BIG_LINE_LEN, u'x') + u'\n';
    return line.repeated(BIG_TEXT_LINES);
}

} // namespace

class Test_saving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shopping_list_autosaved_then_renamed();
    void same_title_gets_suffix_and_lf_line_ends();
    void closing_empty_memo_writes_empty_file();
    void outside_only_tavris_memos_renamed_data();
    void outside_only_tavris_memos_renamed();
    void autosave_writes_only_dirty_memos();
    void add_recent_data();
    void add_recent();

    void failed_write_keeps_old_file_data();
    void failed_write_keeps_old_file();
    void rename_never_replaces_a_file();
    void deleted_file_data();
    void deleted_file();
    void text_saved_character_for_character_data();
    void text_saved_character_for_character();
    void suffix_kept_over_forced_saves();
    void change_during_box_not_lost();
    void close_tab_keeps_unwritable_memo();
    void close_window_with_unwritable_memo_data();
    void close_window_with_unwritable_memo();
    void unmakeable_folder_does_not_stop_pass();
    void unwritable_session_stops_nothing();
    void same_title_memos_never_share_a_file_data();
    void same_title_memos_never_share_a_file();

private:
    [[nodiscard]] QString other_dir() const { return root_->path() + QStringLiteral("/other"); }

    // Made by init() and released by cleanup(). The windows are locals of the tests, so they are
    // gone before their root is.
    std::unique_ptr<WindowTestRoot> root_;
};

void Test_saving::init()
{
    root_ = std::make_unique<WindowTestRoot>();
    QVERIFY(QDir().mkpath(other_dir()));
}

void Test_saving::cleanup()
{
    // The boxes are read while the root still exists, and checked last: a failing QVERIFY returns
    // at once and would leave the root in place.
    const QString strays = root_->stray_boxes();
    root_.reset();
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
}

void Test_saving::shopping_list_autosaved_then_renamed()
{
    // One idle second is enough for autosave, so the waits of 5000 ms below see the timer do the
    // work and no save is asked for.
    root_->save_prefs(IDLE_SHORT_SEC);
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    QVERIFY(tab);
    // Taken from the memo and not from the clock, so a run across midnight still expects the right
    // name.
    const QString date = memo_of(tab).created_date;

    type_text(tab->editor(), QStringLiteral("# 買い物リスト\n牛乳"));
    QVERIFY(memo_of(tab).dirty);
    // The heading mark "# " is left out of the file name but stays in the file's text.
    const QString first = root_->save_dir() + u'/' + date + QStringLiteral("_買い物リスト.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(first), TRY_TIMEOUT_MS);
    QCOMPARE(read_bytes(first), QStringLiteral("# 買い物リスト\n牛乳").toUtf8());
    QVERIFY(!memo_of(tab).dirty);
    QCOMPARE(tabs_of(window)->tabText(0), date + QStringLiteral("_買い物リスト"));

    // Ctrl+Home and then Shift+End select the first line without its line end, so typing replaces
    // the title and leaves the second line alone.
    QTest::keyClick(tab->editor(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(tab->editor(), Qt::Key_End, Qt::ShiftModifier);
    type_text(tab->editor(), QStringLiteral("予定"));
    QCOMPARE(tabs_of(window)->tabText(0), date + QStringLiteral("_買い物リスト") + DIRTY_MARKER);
    const QString second = root_->save_dir() + u'/' + date + QStringLiteral("_予定.txt");
    // Waits for the flag as well as the file, because the rename counts as finished when the memo
    // is clean again.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(second) && !memo_of(tab).dirty, TRY_TIMEOUT_MS);
    QCOMPARE(read_bytes(second), QStringLiteral("予定\n牛乳").toUtf8());
    QVERIFY(!QFileInfo::exists(first));
    QCOMPARE(names_in(root_->save_dir()), QStringList{QFileInfo(second).fileName()});
    // The new name goes to the front and the old one stays behind it, although that file is gone.
    QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")),
             (QStringList{second, first}));
    QCOMPARE(tabs_of(window)->tabText(0), date + QStringLiteral("_予定"));
}

void Test_saving::same_title_gets_suffix_and_lf_line_ends()
{
    TavriMainWindow window;
    EditorTab* a = window.current_tab();
    // Line ends of both kinds become paragraphs in the editor and are saved as LF: "x", CR LF,
    // "b", CR, "c" gives "x\nb\nc".
    a->editor()->insertPlainText(QStringLiteral("x\r\na"));
    EditorTab* b = window.new_tab();
    b->editor()->insertPlainText(QStringLiteral("x\r\nb\rc"));

    QVERIFY(window.save_now_all());
    const QString base = root_->save_dir() + u'/' + memo_of(a).created_date + QStringLiteral("_x");
    // Both memos have the title "x" and the same date, so the first tab gets the plain name and
    // the second the suffix (2).
    QCOMPARE(memo_of(a).file_path, base + QStringLiteral(".txt"));
    QCOMPARE(memo_of(b).file_path, base + QStringLiteral(" (2).txt"));
    QCOMPARE(read_bytes(memo_of(a).file_path), QByteArray("x\na"));
    QCOMPARE(read_bytes(memo_of(b).file_path), QByteArray("x\nb\nc"));
}

void Test_saving::closing_empty_memo_writes_empty_file()
{
    TavriMainWindow window;
    QCOMPARE(tabs_of(window)->count(), 1);
    EditorTab* only = window.current_tab();
    QVERIFY(!memo_of(only).dirty);
    // With no text there is no title, and the creation time takes its place in the name.
    const QString expected = root_->save_dir() + u'/' + memo_of(only).created_date + u'_' +
                             memo_of(only).created_time + QStringLiteral(".txt");

    // The memo was never dirty, yet closing its tab must leave a file of 0 bytes behind.
    QVERIFY(press_close(window, 0));
    QVERIFY(QFileInfo(expected).isFile());
    QCOMPARE(QFileInfo(expected).size(), 0);
    QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")), QStringList{expected});

    // Closing the last tab does not leave the window empty: a new memo without a path takes its
    // place.
    QCOMPARE(tabs_of(window)->count(), 1);
    EditorTab* fresh = window.current_tab();
    QVERIFY(fresh != only);
    QVERIFY(memo_of(fresh).file_path.isEmpty());
    QVERIFY(!memo_of(fresh).dirty);
    QVERIFY(fresh->text().isEmpty());
}

void Test_saving::outside_only_tavris_memos_renamed_data()
{
    QTest::addColumn<bool>("forced");
    QTest::newRow("forced save") << true;
    QTest::newRow("dirty autosave") << false;
}

void Test_saving::outside_only_tavris_memos_renamed()
{
    QFETCH(bool, forced);
    // A file outside the save folder that tavri never made as a memo keeps
    // its name; one it made in an earlier save folder (it has a memo id and
    // a memo's name) is still renamed by its first line.
    const QString notes = other_dir() + QStringLiteral("/notes.txt");
    // A dated name alone is not the whole rule: the id recorded below is what marks this file as a
    // memo made by tavri.
    const QString memo = other_dir() + QStringLiteral("/2025-03-14_Old title.txt");
    QVERIFY(write_bytes(notes, "Hello\nworld"));
    QVERIFY(write_bytes(memo, "Hello\nworld"));
    {
        // The states object saves and goes out of scope before the window is built, so the id is
        // found through the stored state.
        MemoStates states;
        states.id_for(memo);
        QVERIFY(states.save());
    }

    TavriMainWindow window;
    window.open_file_in_tab(notes);
    EditorTab* tab = window.current_tab();
    window.open_file_in_tab(memo);
    EditorTab* old_memo = window.current_tab();
    QCOMPARE(memo_of(tab).file_path, notes);
    // This flag divides the two: a document keeps its name, while a memo follows its first line.
    QVERIFY(memo_of(tab).document);
    QVERIFY(!memo_of(old_memo).document);

    QByteArray expected = "Hello\nworld";
    // A forced save reaches clean memos, so no edit is needed. Autosave skips them, so both texts
    // get a "!" first and the expected bytes grow with them.
    if (forced) {
        QVERIFY(window.save_now_all());
    } else {
        append_text(tab->editor(), QStringLiteral("!"));
        append_text(old_memo->editor(), QStringLiteral("!"));
        expected += '!';
        window.autosave_all();
    }
    // The date stays and just the title part changes, from "Old title" to "Hello".
    const QString renamed = other_dir() + QStringLiteral("/2025-03-14_Hello.txt");
    QCOMPARE(memo_of(tab).file_path, notes);
    QCOMPARE(memo_of(old_memo).file_path, renamed);
    QCOMPARE(names_in(other_dir()),
             (QStringList{QFileInfo(renamed).fileName(), QStringLiteral("notes.txt")}));
    QCOMPARE(read_bytes(notes), expected);
    QCOMPARE(read_bytes(renamed), expected);
}

void Test_saving::autosave_writes_only_dirty_memos()
{
    TavriMainWindow window;
    window.current_tab()->editor()->insertPlainText(QStringLiteral("memo 0"));
    for (int i = 1; i <= CLEAN_TABS; ++i)
        window.new_tab()->editor()->insertPlainText(QStringLiteral("memo %1").arg(i));
    QVERIFY(window.save_now_all());

    // Clean memos' files are taken away: a pass that rewrote them would
    // bring them back.
    constexpr int dirty_index = 2;
    // There are four tabs, 0 to 3. The files of 0, 1 and 3 are removed, and the memo in tab 2 is
    // the one edited.
    EditorTab* dirty = window.tab_at(dirty_index);
    for (int i = 0; i <= CLEAN_TABS; ++i) {
        if (i != dirty_index)
            QVERIFY(QFile::remove(memo_of(window.tab_at(i)).file_path));
    }
    // Added after the first line, so the title and with it the file name stay the same.
    append_text(dirty->editor(), QStringLiteral("\nchanged"));

    window.autosave_all();
    QCOMPARE(names_in(root_->save_dir()),
             QStringList{QFileInfo(memo_of(dirty).file_path).fileName()});
    QCOMPARE(read_bytes(memo_of(dirty).file_path), QByteArray("memo 2\nchanged"));
    for (int i = 0; i < tabs_of(window)->count(); ++i)
        QVERIFY(!memo_of(window.tab_at(i)).dirty);
}

void Test_saving::add_recent_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("recent_max");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("after");

    // Both ends are included: list(1, 3) gives three paths and list(4, 4) one.
    const auto list = [](int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out.append(QStringLiteral("/m/%1.txt").arg(i));
        return out;
    };
    const QString third = QStringLiteral("/m/3.txt");

    QTest::newRow("third moves to front")
        << list(1, 4) << RECENT_MAX << third << (QStringList{third} + list(1, 2) + list(4, 4));
    // Six entries and a limit of 3 leave the new path and the first two old ones.
    QTest::newRow("longer list cut to max")
        << list(1, 6) << 3 << QStringLiteral("/m/new.txt")
        << (QStringList{QStringLiteral("/m/new.txt")} + list(1, 2));
    QTest::newRow("max 0 empties") << list(1, 3) << 0 << third << QStringList{};
    QTest::newRow("max below 0 empties") << QStringList{} << -1 << third << QStringList{};
    // With 20 entries and a limit of 20, the new path pushes out number 20 and keeps 1 to 19.
    QTest::newRow("full list drops oldest")
        << list(1, RECENT_MAX) << RECENT_MAX << QStringLiteral("/m/new.txt")
        << (QStringList{QStringLiteral("/m/new.txt")} + list(1, RECENT_MAX - 1));
    // Paths are compared as written, so a doubled slash makes a different entry, though both lead
    // to the same file.
    QTest::newRow("other spelling is another entry")
        << list(1, 2) << RECENT_MAX << QStringLiteral("/m//1.txt")
        << (QStringList{QStringLiteral("/m//1.txt")} + list(1, 2));
    // The list 1, 2, 1 with 1 added becomes 1, 2: both old copies go before the new one is put in
    // front.
    QTest::newRow("duplicates all removed") << (list(1, 1) + list(2, 2) + list(1, 1)) << RECENT_MAX
                                            << QStringLiteral("/m/1.txt") << (list(1, 2));
}

void Test_saving::add_recent()
{
    QFETCH(QStringList, before);
    QFETCH(int, recent_max);
    QFETCH(QString, added);
    QFETCH(QStringList, after);

    // The list is edited in place, so it works on a copy. The :: in the call is needed, because
    // inside this class the bare name means the test slot.
    QStringList recent = before;
    ::add_recent(recent, added, recent_max);
    QCOMPARE(recent, after);
}

void Test_saving::failed_write_keeps_old_file_data()
{
    QTest::addColumn<rlim_t>("size_limit"); // 0: a read-only folder instead
    QTest::addColumn<QString>("appended");
    QTest::newRow("write cut short") << FILE_SIZE_LIMIT << big_text();
    // Smaller than the toolkit's write buffer, so only the final flush fails.
    QTest::newRow("last buffer cut short") << SMALL_SIZE_LIMIT << QString(SMALL_TEXT_LEN, u'y');
    QTest::newRow("read-only folder") << rlim_t{0} << QStringLiteral("new");
}

void Test_saving::failed_write_keeps_old_file()
{
    QFETCH(rlim_t, size_limit);
    QFETCH(QString, appended);
    // Root may write to a read-only folder, so that row would not fail as intended.
    if (size_limit == 0 && geteuid() == 0)
        QSKIP("permission bits do not stop root");

    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("old"));
    QVERIFY(window.save_now_all());
    const QString path = memo_of(tab).file_path;
    QCOMPARE(read_bytes(path), QByteArray("old"));

    // The title line "old" is kept, so the save aims at the same path and the failure strikes an
    // existing file, not a rename.
    append_text(tab->editor(), u'\n' + appended);
    QVERIFY(memo_of(tab).dirty);

    QString title;
    QString text;
    // Set up before the save, since the box opens inside press_save() and has to be answered
    // there.
    tavri_test::answer_next_box(QMessageBox::Ok, &title, &text);
    bool saved = true;
    if (size_limit != 0) {
        // The limit ends with this block, so the checks and the test log that follow are not held
        // to it.
        const FileSizeLimit limit(size_limit);
        QVERIFY(limit.active());
        press_save(window);
        saved = !memo_of(tab).dirty;
    } else {
        const ReadOnlyFolder read_only(root_->save_dir());
        press_save(window);
        saved = !memo_of(tab).dirty;
    }
    QVERIFY(!saved);
    QCOMPARE(title, QStringLiteral("保存失敗"));
    // The box names the cause, never the toolkit's "Unknown error".
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("Unknown error")), qPrintable(text));
    // The size limit has a known cause to look for; the read-only row is held to the path and to
    // not saying "Unknown error".
    if (size_limit != 0)
        QVERIFY2(text.contains(errno_cause(EFBIG)), qPrintable(text));
    QCOMPARE(read_bytes(path), QByteArray("old"));
    // A single name means that the broken attempt left no partial file beside the old one.
    QCOMPARE(names_in(root_->save_dir()), QStringList{QFileInfo(path).fileName()});
    QVERIFY(memo_of(tab).dirty);
    QVERIFY(tabs_of(window)->tabText(0).endsWith(DIRTY_MARKER));
}

void Test_saving::rename_never_replaces_a_file()
{
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha"));
    QVERIFY(window.save_now_all());
    const QString old_path = memo_of(tab).file_path;

    // Another program's file already has the name the new title gives.
    const QString taken =
        root_->save_dir() + u'/' + memo_of(tab).created_date + QStringLiteral("_beta.txt");
    QVERIFY(write_bytes(taken, "someone else's"));
    // Replacing the whole text changes the title from "alpha" to "beta", so the next save has to
    // rename onto a name that is taken.
    tab->editor()->selectAll();
    tab->editor()->insertPlainText(QStringLiteral("beta"));
    QVERIFY(window.save_now_all());

    QCOMPARE(read_bytes(taken), QByteArray("someone else's"));
    const QString moved =
        root_->save_dir() + u'/' + memo_of(tab).created_date + QStringLiteral("_beta (2).txt");
    QCOMPARE(memo_of(tab).file_path, moved);
    QCOMPARE(read_bytes(moved), QByteArray("beta"));
    // The suffix does not turn the rename into a copy: the file under the old title must be gone.
    QVERIFY(!QFile::exists(old_path));
}

void Test_saving::deleted_file_data()
{
    QTest::addColumn<bool>("title_changed");
    QTest::newRow("same title, written again") << false;
    QTest::newRow("new title, written under the new name") << true;
}

void Test_saving::deleted_file()
{
    QFETCH(bool, title_changed);
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha"));
    QVERIFY(window.save_now_all());
    const QString old_path = memo_of(tab).file_path;
    // The memo is clean at this point, so in the first row nothing but the missing file gives the
    // save a reason to write.
    QVERIFY(QFile::remove(old_path));

    if (title_changed) {
        tab->editor()->selectAll();
        tab->editor()->insertPlainText(QStringLiteral("beta"));
    }
    press_save(window, tab);
    QVERIFY(!memo_of(tab).dirty);
    const QString path = title_changed ? root_->save_dir() + u'/' + memo_of(tab).created_date +
                                             QStringLiteral("_beta.txt")
                                       : old_path;
    QCOMPARE(memo_of(tab).file_path, path);
    QCOMPARE(read_bytes(path), title_changed ? QByteArray("beta") : QByteArray("alpha"));
    // One name in the folder: in the renamed row the old file is not brought back next to the new
    // one.
    QCOMPARE(names_in(root_->save_dir()), QStringList{QFileInfo(path).fileName()});
    QVERIFY(!memo_of(tab).dirty);
    QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")).value(0), path);
}

void Test_saving::text_saved_character_for_character_data()
{
    QTest::addColumn<QString>("text");
    // Each row holds characters that an editor or a text codec might alter, and the file must
    // contain exactly their UTF-8 bytes.
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b\u00A0");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
    QTest::newRow("tabs and trailing spaces") << QStringLiteral("\ta  \n\tb \t");
    QTest::newRow("blank lines and final LF") << QStringLiteral("a\n\n\nb\n");
    // Each of these is two UTF-16 units and four bytes in UTF-8; treating the halves apart would
    // damage them.
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F600 \U00020BB7\n");
    QTest::newRow("control characters") << QStringLiteral("a\u0001b\u001Fc\u007F");
}

void Test_saving::text_saved_character_for_character()
{
    QFETCH(QString, text);
    const QByteArray bytes = text.toUtf8();

    // Typed into a new memo.
    {
        // The inner scope closes this window before the second one opens, so the two halves do not
        // share a live window.
        TavriMainWindow window;
        EditorTab* tab = window.current_tab();
        tab->editor()->insertPlainText(text);
        QCOMPARE(tab->text(), text);
        QVERIFY(window.save_now_all());
        QCOMPARE(read_bytes(memo_of(tab).file_path), bytes);
    }
    // Opened from disk and saved without an edit.
    const QString path = other_dir() + QStringLiteral("/opened.txt");
    QVERIFY(write_bytes(path, bytes));
    TavriMainWindow window;
    window.open_file_in_tab(path);
    EditorTab* tab = window.current_tab();
    QCOMPARE(tab->text(), text);
    // An unedited save must give back the same bytes, including a final LF or trailing spaces.
    press_save(window, tab);
    QCOMPARE(read_bytes(memo_of(tab).file_path), bytes);
}

void Test_saving::suffix_kept_over_forced_saves()
{
    TavriMainWindow window;
    EditorTab* a = window.current_tab();
    a->editor()->insertPlainText(QStringLiteral("note"));
    EditorTab* b = window.new_tab();
    b->editor()->insertPlainText(QStringLiteral("note"));
    QVERIFY(window.save_now_all());

    const QString base =
        root_->save_dir() + u'/' + memo_of(a).created_date + QStringLiteral("_note");
    const QString plain = base + QStringLiteral(".txt");
    const QString suffixed = base + QStringLiteral(" (2).txt");
    QStringList files{QFileInfo(plain).fileName(), QFileInfo(suffixed).fileName()};
    files.sort();
    QCOMPARE(names_in(root_->save_dir()), files);
    // Read after the first save; the passes below change no name, so the order of recent files
    // must not change either.
    const QStringList recent = tavri_test::session_list(QStringLiteral("recent_files"));

    // A pass that took a memo's own file for a foreign one would move the second memo to (3), or
    // swap the two names. Repeating it shows that the names settle.
    for (int pass = 0; pass < SUFFIX_PASSES; ++pass) {
        QVERIFY(window.save_now_all());
        QCOMPARE(memo_of(a).file_path, plain);
        QCOMPARE(memo_of(b).file_path, suffixed);
        QCOMPARE(names_in(root_->save_dir()), files);
    }
    QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")), recent);
}

void Test_saving::change_during_box_not_lost()
{
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("alpha"));
    QVERIFY(window.save_now_all());
    // Another program changed the file, so the save goes beside it and then
    // says so in a box.
    QVERIFY(replace_atomically(memo_of(tab).file_path, "theirs"));
    tab->editor()->selectAll();
    tab->editor()->insertPlainText(QStringLiteral("alpha 2"));
    // Stopped here, so that the timer found running at the end can only have been started by the
    // late edit.
    timer_of(window, "autosave_timer")->stop();

    QString title;
    // This runs while the box is open, when "alpha 2" is already written. The text added now is in
    // no file, so the memo may not be marked clean when the save returns.
    tavri_test::answer_next_modal(
        [&title, tab](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            title = box->windowTitle();
            append_text(tab->editor(), QStringLiteral("\nlate"));
            box->button(QMessageBox::Ok)->click();
        },
        TRY_TIMEOUT_MS, &window);
    press_save(window, tab);
    QCOMPARE(title, QStringLiteral("別名で保存"));
    // The path is the new one beside the changed file, and it holds the text from before the late
    // edit.
    QCOMPARE(read_bytes(memo_of(tab).file_path), QByteArray("alpha 2"));
    QCOMPARE(tab->text(), QStringLiteral("alpha 2\nlate"));
    QVERIFY(memo_of(tab).dirty);
    QVERIFY(tabs_of(window)->tabText(0).endsWith(DIRTY_MARKER));
    QVERIFY(timer_of(window, "autosave_timer")->isActive());
}

void Test_saving::close_tab_keeps_unwritable_memo()
{
    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    tab->editor()->insertPlainText(QStringLiteral("keep me"));
    // With a second tab open, the count of 2 at the end shows that the close was refused and no
    // fresh memo took the first one's place.
    window.new_tab();
    QVERIFY(window.save_now_all());
    // The memo's folder is replaced by a file: nothing can be written there.
    QVERIFY(QDir(root_->save_dir()).removeRecursively());
    // Works for root as well, unlike permission bits: no folder can be made where a file has the
    // name.
    QVERIFY(write_bytes(root_->save_dir(), "not a folder"));

    QString title;
    tavri_test::answer_next_box(QMessageBox::Ok, &title);
    QVERIFY(!press_close(window, 0));
    QCOMPARE(title, QStringLiteral("保存失敗"));
    QCOMPARE(tabs_of(window)->count(), 2);
    // The same tab object is still in place, not a new one filled with the old text.
    QCOMPARE(window.tab_at(0), tab);
    QCOMPARE(tab->text(), QStringLiteral("keep me"));
}

void Test_saving::close_window_with_unwritable_memo_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("closed");
    QTest::newRow("No keeps the window") << QMessageBox::No << false;
    QTest::newRow("Yes closes it") << QMessageBox::Yes << true;
}

void Test_saving::close_window_with_unwritable_memo()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, closed);

    TavriMainWindow window;
    window.current_tab()->editor()->insertPlainText(QStringLiteral("keep me"));
    QVERIFY(window.save_now_all());
    window.show();
    // Shown first, because a window that was never visible would make the isVisible() check below
    // meaningless.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QDir(root_->save_dir()).removeRecursively());
    QVERIFY(write_bytes(root_->save_dir(), "not a folder"));

    QString save_title;
    QString ask_title;
    QString ask_text;
    // Two boxes come one after the other: the failed save, then the question whether to quit. The
    // answer to the second is arranged before OK is clicked on the first, since it opens once the
    // first has closed.
    tavri_test::answer_next_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        save_title = box->windowTitle();
        tavri_test::answer_next_box(answer, &ask_title, &ask_text);
        box->button(QMessageBox::Ok)->click();
    });
    // close() returns whether the window accepted it: No must stop the close and Yes let it
    // through with the memo unsaved.
    QCOMPARE(window.close(), closed);
    QCOMPARE(save_title, QStringLiteral("保存失敗"));
    QCOMPARE(ask_title, QStringLiteral("保存失敗"));
    QCOMPARE(ask_text, QStringLiteral("保存できなかったメモがあります。保存せずに終了しますか?"));
    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(tabs_of(window)->count(), 1);
}

void Test_saving::unmakeable_folder_does_not_stop_pass()
{
    const QString other = other_dir() + QStringLiteral("/other.txt");
    QVERIFY(write_bytes(other, "other"));

    TavriMainWindow window;
    // This memo is in the first tab, so the pass meets the failure before it reaches the one that
    // can be written.
    EditorTab* blocked = window.current_tab();
    blocked->editor()->insertPlainText(QStringLiteral("blocked"));
    // Lies in another folder, which the blocked save folder does not affect.
    window.open_file_in_tab(other);
    EditorTab* writable = window.current_tab();
    append_text(writable->editor(), QStringLiteral(" changed"));

    // The save folder gives way to a file: it cannot be made again.
    QVERIFY(QDir(root_->save_dir()).removeRecursively());
    QVERIFY(write_bytes(root_->save_dir(), "a file"));

    QString title;
    tavri_test::answer_next_box(QMessageBox::Ok, &title);
    window.autosave_all();
    QCOMPARE(title, QStringLiteral("保存失敗"));
    QVERIFY(memo_of(blocked).dirty);
    QVERIFY(!memo_of(writable).dirty);
    QCOMPARE(read_bytes(memo_of(writable).file_path), QByteArray("other changed"));
    // The session was still recorded after the pass.
    QVERIFY(read_bytes(session_file_path()).contains(memo_of(writable).file_path.toUtf8()));
}

void Test_saving::unwritable_session_stops_nothing()
{
    const QString app_dir = app_support_dir();
    QVERIFY(QDir().mkpath(QFileInfo(app_dir).path()));
    // A file stands where tavri's data folder should be, so the session file under it cannot be
    // written, whoever runs the test.
    QVERIFY(write_bytes(app_dir, "not a folder"));

    TavriMainWindow window;
    EditorTab* first = window.current_tab();
    first->editor()->insertPlainText(QStringLiteral("first"));
    EditorTab* second = window.new_tab();
    second->editor()->insertPlainText(QStringLiteral("second"));

    QString title;
    QString text;
    // One answer is arranged for the whole test, which covers the first failure and no later one.
    tavri_test::answer_next_box(QMessageBox::Ok, &title, &text);
    window.autosave_all();
    QCOMPARE(title, QStringLiteral("セッション保存失敗"));
    QVERIFY2(text.startsWith(QStringLiteral("セッションを保存できませんでした:\n")),
             qPrintable(text));
    QVERIFY2(text.contains(session_file_path()), qPrintable(text));
    // The memos themselves are saved: a failed session does not make their text count as
    // unwritten.
    QVERIFY(!memo_of(first).dirty);
    QVERIFY(!memo_of(second).dirty);
    QCOMPARE(read_bytes(memo_of(first).file_path), QByteArray("first"));
    QCOMPARE(read_bytes(memo_of(second).file_path), QByteArray("second"));

    // Once per run: the failures that follow show no box (the stray-box
    // guard fails the test if one appears).
    append_text(second->editor(), QStringLiteral("\nmore"));
    // Kept now, because closing the tab takes the memo and its path away.
    const QString second_path = memo_of(second).file_path;
    // The close must succeed and write the added line, although recording the session fails again.
    QVERIFY(press_close(window, 1));
    window.autosave_all();
    QCOMPARE(tabs_of(window)->count(), 1);
    QCOMPARE(read_bytes(second_path), QByteArray("second\nmore"));
    // The obstacle is still a file: it was not replaced to make room for the folder.
    QVERIFY(QFileInfo(app_dir).isFile());
}

void Test_saving::same_title_memos_never_share_a_file_data()
{
    // The value picks the branch in the test; each one makes a first memo whose path a second memo
    // of the same title could take.
    QTest::addColumn<QString>("first_memo");
    QTest::newRow("first write failed") << QStringLiteral("failed");
    QTest::newRow("first's file deleted elsewhere") << QStringLiteral("deleted");
    QTest::newRow("one file opened twice") << QStringLiteral("twice");
}

// The second memo is saved while the first has a path but no file there.
void Test_saving::same_title_memos_never_share_a_file()
{
    QFETCH(QString, first_memo);
    TavriMainWindow window;
    EditorTab* first = window.current_tab();
    EditorTab* second = nullptr;
    if (first_memo == QStringLiteral("twice")) {
        // The name is the one a memo titled "note" would get today, so both tabs already sit at
        // the path their title asks for.
        const QString path = root_->save_dir() + u'/' + now_datestr() + QStringLiteral("_note.txt");
        QVERIFY(QDir().mkpath(root_->save_dir()));
        QVERIFY(write_bytes(path, "note\nshared"));
        // Opening the path twice must give two tabs; the check below accepts no null for either.
        first = window.open_stored_file(path);
        second = window.open_stored_file(path);
        QVERIFY(first && second);
    } else if (first_memo == QStringLiteral("failed")) {
        // The first line gives the title "note", and the 512 KiB after it go past the limit, so
        // the memo gets a name but no file.
        first->editor()->insertPlainText(QStringLiteral("note\n") + big_text());
        QString title;
        tavri_test::answer_next_box(QMessageBox::Ok, &title);
        // Lives until the end of this branch; the save further down has to write the same large
        // text and needs the limit lifted.
        const FileSizeLimit limit(FILE_SIZE_LIMIT);
        QVERIFY(limit.active());
        press_save(window, first);
        QVERIFY(memo_of(first).dirty);
        QCOMPARE(title, QStringLiteral("保存失敗"));
    } else {
        first->editor()->insertPlainText(QStringLiteral("note\nfirst"));
        press_save(window, first);
        QVERIFY(!memo_of(first).dirty);
        // The memo is clean and still holds this path, so nothing tells it that the file is gone.
        QVERIFY(QFile::remove(memo_of(first).file_path));
    }
    QVERIFY(!memo_of(first).file_path.isEmpty());
    // In the row opened twice the file does exist, and there the second tab is already set.
    QVERIFY(!QFileInfo::exists(memo_of(first).file_path) || second);
    if (!second) {
        second = window.new_tab();
        second->editor()->insertPlainText(QStringLiteral("note\nsecond"));
    } else {
        // Added to the last line, so the title stays "note" and the wish for the same name
        // remains.
        append_text(second->editor(), QStringLiteral(" and changed"));
    }

    // With its tab dragged to the front, the second memo is saved first,
    // while the first one's name has no file; neither takes the other's.
    tabs_of(window)->tabBar()->moveTab(tabs_of(window)->indexOf(second), 0);
    press_save(window);
    QVERIFY(!memo_of(first).dirty);
    QVERIFY(!memo_of(second).dirty);
    // Cleaned paths are compared, so two spellings of one file do not pass as two files.
    QVERIFY(QDir::cleanPath(memo_of(first).file_path) !=
            QDir::cleanPath(memo_of(second).file_path));
    // Each file must hold its own editor's text; in the deleted row this also shows that the clean
    // first memo was written again.
    QCOMPARE(read_bytes(memo_of(first).file_path), first->text().toUtf8());
    QCOMPARE(read_bytes(memo_of(second).file_path), second->text().toUtf8());
    QVariantList paths;
    QSet<QString> distinct;
    for (int i = 0; i < tabs_of(window)->count(); ++i) {
        paths.append(memo_of(window.tab_at(i)).file_path);
        distinct.insert(QDir::cleanPath(memo_of(window.tab_at(i)).file_path));
    }
    // As many distinct paths as tabs means that no two tabs share a file.
    QCOMPARE(distinct.size(), paths.size());
    // The session lists the same paths in tab order, with the moved tab first, so a restart would
    // open the right files.
    QCOMPARE(load_session().value(QStringLiteral("open_files")).toArray().toVariantList(), paths);
}

TAVRI_TEST_MAIN(Test_saving)
#include "test_saving.moc"
