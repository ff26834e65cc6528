#include "test_support.h"

#include "ui/sliced_copy.h"

#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace
{

// Lines whose characters straddle any slice's edge: pairs of surrogates,
// no-break spaces, line separators and paragraph breaks.
QString mixed_text(qsizetype chars)
{
    const QString line = u"行 a\u00A0b\u2028c 😀 ☃\tend\n"_s;
    QString out;
    out.reserve(chars + line.size());
    while (out.size() < chars)
        out += line;
    return out;
}

// Enough text that a copy takes many turns on any machine.
constexpr qsizetype MANY_TURNS_CHARS = qsizetype{12} * 1024 * 1024;
constexpr int COPY_WAIT_MS = 30000;

} // namespace

class Test_sliced_copy : public QObject
{
    Q_OBJECT

private slots:
    void gives_the_raw_text_data();
    void gives_the_raw_text();
    void change_while_copying_drops_the_copy();
};

void Test_sliced_copy::gives_the_raw_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one line") << u"a\u00A0b"_s;
    QTest::newRow("ends in a break") << u"a\n\n"_s;
    QTest::newRow("many slices") << mixed_text(MANY_TURNS_CHARS);
}

void Test_sliced_copy::gives_the_raw_text()
{
    QFETCH(QString, text);
    QTextDocument document;
    document.setPlainText(text);
    SlicedCopy* copy = SlicedCopy::of(&document);
    QCOMPARE(SlicedCopy::of(&document), copy);
    QSignalSpy done(copy, &SlicedCopy::done);
    copy->start();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, COPY_WAIT_MS);
    QVERIFY(done[0][0].toString() == document.toRawText());
    QVERIFY(!copy->running());
}

void Test_sliced_copy::change_while_copying_drops_the_copy()
{
    QTextDocument document;
    document.setPlainText(mixed_text(MANY_TURNS_CHARS));
    SlicedCopy* copy = SlicedCopy::of(&document);
    QSignalSpy done(copy, &SlicedCopy::done);
    copy->start();
    copy->start(); // a copy under way goes on alone
    QVERIFY(copy->running());
    QTest::qWait(1); // a turn or so of slices
    QTextCursor(&document).insertText(u"typed "_s);
    QVERIFY(!copy->running());

    copy->start();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, COPY_WAIT_MS);
    QVERIFY(done[0][0].toString() == document.toRawText());
    QVERIFY(done[0][0].toString().startsWith(u"typed 行"_s));
}

TAVRI_TEST_MAIN(Test_sliced_copy)
#include "test_sliced_copy.moc"
