/*
 * Runs the memo storage code against real files in a temporary folder and compares the bytes,
 * names and inode data left behind with the expected ones. A typical test writes a file, loads it
 * with read() so the MemoFile carries that file's stamp and form, changes the disk, then saves a
 * request() and checks both the outcome and the folder. Disk says what happens between loading and
 * saving; the races inside a save are played by the swap hooks. Those hooks outlive a test
 * function, so cleanup() clears them and drops the folder after every row. Rows come from the
 * function of the same name ending in _data.
 */
#include "test_support.h"

#include "storage/memo_file.h"
#include "storage/persistence.h"
#include "storage/safe_write.h"
#include "support/swap_hooks.h"

#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavri_test;

// Test tables pass values through Qt's meta-type system, so this has to stand at global scope
// before the first column of this type.
Q_DECLARE_METATYPE(Unencodable)

namespace
{

// request() puts this date and time in what it builds. A memo's file name is made from the date
// and the first line, so "alpha" gives 2025-03-14_alpha.txt.
const QString DATE = QStringLiteral("2025-03-14");
const QString TIME = QStringLiteral("093015");
// The memo texts here share the first line "alpha". An edit or another program's version therefore
// leaves the fitting name as it is, and a name changes only because of a conflict or a start under
// a foreign name.
const QByteArray ORIGINAL = QByteArrayLiteral("alpha\nmine");
const QByteArray THEIRS = QByteArrayLiteral("alpha\ntheirs");
// Differs from THEIRS so that the double race can tell which of the two outside versions survived.
const QByteArray THEIRS_BEFORE = QByteArrayLiteral("alpha\ntheirs, earlier");
const QString EDITED = QStringLiteral("alpha\nedited");
// Unlike the common 0644 and 0600, so a mode carried over from the old file can be told from a
// default one.
constexpr mode_t ODD_MODE = 0640;
// Twice the five-minute limit used in the temp file test. It also puts a file's time far enough
// back that a rewrite shows in whole seconds.
constexpr int STALE_SECONDS = 600;

// Uses lstat, so for a symbolic link this is the link's own entry and not its target. If the call
// fails, st_ino is 0 and the other fields stay zero.
struct stat status_at(const QString& path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

// What happens on disk after tavri read the memo and before it saves.
enum class Disk {
    as_read,
    replaced,         // another program renamed its version over the file
    vanished,         // the file was deleted
    moved_away,       // renamed in the same folder (another home's rename)
    copied_then_gone, // a same-bytes copy appeared, then the file went
    raced_at_swap,    // a writer replaced the file between the check and the swap
    raced_twice,      // ... and again right after the swap, over tavri's new file
};

} // namespace

// Qt Test runs the private slots as tests in declaration order, apart from init, cleanup and the
// _data functions, which it calls around them. As the Q_OBJECT class lives in a .cpp file, the
// .moc include at the end has to stay.
class Test_memo_file : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void save_decision_data();
    void save_decision();
    void new_memo_takes_next_free_name();
    void owner_and_mode_kept();
    void clean_text_taken_only_to_write();
    void rename_moves_only_the_known_file();
    void document_keeps_its_name_data();
    void document_keeps_its_name();
    void same_bytes_write_nothing_data();
    void same_bytes_write_nothing();
    void saved_through_a_link();
    void file_keeps_its_form_data();
    void file_keeps_its_form();
    void unencodable_text_data();
    void unencodable_text();
    void cut_utf16_kept_until_edited();
    void rewrite_taken_in_the_chosen_encoding_data();
    void rewrite_taken_in_the_chosen_encoding();

    void stale_temp_files_removed();
    void own_files_only_regular_data();
    void own_files_only_regular();

private:
    [[nodiscard]] QString path_of(const QString& name) const { return dir_->filePath(name); }
    MemoFile read(const QString& path) const;
    SaveRequest request(const QString& text, bool dirty, bool force) const;

    // Held by pointer so that each row can get a new folder; resetting it deletes the old one with
    // its files.
    std::unique_ptr<QTemporaryDir> dir_;
};

