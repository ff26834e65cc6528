/*
 * Exercises the store that keeps earlier texts of memos on disk: the bytes as files under
 * "objects", named by hash, and one JSON index per memo under "memos". Most tests are tables: a
 * slot ending in _data fills the rows, and the slot of the same name runs once for each row in a
 * new temporary folder. Rows are short strings that the test splits at spaces into keep calls,
 * then it compares the first lines that versions() lists. Times given to the store count from a
 * fixed NOW, so order and age do not depend on the day of the run.
 */
#include "test_support.h"

#include "storage/disk_check.h"
#include "storage/memo_state.h"
#include "storage/version_store.h"

#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavri_test;
using namespace Qt::StringLiterals;

// Makes VersionLimits usable as a column of the bounds table, as addColumn and QFETCH pass values
// through QMetaType.
Q_DECLARE_METATYPE(VersionLimits)

namespace
{

const QDateTime NOW = QDateTime(QDate(2025, 3, 14), QTime(9, 30));

// Whole days back at the same time of day: days_ago(5) is 9 March 2025, 09:30.
QDateTime days_ago(int days)
{
    return NOW.addDays(-days);
}

// Shows whether equal bytes share one object and whether a prune removes objects. A folder that
// does not exist counts as 0.
int object_count(const QString& store_dir)
{
    return int(QDir(store_dir + QStringLiteral("/objects")).entryList(QDir::Files).size());
}

// Keeps the order it is given, so a comparison of the result also checks that versions() lists the
// newest first.
QStringList first_lines(const QList<VersionEntry>& versions)
{
    QStringList out;
    for (const VersionEntry& v : versions)
        out.push_back(v.first_line);
    return out;
}

} // namespace

class Test_version_store : public QObject
{
    Q_OBJECT

private slots:
    void history_data();
    void history();
    void bounds_data();
    void bounds();
    void deleted_memos_stay_reachable();
    void corrupt_entries_are_skipped();
    void unwritable_store_is_reported();
    void retention_data();
    void retention();
    void staged_texts_become_versions_data();
    void staged_texts_become_versions();
    void first_line();
};

// Each step is "memo file text": the memo keeps `text` as the bytes its file
// held, and from then on its file is `file`.
void Test_version_store::history_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("memo_a"); // first lines, newest first
    QTest::addColumn<QString>("file_of_a");  // where memo a is now
    QTest::addColumn<int>("objects");

    QTest::newRow("replaced twice") << QStringList{u"a x.txt one"_s, u"a x.txt two"_s}
                                    << QStringList{u"two"_s, u"one"_s} << u"x.txt"_s << 2;
    QTest::newRow("renamed: the history follows the memo")
        << QStringList{u"a x.txt one"_s, u"a y.txt two"_s, u"a z.txt three"_s}
        << QStringList{u"three"_s, u"two"_s, u"one"_s} << u"z.txt"_s << 3;
    // The second keep adds no version, as the bytes are the same, but it must still move the memo
    // to y.txt.
    QTest::newRow("renamed without new bytes") << QStringList{u"a x.txt one"_s, u"a y.txt one"_s}
                                               << QStringList{u"one"_s} << u"y.txt"_s << 1;
    QTest::newRow("reloaded with the bytes it has")
        << QStringList{u"a x.txt one"_s, u"a x.txt one"_s} << QStringList{u"one"_s} << u"x.txt"_s
        << 1;
    // Three versions with two objects: the third version shares the object of the first.
    QTest::newRow("earlier bytes again: stored once")
        << QStringList{u"a x.txt one"_s, u"a x.txt two"_s, u"a x.txt one"_s}
        << QStringList{u"one"_s, u"two"_s, u"one"_s} << u"x.txt"_s << 2;
    // Memo a lists only its own version, though b shares its object. The two objects are "same"
    // and "other".
    QTest::newRow("two memos, same bytes")
        << QStringList{u"a x.txt same"_s, u"b y.txt same"_s, u"b y.txt other"_s}
        << QStringList{u"same"_s} << u"x.txt"_s << 2;
}

