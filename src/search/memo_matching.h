#pragma once

// Matching a query against the memos of a snapshot: which memos hold every
// word, where the first match in each stands, and in what order they rank.
// It runs on whichever thread asks, looking at nothing but its arguments.
// QtCore only.

#include "search/memo_records.h"
#include "text/searchable_text.h"

#include <QtGlobal>

#include <functional>
#include <vector>

// What a query found in one memo.
struct MemoHit {
    quint32 memo = 0;        // in the answer's memos
    qint32 first_match = -1; // in the text's form; -1 when no word is in the text
    bool in_name = false;    // some word is in the name

    bool operator==(const MemoHit&) const = default;
};

// One memo against the words; false when some word is in neither part.
bool match_memo(const MemoRecord& record, const std::vector<SearchWord>& words, MemoHit& hit);

// Runs `words` over memos [from, to) of `memos` and appends the hits in the
// memos' order. Stops early and returns false once `cancelled` says so.
bool find_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
               qsizetype to, std::vector<MemoHit>& out, const std::function<bool()>& cancelled);
// Puts hits in rank order: live memos before deleted ones; among each, a
// word in the name first, then newer first (an open memo with unsaved text
// first of all).
void rank_hits(const MemoSnapshot& memos, std::vector<MemoHit>& hits);
// `a` comes before `b` in rank order, to merge hits ranked apart.
[[nodiscard]] bool ranks_before(const MemoSnapshot& memos, const MemoHit& a, const MemoHit& b);

// `longer` finds only where `shorter` does, starting where it starts: what a
// key typed at a word's end gives.
[[nodiscard]] bool extends(const SearchWord& longer, const SearchWord& shorter);
// The hits of `word` among `hits`, the ranked hits of a word it extends,
// ranked. Stops early and returns false once `cancelled` says so.
bool extend_hits(const MemoSnapshot& memos, const SearchWord& word,
                 const std::vector<MemoHit>& hits, std::vector<MemoHit>& out,
                 const std::function<bool()>& cancelled);
// The first hits of `words` as the whole answer ranks them: every live memo
// with a word in its name, then the newest found in their text, read from
// the newest memos alone. False when the query has no words to look for.
bool first_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                std::vector<MemoHit>& out);

// The ranked hits of the last query, found among the same memos.
struct LastHits {
    const std::vector<SearchWord>& words;
    const std::vector<MemoHit>& hits;
};

// The whole answer to `words` over `memos`, ranked, in `out`. Given `last`,
// a query whose every word implies one of the last's, it looks among the
// last hits where that is quicker. Over many memos `first_rows` gets the
// rows on screen ahead of it (first_hits). Stops early and returns false
// once `cancelled` says so.
bool search_memos(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                  const LastHits* last, std::vector<MemoHit>& out,
                  const std::function<void(std::vector<MemoHit>&& rows)>& first_rows,
                  const std::function<bool()>& cancelled);