void Test_memo_file::init()
{
    // Runs before every data row, so no row sees files from the one before it and exact folder
    // listings can be compared.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void Test_memo_file::cleanup()
{
    // A failed check returns early from a test and skips any clearing there. A hook left set could
    // then fire in the next row, or use a captured local that is gone.
    set_before_swap_hook({});
    set_after_swap_hook({});
    dir_.reset();
}

// Loads a file the way a memo gets it, with the stamp and form that later saves rely on. A failed
// read gives an empty MemoFile, so a test that depends on the load can check stamp().valid.
MemoFile Test_memo_file::read(const QString& path) const
{
    DiskStamp stamp;
    TextForm form;
    const std::optional<QString> text = read_memo_file(path, nullptr, &stamp, &form);
    return text ? MemoFile(path, stamp, form) : MemoFile();
}

// Fills in what the tests have in common. Fields such as document, held, text_source and
// unencodable keep their defaults until a test sets them.
SaveRequest Test_memo_file::request(const QString& text, bool dirty, bool force) const
{
    SaveRequest out;
    out.text = text;
    out.dirty = dirty;
    out.force = force;
    out.created_date = DATE;
    out.created_time = TIME;
    out.save_dir = dir_->path();
    return out;
}

void Test_memo_file::save_decision_data()
{
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<SaveResult>("result");
    // Names in the folder afterwards, and what the memo's file holds.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("memo_name");
    QTest::addColumn<QByteArray>("memo_bytes");

    // The name that fits a text starting with "alpha". Rows expecting just this name also show
    // that no numbered copy was made.
    const QString mine = DATE + QStringLiteral("_alpha.txt");
    // The next free name when the fitting one is taken. In the expected lists it comes first,
    // because the listing is sorted by name and a space sorts before a dot.
    const QString second = DATE + QStringLiteral("_alpha (2).txt");
    const QString other = QStringLiteral("moved.txt");
    const QByteArray edited = EDITED.toUtf8();

    QTest::newRow("clean, unchanged: nothing written")
        << Disk::as_read << false << SaveResult::nothing << QStringList{mine} << mine << ORIGINAL;
    QTest::newRow("clean, file changed: memo takes it")
        << Disk::replaced << false << SaveResult::took_disk_text << QStringList{mine} << mine
        << THEIRS;
    QTest::newRow("dirty, file changed: written beside it")
        << Disk::replaced << true << SaveResult::written_elsewhere << QStringList{second, mine}
        << second << edited;
    QTest::newRow("dirty, unchanged: written")
        << Disk::as_read << true << SaveResult::written << QStringList{mine} << mine << edited;
    QTest::newRow("clean, vanished: written again")
        << Disk::vanished << false << SaveResult::written << QStringList{mine} << mine << ORIGINAL;
    QTest::newRow("dirty, vanished: written again")
        << Disk::vanished << true << SaveResult::written << QStringList{mine} << mine << edited;
    QTest::newRow("clean, moved in its folder: followed")
        << Disk::moved_away << false << SaveResult::followed << QStringList{other} << other
        << ORIGINAL;
    // The copy is a different file with its own inode, so only its contents can tie it to the
    // memo.
    QTest::newRow("clean, same bytes appeared elsewhere: followed")
        << Disk::copied_then_gone << false << SaveResult::followed << QStringList{other} << other
        << ORIGINAL;
    // An edited memo does not follow the move: the edit goes to the old name and moved.txt keeps
    // the original bytes.
    QTest::newRow("dirty, moved away: written, the other file kept")
        << Disk::moved_away << true << SaveResult::written << QStringList{mine, other} << mine
        << edited;
    QTest::newRow("dirty, replaced between check and swap: both kept")
        << Disk::raced_at_swap << true << SaveResult::written_elsewhere << QStringList{second, mine}
        << second << edited;
    QTest::newRow("dirty, replaced before and after the swap: the newest kept")
        << Disk::raced_twice << true << SaveResult::written_elsewhere << QStringList{second, mine}
        << second << edited;
    // This memo's name does not fit its text, so the save renames it.
    const QString old = QStringLiteral("old.txt");
    // The outside version arrives under old.txt just before the rename. It has to end up there
    // again, with no file left under the fitting name.
    QTest::newRow("clean, replaced between check and rename: memo takes it")
        << Disk::raced_at_swap << false << SaveResult::took_disk_text << QStringList{old} << old
        << THEIRS;
}

// Sets up one row's disk change, saves once, then checks the outcome against the folder. A second
// save at the end shows whether the MemoFile was left with a stamp that matches the disk.
void Test_memo_file::save_decision()
{
    QFETCH(Disk, disk);
    QFETCH(bool, dirty);
    QFETCH(SaveResult, result);
    QFETCH(QStringList, names);
    QFETCH(QString, memo_name);
    QFETCH(QByteArray, memo_bytes);

    // Clean rows force the save: a clean memo saves only when asked to. The
    // file starts under a name that does not fit, so a clean save renames.
    const QString mine = path_of(DATE + QStringLiteral("_alpha.txt"));
    const QString start =
        disk == Disk::raced_at_swap && !dirty ? path_of(QStringLiteral("old.txt")) : mine;
    QVERIFY(write_bytes(start, ORIGINAL));
    MemoFile file = read(start);
    QVERIFY(file.stamp().valid);
    // Taken before the disk change; only rows expecting nothing to be written compare against it.
    const struct stat before = status_at(start);
    const QString other = path_of(QStringLiteral("moved.txt"));

    switch (disk) {
    case Disk::as_read:
        break;
    case Disk::replaced:
        QVERIFY(replace_atomically(start, THEIRS));
        break;
    case Disk::vanished:
        QVERIFY(QFile::remove(start));
        break;
    case Disk::moved_away:
        QVERIFY(QFile::rename(start, other));
        break;
    case Disk::copied_then_gone:
        // The copy is made while the first file still exists. In the other order it could be given
        // the freed inode number and look like the same file moved.
        QVERIFY(write_bytes(other, ORIGINAL));
        QVERIFY(QFile::remove(start));
        break;
    case Disk::raced_at_swap:
        set_before_swap_hook([](const QString& path) {
            // Cleared first so the race happens once. Creating the file beside it reaches this
            // hook too, and would otherwise be raced as well.
            set_before_swap_hook({});
            // A failing check in here returns from the hook only. The test is marked as failed,
            // but the save goes on.
            QVERIFY(replace_atomically(path, THEIRS));
        });
        break;
    case Disk::raced_twice:
        // The memo's path holds in turn ORIGINAL, THEIRS_BEFORE, tavri's edit after the swap, and
        // then THEIRS. The row expects THEIRS to stay there and the edit to end in the "(2)" file,
        // with no third file for THEIRS_BEFORE.
        set_before_swap_hook([](const QString& path) {
            set_before_swap_hook({});
            QVERIFY(replace_atomically(path, THEIRS_BEFORE));
        });
        set_after_swap_hook([](const QString& path) {
            set_after_swap_hook({});
            QVERIFY(replace_atomically(path, THEIRS));
        });
        break;
    }

    const QString text = dirty ? EDITED : QString::fromUtf8(ORIGINAL);
    // Forced in dirty rows too, so the rows differ only in the disk change and the dirty flag.
    const SaveOutcome out = file.save(request(text, dirty, true));
    QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
    QCOMPARE(out.result, result);
    QCOMPARE(QFileInfo(out.path).fileName(), memo_name);
    // The MemoFile has to move to the reported path as well, since the next save starts from it.
    QCOMPARE(file.path(), out.path);
    QCOMPARE(read_bytes(out.path), memo_bytes);
    // Hidden files are listed because temp names start with a dot; one left behind would break the
    // comparison.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    if (result == SaveResult::took_disk_text)
        QCOMPARE(out.disk_text, QString::fromUtf8(THEIRS));
    if (result == SaveResult::written_elsewhere) {
        // The outcome names the file the memo had before, and that file still holds the other
        // program's text.
        QCOMPARE(out.previous, start);
        QCOMPARE(read_bytes(start), THEIRS);
    }
    if (result == SaveResult::nothing) {
        // Not touched at all: same inode, time and mode.
        const struct stat after = status_at(start);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The change time also moves on a chmod or a rename, so this catches a touch that leaves
        // the contents and modification time alone.
        QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
    // The stamp is the file's: a forced save of the same text writes nothing
    // (a file followed under a foreign name is only renamed).
    const QByteArray bytes = read_bytes(file.path());
    const SaveOutcome again = file.save(request(QString::fromUtf8(bytes), false, true));
    // Rows that ended under moved.txt or old.txt hold a text starting with "alpha", so this save
    // may give them the fitting name. The bytes must be the same either way.
    QVERIFY(again.result == SaveResult::nothing || again.result == SaveResult::renamed);
    QCOMPARE(read_bytes(file.path()), bytes);
}

void Test_memo_file::new_memo_takes_next_free_name()
{
    const QString plain = path_of(DATE + QStringLiteral("_alpha.txt"));
    // The look finds the name free; another writer takes it before the create.
    set_before_swap_hook([plain](const QString& path) {
        // The hook stays set for the whole test. Without this condition it would also take "(2)"
        // when the save tries that name next.
        if (path == plain)
            QVERIFY(write_bytes(path, THEIRS));
    });
    // No file has been loaded, so this is a new memo and the save has to choose a name and create
    // the file.
    MemoFile file;
    const SaveOutcome out = file.save(request(EDITED, true, false));
    QCOMPARE(out.result, SaveResult::written);
    QCOMPARE(QFileInfo(out.path).fileName(), DATE + QStringLiteral("_alpha (2).txt"));
    QCOMPARE(read_bytes(plain), THEIRS);
    QCOMPARE(read_bytes(out.path), EDITED.toUtf8());
    // Names other open memos hold are never taken, file or no file.
    MemoFile another;
    SaveRequest asked = request(EDITED, true, false);
    // By now the plain name and "(2)" exist on disk, and "(3)" is only held by another memo. The
    // first name that is neither is "(4)". The path is cleaned so that it compares equal as a
    // string.
    const QString held = QDir::cleanPath(path_of(DATE + QStringLiteral("_alpha (3).txt")));
    asked.held = [held] { return QSet<QString>{held}; };
    QCOMPARE(QFileInfo(another.save(asked).path).fileName(),
             DATE + QStringLiteral("_alpha (4).txt"));
}

void Test_memo_file::owner_and_mode_kept()
{
    const QString path = path_of(DATE + QStringLiteral("_alpha.txt"));
    QVERIFY(write_bytes(path, ORIGINAL));
    // Set with chmod after the file exists, because a mode given at creation would be cut down by
    // the process's umask.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), ODD_MODE) == 0);
    const struct stat before = status_at(path);
    MemoFile file = read(path);
    // A kill at the swap leaves the new file with the old one's mode.
    mode_t mode_at_swap = 0;
    set_before_swap_hook([&mode_at_swap](const QString& target) {
        const QDir dir = QFileInfo(target).dir();
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
            // The mask drops the file type bits and keeps the permission bits, including setuid,
            // setgid and sticky.
            if (is_temp_name(name))
                mode_at_swap = status_at(dir.filePath(name)).st_mode & 07777;
        }
    });
    const SaveOutcome out = file.save(request(EDITED, true, false));
    // The hook refers to a local variable, so it is taken out as soon as the save is over.
    set_before_swap_hook({});
    QCOMPARE(out.result, SaveResult::written);
    QCOMPARE(mode_at_swap, ODD_MODE);
    const struct stat after = status_at(path);
    QVERIFY(after.st_ino != before.st_ino); // replaced, not rewritten in place
    QCOMPARE(after.st_mode & 07777, ODD_MODE);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // No temp file left behind.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(path).fileName()});
}

void Test_memo_file::document_keeps_its_name_data()
{
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<SaveResult>("result");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("doc_bytes");
    // A document's name does not come from its text. In a conflict the number goes before the
    // extension: notes.md gives "notes (2).md".
    const QString doc = QStringLiteral("notes.md");
    const QByteArray edited = EDITED.toUtf8();
    QTest::newRow("clean, forced: untouched")
        << Disk::as_read << false << SaveResult::nothing << QStringList{doc} << ORIGINAL;
    QTest::newRow("dirty: written in place")
        << Disk::as_read << true << SaveResult::written << QStringList{doc} << edited;
    QTest::newRow("dirty, file changed: beside it with its extension")
        << Disk::replaced << true << SaveResult::written_elsewhere
        << QStringList{QStringLiteral("notes (2).md"), doc} << edited;
    QTest::newRow("dirty, vanished: written again under its name")
        << Disk::vanished << true << SaveResult::written << QStringList{doc} << edited;
}

void Test_memo_file::document_keeps_its_name()
{
    QFETCH(Disk, disk);
    QFETCH(bool, dirty);
    QFETCH(SaveResult, result);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, doc_bytes);
    const QString path = path_of(QStringLiteral("notes.md"));
    QVERIFY(write_bytes(path, ORIGINAL));
    MemoFile file = read(path);
    const struct stat before = status_at(path);
    // Only these two changes are played here. A row with another Disk value would run as if the
    // file had not been touched.
    if (disk == Disk::replaced)
        QVERIFY(replace_atomically(path, THEIRS));
    else if (disk == Disk::vanished)
        QVERIFY(QFile::remove(path));

    // The first line would name a memo "2025-03-14_alpha.txt".
    SaveRequest asked = request(dirty ? EDITED : QString::fromUtf8(ORIGINAL), dirty, true);
    asked.document = true;
    const SaveOutcome out = file.save(asked);
    QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
    QCOMPARE(out.result, result);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    QCOMPARE(read_bytes(out.path), doc_bytes);
    if (result == SaveResult::nothing) {
        const struct stat after = status_at(path);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// A clean memo whose name is known hands its text over only when it has to
// be written after all (its file vanished).
void Test_memo_file::clean_text_taken_only_to_write()
{
    const QString path = path_of(DATE + QStringLiteral("_alpha.txt"));
    QVERIFY(write_bytes(path, ORIGINAL));
    MemoFile file = read(path);
    // This save has the text at hand, and afterwards knows_name() holds. The lazy request below
    // depends on that, as its own text is empty.
    QCOMPARE(file.save(request(QString::fromUtf8(ORIGINAL), false, true)).result,
             SaveResult::nothing);
    QVERIFY(file.knows_name());
    int asked = 0;
    SaveRequest lazy = request(QString(), false, true);
    // Counts how often the text is asked for. If the save used the empty text field instead, the
    // recreated file would be empty and the last comparison would fail.
    lazy.text_source = [&asked] {
        ++asked;
        return QString::fromUtf8(ORIGINAL);
    };
    QCOMPARE(file.save(lazy).result, SaveResult::nothing);
    QCOMPARE(asked, 0);
    // With the file gone the same clean request has to write, so the count goes from 0 to exactly
    // 1.
    QVERIFY(QFile::remove(path));
    QCOMPARE(file.save(lazy).result, SaveResult::written);
    QCOMPARE(asked, 1);
    QCOMPARE(read_bytes(path), ORIGINAL);
}

void Test_memo_file::rename_moves_only_the_known_file()
{
    const QString from = path_of(QStringLiteral("a.txt"));
    const QString to = path_of(QStringLiteral("b.txt"));
    QVERIFY(write_bytes(from, ORIGINAL));
    // Describes the file holding ORIGINAL. It is deliberately not renewed after the replacement
    // further down, so that it no longer matches what is at the path.
    const DiskStamp known = read(from).stamp();
    QVERIFY(write_bytes(to, THEIRS));
    // The source still matches its stamp here, so the refusal comes from the target alone: an
    // existing b.txt is not overwritten.
    QCOMPARE(rename_file(from, to, known).status, WriteStatus::name_taken);
    QCOMPARE(read_bytes(to), THEIRS);
    QVERIFY(QFile::remove(to));
    // Another program's version is moved back where it was.
    QVERIFY(replace_atomically(from, THEIRS));
    QCOMPARE(rename_file(from, to, known).status, WriteStatus::changed);
    QCOMPARE(read_bytes(from), THEIRS);
    QVERIFY(!QFile::exists(to));
}

namespace
{

// Adds no byte order mark, so UTF-16 tests put FF FE in front themselves. In Qt, names beyond the
// Unicode encodings and Latin-1, such as Shift_JIS and EUC-JP, need a build with ICU.
QByteArray encoded(const char* encoding, const QString& text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

} // namespace

void Test_memo_file::file_keeps_its_form_data()
{
    QTest::addColumn<bool>("document");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QByteArray>("written");
    const QString sjis_text = QStringLiteral("売上表\r\n一月,100\r\n");
    // Every form is tried as memo and as document, since the two choose their file name
    // differently but must write the same bytes.
    for (const bool document : {false, true}) {
        const char* kind = document ? "document" : "memo";
        QTest::addRow("%s: Shift_JIS, CR LF", kind)
            << document << encoded("Shift_JIS", sjis_text)
            << QStringLiteral("売上表\n一月,100\n二月,200\n")
            << encoded("Shift_JIS", QStringLiteral("売上表\r\n一月,100\r\n二月,200\r\n"));
        // The edited text uses plain LF, as a memo's text does in the program. The save has to
        // bring back CR LF, so "b,3\n" reaches the disk as "b,3\r\n".
        QTest::addRow("%s: UTF-8 CSV, CR LF", kind)
            << document << QByteArray("a,1\r\nb,2\r\n") << QStringLiteral("a,1\nb,3\n")
            << QByteArray("a,1\r\nb,3\r\n");
        // The mark has to stay in front of the newly typed words and appear once; it is not part
        // of the text.
        QTest::addRow("%s: UTF-8 with a mark, typed at the top", kind)
            << document << QByteArray("\xEF\xBB\xBFline\n") << QStringLiteral("top line\n")
            << QByteArray("\xEF\xBB\xBFtop line\n");
    }
}

// A file goes back in the form it came in, whatever the edit.
void Test_memo_file::file_keeps_its_form()
{
    QFETCH(bool, document);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, edited);
    QFETCH(QByteArray, written);
    // This name fits none of the texts, so a memo row may be saved under another one. The result
    // is therefore read from out.path.
    const QString path = path_of(DATE + QStringLiteral("_file.txt"));
    QVERIFY(write_bytes(path, bytes));
    MemoFile file = read(path);
    SaveRequest asked = request(edited, true, true);
    asked.document = document;
    const SaveOutcome out = file.save(asked);
    QVERIFY(out.saved());
    QCOMPARE(read_bytes(out.path), written);
}

void Test_memo_file::unencodable_text_data()
{
    QTest::addColumn<Unencodable>("choice");
    QTest::addColumn<SaveResult>("result");
    QTest::addColumn<QStringList>("names");
    // What doc.txt itself holds afterwards. For the copy that is still the original, and the new
    // file's bytes are checked separately.
    QTest::addColumn<QByteArray>("file_bytes");
    const QByteArray original = encoded("Shift_JIS", QStringLiteral("メモ\r\n"));
    // Choosing UTF-8 changes the encoding of the whole file but not its line ends, which stay CR
    // LF.
    const QByteArray utf8 = QStringLiteral("メモ\r\n\U0001F600\r\n").toUtf8();
    QTest::newRow("refused") << Unencodable::refuse << SaveResult::unencodable
                             << QStringList{QStringLiteral("doc.txt")} << original;
    QTest::newRow("UTF-8 in place") << Unencodable::write_utf8 << SaveResult::written
                                    << QStringList{QStringLiteral("doc.txt")} << utf8;
    QTest::newRow("UTF-8 beside") << Unencodable::utf8_copy << SaveResult::copied
                                  << QStringList{QStringLiteral("doc (2).txt"),
                                                 QStringLiteral("doc.txt")}
                                  << original;
}

// An emoji typed into a Shift_JIS file never becomes "?": nothing is written
// until the user chose UTF-8, in place or in a copy beside it.
void Test_memo_file::unencodable_text()
{
    QFETCH(Unencodable, choice);
    QFETCH(SaveResult, result);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, file_bytes);
    const QString path = path_of(QStringLiteral("doc.txt"));
    const QByteArray original = encoded("Shift_JIS", QStringLiteral("メモ\r\n"));
    QVERIFY(write_bytes(path, original));
    MemoFile file = read(path);
    // The rows only mean something if the file was recognised as Shift_JIS; in a Unicode encoding
    // the emoji would fit and nothing would be refused.
    QCOMPARE(file.form().encoding, QByteArray("Shift_JIS"));
    const QString text = QStringLiteral("メモ\n\U0001F600\n");
    SaveRequest asked = request(text, true, true);
    asked.document = true;
    asked.unencodable = choice;
    const SaveOutcome out = file.save(asked);
    QCOMPARE(out.result, result);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files, QDir::Name), names);
    QCOMPARE(read_bytes(path), file_bytes);
    if (choice == Unencodable::utf8_copy) {
        QCOMPARE(out.previous, path);
        QCOMPARE(read_bytes(out.path), QStringLiteral("メモ\r\n\U0001F600\r\n").toUtf8());
    }
    // After either UTF-8 choice the form has to change too, so that the next save encodes the
    // emoji without asking again.
    if (choice != Unencodable::refuse)
        QCOMPARE(file.form().encoding, QByteArray("UTF-8"));
}

