/*
 * Puts a named pipe, a link to itself, a folder or an oversized sparse file where the draft store,
 * version store, state file or settings expect a regular file, then reads and writes through them.
 * place_odd() builds the obstacle, a timer shows that no call waited on it, and status_of_entry()
 * before and after shows that the same entry is still there. Drafts are checked differently:
 * recover() may move the entry, so its set_aside count is compared instead.
 */
#include "test_support.h"

#include "storage/draft_store.h"
#include "storage/own_read.h"
#include "storage/persistence.h"
#include "storage/state_file.h"
#include "storage/version_store.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavri_test;
using namespace Qt::StringLiterals;

namespace
{

// Far under the time a blocked open or a huge read would hold the caller.
constexpr qint64 QUICK_MS = 1000;
// Memo id given to the version store. The index path memos/m.json below spells the same letter by
// hand, so the two change together.
const QString MEMO = u"m"_s;

// Puts `kind` at `path`; `oversized` is a sparse file of `big` bytes.
bool place_odd(const QString& path, const QString& kind, qint64 big)
{
    const QByteArray name = QFile::encodeName(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    if (kind == u"fifo"_s)
        return ::mkfifo(name.constData(), 0600) == 0;
    // The link's target is its own path, so resolving it can only end in a loop error.
    if (kind == u"loop"_s)
        return QFile::link(path, path);
    if (kind == u"folder"_s)
        return QDir().mkdir(path);
    // A kind not named above ends up here, so a misspelt one would make a large file instead of
    // failing.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(big);
}

// lstat reads the entry itself, as a link to itself can't be followed. If it fails, the inode
// stays 0 and doesn't match one recorded earlier.
struct stat status_of_entry(const QString& path)
{
    struct stat st {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

class Test_odd_own_files : public QObject
{
    Q_OBJECT

private slots:
    void odd_files_neither_hang_nor_get_replaced_data();
    void odd_files_neither_hang_nor_get_replaced();
};

void Test_odd_own_files::odd_files_neither_hang_nor_get_replaced_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("kind");
    const QStringList places{u"draft"_s, u"version index"_s, u"version object"_s, u"state file"_s,
                             u"settings"_s};
    for (const QString& where : places) {
        for (const QString& kind : {u"fifo"_s, u"loop"_s, u"folder"_s, u"oversized"_s})
            QTest::newRow(qPrintable(where + u", "_s + kind)) << where << kind;
    }
}

// Each store and own file with something odd in a file's place: reading
// comes back at once with nothing, and a write never replaces the thing
// (a draft is set aside, where nothing of it is lost).
void Test_odd_own_files::odd_files_neither_hang_nor_get_replaced()
{
    QFETCH(QString, where);
    QFETCH(QString, kind);
    const QTemporaryDir dir;
    QElapsedTimer took;

    if (where == u"draft"_s) {
        DraftStore drafts(dir.filePath(u"drafts"_s));
        const QString path = drafts.dir() + u"/m.draft"_s;
        QVERIFY(place_odd(path, kind, MEMO_MAX_BYTES * 2 + 1));
        took.start();
        const DraftRecovery found = drafts.recover();
        QVERIFY(took.elapsed() < QUICK_MS);
        QVERIFY(found.drafts.isEmpty());
        // A folder is no draft file: let be where it is.
        QCOMPARE(found.set_aside.size(), kind == u"folder"_s ? 0 : 1);
        return;
    }
    if (where == u"version index"_s || where == u"version object"_s) {
        VersionStore store(dir.filePath(u"versions"_s));
        const QString file = dir.filePath(u"m.txt"_s);
        // A real version comes first: it creates the index and gives the hash that names the
        // object file.
        QVERIFY(store.keep(MEMO, file, "kept", QDateTime::currentDateTime()));
        const QList<VersionEntry> before = store.versions(MEMO);
        QCOMPARE(before.size(), 1);
        const QString path = where == u"version index"_s ? store.dir() + u"/memos/m.json"_s
                                                         : store.dir() + u"/objects/"_s +
                                                               QString::fromLatin1(before[0].hash);
        // mkfifo, link and mkdir fail where an entry exists, so the real file has to go first.
        QVERIFY(QFile::remove(path));
        QVERIFY(place_odd(path, kind, qint64{2} * 1024 * 1024 * 1024));
        const struct stat odd = status_of_entry(path);
        took.start();
        if (where == u"version object"_s)
            QVERIFY(!store.read(before[0]));
        else
            QVERIFY(store.versions(MEMO).isEmpty());
        QVERIFY(store.deleted_texts({}).isEmpty());
        // The result of keep() is not checked; what counts is that the entry keeps its inode.
        store.keep(MEMO, file, "next", QDateTime::currentDateTime());
        QVERIFY(took.elapsed() < QUICK_MS);
        QCOMPARE(status_of_entry(path).st_ino, odd.st_ino);
        return;
    }
    const QString path =
        where == u"state file"_s ? dir.filePath(u"state.json"_s) : PrefStore::file_path();
    QVERIFY(place_odd(path, kind, qint64{300} * 1024 * 1024));
    // The settings' place is the test home's, the same for every row.
    const auto clear = qScopeGuard([&path] {
        // QFile::remove unlinks a pipe, a link or a file but fails on a folder, which rmdir then
        // takes.
        if (!QFile::remove(path))
            QDir().rmdir(path);
    });
    const struct stat odd = status_of_entry(path);
    took.start();
    if (where == u"state file"_s) {
        QVERIFY(read_state_file(path).isNull());
        QVERIFY(!write_state_file(path, QJsonDocument(QJsonObject{{u"a"_s, 1}})));
    } else {
        PrefStore prefs;
        QVERIFY2(prefs.problem().contains(path), qPrintable(prefs.problem()));
        QCOMPARE(prefs.load(), AppPrefs{default_save_dir()});
        QVERIFY(!prefs.save(prefs.load()));
    }
    QVERIFY(took.elapsed() < QUICK_MS);
    QCOMPARE(status_of_entry(path).st_ino, odd.st_ino);
    // Truncating in place would keep the inode, so the size is checked as well.
    if (kind == u"oversized"_s)
        QCOMPARE(QFileInfo(path).size(), qint64{300} * 1024 * 1024);
}

TAVRI_TEST_MAIN(Test_odd_own_files)
#include "test_odd_own_files.moc"
