/*
 * Tests how requests to save are queued and how their results are told to the user, without a
 * window or real memos. SaveCoordinator hands out a plan when idle; while a pass runs, ask()
 * returns nothing and the request is merged into the plan that finish() returns. The later tests
 * follow the other end: a SaveReport turns its entries into notices, and notices can be kept in a
 * file until the next start.
 */
#include "test_support.h"

#include "model/save_coordinator.h"
#include "storage/kept_notices.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

class TestSaveCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void one_pass_at_a_time();
    void asks_during_a_pass_join_the_next_data();
    void asks_during_a_pass_join_the_next();
    void report_says_what_to_tell();
    void notices_kept_for_the_next_start();
};

void TestSaveCoordinator::one_pass_at_a_time()
{
    SaveCoordinator saves;
    const std::optional<SavePlan> first = saves.ask(SaveTrigger::autosave);
    QVERIFY(first);
    // An autosave is not forced; the save_now asked below is, which tells the two plans apart.
    QVERIFY(!first->force);
    QVERIFY(saves.running());
    QVERIFY(!saves.ask(SaveTrigger::save_now));
    // The ask that waited runs once the pass is over, and then nothing.
    const std::optional<SavePlan> next = saves.finish();
    QVERIFY(next && next->force);
    // The plan returned by finish() counts as running at once, with no new ask(), so the caller
    // owes another finish() after carrying it out.
    QVERIFY(saves.running());
    QVERIFY(!saves.finish());
    QVERIFY(!saves.running());
    // Idle again, so an ask gets its plan directly.
    QVERIFY(saves.ask(SaveTrigger::autosave));
}

void TestSaveCoordinator::asks_during_a_pass_join_the_next_data()
{
    // Triggers travel as ints and are cast back in the test; triggers and ids are parallel lists
    // and need the same length.
    QTest::addColumn<QList<int>>("triggers"); // asked while a pass runs
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("every_memo");
    QTest::addColumn<bool>("session_end");
    QTest::addColumn<QStringList>("closing");

    const auto t = [](SaveTrigger trigger) { return static_cast<int>(trigger); };
    // Closing tabs limits the pass to the memos named, so every_memo stays false.
    QTest::newRow("two tabs closed")
        << QList<int>{t(SaveTrigger::close_tab), t(SaveTrigger::close_tab)}
        << QStringList{u"a"_s, u"b"_s} << false << false << false << QStringList{u"a"_s, u"b"_s};
    // The autosave names no memo and widens the pass to every memo, yet "a" must stay in closing
    // or its tab would never be closed.
    QTest::newRow("a close and an autosave")
        << QList<int>{t(SaveTrigger::close_tab), t(SaveTrigger::autosave)}
        << QStringList{u"a"_s, QString()} << false << true << false << QStringList{u"a"_s};
    // One forced ask makes the joined plan forced, and the session_end mark survives the merge
    // with an autosave.
    QTest::newRow("a signal during a box's pass")
        << QList<int>{t(SaveTrigger::autosave), t(SaveTrigger::session_end)}
        << QStringList{QString(), QString()} << true << true << true << QStringList{};
    // A quit forces the pass like a session end does, but does not set session_end.
    QTest::newRow("a close and a quit")
        << QList<int>{t(SaveTrigger::close_tab), t(SaveTrigger::quit)}
        << QStringList{u"a"_s, QString()} << true << true << false << QStringList{u"a"_s};
}

void TestSaveCoordinator::asks_during_a_pass_join_the_next()
{
    QFETCH(QList<int>, triggers);
    QFETCH(QStringList, ids);
    QFETCH(bool, force);
    QFETCH(bool, every_memo);
    QFETCH(bool, session_end);
    QFETCH(QStringList, closing);

    SaveCoordinator saves;
    QVERIFY(saves.ask(SaveTrigger::autosave));
    for (qsizetype i = 0; i < triggers.size(); ++i)
        QVERIFY(!saves.ask(static_cast<SaveTrigger>(triggers[i]), ids[i]));
    const std::optional<SavePlan> next = saves.finish();
    QVERIFY(next);
    QCOMPARE(next->force, force);
    QCOMPARE(next->every_memo(), every_memo);
    QCOMPARE(next->session_end, session_end);
    QCOMPARE(next->closing, closing);
    // The asks were joined into one plan, so a second finish() has nothing left to hand out.
    QVERIFY(!saves.finish());
}

void TestSaveCoordinator::report_says_what_to_tell()
{
    SaveReport report;
    SaveEntry quiet;
    quiet.memo_id = u"quiet"_s;
    quiet.result = SaveResult::written;
    SaveEntry beside;
    beside.memo_id = u"beside"_s;
    beside.result = SaveResult::written_elsewhere;
    beside.path = u"/m/plan (2).txt"_s;
    beside.previous = u"/m/plan.txt"_s;
    SaveEntry failed;
    failed.memo_id = u"failed"_s;
    failed.result = SaveResult::failed;
    failed.failure = Failure{Failure::What::save, u"/m/x.txt"_s, errno_cause(ENOSPC)};
    report.entries = {quiet, beside};
    // A memo written beside its file counts as saved, since its text is on disk.
    QVERIFY(report.all_saved());
    report.entries.append(failed);
    QVERIFY(!report.all_saved());

    const QList<Notice> told = report.notices();
    // Three entries give two notices, in entry order: a plain successful save is silent.
    QCOMPARE(told.size(), 2);
    QCOMPARE(told[0].title, u"別名で保存"_s);
    QVERIFY(told[0].text.contains(beside.path) && told[0].text.contains(beside.previous));
    QCOMPARE(told[1].title, u"保存失敗"_s);
    QCOMPARE(told[1].level, Notice::Level::critical);
    // The message names the path before the cause, which comes from ENOSPC.
    QVERIFY(told[1].text.startsWith(u"保存に失敗しました:\n/m/x.txt: "_s));
    QVERIFY(told[1].text.contains(u"ディスクの空きがありません"_s));
}

void TestSaveCoordinator::notices_kept_for_the_next_start()
{
    const QTemporaryDir dir;
    const QString path = dir.path() + u"/notices.json"_s;
    // A missing file reads as an empty list, not as an error.
    QVERIFY(read_kept_notices(path).isEmpty());
    const Notice a{Notice::Level::warning, u"別名で保存"_s, u"a (2).txt"_s};
    const Notice b{Notice::Level::critical, u"保存失敗"_s, u"b"_s};
    QVERIFY(keep_notices({a}, path));
    QVERIFY(keep_notices({a, b}, path)); // a is not kept twice
    QCOMPARE(read_kept_notices(path), (QList<Notice>{a, b}));
    // What is read is shown as text; an entry of another shape is skipped.
    QVERIFY(tavri_test::write_bytes(path, R"([{"text": 3}, {"title": "t", "text": "x"}, 7])"));
    // A text that is a number and a bare 7 are both dropped; of three entries one is left.
    QCOMPARE(read_kept_notices(path).size(), 1);
    QVERIFY(forget_kept_notices(path));
    QVERIFY(read_kept_notices(path).isEmpty());
}

TAVRI_TEST_MAIN(TestSaveCoordinator)

#include "test_save_coordinator.moc"