void Test_version_store::history()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, memo_a);
    QFETCH(QString, file_of_a);
    QFETCH(int, objects);
    const QTemporaryDir dir;
    VersionStore store(dir.filePath(QStringLiteral("versions")));
    int minute = 0;
    for (const QString& step : steps) {
        // "a x.txt one" gives memo a, file x.txt and text "one", so none of the three may hold a
        // space itself.
        const QStringList part = step.split(u' ');
        QString error;
        // Each keep is a minute after the one before, the first at 09:31, so newest first has one
        // clear meaning. The files themselves are not created here; keep gets the bytes directly.
        QVERIFY2(store.keep(part[0], dir.filePath(part[1]), part[2].toUtf8(),
                            NOW.addSecs(60 * ++minute), &error),
                 qPrintable(error));
    }
    const QList<VersionEntry> versions = store.versions(QStringLiteral("a"));
    QCOMPARE(first_lines(versions), memo_a);
    QCOMPARE(object_count(store.dir()), objects);
    // The texts are single lines without a line break, so the first line is the whole text and can
    // be compared with the stored bytes.
    for (const VersionEntry& v : versions)
        QCOMPARE(store.read(v), v.first_line.toUtf8());
    // Memo a's file is gone only when its present name is.
    QVERIFY(write_bytes(dir.filePath(file_of_a), "now"));
    // Memo b is passed as open because its file never exists in the row with two memos; it would
    // be listed as deleted otherwise.
    QVERIFY(store.deleted_memos({QStringLiteral("b")}).isEmpty());
    QVERIFY(QFile::remove(dir.filePath(file_of_a)));
    QCOMPARE(store.deleted_memos({QStringLiteral("b")}).size(), 1);
}

// Versions are kept as "<memo> <days ago>"; memo a's file exists, memo b's
// does not. Left: what each memo still lists after a prune, newest first.
void Test_version_store::bounds_data()
{
    QTest::addColumn<VersionLimits>("limits");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("left");

    // The values are versions per memo, age in days and total size in bytes. Here only the first
    // is tight.
    VersionLimits three{3, 30, qint64{1} << 30};
    QTest::newRow("more than the memo may keep: oldest go")
        << three << QStringList{u"a 5"_s, u"a 4"_s, u"a 3"_s, u"a 2"_s, u"a 1"_s}
        << QStringList{u"a 1"_s, u"a 2"_s, u"a 3"_s};
    VersionLimits month{100, 30, qint64{1} << 30};
    // a 60, a 40 and both versions of b are past 30 days. Memo b keeps nothing, since it has no
    // file; a 10 is young enough to stay by age alone.
    QTest::newRow("too old: gone, but a live memo keeps its newest")
        << month << QStringList{u"a 60"_s, u"a 40"_s, u"b 50"_s, u"b 45"_s, u"a 10"_s}
        << QStringList{u"a 10"_s};
    QTest::newRow("a live memo with only old versions keeps its newest")
        << month << QStringList{u"a 60"_s, u"a 40"_s} << QStringList{u"a 40"_s};
    VersionLimits tiny{100, 3650, 1};
    // One byte is too little for any text, so all that may go does. b 1 goes although it is the
    // newest of all, because b has no file; a 7 stays although it is over the bound.
    QTest::newRow("over the size: oldest in all go, newest of a live memo stays")
        << tiny << QStringList{u"a 9"_s, u"b 8"_s, u"a 7"_s, u"b 1"_s} << QStringList{u"a 7"_s};
}

void Test_version_store::bounds()
{
    QFETCH(VersionLimits, limits);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, left);
    const QTemporaryDir dir;
    const QString file_a = dir.filePath(QStringLiteral("a.txt"));
    QVERIFY(write_bytes(file_a, "a"));
    // Kept with the widest bounds, so only the prune applies these.
    VersionStore keeper(dir.filePath(QStringLiteral("versions")), {1000, 36500, qint64{1} << 40});
    for (const QString& k : kept) {
        // "a 5" serves three times: its parts are the memo and the age, and the whole string is
        // the text. The first line of a version thus tells which step made it.
        const QStringList part = k.split(u' ');
        const QString file = part[0] == u"a" ? file_a : dir.filePath(QStringLiteral("b.txt"));
        QVERIFY(keeper.keep(part[0], file, k.toUtf8(), days_ago(part[1].toInt())));
    }
    // A second store on the same folder works from what the first one left on disk, now under the
    // row's limits.
    VersionStore store(keeper.dir(), limits);
    // No memo is passed as open, so what makes memo a live is its file alone.
    QVERIFY(store.prune(NOW, {}));
    QStringList got;
    for (const QString& memo : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (const VersionEntry& v : store.versions(memo))
            got.push_back(v.first_line);
    }
    QCOMPARE(got, left);
    // The texts in a row all differ, so one object per listed version must remain. A higher count
    // would mean that the prune dropped index entries but left their bytes behind.
    QCOMPARE(object_count(store.dir()), left.size());
}

