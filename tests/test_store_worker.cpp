/*
 * Runs StoreWorker on files in throw-away folders, then reads what it left through a separate
 * VersionStore or DraftStore, so the checks see what reached the disk. The first three tests end
 * the worker's scope before they read, so work still queued must be done by the time its
 * destructor returns. The last test needs a live worker for its signal and calls flush() instead.
 * Staging has two steps: stage() takes hold of a file's bytes before a save, and keep_staged() or
 * drop_staged() settles what becomes of them.
 */
#include "support/test_files.h"
#include "test_support.h"

#include "storage/store_worker.h"

#include <QDirIterator>
#include <QSignalSpy>

using namespace tavri_test;

class Test_store_worker : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_bytes_a_save_replaces_data();
    void keeps_the_bytes_a_save_replaces();
    void a_save_keeps_what_it_replaced_data();
    void a_save_keeps_what_it_replaced();
    void drafts_in_queue_order();
    void a_failing_store_is_reported_once();
};

void Test_store_worker::keeps_the_bytes_a_save_replaces_data()
{
    QTest::addColumn<bool>("same_file_system");
    QTest::newRow("linked") << true;
    // /dev/shm is another file system than the temporary folder: no link.
    QTest::newRow("read") << false;
}

// Stages a memo, overwrites and renames it, and only then hands the staged bytes over, so a
// staging that merely remembered the path would find "after\n" or no file at all.
void Test_store_worker::keeps_the_bytes_a_save_replaces()
{
    QFETCH(bool, same_file_system);
    const QTemporaryDir home;
    const QTemporaryDir shm(QStringLiteral("/dev/shm/tavri-test-XXXXXX"));
    if (!same_file_system && !shm.isValid())
        QSKIP("no /dev/shm");
    const QString memo = (same_file_system ? home.path() : shm.path()) + QStringLiteral("/m.txt");
    // This name is in the home folder in both rows, so in the read row the rename crosses file
    // systems, where QFile::rename falls back to copying the file and removing the old one.
    const QString renamed = home.filePath(QStringLiteral("renamed.txt"));
    QVERIFY(write_memo_file(memo, QStringLiteral("before\n")));
    {
        StoreWorker worker(home.filePath(QStringLiteral("drafts")),
                           home.filePath(QStringLiteral("versions")));
        StoreWorker::Staged staged = worker.stage(memo, QStringLiteral("m"));
        // The save that follows at once: the kept bytes must not be its.
        QVERIFY(write_memo_file(memo, QStringLiteral("after\n")));
        QVERIFY(QFile::rename(memo, renamed));
        worker.keep_staged(QStringLiteral("m"), renamed, std::move(staged));
        // A save that replaced nothing keeps nothing.
        worker.drop_staged(worker.stage(renamed, QStringLiteral("m")));
    }
    const VersionStore store(home.filePath(QStringLiteral("versions")));
    const QList<VersionEntry> versions = store.versions(QStringLiteral("m"));
    QCOMPARE(versions.size(), 1);
    QCOMPARE(store.read(versions[0]), QByteArray("before\n"));
    QVERIFY(store.deleted_memos({}).isEmpty()); // the memo lives on under its new name
    QCOMPARE(QDir(home.filePath(QStringLiteral("versions/staging")))
                 .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                 .size(),
             1); // this run's folder, emptied
}

void Test_store_worker::a_save_keeps_what_it_replaced_data()
{
    QTest::addColumn<QString>("start"); // the file's name before the save
    QTest::addColumn<QString>("other"); // what another program did to it
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<SaveResult>("result");
    QTest::addColumn<int>("versions");

    // The name that the request's date and the heading "# Title" lead to, so a memo that starts
    // with it needs no rename, while old.txt does.
    const QString named = QStringLiteral("2025-03-14_Title.txt");
    const QString old = QStringLiteral("old.txt");
    QTest::newRow("written") << named << QString() << true << SaveResult::written << 2;
    QTest::newRow("renamed and written") << old << QString() << true << SaveResult::written << 2;
    QTest::newRow("renamed") << old << QString() << false << SaveResult::renamed << 1;
    // This row and the next have the same change on disk and differ only in dirty: unsaved edits
    // are not written over the other program's text, and without edits the memo takes that text.
    QTest::newRow("written elsewhere")
        << named << QStringLiteral("replace") << true << SaveResult::written_elsewhere << 1;
    QTest::newRow("took the file's text")
        << named << QStringLiteral("replace") << false << SaveResult::took_disk_text << 1;
    QTest::newRow("followed") << named << QStringLiteral("move") << false << SaveResult::followed
                              << 1;
    QTest::newRow("nothing") << named << QString() << false << SaveResult::nothing << 1;
}

