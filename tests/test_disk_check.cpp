/*
 * Tests the storage functions that notice another program's change to a memo file, with no window
 * involved. Writing or reading a memo yields a DiskStamp; check_disk() later compares the file
 * with it and answers with a state, a new stamp and sometimes the file's bytes, and disk_action()
 * turns that answer into what a save has to do. DiskWatch is tested on its own: it must keep
 * reporting a path when the file there is replaced, and for as long as one holder is left. Each
 * test that needs files works in its own temporary folder.
 */
#include "support/test_files.h"
#include "test_support.h"

#include "storage/disk_check.h"
#include "storage/persistence.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tavri_test;

namespace
{

constexpr int TRY_TIMEOUT_MS = 5000;
constexpr int TOUCH_SECONDS = 5;

// Six bytes, as is "ALPHA\n" in the edits below, so the size alone can't tell the two apart.
const QByteArray ORIGINAL = QByteArrayLiteral("alpha\n");

// What another program does to a file tavri has just written.
enum class Edit {
    // The one edit after which the file's status alone is enough to call it unchanged.
    none,
    touch,
    // Another file with equal content: its status differs, and only its bytes show that nothing
    // was changed.
    same_bytes_replaced,
    appended,
    same_size_in_place,
    same_size_replaced,
    deleted,
    // Opening a pipe to read waits for a writer, so a check that simply opened the path would
    // hang.
    pipe_in_place,
    grown_past_memo_size,
};

// Appends to `path`, then to `marker`, and returns every path reported
// until the marker's change arrives: anything reported for `path` came
// before it.
QSet<QString> reported_after_append(QSignalSpy& spy, const QString& path, const QString& marker)
{
    // Reports left from an earlier step would otherwise count for this append. The marker must be
    // watched by the same DiskWatch as the path, or the loop below runs until its deadline.
    spy.clear();
    // A failed append comes back as a made-up path that matches no expected set. QVERIFY can't be
    // used here, as it returns without a value.
    if (!append_bytes(path, "1\n") || !append_bytes(marker, "1\n"))
        return {QStringLiteral("<append failed>")};
    QSet<QString> out;
    // The marker's report ends the wait, so a test that expects silence for the path needn't sit
    // out the full time. The deadline only matters if that report is lost.
    QDeadlineTimer deadline(TRY_TIMEOUT_MS);
    while (!out.contains(marker) && !deadline.hasExpired()) {
        // wait() returns only for a signal sent while it waits, so it is skipped if some are
        // already recorded. It waits 500 ms at a time, after which the deadline is looked at
        // again.
        if (spy.isEmpty())
            spy.wait(TRY_TIMEOUT_MS / 10);
        // Collected in a set, since one append may be reported more than once.
        for (const QList<QVariant>& args : std::as_const(spy))
            out.insert(args.value(0).toString());
        // Nothing runs the event loop between the reading and this, so no signal is dropped
        // unread.
        spy.clear();
    }
    // What remains are the reports for the path itself, one for each spelling it is held under.
    out.remove(marker);
    return out;
}

// Returns whether the edit was really made, so that a failed edit isn't taken for a change the
// check overlooked.
bool apply(Edit edit, const QString& path)
{
    switch (edit) {
    case Edit::none:
        return true;
    case Edit::touch:
        return move_mtime(path, TOUCH_SECONDS);
    case Edit::same_bytes_replaced:
        return replace_atomically(path, ORIGINAL);
    case Edit::appended:
        return append_bytes(path, "beta\n");
    case Edit::same_size_in_place:
        // The clock may not have ticked since tavri's write; a real editor's
        // save a moment later moves the time, as here.
        return write_bytes(path, "ALPHA\n") && move_mtime(path, TOUCH_SECONDS);
    case Edit::same_size_replaced:
        return replace_atomically(path, "ALPHA\n");
    case Edit::deleted:
        return QFile::remove(path);
    case Edit::pipe_in_place:
        // mkfifo() fails if the name exists, so the memo's file has to go first.
        return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    // One byte over the limit is the smallest size that must be refused.
    case Edit::grown_past_memo_size:
        // Sparse, so the test costs no disk space; it must never be read.
        return QFile::resize(path, MEMO_MAX_BYTES + 1);
    }
    // Reached only for a value outside the enum; false then fails the caller's QVERIFY.
    return false;
}

} // namespace