// A UTF-16 file cut inside its last character shows its text; the cut byte
// becomes U+FFFD only when an edit is saved.
void Test_memo_file::cut_utf16_kept_until_edited()
{
    const QString path = path_of(QStringLiteral("doc.txt"));
    const QByteArray whole = QByteArray("\xFF\xFE") + encoded("UTF-16LE", QStringLiteral("メモ\n"));
    // The whole file is 8 bytes: the mark and three two-byte characters. The final LF is 0A 00, so
    // the cut leaves 7 bytes ending in a lone 0A.
    const QByteArray cut = whole.chopped(1);
    QVERIFY(write_bytes(path, cut));
    MemoFile file = read(path);
    QCOMPARE(file.form().encoding, QByteArray("UTF-16LE"));
    const QString text = QStringLiteral("メモ\uFFFD");
    // Encoding this text would give 8 bytes, not the 7 on disk. Nothing is written because the
    // memo is clean, not because the bytes match.
    SaveRequest clean = request(text, false, true);
    clean.document = true;
    QCOMPARE(file.save(clean).result, SaveResult::nothing);
    QCOMPARE(read_bytes(path), cut);
    SaveRequest edited = request(text + QStringLiteral("\n"), true, true);
    edited.document = true;
    QCOMPARE(file.save(edited).result, SaveResult::written);
    QCOMPARE(read_bytes(path),
             QByteArray("\xFF\xFE") + encoded("UTF-16LE", QStringLiteral("メモ\uFFFD\n")));
}

