#pragma once

// The form a text is searched in, made once when the text is read, so that
// a keystroke costs only a byte scan. Outside ASCII every character takes
// its loose fold (text/folding: compatibility forms, full case folding, the
// script's accents dropped); ASCII letters keep their case, which the scan
// folds. Beside the form, a list of patches gives back the original bytes
// wherever the form differs, so the original is not held twice.
//
// A word typed without accents is found in the form as it stands: "cafe"
// finds "Café". A word with an accent is found there by its loose fold and
// then checked against the original's exact fold: "café" finds "CAFÉ" and
// "cafe\u0301" but not "cafe" or "cafè".
//
// Hangul jamo that only compose with each other are left as they are.
// QtCore only.

#include "text/folding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

// Where whole 8-byte words of ASCII from `i` end: the start of the first
// word holding another byte, or of the last bytes short of a word. Texts
// are mostly ASCII, so form making and checking skip it a word at a time.
inline qsizetype skip_ascii_words(const unsigned char* p, qsizetype i, qsizetype n)
{
    constexpr quint64 high_bits = 0x8080808080808080ULL;
    constexpr qsizetype word_bytes = 8;
    while (n - i >= word_bytes) {
        quint64 word = 0;
        std::memcpy(&word, p + i, word_bytes);
        if ((word & high_bits) != 0)
            break;
        i += word_bytes;
    }
    return i;
}

// A range in code units of the string it marks.
struct MatchRange {
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const MatchRange&) const = default;
};

struct SearchableText {
    QByteArray form;
    QByteArray patches; // empty when the form is the original
};

// `utf8` must be well-formed UTF-8. A text whose form is itself is shared,
// not copied.
[[nodiscard]] SearchableText make_searchable_text(const QByteArray& utf8,
                                                  const FoldRules& rules = {});

// How many UTF-16 code units the UTF-8 bytes decode to.
[[nodiscard]] qsizetype utf16_length(QByteArrayView utf8);

// The original bytes behind form[from, to); an end inside a patched
// character takes all of it.
[[nodiscard]] QByteArray original_of(QByteArrayView form, QByteArrayView patches, qsizetype from,
                                     qsizetype to);

// One word of a query.
class SearchWord
{
public:
    explicit SearchWord(QStringView word, const FoldRules& rules = {});

    [[nodiscard]] const QString& text() const { return text_; }
    // The rules it was folded by, which the texts it looks in must share.
    [[nodiscard]] const FoldRules& rules() const { return rules_; }
    [[nodiscard]] bool has_accent() const { return !exact_.isEmpty(); }
    // Every text this word is found in holds `other` too (a cheap test that
    // may say no when it does).
    [[nodiscard]] bool implies(const SearchWord& other) const;
    // Its accent-free form, ASCII letters lower-cased.
    [[nodiscard]] const QByteArray& form() const { return needle_; }

    // The start in `form` of the first match at or after `from`; -1 for none.
    [[nodiscard]] qsizetype find(QByteArrayView form, QByteArrayView patches,
                                 qsizetype from = 0) const;
    // The first place at or after `from` where the word's accent-free form
    // stands in `bytes`, not yet checked for accents; -1 for none. Texts
    // laid end to end with a NUL between them are scanned as one.
    [[nodiscard]] qsizetype find_form(QByteArrayView bytes, qsizetype from = 0) const;
    // The form holds a NUL, so a match could run across texts laid end to end.
    [[nodiscard]] bool has_nul() const { return needle_.contains('\0'); }
    // The form bytes a match found at `at` covers.
    [[nodiscard]] qsizetype length() const { return needle_.size(); }

private:
    QString text_;
    FoldRules rules_;
    QByteArray needle_;               // the form, ASCII letters lower-cased
    QByteArray mask_;                 // 0x20 where the needle has an ASCII letter
    QByteArray exact_;                // folded with its accents, for a word that has one
    std::array<qsizetype, 2> rare_{}; // the needle's rarest bytes, scanned for first
};

// Every match of every word in `text`, as sorted ranges of its UTF-16 units.
// The words share one set of rules.
[[nodiscard]] QList<MatchRange> mark_words(const QString& text,
                                           const std::vector<SearchWord>& words);

// The first match in `text` of the first word that has one, in UTF-16
// units; none when no word is in it.
[[nodiscard]] std::optional<MatchRange> first_match(const QString& text,
                                                    const std::vector<SearchWord>& words);

// The words of a query: separated by any white space, the ideographic space
// too.
[[nodiscard]] std::vector<SearchWord> split_query(const QString& query,
                                                  const FoldRules& rules = {});
