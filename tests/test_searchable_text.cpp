/*
 * Checks the folded form of a text that search works on, and the words looked up in it.
 * make_searchable_text() turns UTF-8 into a form plus patches: searching uses both, and
 * original_of() rebuilds the input from both. The remaining tests cover when one word implies
 * another and which ranges of a text are marked for a query. Each test is a table: its _data slot
 * fills the rows, and the test body runs once for each of them.
 */
#include "test_support.h"

#include "text/searchable_text.h"

namespace
{

using Marks = QList<MatchRange>;

// Whether every word of `query` occurs in `text`.
bool found(const QString& text, const QString& query)
{
    // The patches have to travel with the form: the form is what is scanned, and the patches let
    // an accented word tell é from è.
    const SearchableText form = make_searchable_text(text.toUtf8());
    // A query without words would count as found, since nothing in the loop could fail.
    for (const SearchWord& word : split_query(query)) {
        if (word.find(form.form, form.patches) < 0)
            return false;
    }
    return true;
}

} // namespace

// Qt Test pairs a test with its table by name, the slot's name plus _data, so the two must be
// renamed together.
class Test_searchable_text : public QObject
{
    Q_OBJECT

private slots:
    void words_are_found_data();
    void words_are_found();
    void the_original_comes_back_data();
    void the_original_comes_back();
    void a_longer_word_implies_a_shorter_data();
    void a_longer_word_implies_a_shorter();
    void marks_cover_whole_characters_data();
    void marks_cover_whole_characters();
};

