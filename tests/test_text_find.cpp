/*
 * Checks the search that ignores case and, for a plain needle, accents. Text and needle are folded
 * before they are compared, and folding can change the length, so the main concern is that matches
 * come back as positions in the unfolded text. The same table runs through find_all_matches in one
 * go and through FoldedText and MatchScan one unit at a time, and both must agree. Further tests
 * cover a stretch of a text, the folding of single characters and one folded text searched several
 * times.
 */
#include "text/text_find.h"

#include <QTest>

#include "test_support.h"

namespace
{

// Matches as flat (start, length) pairs, so a table row stays one line.
QList<int> flat(const std::vector<TextMatch>& matches)
{
    // Start and length alternate, in UTF-16 units: {0, 5, 6, 5} is two matches of five units, at 0
    // and at 6.
    QList<int> out;
    for (const TextMatch& m : matches)
        out << static_cast<int>(m.start) << static_cast<int>(m.length);
    return out;
}

// Its upper case is the plain I, which folds to i and not back to this letter, so
// case_forms_fold_alike has to skip it.
constexpr char16_t DOTLESS_I = 0x0131;
// Enough for any row of the table, a unit of text and of scan a turn.
constexpr int MAX_TURNS = 1000;

} // namespace

class Test_text_find : public QObject
{
    Q_OBJECT

private slots:
    void matches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QList<int>>("expected");
        const auto row = [](const char* name, const char16_t* text, const char16_t* needle,
                            const QList<int>& expected) {
            QTest::newRow(name) << QString::fromUtf16(text) << QString::fromUtf16(needle)
                                << expected;
        };
        row("any case", u"Hello hello HELLO", u"hELLo", {0, 5, 6, 5, 12, 5});
        // The search goes on after the end of a match: 0 and 2 are found, 1 is not, and the fifth
        // a is left over.
        row("no overlap", u"aaaaa", u"aa", {0, 2, 2, 2});
        row("empty needle", u"abc", u"", {});
        row("needle longer than text", u"ab", u"abc", {});
        // The a at 2 is followed by another a, so that attempt fails; the scan must still try 3,
        // where the match is.
        row("first unit alone, then at the very end", u"a aab", u"AB", {3, 2});
        // ß folds to ss, so seven folded units match while the reported length is the six units of
        // the text.
        row("sharp s finds ss", u"Straße", u"STRASSE", {0, 6});
        row("ss finds sharp s", u"STRASSE strasse", u"straße", {0, 7, 8, 7});
        row("capital sharp s", u"GROẞ groß", u"gross", {0, 4, 5, 4});
        row("not half of sharp s", u"ß", u"s", {});
        // Folded, this is "ssssa ssa" with its a at 4 and 8; mapped back they are 2 and 5.
        row("positions after expansions", u"ßßa ßa", u"A", {2, 1, 5, 1});
        row("match across an expansion", u"xßyßz", u"YSSZ", {2, 3});
        row("ligature", u"ﬁle", u"FILE", {0, 3});
        row("not half of a ligature", u"ﬃ", u"ff", {});
        // The needle is i followed by the combining dot U+0307, nine units against the eight of
        // the text.
        row("dotted capital I", u"İstanbul", u"i̇STANBUL", {0, 8});
        row("final sigma", u"ΟΔΟΣ", u"οδος", {0, 4});
        row("Kelvin sign", u"5 K", u"k", {2, 1});
        row("long s", u"ſun", u"SUN", {0, 3});
        row("outside the BMP", u"𐐀x𐐨", u"𐐨", {0, 2, 3, 2});
        row("full-width Latin", u"ＡＢＣ", u"ａｂｃ", {0, 3});
        row("no case", u"東京と京都", u"京", {1, 1, 3, 1});
        row("line breaks stay", u"a\u2029b", u"a\u2029B", {0, 3});
        row("no accent finds any", u"Café cafe CAFÈ", u"cafe", {0, 4, 5, 4, 10, 4});
        // An accent in the needle makes it strict: the plain word at 5 and the grave accent at 10
        // are both passed over.
        row("an accent finds only itself", u"Café cafe CAFÈ CAFÉ", u"café", {0, 4, 15, 4});
        row("decomposed text, composed needle", u"cafe\u0301!", u"CAFÉ", {0, 5});
        row("composed text, decomposed needle", u"x café", u"cafe\u0301", {2, 4});
        // The mark belongs to the e before it, so the match takes it in and is five units long,
        // not four.
        row("decomposed text, plain needle", u"cafe\u0301 x", u"cafe", {0, 5});
        row("not half of a decomposed letter", u"e\u0301", u"e", {0, 2});
        row("positions after a decomposed letter", u"e\u0301x", u"X", {2, 1});
        row("yo without its dots", u"Ёлка", u"елка", {0, 4});
        row("voiced kana keep their mark", u"かがか\u3099", u"が", {1, 1, 2, 2});
    }

    void matches()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(QList<int>, expected);
        QCOMPARE(flat(find_all_matches(text, needle)), expected);
        // Every match is a piece of the original that the needle finds whole.
        for (const TextMatch& m : find_all_matches(text, needle))
            QVERIFY(finds_whole(QStringView(text).mid(m.start, m.length), needle));

        // Folded and scanned a unit at a time, the scan finds the same.
        FoldedText sliced{FoldRules{}};
        MatchScan scan(needle, FoldRules{});
        bool done = false;
        // The limit turns a scan that never finishes into a failed check below instead of a hang.
        for (int turn = 0; !done && turn < MAX_TURNS; ++turn) {
            sliced.fold_more(text, 1);
            done = scan.scan_more(sliced, 1);
        }
        QVERIFY(done);
        QCOMPARE(flat(scan.matches()), expected);
    }

    // A stretch cut inside a character is widened to the whole character;
    // positions are the whole text's.
    void matches_within_a_stretch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QList<int>>("expected");
        const auto row = [](const char* name, const char16_t* text, int from, int to,
                            const char16_t* needle, const QList<int>& expected) {
            QTest::newRow(name) << QString::fromUtf16(text) << from << to
                                << QString::fromUtf16(needle) << expected;
        };
        // The end is exclusive: 16 is the length of the text. The first word lies before 5 and is
        // left out.
        row("positions in the whole text", u"apple pie, apple", 5, 16, u"APPLE", {11, 5});
        row("a match past the end is left out", u"apple pie", 0, 3, u"apple", {});
        row("a mark takes its letter along", u"cafe\u0301", 4, 5, u"\u00e9", {3, 2});
        row("marks after the end come along", u"xe\u0301\u0301y", 0, 2, u"e", {1, 3});
        // The pair takes up 1 and 2, so a stretch from 2 starts at its second half and is widened
        // back to 1.
        row("half a surrogate pair", u"a\U00010428b", 2, 3, u"\U00010400", {1, 2});
        row("an expansion after the start", u"x\u00dfe", 1, 3, u"SSE", {1, 2});
    }

    void matches_within_a_stretch()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, needle);
        QFETCH(QList<int>, expected);
        QCOMPARE(flat(find_matches_within(text, from, to, needle)), expected);
    }

    // Upper and lower case forms of any character fold alike, so the table
    // has no character that finds its own upper case but not its lower.
    void case_forms_fold_alike()
    {
        // The counter is an int because a char16_t would wrap from 0xffff to 0 and the loop would
        // not end.
        for (int code = 0; code <= 0xffff; ++code) {
            const auto unit = static_cast<char16_t>(code);
            // Unicode keeps the Turkish dotless i apart from i.
            if (QChar::isSurrogate(unit) || unit == DOTLESS_I)
                continue;
            // A string and not a QChar, since a case change can lengthen it: ß in upper case is
            // SS.
            const QString one{QChar(unit)};
            const QString folded = fold_case(one);
            if (fold_case(one.toUpper()) != folded || fold_case(one.toLower()) != folded)
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0'))));
        }
    }

    void one_fold_serves_many_needles()
    {
        // The fold is "masse und masse", where the second word starts at 10; the ß before it takes
        // one unit less in the text, so 9 is reported.
        const FoldedText text(u"Maße und MASSE");
        QCOMPARE(flat(text.find_all(u"masse")), (QList<int>{0, 4, 9, 5}));
        QCOMPARE(flat(text.find_all(u"und")), (QList<int>{5, 3}));
        QCOMPARE(flat(text.find_all(u"x")), QList<int>{});
    }
};

TAVRI_TEST_MAIN(Test_text_find)
#include "test_text_find.moc"
