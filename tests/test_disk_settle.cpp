/*
 * Drives DiskSettle through a running event loop with a file in a temporary folder, and counts its
 * settled signals with a QSignalSpy. The tests report changes by calling changed() themselves,
 * once or in a burst. After the expected signal they wait three settle periods more, so that a
 * second one for the same burst would be counted too.
 */
#include "test_support.h"

#include "storage/disk_settle.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace
{

constexpr int SETTLE_MS = DiskSettle::SETTLE_MS;
constexpr int WRITE_EVERY_MS = 10;
// At one part every 10 ms the writing lasts about 300 ms.
constexpr int WRITES = 30;

void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failing QVERIFY leaves this helper only: the test is marked failed, but its caller runs
    // on.
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

class TestDiskSettle : public QObject
{
    Q_OBJECT

private slots:
    void a_file_written_in_parts_settles_once_it_holds_still();
    void changes_during_a_look_join_it();
};

// Another program writes a file in many parts: it is taken once, after the
// last part, never halfway.
void TestDiskSettle::a_file_written_in_parts_settles_once_it_holds_still()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    append(path, "start\n");
    DiskSettle settle(nullptr, SETTLE_MS);
    QSignalSpy settled(&settle, &DiskSettle::settled);
    QByteArray seen;
    connect(&settle, &DiskSettle::settled, this, [&seen, &path] {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            seen = file.readAll();
    });

    int written = 0;
    QTimer writer;
    connect(&writer, &QTimer::timeout, this, [&] {
        append(path, QByteArray::number(written) + '\n');
        settle.changed(path);
        if (++written == WRITES)
            writer.stop();
    });
    settle.changed(path);
    writer.start(WRITE_EVERY_MS);
    QTRY_VERIFY(!writer.isActive());
    // Holds only while the settle delay outlasts both the gap between parts and the time
    // QTRY_VERIFY takes to notice that the writer stopped.
    QCOMPARE(settled.count(), 0);

    QTRY_COMPARE(settled.count(), 1);
    QCOMPARE(settled.front().front().toString(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The slot read `seen` at the moment of the signal, so a signal sent before the last part
    // would leave it shorter than the file.
    QCOMPARE(seen, file.readAll());
    QTest::qWait(SETTLE_MS * 3);
    QCOMPARE(settled.count(), 1);
}

void TestDiskSettle::changes_during_a_look_join_it()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("memo.txt"));
    append(path, "text\n");
    DiskSettle settle(nullptr, SETTLE_MS);
    QSignalSpy settled(&settle, &DiskSettle::settled);
    settle.changed(path);
    settle.changed(path);
    // No event loop runs between the three calls, so no timer can fire among them.
    settle.changed(path);
    QTRY_COMPARE(settled.count(), 1);
    QTest::qWait(SETTLE_MS * 3);
    QCOMPARE(settled.count(), 1);

    // A later change is looked at afresh.
    append(path, "more\n");
    settle.changed(path);
    QTRY_COMPARE(settled.count(), 2);
}

QTEST_GUILESS_MAIN(TestDiskSettle)
#include "test_disk_settle.moc"