void Test_version_store::deleted_memos_stay_reachable()
{
    const QTemporaryDir dir;
    VersionStore store(dir.filePath(QStringLiteral("versions")));
    const QString gone = dir.filePath(QStringLiteral("gone.txt"));
    // Ids as the state file keeps them.
    const QString gone_id = new_memo_id();
    const QString open_id = new_memo_id();
    QVERIFY(store.keep(gone_id, gone, "first\n", days_ago(2)));
    QVERIFY(store.keep(gone_id, gone, "買い物\n卵\n", days_ago(1)));
    // The file o.txt is never created, so only passing open_id keeps this memo out of the deleted
    // ones.
    QVERIFY(store.keep(open_id, dir.filePath(QStringLiteral("o.txt")), "o", NOW));

    const QList<VersionedMemo> deleted = store.deleted_memos({open_id});
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted[0].memo_id, gone_id);
    QCOMPARE(deleted[0].path, gone);
    QCOMPARE(store.read(deleted[0].versions.front()), QByteArray("買い物\n卵\n"));
    // Its newest outlives a prune until it is too old.
    QVERIFY(store.prune(NOW, {open_id}));
    QCOMPARE(store.deleted_memos({open_id}).size(), 1);

    // Its id outlives a prune of the state file while versions of it are
    // kept, so its file put back where it was finds its history again.
    MemoStates states(dir.filePath(QStringLiteral("memo_state.json")));
    states.assign(gone, gone_id);
    states.assign(dir.filePath(QStringLiteral("never kept.txt")), new_memo_id());
    // The first member stays empty and the second asks the version store, so an id counts as used
    // here only through its kept versions. The prune then drops one entry, the one for "never
    // kept.txt".
    const IdUsers users{{}, [&store](const QString& id) { return store.has_versions(id); }};
    QCOMPARE(states.prune(users), 1);
    QCOMPARE(states.id_for(gone), gone_id);
}

void Test_version_store::corrupt_entries_are_skipped()
{
    const QTemporaryDir dir;
    VersionStore store(dir.filePath(QStringLiteral("versions")));
    const QString file = dir.filePath(QStringLiteral("m.txt"));
    QVERIFY(store.keep(QStringLiteral("m"), file, "older", days_ago(2)));
    QVERIFY(store.keep(QStringLiteral("m"), file, "newer", days_ago(1)));
    QList<VersionEntry> versions = store.versions(QStringLiteral("m"));
    QCOMPARE(versions.size(), 2);

    // An object whose bytes were altered is no version.
    const QString object =
        store.dir() + QStringLiteral("/objects/") + QString::fromLatin1(versions[0].hash);
    QByteArray packed = read_bytes(object);
    // Flips the lowest bit of the last byte but one. The length stays the same, so only a check of
    // the content can notice it.
    packed[packed.size() - 2] = char(packed[packed.size() - 2] ^ 1);
    QVERIFY(write_bytes(object, packed));
    QVERIFY(!store.read(versions[0]));
    QCOMPARE(store.read(versions[1]), QByteArray("older"));

    // An index entry that makes no sense is skipped; the others still count.
    const QString index = store.dir() + QStringLiteral("/memos/m.json");
    QByteArray json = read_bytes(index);
    // The JSON stays well formed and just one hash turns senseless. The entry left over is
    // "newer", which is still listed although its object was altered above: versions() does not
    // vouch for the bytes, read() does.
    json.replace(versions[1].hash, "not-a-hash");
    QVERIFY(write_bytes(index, json));
    QCOMPARE(store.versions(QStringLiteral("m")).size(), 1);

    // An index that is no JSON lists nothing, and keeping starts it afresh.
    QVERIFY(write_bytes(index, "{\"id\": \"m\", \"vers"));
    QVERIFY(store.versions(QStringLiteral("m")).isEmpty());
    QVERIFY(store.deleted_memos({}).isEmpty());
    QVERIFY(store.keep(QStringLiteral("m"), file, "fresh", NOW));
    // Only "fresh" is listed: entries of the broken index do not come back.
    QCOMPARE(first_lines(store.versions(QStringLiteral("m"))), QStringList{u"fresh"_s});
}

