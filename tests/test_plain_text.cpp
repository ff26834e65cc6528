/*
 * Checks that editor_form() predicts the text a QTextDocument gives back. One table drives both
 * halves: each row goes through the function and then through setPlainText() and toRawText(), and
 * both results must equal the same expected string.
 */
#include "test_support.h"
#include "text/plain_text.h"

#include <QTextDocument>

using namespace Qt::StringLiterals;

class Test_plain_text : public QObject
{
    Q_OBJECT
private slots:
    // The rule must match what the toolkit's document really does with each
    // character, so each row goes through a document as well.
    void editor_form_matches_document_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("LF only, kept") << u"a\nb\n"_s << u"a\nb\n"_s;
        QTest::newRow("CR LF") << u"a\r\nb\r\n"_s << u"a\nb\n"_s;
        QTest::newRow("lone CR") << u"a\rb\r"_s << u"a\nb\n"_s;
        // The first CR stands alone and the second pairs with the LF, so three characters give two
        // line ends.
        QTest::newRow("CR CR LF") << u"a\r\r\nb"_s << u"a\n\nb"_s;
        QTest::newRow("paragraph separator") << u"a\u2029b\u2029"_s << u"a\nb\n"_s;
        QTest::newRow("frame marks") << u"a\uFDD0b\uFDD1c"_s << u"a\nb\nc"_s;
        QTest::newRow("kept as they are") << u"a\u00A0b\u2028c\uFEFFd\te\u000Bf\u000Cg\uFFFCh"_s
                                          << u"a\u00A0b\u2028c\uFEFFd\te\u000Bf\u000Cg\uFFFCh"_s;
        // The U+2029 after the NUL must still become a line feed: conversion does not stop at the
        // NUL as a C string would.
        QTest::newRow("NUL kept") << u"a"_s + QChar(u'\0') + u"b\u2029"_s
                                  << u"a"_s + QChar(u'\0') + u"b\n"_s;
    }

    void editor_form_matches_document()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        QCOMPARE(editor_form(text), expected);

        QTextDocument document;
        document.setPlainText(text);
        // toPlainText() would turn U+00A0 into a space here, so the raw text is compared.
        QCOMPARE(from_document_raw(document.toRawText()), expected);
    }
};

TAVRI_TEST_MAIN(Test_plain_text)
#include "test_plain_text.moc"