// Keeps no fields and needs no init(): the tests share nothing and can run in any order.
class Test_disk_check : public QObject
{
    Q_OBJECT

private slots:
    void stamps_of_write_and_read_agree();
    void check_after_edit_data();
    void check_after_edit();
    void unstamped_file_is_not_ours();
    void looks_tell_a_file_being_written();
    void action_data();
    void action();
    void watch_follows_the_path_data();
    void watch_follows_the_path();
    void watch_counts_its_holders_data();
    void watch_counts_its_holders();
};

void Test_disk_check::stamps_of_write_and_read_agree()
{
    // A write's stamp that differed from the file's status would cost a
    // read-back at every save; one that matched another file would hide it.
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    DiskStamp written;
    // The text is three characters but seven bytes in UTF-8, so a stamp that took the size from
    // the string instead of the file would not match.
    QVERIFY(write_memo_file(path, QStringLiteral("メモ\n"), nullptr, &written));
    QVERIFY(written.valid);
    DiskStamp read;
    QCOMPARE(read_memo_file(path, nullptr, &read), QStringLiteral("メモ\n"));
    // Nothing touched the file in between, so reading has to give the very stamp that writing
    // gave.
    QCOMPARE(read, written);
    const DiskCheck check = check_disk(path, written);
    QCOMPARE(check.state, DiskState::unchanged);
    QCOMPARE(check.stamp, written);

    // A failed write leaves no stamp behind.
    DiskStamp failed = written;
    // The stamp handed in is a valid one, so the failing write has to reset it and not merely
    // leave it alone. The write fails because the folder isn't there.
    QVERIFY(
        !write_memo_file(dir.filePath(QStringLiteral("no/such/folder.txt")), {}, nullptr, &failed));
    QVERIFY(!failed.valid);
}

void Test_disk_check::check_after_edit_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<DiskState>("state");
    QTest::addColumn<QByteArray>("bytes"); // read back and handed over; null when not

    // Unchanged rows expect null bytes: the text is the one the memo was stamped with, so there is
    // nothing to hand over.
    QTest::newRow("untouched") << Edit::none << DiskState::unchanged << QByteArray();
    QTest::newRow("touched") << Edit::touch << DiskState::unchanged << QByteArray();
    QTest::newRow("same bytes, replaced")
        << Edit::same_bytes_replaced << DiskState::unchanged << QByteArray();
    QTest::newRow("appended") << Edit::appended << DiskState::changed
                              << QByteArray("alpha\nbeta\n");
    // Size and moved time match the "touched" row as closely as an edit can, yet that one is
    // unchanged and this one changed. Only reading the content tells them apart.
    QTest::newRow("same size, in place")
        << Edit::same_size_in_place << DiskState::changed << QByteArray("ALPHA\n");
    QTest::newRow("same size, replaced at once")
        << Edit::same_size_replaced << DiskState::changed << QByteArray("ALPHA\n");
    QTest::newRow("deleted") << Edit::deleted << DiskState::missing << QByteArray();
    // Changed, but with no bytes: a pipe or an oversized file has no text a memo could take.
    QTest::newRow("a pipe in its place")
        << Edit::pipe_in_place << DiskState::changed << QByteArray();
    QTest::newRow("grown past a memo's size")
        << Edit::grown_past_memo_size << DiskState::changed << QByteArray();
}

void Test_disk_check::check_after_edit()
{
    QFETCH(Edit, edit);
    QFETCH(DiskState, state);
    QFETCH(QByteArray, bytes);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    DiskStamp stamp;
    // The stamp is taken by tavri's own write, so everything found later is the edit's doing.
    QVERIFY(write_memo_file(path, QString::fromUtf8(ORIGINAL), nullptr, &stamp));
    QVERIFY(apply(edit, path));

    // The status calls of a pass pass only a file nobody touched.
    const QByteArray name = QFile::encodeName(path);
    // The probe holds a bare pointer into `name`, which therefore has to be a variable that
    // outlives the call.
    std::vector<StatusProbe> probes{{name.constData(), stamp}};
    ask_statuses(probes);
    // Stricter than check_disk(): a touched file or one replaced by equal bytes fails this first
    // pass, and only the full check below finds it unchanged.
    QCOMPARE(probes.at(0).unchanged, edit == Edit::none);

    const DiskCheck check = check_disk(path, stamp);
    QCOMPARE(check.state, state);
    // A null array in the row stands for "no bytes handed over", so the optional has to be empty
    // exactly then.
    QCOMPARE(check.bytes.has_value(), !bytes.isNull());
    if (check.bytes)
        QCOMPARE(*check.bytes, bytes);
    if (state == DiskState::unchanged) {
        // The refreshed stamp makes the next check a status call again.
        QVERIFY(check.stamp.valid);
        QCOMPARE(check_disk(path, check.stamp).state, DiskState::unchanged);
    }
}

