/*
 * Checks lines_differing(), which returns one flag for each line of an older version, true where
 * the current text lacks that line. The table test writes lines as words and flags as a string of
 * marks; a second test bounds the running time.
 */
#include "test_support.h"

#include "text/line_diff.h"

#include <QElapsedTimer>

using namespace tavri_test;
using namespace Qt::StringLiterals;

namespace
{

// "x" marks a line of the version that differs, "." one that does not.
QString marks_of(const QList<bool>& differing)
{
    QString out;
    for (const bool d : differing)
        out += d ? u'x' : u'.';
    return out;
}

} // namespace

class Test_line_diff : public QObject
{
    Q_OBJECT

private slots:
    void marks_data();
    void marks();
    void large_texts_stay_fast();
};

void Test_line_diff::marks_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected");

    QTest::newRow("same") << u"a b c"_s << u"a b c"_s << u"..."_s;
    QTest::newRow("one line changed") << u"a b c"_s << u"a B c"_s << u".x."_s;
    QTest::newRow("lines the memo lost") << u"a b c d"_s << u"a d"_s << u".xx."_s;
    // Lines found only in the current text get no mark, so the result is as long as the version:
    // two marks, not four.
    QTest::newRow("lines the memo gained") << u"a d"_s << u"a b c d"_s << u".."_s;
    // Keeping a, b and c in order leaves m as the one line that differs.
    QTest::newRow("a line moved down") << u"m a b c"_s << u"a b c m"_s << u"x..."_s;
    QTest::newRow("repeated lines") << u"a a b a"_s << u"a b a"_s << u".x.."_s;
    QTest::newRow("memo emptied") << u"a b"_s << u""_s << u"xx"_s;
    QTest::newRow("empty version") << u""_s << u"a b"_s << u""_s;
}

void Test_line_diff::marks()
{
    QFETCH(QString, version);
    QFETCH(QString, current);
    QFETCH(QString, expected);
    // Skipping empty parts turns "" into no lines at all instead of one empty line.
    const auto lines = [](const QString& s) { return s.split(u' ', Qt::SkipEmptyParts); };
    QCOMPARE(marks_of(lines_differing(lines(version), lines(current))), expected);
}

void Test_line_diff::large_texts_stay_fast()
{
    constexpr int LINES = 200'000;
    QStringList version;
    QStringList current;
    for (int i = 0; i < LINES; ++i) {
        version.push_back(QString::number(i));
        // Changes each third line except 0, so 66,666 scattered differences remain.
        current.push_back(QString::number(i % 3 == 0 ? -i : i));
    }
    QElapsedTimer timer;
    timer.start();
    const QList<bool> d = lines_differing(version, current);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(d[0], false); // -0 is written "0"
    QCOMPARE(d[3], true);
    QCOMPARE(d[4], false);
}

TAVRI_TEST_MAIN(Test_line_diff)
#include "test_line_diff.moc"
