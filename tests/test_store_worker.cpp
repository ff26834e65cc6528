#include "test_support.h"

#include "store_worker.h"

#include <QSignalSpy>

using namespace tavri_test;

class Test_store_worker : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_bytes_a_save_replaces_data();
    void keeps_the_bytes_a_save_replaces();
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

void Test_store_worker::keeps_the_bytes_a_save_replaces()
{
    QFETCH(bool, same_file_system);
    const QTemporaryDir home;
    const QTemporaryDir shm(QStringLiteral("/dev/shm/tavri-test-XXXXXX"));
    if (!same_file_system && !shm.isValid())
        QSKIP("no /dev/shm");
    const QString memo = (same_file_system ? home.path() : shm.path()) + QStringLiteral("/m.txt");
    const QString renamed = home.filePath(QStringLiteral("renamed.txt"));
    QVERIFY(write_memo_file(memo, QStringLiteral("before\n")));
    {
        StoreWorker worker(home.filePath(QStringLiteral("drafts")),
                           home.filePath(QStringLiteral("versions")));
        StoreWorker::Staged staged = worker.stage(memo);
        // The save that follows at once: the kept bytes must not be its.
        QVERIFY(write_memo_file(memo, QStringLiteral("after\n")));
        QVERIFY(QFile::rename(memo, renamed));
        worker.keep_staged(QStringLiteral("m"), renamed, std::move(staged));
        // A save that replaced nothing keeps nothing.
        worker.drop_staged(worker.stage(renamed));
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

void Test_store_worker::drafts_in_queue_order()
{
    const QTemporaryDir home;
    {
        StoreWorker worker(home.filePath(QStringLiteral("drafts")),
                           home.filePath(QStringLiteral("versions")));
        const QString paragraph = QString(QChar::ParagraphSeparator);
        for (int i = 0; i < 50; ++i)
            worker.write_draft(QStringLiteral("a"), {}, QString::number(i) + paragraph + u'x');
        worker.write_draft(QStringLiteral("b"), {}, QStringLiteral("gone"));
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
