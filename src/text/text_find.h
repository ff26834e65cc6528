#pragma once

// Finding a needle in a memo's text as the memo search does (text/folding):
// regardless of case ("ß" and "ss" alike) and of width and compatibility
// forms ("ＡＢＣ", "ｶﾞ", "ﬁ", "①"). A needle without accents finds a letter
// with any its script drops, and a needle with an accent finds only that
// accent. Folding can change a text's length, so positions are mapped back
// and are always in the original text. QtCore only.

#include "text/folding.h"

#include <QString>
#include <QStringView>

#include <vector>

struct TextMatch {
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const TextMatch&) const = default;
};

// The folded form of one string, accents kept.
QString fold_case(QStringView text);

// A text folded once, so that every query typed against it costs only the
// scan.
class FoldedText
{
public:
    FoldedText() = default;
    explicit FoldedText(QStringView original, const FoldRules& rules = {});

    // Every match of `needle`, left to right, none overlapping the one
    // before. A match begins and ends between whole characters of the
    // original: "s" does not find half of "ß". An empty needle finds nothing.
    [[nodiscard]] std::vector<TextMatch> find_all(QStringView needle) const;

    [[nodiscard]] const QString& folded() const { return exact_.text; }

private:
    // A character whose folded form is not as long as the character itself.
    struct Shift {
        qsizetype folded_at = 0;
        qsizetype original_at = 0;
        qsizetype folded_length = 0;
        qsizetype original_length = 0;
    };

    struct Folded {
        QString text;
        std::vector<Shift> shifts; // in text order; empty for most texts

        void add(QStringView piece, qsizetype original_at, qsizetype original_length);
        // The original position at folded position `at`, or -1 when `at`
        // lies inside the folded form of one character.
        [[nodiscard]] qsizetype to_original(qsizetype at) const;
    };

    FoldRules rules_;
    Folded exact_;    // accents kept
    Folded stripped_; // accents dropped; shares the text when there were none
};

// Whether `needle` finds the whole of `text`.
[[nodiscard]] bool finds_whole(QStringView text, QStringView needle, const FoldRules& rules = {});

// Folds both and finds; for one-off searches.
std::vector<TextMatch> find_all_matches(QStringView text, QStringView needle,
                                        const FoldRules& rules = {});

// `text` with every match (in order, not overlapping) replaced by
// `replacement`, built in one pass.
[[nodiscard]] QString replace_matches(QStringView text, const std::vector<TextMatch>& matches,
                                      QStringView replacement);
