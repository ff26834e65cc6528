/*
 * Checks the permission modes of what tavri writes, by running the real storage classes on real
 * folders and reading the modes back. A test sets the umask through a guard object, makes files,
 * and then asks too_open() for entries that are not private; an empty list is a pass, and a filled
 * one becomes the failure message. The user's own documents are checked apart, since they keep
 * their own modes. The folders are removed before each test, so no test depends on what an earlier
 * one left.
 */
#include "test_support.h"

#include "storage/draft_store.h"
#include "storage/memo_file.h"
#include "storage/memo_state.h"
#include "storage/persistence.h"
#include "storage/private_files.h"
#include "storage/safe_write.h"
#include "storage/state_file.h"
#include "storage/version_store.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavri_test;

namespace
{

// Permission bits together with set-user-ID, set-group-ID and sticky; the file type bits of
// st_mode are masked away, so the result compares directly with 0600 or 0700.
constexpr mode_t MODE_BITS = 07777;
constexpr mode_t WIDE_DIR = 0755;
constexpr mode_t WIDE_FILE = 0644;
constexpr mode_t PRIVATE_DOC = 0600;

// Uses lstat(), so a link is judged itself and not its target. A path that cannot be read gives 0,
// which matches neither private mode and therefore shows up in too_open().
mode_t mode_of(const QString& path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & MODE_BITS;
}

// Every folder and file under the folders tavri keeps for itself, with a
// mode other than 0700 / 0600.
QStringList too_open()
{
    QStringList out;
    for (const QString& root : own_folders()) {
        // A folder that was not made yet has no mode to judge.
        if (!QFileInfo(root).isDir())
            continue;
        if (mode_of(root) != PRIVATE_DIR_MODE)
            out.append(root);
        // Hidden entries are listed as well, otherwise a dot file with a wide mode would go
        // unnoticed.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            // A link's own mode says nothing about access (Linux reports 0777), so comparing it
            // would report every link.
            if (info.isSymLink())
                continue;
            const mode_t want = info.isDir() ? PRIVATE_DIR_MODE : PRIVATE_FILE_MODE;
            // Base 8 makes the message readable: a file left at 0644 is listed as its path and
            // 644.
            if (mode_of(path) != want)
                out.append(QStringLiteral("%1 %2").arg(path).arg(mode_of(path), 0, 8));
        }
    }
    return out;
}

// Sets the umask for the scope.
class Umask
{
public:
    // umask() returns the mask it replaces, which is the one way to learn it. The mask belongs to
    // the whole process, so the destructor must put it back before the next test.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

} // namespace