void Test_version_store::unwritable_store_is_reported()
{
    const QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("versions"));
    // A plain file in the folder's place makes creating the folder fail for any user, while
    // permission bits would not stop root.
    QVERIFY(write_bytes(blocked, "a file where the folder should be"));
    VersionStore store(blocked);
    QString error;
    QVERIFY(
        !store.keep(QStringLiteral("m"), dir.filePath(QStringLiteral("m.txt")), "x", NOW, &error));
    // The message has to name the path, so that the user can tell what is in the way.
    QVERIFY2(error.contains(blocked), qPrintable(error));
    QVERIFY(store.versions(QStringLiteral("m")).isEmpty());
}

namespace
{

// "own|out text seconds", one keep each, `count` times with the text
// numbered and the time `every` seconds further each time.
QStringList burst(const QString& origin, int count, int every, int from = 0)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.push_back(u"%1 %2%3 %4"_s.arg(origin).arg(origin).arg(i).arg(from + i * every));
    return out;
}

} // namespace

void Test_version_store::retention_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("per_memo");
    QTest::addColumn<QStringList>("kept"); // first lines, newest first

    // All 260 outside texts fall on second 30 and each takes the place of the one before. Only
    // out259 is left, and with the three own texts that makes four, under the bound of 5.
    QTest::newRow("own texts outlast a burst from outside")
        << QStringList{u"own tok001 0"_s, u"own tok002 10"_s, u"own tok003 20"_s} +
               burst(u"out"_s, 260, 0, 30)
        << 5 << QStringList{u"out259"_s, u"tok003"_s, u"tok002"_s, u"tok001"_s};
    // The times run from 0 to 290 seconds. out0 to out5, at 0 to 50, leave out5; out6 at 60 begins
    // the next minute, which leaves out11.
    QTest::newRow("one text from outside a minute")
        << burst(u"out"_s, 30, 10) << 100
        << QStringList{u"out29"_s, u"out23"_s, u"out17"_s, u"out11"_s, u"out5"_s};
    // The outside texts are two minutes apart, so none replaces another. Of 13 texts 5 may stay:
    // the three own ones, though they are the oldest, and the two newest from outside.
    QTest::newRow("outside texts go first under the bound")
        << burst(u"own"_s, 3, 1) + burst(u"out"_s, 10, 120, 10) << 5
        << QStringList{u"out9"_s, u"out8"_s, u"own2"_s, u"own1"_s, u"own0"_s};
    QTest::newRow("the bound holds for own texts too")
        << burst(u"own"_s, 7, 1) << 5
        << QStringList{u"own6"_s, u"own5"_s, u"own4"_s, u"own3"_s, u"own2"_s};
    // All four fall within one minute. d replaces c, but a stays because the own text b came
    // between.
    QTest::newRow("an own text ends a burst")
        << QStringList{u"out a 0"_s, u"own b 10"_s, u"out c 20"_s, u"out d 30"_s} << 100
        << QStringList{u"d"_s, u"b"_s, u"a"_s};
    // The two spaces in "out  100" make the middle part empty, so the split still yields three
    // parts.
    QTest::newRow("empty texts from outside are not kept")
        << QStringList{u"own a 0"_s, u"out  100"_s, u"out b 200"_s} << 100
        << QStringList{u"b"_s, u"a"_s};
}

void Test_version_store::retention()
{
    QFETCH(QStringList, steps);
    QFETCH(int, per_memo);
    QFETCH(QStringList, kept);
    const QTemporaryDir dir;
    VersionLimits limits;
    limits.per_memo = per_memo;
    VersionStore store(dir.filePath(QStringLiteral("versions")), limits);
    const QString file = dir.filePath(QStringLiteral("m.txt"));
    for (const QString& step : steps) {
        const QStringList parts = step.split(u' ');
        const QByteArray text = parts[1].toUtf8();
        const QDateTime when = days_ago(1).addSecs(parts[2].toInt());
        // Both calls must report success, also for the empty outside text that is then not listed:
        // leaving it out is no failure.
        if (parts[0] == u"own"_s)
            QVERIFY(store.keep(QStringLiteral("m"), file, text, when));
        else
            QVERIFY(store.keep_outside(QStringLiteral("m"), file, text, when));
    }
    // No prune runs in this test, so the bound and the thinning of bursts must come from the keep
    // calls themselves.
    QCOMPARE(first_lines(store.versions(QStringLiteral("m"))), kept);
}