void Test_memo_file::rewrite_taken_in_the_chosen_encoding_data()
{
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<bool>("read_as_written");
    // Here the decoded text and the recorded encoding must both be right; in the guessed row both
    // must differ, which shows that the passed encoding makes the difference.
    QTest::newRow("chosen") << QByteArray("EUC-JP") << true;
    // The same bytes are common hanzi in GB18030: a guess reads them so.
    QTest::newRow("guessed") << QByteArray() << false;
}

// Another program rewrites a clean memo's file in the encoding the user
// chose for it: the memo takes the text as that encoding reads it.
void Test_memo_file::rewrite_taken_in_the_chosen_encoding()
{
    QFETCH(QByteArray, chosen);
    QFETCH(bool, read_as_written);
    const QString path = path_of(QStringLiteral("doc.txt"));
    // Plain ASCII, which reads the same in EUC-JP and UTF-8, so the first load gives no hint of
    // the encoding used later.
    QVERIFY(write_bytes(path, "list\n"));
    MemoFile file = read(path);
    const QString text = QStringLiteral("売上表\n");
    QVERIFY(write_bytes(path, encoded("EUC-JP", text)));
    const SaveOutcome taken = file.follow_disk({}, chosen);
    // Both rows take the new text. Only how the bytes are read depends on the chosen encoding.
    QCOMPARE(taken.result, SaveResult::took_disk_text);
    QCOMPARE(taken.disk_text == text, read_as_written);
    QCOMPARE(file.form().encoding == "EUC-JP", read_as_written);
}