void Test_disk_check::unstamped_file_is_not_ours()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    // With neither a file nor a stamp the answer is missing, not changed.
    QCOMPARE(check_disk(path, {}).state, DiskState::missing);
    QVERIFY(write_bytes(path, ORIGINAL));
    // Nobody has touched the file since it was made, but without a stamp nothing shows it to be
    // the memo's own, so it counts as changed and its text is handed over.
    const DiskCheck check = check_disk(path, {});
    QCOMPARE(check.state, DiskState::changed);
    QCOMPARE(check.bytes.value_or(QByteArray()), ORIGINAL);
}

void Test_disk_check::looks_tell_a_file_being_written()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.txt"));
    // Two looks that agree mean a file has settled. A missing file counts as settled too, so
    // waiting for one to settle can end.
    QVERIFY(same_look(look_at(path), look_at(path))); // nothing, twice
    QVERIFY(write_bytes(path, "whole text\n"));
    const DiskStamp written = look_at(path);
    QVERIFY(written.valid);
    QVERIFY(same_look(written, look_at(path)));
    // Another program's truncate, then its write: each look differs.
    QVERIFY(QFile::resize(path, 0));
    const DiskStamp emptied = look_at(path);
    QVERIFY(!same_look(written, emptied));
    // The sizes run 11, 0 and 12 bytes, so the looks differ even if the clock hasn't ticked
    // between the steps.
    QVERIFY(write_bytes(path, "whole text!\n"));
    QVERIFY(!same_look(emptied, look_at(path)));
    QVERIFY(QFile::remove(path));
    // A file that is there never looks the same as one that is gone.
    QVERIFY(!same_look(written, look_at(path)));
}

void Test_disk_check::action_data()
{
    QTest::addColumn<DiskState>("state");
    // Whether the check carries the file's bytes, not a matter of file permissions.
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<DiskAction>("action");

    QTest::newRow("unchanged") << DiskState::unchanged << false << true << true
                               << DiskAction::write;
    // Even a clean memo is written here, as its editor may hold the last copy of the text.
    QTest::newRow("deleted: written again")
        << DiskState::missing << false << false << true << DiskAction::write;
    QTest::newRow("changed, clean memo takes it")
        << DiskState::changed << true << false << true << DiskAction::take_disk_text;
    QTest::newRow("changed, dirty memo goes beside it")
        << DiskState::changed << true << true << true << DiskAction::write_elsewhere;
    // Differs from the clean row above only in the missing stamp: nothing ties the memo to this
    // file, so it neither takes the text nor overwrites it.
    QTest::newRow("changed, clean memo never written there")
        << DiskState::changed << true << false << false << DiskAction::write_elsewhere;
    // A clean memo would take the file's text, but there is none to take, and writing over the
    // file would destroy it.
    QTest::newRow("changed, unreadable")
        << DiskState::changed << false << false << true << DiskAction::write_elsewhere;
}

void Test_disk_check::action()
{
    QFETCH(DiskState, state);
    QFETCH(bool, readable);
    QFETCH(bool, dirty);
    QFETCH(bool, stamped);
    QFETCH(DiskAction, action);

    // Built by hand, with no file behind it: the decision rests on the state, the presence of
    // bytes and the two flags.
    DiskCheck check;
    check.state = state;
    if (readable)
        check.bytes = ORIGINAL;
    QCOMPARE(disk_action(check, dirty, stamped), action);
}

