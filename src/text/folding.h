#pragma once

// How text is folded for finding: one rule for the memo search and the find
// bar. A character folds together with the marks that join it:
//
// - compatibility forms become their plain letters (NFKC): full-width ASCII
//   and digits, half-width katakana with their voiced marks, ligatures such
//   as "ﬁ", circled and parenthesised forms such as "①" and "㈱", the
//   ideographic space;
// - case folds fully: "ß", "ẞ", "SS" and "ss" are alike;
// - with FoldRules::kana, katakana becomes hiragana.
//
// That is the exact fold. The loose fold drops, besides, the accents (the
// marks U+0300 to U+036F) that the letter's script does not count as part
// of a letter of its own: every one on Latin and Greek letters; on Cyrillic
// only the stress marks and the diaeresis of "ё", so "е" finds "ё" while
// "й", "ї" and "ў" stay letters of their own. Kana voicing marks are never
// dropped: "が" does not find "か". QtCore only.

#include <QString>
#include <QStringView>

struct FoldRules {
    bool kana = false; // hiragana and katakana find each other

    bool operator==(const FoldRules&) const = default;
};

struct ClusterFolds {
    QString exact; // accents kept
    QString loose; // the script's accents dropped
};

// The folds of `cluster`, one character and the marks that join it (a few
// such clusters fold as well, one after another).
[[nodiscard]] ClusterFolds fold_cluster(QStringView cluster, const FoldRules& rules);

// Both folds of the character alone are the character itself, and it joins
// nothing before it.
[[nodiscard]] bool folds_to_itself(char32_t cp, const FoldRules& rules);

// Folds together with the character before it: a combining mark, or a
// half-width katakana voiced sound mark.
[[nodiscard]] bool joins_previous(char32_t cp);

// A letter with case, or any character that a case mapping changes.
[[nodiscard]] bool has_case(char32_t cp);