// Every outcome leaves the memo's versions at the file it has afterwards,
// and nothing staged behind.
void Test_store_worker::a_save_keeps_what_it_replaced()
{
    QFETCH(QString, start);
    QFETCH(QString, other);
    QFETCH(bool, dirty);
    QFETCH(SaveResult, result);
    QFETCH(int, versions);

    const QTemporaryDir home;
    const QString dir = home.filePath(QStringLiteral("memos"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + u'/' + start;
    const QString original = QStringLiteral("# Title\nbody\n");
    DiskStamp stamp;
    // The stamp is taken before the other program's change, so in the replace and move rows the
    // MemoFile starts out with knowledge that no longer fits the disk.
    QVERIFY(write_memo_file(path, original, nullptr, &stamp));
    const QString id = QStringLiteral("m");
    const QString version_dir = home.filePath(QStringLiteral("versions"));
    // This version is there before the save, so each row's count includes it. It also gives the
    // rows that keep nothing new a version whose path a rename or move could leave behind.
    QVERIFY(VersionStore(version_dir).keep(id, path, "earlier\n", QDateTime::currentDateTime()));
    if (other == QStringLiteral("replace"))
        QVERIFY(replace_atomically(path, "theirs\n"));
    else if (other == QStringLiteral("move"))
        QVERIFY(QFile::rename(path, dir + QStringLiteral("/moved.txt")));

    MemoFile file(path, stamp);
    SaveRequest request;
    request.text = dirty ? QStringLiteral("# Title\nedited\n") : original;
    request.dirty = dirty;
    request.force = true;
    request.created_date = QStringLiteral("2025-03-14");
    request.created_time = QStringLiteral("093015");
    SaveOutcome outcome;
    {
        StoreWorker worker(home.filePath(QStringLiteral("drafts")), version_dir);
        outcome = worker.save(file, request, id);
    }
    QCOMPARE(outcome.result, result);
    const VersionStore store(version_dir);
    const QList<VersionEntry> kept = store.versions(id);
    QCOMPARE(kept.size(), versions);
    // The newest version comes first: with 2 kept, index 0 is the replaced text and index 1 the
    // earlier one.
    if (versions > 1)
        QCOMPARE(store.read(kept[0]), original.toUtf8());
    // Its versions follow it: the memo is not one whose file is gone.
    QVERIFY(QFileInfo::exists(outcome.path));
    QVERIFY(store.deleted_memos({}).isEmpty());
    // Looks in subfolders too, but not for folders themselves, so an empty one may stay.
    // QDir::System adds entries such as a link whose target is gone.
    QDirIterator staged(version_dir + QStringLiteral("/staging"), QDir::Files | QDir::System,
                        QDirIterator::Subdirectories);
    QVERIFY(!staged.hasNext());
}

// Queues 50 writes to one draft, then a write and a removal of another. Only work done in order
// leaves 49 in the text of a and no b: a removal run before its write would let b come back.
void Test_store_worker::drafts_in_queue_order()
{
    const QTemporaryDir home;
    {
        StoreWorker worker(home.filePath(QStringLiteral("drafts")),
                           home.filePath(QStringLiteral("versions")));
        const QString paragraph = QString(QChar::ParagraphSeparator);
        DraftMeta meta;
        meta.created_date = QStringLiteral("2025-03-14");
        meta.created_time = QStringLiteral("093015");
        for (int i = 0; i < 50; ++i)
            worker.write_draft(QStringLiteral("a"), meta, QString::number(i) + paragraph + u'x');
        worker.write_draft(QStringLiteral("b"), meta, QStringLiteral("gone"));
        worker.remove_draft(QStringLiteral("b"));
    }
    const DraftRecovery got = DraftStore(home.filePath(QStringLiteral("drafts"))).recover();
    QCOMPARE(got.drafts.size(), 1);
    QCOMPARE(got.drafts[0].text, QStringLiteral("49\nx"));
}

void Test_store_worker::a_failing_store_is_reported_once()
{
    const QTemporaryDir home;
    const QString blocked = home.filePath(QStringLiteral("drafts"));
    // A plain file at the folder's path makes the draft writes fail even for a user whom folder
    // permissions would not stop.
    QVERIFY(write_bytes(blocked, "a file where the folder should be"));
    StoreWorker worker(blocked, home.filePath(QStringLiteral("versions")));
    QSignalSpy spy(&worker, &StoreWorker::failed);
    for (int i = 0; i < 3; ++i)
        worker.write_draft(QStringLiteral("a"), {}, QStringLiteral("text"));
    worker.keep_text(QStringLiteral("a"), home.filePath(QStringLiteral("a.txt")),
                     QStringLiteral("v"));
    worker.flush();
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toString(), blocked);
    QVERIFY(spy[0][1].toString().contains(blocked));
    // The versions, in a folder of their own, still work.
    QCOMPARE(VersionStore(worker.version_dir()).versions(QStringLiteral("a")).size(), 1);
}

TAVRI_TEST_MAIN(Test_store_worker)
#include "test_store_worker.moc"
