#include "test_support.h"

#include "ui/sliced_copy.h"

#include <QPlainTextDocumentLayout>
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
    void changes_while_copying_are_taken_in_data();
    void changes_while_copying_are_taken_in();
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

void Test_sliced_copy::changes_while_copying_are_taken_in_data()
{
    QTest::addColumn<int>("at"); // where the edit goes, in thousandths of the text
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("added");
    QTest::newRow("typed at the start") << 0 << 0 << u"typed "_s;
    QTest::newRow("typed at the end") << 1000 << 0 << u" typed"_s;
    QTest::newRow("a word deleted near the start") << 1 << 5 << QString();
    QTest::newRow("a line replaced in the middle") << 500 << 20 << u"new\nline"_s;
    QTest::newRow("a paste near the start") << 2 << 0 << mixed_text(100'000);
}

// Steady typing never lets a large memo's copy finish if each key drops
// it: the copy goes on and gives the text as it is when done.
void Test_sliced_copy::changes_while_copying_are_taken_in()
{
    QFETCH(int, at);
    QFETCH(int, removed);
    QFETCH(QString, added);
    constexpr int PER_MILLE = 1000;
    constexpr int EDITS = 5;

    QTextDocument document;
    // As an editor's: a document tells its edits once it has a layout.
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(mixed_text(MANY_TURNS_CHARS));
    SlicedCopy* copy = SlicedCopy::of(&document);
    QSignalSpy done(copy, &SlicedCopy::done);
    copy->start();
    copy->start(); // a copy under way goes on alone
    for (int i = 0; i < EDITS && copy->running(); ++i) {
        QTest::qWait(1); // a turn or so of slices
        const qint64 length = document.characterCount() - 1;
        QTextCursor cursor(&document);
        cursor.setPosition(int(length * at / PER_MILLE));
        cursor.setPosition(std::min(int(length), cursor.position() + removed),
                           QTextCursor::KeepAnchor);
        cursor.insertText(added);
    }
    QVERIFY(copy->running());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, COPY_WAIT_MS);
    QVERIFY(done[0][0].toString() == document.toRawText());
}

TAVRI_TEST_MAIN(Test_sliced_copy)
#include "test_sliced_copy.moc"