void Test_memo_file::stale_temp_files_removed()
{
    // One file for each reason to keep or remove: this one has a temp name and is old, fresh has
    // such a name but is new, foreign is old but ends in seven characters instead of six, and memo
    // is old with an ordinary name.
    const QString stale = path_of(QStringLiteral(".memo.txt.tavri-AbC123"));
    const QString fresh = path_of(QStringLiteral(".memo.txt.tavri-XyZ789"));
    const QString foreign = path_of(QStringLiteral(".memo.txt.tavri-notours"));
    const QString memo = path_of(QStringLiteral("memo.txt"));
    for (const QString& path : {stale, fresh, foreign, memo})
        QVERIFY(write_bytes(path, "x"));
    QVERIFY(set_age(stale, STALE_SECONDS));
    QVERIFY(set_age(foreign, STALE_SECONDS));
    QVERIFY(set_age(memo, STALE_SECONDS));
    // The limit is 300 seconds and the aged files are 600 seconds old, so age alone would match
    // three files. The count of 1 shows that the name is checked as well.
    QCOMPARE(remove_stale_temp_files(dir_->path(), std::chrono::minutes(5)), 1);
    QVERIFY(!QFile::exists(stale));
    for (const QString& path : {fresh, foreign, memo})
        QVERIFY(QFile::exists(path));
}

