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

#include <utility>
#include <vector>

struct TextMatch {
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const TextMatch&) const = default;
};

// Builds the tables folding uses under `rules` now; otherwise the first
// fold builds them, some tens of milliseconds. Safe on any thread.
void prepare_folding(const FoldRules& rules);

// The folded form of one string, accents kept.
QString fold_case(QStringView text);

// A text folded once, so that every query typed against it costs only the
// scan. A long text can be folded a stretch at a time (fold_more), and
// scanned a stretch at a time as it is (MatchScan).
class FoldedText
{
public:
    FoldedText() = default;
    // The whole of `original`, folded at once.
    explicit FoldedText(QStringView original, const FoldRules& rules = {});
    // Nothing folded yet: fold_more() takes the text on.
    explicit FoldedText(const FoldRules& rules) : rules_(rules), whole_(false) {}

    // Folds about `units` more units of `original`, the same text at every
    // call, from where the last call stopped, ending between whole
    // characters; true once all of it is folded.
    bool fold_more(QStringView original, qsizetype units);
    [[nodiscard]] bool whole() const { return whole_; }

    // Every match of `needle`, left to right, none overlapping the one
    // before. A match begins and ends between whole characters of the
    // original: "s" does not find half of "ß". An empty needle finds nothing.
    [[nodiscard]] std::vector<TextMatch> find_all(QStringView needle) const;

    [[nodiscard]] const QString& folded() const { return exact_.text; }

private:
    friend class MatchScan;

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

    // One character (or cluster) of the original in both folds.
    void put(QStringView exact, QStringView loose, qsizetype original_at,
             qsizetype original_length);
    // Accents dropped: the exact fold itself while no accent came yet.
    [[nodiscard]] const Folded& loose() const { return loose_differs_ ? loose_ : exact_; }

    FoldRules rules_;
    Folded exact_; // accents kept
    Folded loose_; // accents dropped; kept only once it differs
    bool loose_differs_ = false;
    qsizetype taken_ = 0; // original units folded
    bool whole_ = true;   // the default is the empty text's fold
};

// The matches of one needle in a FoldedText, found a stretch at a time as
// the text is folded, exactly as find_all() finds them in the whole.
class MatchScan
{
public:
    MatchScan() = default;
    // The needle is folded by the rules of the text it is to scan.
    MatchScan(QStringView needle, const FoldRules& rules);

    // Scans about `units` more of what `text` has folded so far; true once
    // the text is folded whole and scanned to its end.
    bool scan_more(const FoldedText& text, qsizetype units);
    [[nodiscard]] const std::vector<TextMatch>& matches() const { return matches_; }
    [[nodiscard]] std::vector<TextMatch> take_matches() { return std::move(matches_); }

private:
    QString wanted_;        // the folded needle
    bool accented_ = false; // scans the exact fold, else the loose one
    qsizetype from_ = 0;    // folded position the scan goes on from
    std::vector<TextMatch> matches_;
};

// The matches of `needle` that lie within text[from, to), found by folding
// only that stretch, widened to whole characters: what a long text shows on
// screen, or holds near the caret. Those near the ends can differ from what
// find_all() finds in the whole text only for a needle that overlaps itself.
[[nodiscard]] std::vector<TextMatch> find_matches_within(QStringView text, qsizetype from,
                                                         qsizetype to, QStringView needle,
                                                         const FoldRules& rules = {});

// Whether `needle` finds the whole of `text`.
[[nodiscard]] bool finds_whole(QStringView text, QStringView needle, const FoldRules& rules = {});

// Folds both and finds; for one-off searches.
std::vector<TextMatch> find_all_matches(QStringView text, QStringView needle,
                                        const FoldRules& rules = {});

// `text` with every match (in order, not overlapping) replaced by
// `replacement`, built in one pass.
[[nodiscard]] QString replace_matches(QStringView text, const std::vector<TextMatch>& matches,
                                      QStringView replacement);