void Test_disk_check::watch_follows_the_path_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("appended in place") << QStringLiteral("append");
    QTest::newRow("replaced atomically") << QStringLiteral("replace");
    QTest::newRow("deleted, then made anew") << QStringLiteral("recreate");
    QTest::newRow("tavri's own save, rewatched") << QStringLiteral("own");
}

void Test_disk_check::watch_follows_the_path()
{
    QFETCH(QString, how);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    QVERIFY(write_bytes(path, ORIGINAL));

    DiskWatch watch;
    QSignalSpy spy(&watch, &DiskWatch::file_changed);
    // The watch starts once the file is written and the spy is listening, so the file's own making
    // isn't among the changes.
    watch.watch(path);

    if (how == QStringLiteral("append")) {
        QVERIFY(append_bytes(path, "1\n"));
    } else if (how == QStringLiteral("replace")) {
        QVERIFY(replace_atomically(path, "replaced\n"));
    } else if (how == QStringLiteral("recreate")) {
        QVERIFY(QFile::remove(path));
        // Waits until the removal has been seen, so the file made anew is a second change and not
        // merged with the first.
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), TRY_TIMEOUT_MS);
        spy.clear();
        QVERIFY(write_bytes(path, "made anew\n"));
    } else {
        QVERIFY(write_memo_file(path, QStringLiteral("own\n")));
        // A save puts a new file at the path, so the one who saved tells the watch to take hold of
        // it again.
        watch.rewatch(path);
    }
    // The "own" row asks for no report of the save itself; its point is the append below.
    if (how != QStringLiteral("own")) {
        QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), TRY_TIMEOUT_MS);
        QCOMPARE(spy.first().value(0).toString(), path);
    }

    // Whatever file now stands at the path is the one watched.
    spy.clear();
    QVERIFY(append_bytes(path, "2\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), TRY_TIMEOUT_MS);
    QCOMPARE(spy.first().value(0).toString(), path);
}

void Test_disk_check::watch_counts_its_holders_data()
{
    QTest::addColumn<QString>("second"); // the second holder's spelling, in the folder
    QTest::newRow("the same path twice") << QStringLiteral("memos/memo.txt");
    QTest::newRow("spelled alike once cleaned") << QStringLiteral("memos/./memo.txt");
    QTest::newRow("through a linked folder") << QStringLiteral("link/memo.txt");
}

// Two memos showing one file: either may go first, the other still hears
// of the file's changes, under the path it holds.
void Test_disk_check::watch_counts_its_holders()
{
    QFETCH(QString, second);
    const QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("memos")));
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("memos")), dir.filePath(QStringLiteral("link"))));
    const QString first = dir.filePath(QStringLiteral("memos/memo.txt"));
    // Reports carry the cleaned path. In the first two rows this equals `first`, so the expected
    // set has one entry; through the link it has two.
    const QString other = QDir::cleanPath(dir.filePath(second));
    const QString marker = dir.filePath(QStringLiteral("memos/marker.txt"));
    QVERIFY(write_bytes(first, ORIGINAL));
    QVERIFY(write_bytes(marker, ORIGINAL));

    DiskWatch watch;
    QSignalSpy spy(&watch, &DiskWatch::file_changed);
    watch.watch(marker);
    watch.watch(first);
    // Registered under the spelling as given, not the cleaned one, and released below in the same
    // way, so the watch has to match them itself.
    watch.watch(dir.filePath(second));
    QCOMPARE(reported_after_append(spy, first, marker), (QSet<QString>{first, other}));

    // Where both spellings clean to one path, this drops one of two holds on it and the reports
    // must go on; through the link, only the linked spelling remains.
    watch.unwatch(first);
    QCOMPARE(reported_after_append(spy, first, marker), QSet<QString>{other});
    // tavri's own save through the remaining holder keeps the watch.
    QVERIFY(write_memo_file(other, QStringLiteral("own\n")));
    watch.rewatch(other);
    QCOMPARE(reported_after_append(spy, first, marker), QSet<QString>{other});

    // The last holder leaves. The marker's report still arrives, so the empty set means that the
    // path is no longer watched, not that the report was slow.
    watch.unwatch(dir.filePath(second));
    QCOMPARE(reported_after_append(spy, first, marker), QSet<QString>{});
}

TAVRI_TEST_MAIN(Test_disk_check)
#include "test_disk_check.moc"
