#include "test_support.h"

#include "model/draft_clock.h"

#include <QTest>

#include <algorithm>

class TestDraftClock : public QObject
{
    Q_OBJECT

private slots:
    void keys_never_postpone_a_draft_data();
    void keys_never_postpone_a_draft();
};

void TestDraftClock::keys_never_postpone_a_draft_data()
{
    QTest::addColumn<qint64>("every_ms"); // between keys
    QTest::addColumn<qint64>("for_ms");   // how long the typing goes on
    QTest::addColumn<int>("passes");

    QTest::newRow("one key") << qint64{1} << qint64{1} << 1;
    QTest::newRow("steady typing for a minute") << qint64{100} << qint64{60'000} << 60;
    QTest::newRow("fast typing for 4 s") << qint64{30} << qint64{4000} << 4;
    QTest::newRow("a key a second") << qint64{1000} << qint64{5000} << 5;
    QTest::newRow("keys slower than the delay") << qint64{1500} << qint64{4500} << 3;
}

// Keys every `every_ms`, the window's timer armed as the clock says: each key
// is drafted by the first pass at or after it, never later than one delay.
void TestDraftClock::keys_never_postpone_a_draft()
{
    QFETCH(qint64, every_ms);
    QFETCH(qint64, for_ms);
    QFETCH(int, passes);

    DraftClock clock;
    std::optional<qint64> timer; // when the window's timer fires
    QList<qint64> pass_times;
    QList<qint64> keys;
    for (qint64 t = 0; t < for_ms; t += every_ms)
        keys.push_back(t);
    for (const qint64 key : keys) {
        if (timer && *timer <= key) {
            pass_times.push_back(*timer);
            timer.reset();
            clock.pass();
        }
        if (const std::optional<qint64> delay = clock.change(key))
            timer = key + *delay;
        QVERIFY(clock.running());
        QCOMPARE(clock.due_ms(), timer);
    }
    if (timer)
        pass_times.push_back(*timer);

    QCOMPARE(pass_times.size(), passes);
    for (const qint64 key : keys) {
        const auto drafted = std::lower_bound(pass_times.begin(), pass_times.end(), key + 1);
        QVERIFY2(drafted != pass_times.end(), "a key never drafted");
        QVERIFY2(*drafted - key <= DraftClock::DELAY_MS, "a key postponed its draft");
    }
}

QTEST_GUILESS_MAIN(TestDraftClock)
#include "test_draft_clock.moc"