void Test_version_store::staged_texts_become_versions_data()
{
    QTest::addColumn<QString>("left");     // what a killed run left staged
    QTest::addColumn<QStringList>("kept"); // memo m's first lines afterwards
    QTest::addColumn<int>("entries_left"); // in the killed run's folder

    QTest::newRow("a save's replaced text") << u"link"_s << QStringList{u"before"_s} << 0;
    // Only the note beside the text is left. It is cleaned up without an error, as there is no
    // text to lose.
    QTest::newRow("killed before the link") << u"note"_s << QStringList{} << 0;
    QTest::newRow("a FIFO in its place") << u"fifo"_s << QStringList{} << 1;
    QTest::newRow("a loop in its place") << u"loop"_s << QStringList{} << 1;
    QTest::newRow("an oversized text") << u"sparse"_s << QStringList{} << 1;
}

// A kill between a save and the keep of what it replaced leaves the text
// staged: the next start keeps it, and removes nothing it could not read.
void Test_version_store::staged_texts_become_versions()
{
    QFETCH(QString, left);
    QFETCH(QStringList, kept);
    QFETCH(int, entries_left);
    const QTemporaryDir dir;
    const QString versions = dir.filePath(QStringLiteral("versions"));
    const QString file = dir.filePath(QStringLiteral("m.txt"));
    QVERIFY(write_bytes(file, "before\n"));
    // The temporary store is gone after this statement and stands for the killed run; what it
    // staged stays on disk for the next store.
    const QString staged = VersionStore(versions).stage(file, QStringLiteral("m"));
    QVERIFY(!staged.isEmpty());
    const QByteArray name = QFile::encodeName(staged);
    if (left != u"link"_s)
        QVERIFY(QFile::remove(staged));
    // A plain open of a FIFO for reading waits until a writer comes, which would hang the start.
    if (left == u"fifo"_s)
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    // A symbolic link to itself: following it fails, so no text can be read through it.
    if (left == u"loop"_s)
        QVERIFY(QFile::link(staged, staged));
    // One byte over the limit, made by resizing, so no large text has to be written.
    if (left == u"sparse"_s) {
        QFile big(staged);
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(MEMO_MAX_BYTES + 1));
    }
    // The save's new text takes the file's place, as a save does.
    QVERIFY(write_bytes(file + QStringLiteral(".new"), "after\n"));
    // The rename puts a new file under the name and leaves the old bytes to the staged entry.
    // QFile::rename would not do, as it refuses a target that exists.
    QCOMPARE(::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(),
                      QFile::encodeName(file).constData()),
             0);

    VersionStore next(versions);
    QElapsedTimer took;
    took.start();
    QString error;
    next.recover_staged(&error);
    QVERIFY(took.elapsed() < 1000);
    QCOMPARE(first_lines(next.versions(QStringLiteral("m"))), kept);
    // An error is reported exactly in the rows where something had to be left in place.
    QCOMPARE(error.isEmpty(), entries_left == 0);
    const QDir run = QFileInfo(staged).dir();
    // QDir::System is needed to list the FIFO and the link that leads nowhere. A folder that is
    // gone lists as empty.
    const QStringList entries =
        run.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(entries.filter(QStringLiteral(".path")).size(),
             entries_left); // a note stays with its text
    QCOMPARE(entries.size(), entries_left * 2);
    if (!kept.isEmpty())
        QVERIFY(next.deleted_memos({}).isEmpty()); // kept as its file's, not a deleted memo's
}

void Test_version_store::first_line()
{
    // Blank lines before the text are skipped, and the spaces and tab around the line are trimmed.
    QCOMPARE(first_line_of("\n  \n\t# 予定  \nsecond"), QStringLiteral("# 予定"));
    QCOMPARE(first_line_of(""), QString());
    QCOMPARE(first_line_of(QString(200, u'x').toUtf8()).size(), 80);
    // Never cut between the halves of a character outside the BMP.
    const QString emoji = QString(79, u'x') + QStringLiteral("😀tail");
    QCOMPARE(first_line_of(emoji.toUtf8()), QString(79, u'x'));
}

TAVRI_TEST_MAIN(Test_version_store)
#include "test_version_store.moc"