void Test_memo_file::own_files_only_regular_data()
{
    QTest::addColumn<QString>("kind");
    // Part of the message the user should see. An empty cause marks the row in which reading and
    // writing must succeed.
    QTest::addColumn<QString>("cause");
    QTest::newRow("pipe") << QStringLiteral("pipe") << QStringLiteral("名前付きパイプ");
    QTest::newRow("link to a device") << QStringLiteral("device") << QStringLiteral("デバイス");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("フォルダ");
    QTest::newRow("link to nothing")
        << QStringLiteral("dangling") << QStringLiteral("リンク先がありません");
    QTest::newRow("link to a file") << QStringLiteral("file link") << QString();
}

void Test_memo_file::own_files_only_regular()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    const QString path = path_of(QStringLiteral("own.json"));
    const QString target = path_of(QStringLiteral("target.json"));
    // Opening a pipe the plain way waits for the other end. Nobody opens it here, so code that
    // does so before checking the file type would hang the test.
    if (kind == QStringLiteral("pipe"))
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (kind == QStringLiteral("device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    else if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (kind == QStringLiteral("dangling"))
        QVERIFY(QFile::link(target, path));
    else
        QVERIFY(write_bytes(target, "old") && QFile::link(target, path));
    const struct stat before = status_at(path);

    QString problem;
    const std::optional<QByteArray> read = read_own_file(path, &problem);
    QString error;
    const bool written = write_over(path, "new", &error);
    if (cause.isEmpty()) {
        // A failed read shows up as "?" in the comparison instead of reading an empty optional.
        QCOMPARE(read.value_or("?"), QByteArray("old"));
        QVERIFY2(written, qPrintable(error));
        QCOMPARE(read_bytes(target), QByteArray("new"));
        QVERIFY(QFileInfo(path).isSymLink()); // written through, the link kept
        return;
    }
    QVERIFY(!read);
    QVERIFY(!written);
    QVERIFY2(problem.contains(path) && problem.contains(cause), qPrintable(problem));
    QVERIFY2(error.contains(cause), qPrintable(error));
    const struct stat after = status_at(path);
    // A refused write must leave the entry itself alone. The mode includes the file type, so a
    // pipe, link or folder replaced by a regular file would be noticed.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // Matters for the link to nothing: writing through it would have created the target.
    QVERIFY(!QFile::exists(target));
}

// Text typed and taken back: the file already holds it, so nothing is
// written, not even by a forced save, and the memo is clean.
void Test_memo_file::same_bytes_write_nothing_data()
{
    QTest::addColumn<bool>("document");
    QTest::addColumn<bool>("force");
    QTest::newRow("memo") << false << false;
    QTest::newRow("memo, forced") << false << true;
    QTest::newRow("document") << true << false;
    QTest::newRow("document, forced") << true << true;
}

void Test_memo_file::same_bytes_write_nothing()
{
    QFETCH(bool, document);
    QFETCH(bool, force);
    // The memo starts under its fitting name, so no rename can hide whether the contents were
    // written.
    const QString path =
        path_of(document ? QStringLiteral("settings.conf") : DATE + QStringLiteral("_alpha.txt"));
    QVERIFY(write_bytes(path, ORIGINAL));
    // Done before read(), so the stamp includes the old time. Any write would move the time by
    // about 600 seconds, which makes comparing whole seconds enough.
    QVERIFY(set_age(path, STALE_SECONDS));
    const struct stat before = status_at(path);
    MemoFile file = read(path);
    // Marked dirty although the text equals the file, so it must be the comparison of contents
    // that stops the write.
    SaveRequest same = request(QString::fromUtf8(ORIGINAL), true, force);
    same.document = document;
    const SaveOutcome out = file.save(same);
    QCOMPARE(out.result, SaveResult::nothing);
    QVERIFY(out.saved());
    QCOMPARE(out.path, path);
    const struct stat after = status_at(path);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Other bytes are written as ever.
    SaveRequest edited = request(EDITED, true, force);
    edited.document = document;
    QCOMPARE(file.save(edited).result, SaveResult::written);
    QCOMPARE(read_bytes(path), EDITED.toUtf8());
}

// A file opened through a symbolic link is written into the file the link
// names; the link stays a link.
void Test_memo_file::saved_through_a_link()
{
    // The target sits in another folder than the link, so the two folders can be told apart in the
    // listing below.
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("real")));
    const QString target = path_of(QStringLiteral("real/target.txt"));
    const QString link = path_of(QStringLiteral("link.txt"));
    QVERIFY(write_bytes(target, ORIGINAL));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), ODD_MODE) == 0);
    // A relative target is resolved from the link's own folder, not from the working directory of
    // the test.
    QVERIFY(QFile::link(QStringLiteral("real/target.txt"), link));
    MemoFile file = read(link);
    SaveRequest edit = request(EDITED, true, false);
    // Keeps the name link.txt, which does not fit the text. A memo's save would want to rename it.
    edit.document = true;
    const SaveOutcome out = file.save(edit);
    QCOMPARE(out.result, SaveResult::written);
    // The memo goes on under the path it was opened by; the target's path is not reported.
    QCOMPARE(out.path, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(read_bytes(target), EDITED.toUtf8());
    QCOMPARE(status_at(target).st_mode & 07777, ODD_MODE);
    // System entries are included so that the link would be listed even if its target were gone.
    // Folders are left out, so "real" does not appear, while a leftover temp file beside the link
    // would.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("link.txt")});
    // And again: the checks compare with the file the link names.
    edit.text = QStringLiteral("third");
    QCOMPARE(file.save(edit).result, SaveResult::written);
    QCOMPARE(read_bytes(target), QByteArray("third"));
}

TAVRI_TEST_MAIN(Test_memo_file)
#include "test_memo_file.moc"
