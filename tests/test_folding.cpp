/*
 * Takes rows of a text, a query and the piece of the text that the first match must cover, and
 * runs each through find_all_matches and then match_memo. Where a match is expected, the returned
 * range is cut out of the original, unfolded text, so the finders must agree on the place as well
 * as on the hit. An empty piece means that neither may match.
 */
#include "test_support.h"

#include "search/memo_matching.h"
#include "text/folding.h"
#include "text/searchable_text.h"
#include "text/text_find.h"

// One table of what folds together, run through both the memo search and
// the find bar's finder, so the two never disagree.
class Test_folding : public QObject
{
    Q_OBJECT

private slots:
    void both_finders_agree_data();
    void both_finders_agree();
};

void Test_folding::both_finders_agree_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("kana");
    // What the first match covers in the text; empty when nothing matches.
    QTest::addColumn<QString>("matched");

    const auto row = [](const char* name, const char16_t* text, const char16_t* query, bool kana,
                        const char16_t* matched) {
        QTest::newRow(name) << QString::fromUtf16(text) << QString::fromUtf16(query) << kana
                            << QString::fromUtf16(matched);
    };
    // Width.
    row("full-width ASCII", u"x ＡＢＣ y", u"abc", false, u"ＡＢＣ");
    row("full-width query", u"x abc y", u"ＡＢＣ", false, u"abc");
    row("full-width digits", u"no. １２３４５", u"12345", false, u"１２３４５");
    row("half-width katakana", u"ｶﾀｶﾅの文", u"カタカナ", false, u"ｶﾀｶﾅ");
    // Five half-width characters fold to the three of ガイド, and the match has to cover all five,
    // the separate voicing marks included.
    row("half-width voiced marks", u"旅のｶﾞｲﾄﾞ", u"ガイド", false, u"ｶﾞｲﾄﾞ");
    row("half-width semi-voiced", u"ﾍﾟﾝ", u"ペン", false, u"ﾍﾟﾝ");
    row("voiced is not unvoiced", u"ｶﾞｲﾄﾞ", u"カイト", false, u"");
    row("ideographic space", u"東京　タワー", u"京 タ", false, u"京　タ");
    // Compatibility forms.
    row("ligature", u"the ﬁle", u"file", false, u"ﬁle");
    row("circled digit", u"step ① done", u"1", false, u"①");
    row("parenthesised ideograph", u"㈱タブリ", u"(株)", false, u"㈱");
    // Full case folding.
    row("sharp s", u"Straße", u"strasse", false, u"Straße");
    row("sharp s in the query", u"STRASSE", u"straße", false, u"STRASSE");
    row("capital sharp s", u"STRAẞE", u"strasse", false, u"STRAẞE");
    // Accents, as each script counts them.
    row("latin accent folded", u"Café", u"cafe", false, u"Café");
    // Accents fold one way only: a plain query finds accented text, but an accent typed in the
    // query must be there in the text.
    row("latin accent kept when typed", u"cafe", u"café", false, u"");
    row("greek tonos", u"Καλημέρα", u"καλημερα", false, u"Καλημέρα");
    row("cyrillic yo", u"чёрный кот", u"черный", false, u"чёрный");
    // й counts as a letter of its own, unlike ё, which a plain е finds.
    row("cyrillic short i is a letter", u"мой дом", u"мои", false, u"");
    row("cyrillic short i found as itself", u"мой дом", u"мой", false, u"мой");
    row("cyrillic stress mark", u"за\u0301мок", u"замок", false, u"за\u0301мок");
    // Kana.
    row("kana voicing kept", u"かき", u"がき", false, u"");
    row("kana apart by default", u"カタカナ", u"かたかな", false, u"");
    // Same text and query as the row above; only the kana switch turns the miss into a match.
    row("kana folded when asked", u"カタカナ", u"かたかな", true, u"カタカナ");
    row("hiragana found by katakana", u"ひらがな", u"ヒラガナ", true, u"ひらがな");
    row("half-width found by hiragana", u"ｶﾞｲﾄﾞ", u"がいど", true, u"ｶﾞｲﾄﾞ");
    row("kana folded keeps voicing", u"カキ", u"がき", true, u"");
}

void Test_folding::both_finders_agree()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(bool, kana);
    QFETCH(QString, matched);
    FoldRules rules;
    rules.kana = kana;

    // The find bar: the needle as typed, matches in the original text.
    const std::vector<TextMatch> found = find_all_matches(text, query, rules);
    if (matched.isEmpty()) {
        QVERIFY(found.empty());
    } else {
        QVERIFY(!found.empty());
        QCOMPARE(text.mid(found.front().start, found.front().length), matched);
    }

    // The memo search: every word, in the text's form made once.
    const MemoRecord record = MemoRecord::with_text("memo", false, {}, MemoRecord::Kind::text,
                                                    text.toUtf8(), nullptr, rules);
    // The query is split under the same rules the record was made with; otherwise a kana row would
    // compare words and text folded differently.
    const std::vector<SearchWord> words = split_query(query, rules);
    MemoHit hit;
    QCOMPARE(match_memo(record, words, hit), !matched.isEmpty());
    // A query with a space, such as "京 タ", can split into several words, and then no single range
    // need cover the expected piece. Such rows check only that the memo matches.
    if (!matched.isEmpty() && words.size() == 1) {
        const std::optional<MatchRange> first = first_match(text, words);
        QVERIFY(first);
        QCOMPARE(text.mid(first->start, first->length), matched);
        const QList<MatchRange> marks = mark_words(text, words);
        QVERIFY(!marks.isEmpty());
        QCOMPARE(text.mid(marks.front().start, marks.front().length), matched);
    }
}

TAVRI_TEST_MAIN(Test_folding)

#include "test_folding.moc"