void Test_searchable_text::words_are_found_data()
{
    // QFETCH looks columns up by name and type, so these have to agree with the fetches in the
    // test body.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("expected");

    const QString fox = QStringLiteral("The Quick brown fox\njumps over the lazy dog");
    QTest::newRow("either case") << fox << "QUICK" << true;
    QTest::newRow("several words") << fox << "fox LAZY" << true;
    QTest::newRow("one word missing") << fox << "fox cat" << false;
    QTest::newRow("ideographic space") << fox << QStringLiteral("fox\u3000dog") << true;
    // "[" is 5B and "{" is 7B, the same 20 hex apart as a capital and its small letter. Folding
    // that shifted bytes without checking for letters would take them for one another.
    QTest::newRow("brackets are not letters") << "{x}"
                                              << "[x]" << false;
    QTest::newRow("japanese") << QStringLiteral("今日の買い物リスト") << QStringLiteral("買い物")
                              << true;
    QTest::newRow("japanese absent")
        << QStringLiteral("今日の買い物リスト") << QStringLiteral("買う") << false;
    QTest::newRow("voiced kana keep their marks")
        << QStringLiteral("かき") << QStringLiteral("がき") << false;
    // The text spells が as か plus the combining mark U+3099, while the query has it as one code
    // point. Both spellings have to meet in the form.
    QTest::newRow("voiced kana decomposed")
        << QStringLiteral("\u304b\u3099\u304d") << QStringLiteral("がき") << true;
    // Runs of characters that fold to themselves go as one piece, short of
    // one a mark follows.
    QTest::newRow("kana run, then a mark")
        << QStringLiteral("今日の買い物か\u3099き") << QStringLiteral("物がき") << true;
    QTest::newRow("cyrillic run, then a mark")
        << QStringLiteral("в журнале\u0301 дня") << QStringLiteral("журнале дня") << true;
    // The match spans the join: "л" ends the run of small letters, and the capital after it has to
    // fold to "ж".
    QTest::newRow("cyrillic run, then a capital")
        << QStringLiteral("журналЖУРНАЛ") << QStringLiteral("лж") << true;
    QTest::newRow("cyrillic either case")
        << QStringLiteral("МОСКВА") << QStringLiteral("москва") << true;
    QTest::newRow("cyrillic query in capitals")
        << QStringLiteral("журнал") << QStringLiteral("ЖУРНАЛ") << true;
    QTest::newRow("cyrillic absent")
        << QStringLiteral("moskva") << QStringLiteral("москва") << false;
    QTest::newRow("german") << QStringLiteral("Ärger") << QStringLiteral("äRGER") << true;
    // One letter of the query folds to two, so it matches text that holds two.
    QTest::newRow("full folding: sharp s is ss")
        << QStringLiteral("STRASSE") << QStringLiteral("straße") << true;
    QTest::newRow("capital sharp s")
        << QStringLiteral("STRAẞE") << QStringLiteral("straße") << true;
    // Accents count one way only. A plain letter in the query finds an accented one, but an
    // accented letter finds neither the plain letter nor one with another accent.
    QTest::newRow("accent-free finds accented")
        << QStringLiteral("Café au lait") << QStringLiteral("cafe") << true;
    QTest::newRow("accent-free finds capital accented")
        << QStringLiteral("CAFÉ") << QStringLiteral("cafe") << true;
    QTest::newRow("accent finds itself in capitals")
        << QStringLiteral("CAFÉ") << QStringLiteral("café") << true;
    QTest::newRow("accent does not find none")
        << QStringLiteral("cafe") << QStringLiteral("café") << false;
    QTest::newRow("accent does not find another")
        << QStringLiteral("cafè") << QStringLiteral("café") << false;
    // The first two words fit by their base letters and fail on the accent, so the search has to
    // go on to the third and not give up at the first candidate.
    QTest::newRow("accent after a miss")
        << QStringLiteral("cafe cafè café") << QStringLiteral("café") << true;
    QTest::newRow("decomposed text, composed word")
        << QStringLiteral("cafe\u0301") << QStringLiteral("café") << true;
    QTest::newRow("composed text, decomposed word")
        << QStringLiteral("café") << QStringLiteral("cafe\u0301") << true;
    QTest::newRow("decomposed text, plain word")
        << QStringLiteral("cafe\u0301") << QStringLiteral("cafe") << true;
    // The rule holds letter by letter: "creme" is loose about its accent, while "brûlée" needs
    // both of its own.
    QTest::newRow("accent on one word only")
        << QStringLiteral("Crème brûlée") << QStringLiteral("creme brûlée") << true;
    QTest::newRow("accented word cut inside a letter")
        << QStringLiteral("naïve") << QStringLiteral("aï") << true;
    QTest::newRow("greek tonos") << QStringLiteral("Αθήνα") << QStringLiteral("αθηνα") << true;
    QTest::newRow("yo without its dots")
        << QStringLiteral("Ёлка") << QStringLiteral("елка") << true;
    // U+212A folds to a plain k. The query splits into "300" and "k", and each is looked up by
    // itself.
    QTest::newRow("kelvin sign by its letter")
        << QStringLiteral("300 \u212A") << QStringLiteral("300 k") << true;
    // The byte scan works 16 starts at a time; these straddle and trail it.
    QTest::newRow("word across a block")
        << QString(13, u'x') + QStringLiteral("NeedLE") + QString(40, u'x') << "needle" << true;
    // The text is 76 bytes long, four blocks of 16 and 12 left over. The word starts at 70, among
    // those left over.
    QTest::newRow("word at the very end")
        << QString(70, u'x') + QStringLiteral("needle") << "NEEDLE" << true;
    // Five of the six letters fit before the text ends at byte 75; a match must not be reported on
    // the strength of them.
    QTest::newRow("prefix at the very end")
        << QString(70, u'x') + QStringLiteral("needl") << "needle" << false;
    QTest::newRow("longer than the text") << "need"
                                          << "needle" << false;
    // A patch seen before is stored by naming it; the accent must still tell.
    QTest::newRow("accent seen before")
        << QStringLiteral("é ç à café") << QStringLiteral("café") << true;
    // The é earlier in the text is bait: if the last è were recorded under the wrong earlier
    // patch, "café" would be found.
    QTest::newRow("other accent seen before")
        << QStringLiteral("è é cafè") << QStringLiteral("café") << false;
    // Many other letters come between the first é and the capital É, which still has to be known
    // by its accent.
    QTest::newRow("accent seen before many others")
        << QStringLiteral("é àáâãäåèêëìíîïòóôõöùúûü cafÉ") << QStringLiteral("café") << true;
}

void Test_searchable_text::words_are_found()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, expected);
    QCOMPARE(found(text, query), expected);
}