class Test_private_files : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const QString& root : own_folders())
            QDir(root).removeRecursively();
    }

    // Everything tavri keeps for itself, made through its own calls.
    void own_files_are_private_data()
    {
        // A document created with 0666 comes out as 0644, 0600 and 0666 under the three masks,
        // while tavri's own files must be 0600 under each. With mask 0 nothing is narrowed by the
        // system, so the private mode has to come from tavri's code.
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 077") << 077;
        QTest::newRow("umask 000") << 0;
    }
    void own_files_are_private()
    {
        QFETCH(int, mask);
        const Umask umask_now(static_cast<mode_t>(mask));
        QTemporaryDir docs;
        const QString doc = docs.filePath(QStringLiteral("plan.txt"));
        QVERIFY(write_bytes(doc, "plan"));

        QVERIFY(save_session({{doc}, 0, {doc}}));
        MemoStates states;
        const QString id = states.id_for(doc);
        states.put_view(doc, {1, 2, 3, 4});
        states.add_document(doc);
        states.push_closed(doc, 0);
        QVERIFY(states.save());
        DraftStore drafts(default_draft_dir());
        DraftMeta meta;
        meta.created_date = QStringLiteral("2025-03-14");
        meta.created_time = QStringLiteral("093015");
        QVERIFY(drafts.write(id, meta, QStringLiteral("unsaved words")));
        // An unreadable draft goes to a folder of its own.
        QVERIFY(write_bytes(default_draft_dir() + QStringLiteral("/broken.draft"), "x"));
        // The one-byte file is no draft and is set aside; the draft written just before is not, so
        // the count is 1.
        QCOMPARE(drafts.recover().set_aside.size(), 1);
        VersionStore versions(default_version_dir());
        QVERIFY(versions.keep(id, doc, "an older text", QDateTime::currentDateTime()));
        PrefStore prefs;
        QVERIFY(prefs.save(AppPrefs{docs.path(), 5, 100, 3}));

        const QStringList open = too_open();
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u'\n')));
        // The document itself keeps the mode the umask gave it.
        QCOMPARE(mode_of(doc), 0666 & ~static_cast<mode_t>(mask));
    }

    // What an older install left with the umask's modes is narrowed, links
    // are not followed, and nothing outside is touched.
    void existing_ones_tightened()
    {
        // With this mask the plain calls below give folders 0755 and files 0644, the modes to be
        // narrowed.
        const Umask umask_now(022);
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("not ours.txt"));
        QVERIFY(write_bytes(target, "x"));
        const QString data = app_support_dir();
        QVERIFY(QDir().mkpath(data + QStringLiteral("/versions/objects")));
        QVERIFY(write_bytes(data + QStringLiteral("/session.json"), "{}"));
        QVERIFY(write_bytes(data + QStringLiteral("/versions/objects/abc"), "old"));
        // Narrowing through this link would change the target outside, which must still be 0644 at
        // the end.
        QVERIFY(QFile::link(target, data + QStringLiteral("/link")));
        QVERIFY(QDir().mkpath(QFileInfo(PrefStore::file_path()).path()));
        QVERIFY(write_bytes(PrefStore::file_path(), "[General]\n"));
        // Proves that the setup is too open; without it the test could pass with nothing to
        // narrow.
        QVERIFY(!too_open().isEmpty());

        QVERIFY(tighten_own_folders() > 0);
        const QStringList open = too_open();
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u'\n')));
        QCOMPARE(mode_of(target), WIDE_FILE);
        // A second run finds nothing left to change and returns 0.
        QCOMPARE(tighten_own_folders(), 0);
    }

    // A copy beside a file, made because another program changed it while
    // its memo was dirty, is no more readable than the file.
    void conflict_copy_takes_the_files_mode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("private") << int(PRIVATE_DOC);
        QTest::newRow("group reads") << 0640;
        QTest::newRow("all read") << int(WIDE_FILE);
    }
    void conflict_copy_takes_the_files_mode()
    {
        QFETCH(int, mode);
        const Umask umask_now(022);
        QTemporaryDir docs;
        const QString doc = docs.filePath(QStringLiteral("private.txt"));
        QVERIFY(write_bytes(doc, "secret"));
        // chmod() is not subject to the umask, so 0640 is set exactly.
        QVERIFY(::chmod(QFile::encodeName(doc).constData(), static_cast<mode_t>(mode)) == 0);
        DiskStamp stamp;
        QVERIFY(read_memo_file(doc, nullptr, &stamp));
        MemoFile file(doc, stamp);
        // The stamp was taken before this write, so the file on disk no longer matches what the
        // MemoFile was built with.
        QVERIFY(replace_atomically(doc, "changed elsewhere"));
        // Set again on the replacement, so the expected mode does not hang on what
        // replace_atomically() leaves behind.
        QVERIFY(::chmod(QFile::encodeName(doc).constData(), static_cast<mode_t>(mode)) == 0);

        SaveRequest request;
        request.text = QStringLiteral("secret, edited");
        request.dirty = true;
        request.document = true;
        request.created_date = QStringLiteral("2025-03-14");
        request.created_time = QStringLiteral("093015");
        const SaveOutcome out = file.save(request);
        QCOMPARE(out.result, SaveResult::written_elsewhere);
        QCOMPARE(out.path, docs.filePath(QStringLiteral("private (2).txt")));
        QCOMPARE(mode_of(out.path), static_cast<mode_t>(mode));
        // The other program's text stays; the edit went to the copy.
        QCOMPARE(read_bytes(doc), QByteArray("changed elsewhere"));
    }

    void private_dir_made_and_checked()
    {
        // With no mask to help, the parent folder "a" must come out private too, not just the last
        // one.
        const Umask umask_now(0);
        QTemporaryDir root;
        const QString deep = root.filePath(QStringLiteral("a/b/c"));
        QVERIFY(ensure_private_dir(deep));
        QCOMPARE(mode_of(root.filePath(QStringLiteral("a"))), PRIVATE_DIR_MODE);
        QCOMPARE(mode_of(deep), PRIVATE_DIR_MODE);
        QVERIFY(private_dir_problem(deep).isEmpty());

        // 0770 lets the group write, and the reported problem has to say so.
        QVERIFY(::chmod(QFile::encodeName(deep).constData(), 0770) == 0);
        QVERIFY(private_dir_problem(deep).contains(QStringLiteral("write")));
        // Standing and the user's: narrowed again.
        QVERIFY(ensure_private_dir(deep));
        QVERIFY(private_dir_problem(deep).isEmpty());

        const QString file = root.filePath(QStringLiteral("file"));
        QVERIFY(write_bytes(file, "x"));
        // A regular file already has the name, so no folder can be made there.
        QVERIFY(!ensure_private_dir(file));
        QVERIFY(!private_dir_problem(file).isEmpty());
        // The root folder normally belongs to root, so another user is told about a different
        // owner; run as root, that message cannot be expected.
        if (::geteuid() != 0)
            QVERIFY(private_dir_problem(QStringLiteral("/")).contains(QStringLiteral("another")));
    }
};

TAVRI_TEST_MAIN(Test_private_files)
#include "test_private_files.moc"