void Test_searchable_text::the_original_comes_back_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QStringLiteral("Plain Text");
    QTest::newRow("mixed") << QStringLiteral("Ärger МОСКВА café 買い物 \U0001F600 \u212A");
    QTest::newRow("decomposed") << QStringLiteral("cafe\u0301 \u304b\u3099 e\u0301\u0301");
    // The mark has no letter before it to belong to, and must still come back.
    QTest::newRow("bare mark first") << QStringLiteral("\u0301abc");
    // Each run ends in a character that a mark joins: か, е, j, U+4E00 and an emoji. The run has to
    // stop before that character, whether the mark takes two, three or four bytes.
    QTest::newRow("plain runs before marks")
        << QStringLiteral("日本語のテキストか\u3099 журнале\u0301 abcdefghij\u0301 "
                          "\u4e00\U0001D165 \U0001F600\u0301");
    // Patches are stored as distances and short lengths, with longer forms
    // for what does not fit.
    QTest::newRow("far apart") << QStringLiteral("É") + QString(300, u'x') + QStringLiteral("É") +
                                      QString(20000, u'y') + QStringLiteral("Ж");
    // The second group runs backwards, so ü is met again at once and à only after all the others.
    // That covers both letters seen just before and letters seen long ago.
    QTest::newRow("letters seen before, more than are recalled")
        << QStringLiteral("àáâãäåèéêëìíîïòóôõöùúûü üûúùöõôóòïîíìëêéèåäãâáà ÉÉé e\u0301 "
                          "a\u0301\u0302\u0303\u0304 a\u0301\u0302\u0303\u0304");
    // Twelve marks of two bytes each follow a single letter, and a shorter set comes after it, so
    // a long patch must not upset the next one.
    QTest::newRow("many marks on one letter") << QStringLiteral("a") + QString(12, u'\u0301') +
                                                     QStringLiteral(" e\u0301\u0302\u0303\u0304");
}

void Test_searchable_text::the_original_comes_back()
{
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();
    const SearchableText form = make_searchable_text(utf8);
    // The range is given in bytes of the form, here from its start to its end, so the whole text
    // is rebuilt.
    QCOMPARE(QString::fromUtf8(original_of(form.form, form.patches, 0, form.form.size())), text);
    // With no patches there is nothing to restore from, so the form has to be the input itself.
    // QCOMPARE compares the contents of the two C strings, not the pointers.
    if (form.patches.isEmpty())
        QCOMPARE(form.form.constData(), utf8.constData());
}

void Test_searchable_text::a_longer_word_implies_a_shorter_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("implies");

    // A word implies another when a text that holds the first must also hold the second. "quokka"
    // implies "QUO" because case does not count.
    QTest::newRow("typed on") << "quokka"
                              << "QUO" << true;
    QTest::newRow("inside") << "quokka"
                            << "okk" << true;
    QTest::newRow("shorter") << "quo"
                             << "quokka" << false;
    QTest::newRow("accent added") << QStringLiteral("café") << "caf" << true;
    // Follows the rule for searching: whatever "café" finds, "cafe" finds too, but not the other
    // way round.
    QTest::newRow("accent-free in accented") << QStringLiteral("café") << "cafe" << true;
    QTest::newRow("accented not in accent-free") << "cafe" << QStringLiteral("café") << false;
    QTest::newRow("accent typed on") << QStringLiteral("brûlée") << QStringLiteral("brû") << true;
    QTest::newRow("another accent") << QStringLiteral("cafè") << QStringLiteral("café") << false;
    // With a further mark on it, é no longer counts as é alone, so the answer has to be no.
    QTest::newRow("a mark follows")
        << QStringLiteral("\u00e9\u0951") << QStringLiteral("é") << false;
}

void Test_searchable_text::a_longer_word_implies_a_shorter()
{
    QFETCH(QString, word);
    QFETCH(QString, other);
    QFETCH(bool, implies);
    // Builds the words directly, without split_query(), so each cell of the table has to be a
    // single word.
    QCOMPARE(SearchWord(word).implies(SearchWord(other)), implies);
}

void Test_searchable_text::marks_cover_whole_characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<Marks>("marks");

    // The query names "fox" first, but the marks follow the text: "the" at 0, "Fox" at 4, "the" at
    // 12 and "fox" at 16.
    QTest::newRow("every occurrence, in order")
        << QStringLiteral("the Fox and the fox") << "fox the"
        << Marks{{0, 3}, {4, 3}, {12, 3}, {16, 3}};
    // The emoji takes two units, so the space is at 2, メモ at 3 and 4, the next space at 5 and
    // "fox" at 6. Counting characters would give 5, and UTF-8 bytes more.
    QTest::newRow("UTF-16 units") << QStringLiteral("\U0001F600 メモ fox") << "fox"
                                  << Marks{{6, 3}};
    QTest::newRow("accent-free over accented")
        << QStringLiteral("a Café") << "cafe" << Marks{{2, 4}};
    // The length comes from the text, not from the query: four letters and the combining accent
    // make 5, and the "!" stays out.
    QTest::newRow("decomposed letter marked whole")
        << QStringLiteral("cafe\u0301!") << QStringLiteral("café") << Marks{{0, 5}};
}

void Test_searchable_text::marks_cover_whole_characters()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(Marks, marks);
    // Takes the text as it is shown, not its folded form, so the ranges can be applied to it
    // directly.
    QCOMPARE(mark_words(text, split_query(query)), marks);
}

TAVRI_TEST_MAIN(Test_searchable_text)

#include "test_searchable_text.moc"
