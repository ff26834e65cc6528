#pragma once

// The answer to one query: the ranked hits, tagged by the memos they were
// found in, which the answer keeps, and what a row shows of each. QtCore
// only.

#include "search/memo_matching.h"
#include "search/memo_records.h"
#include "text/searchable_text.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

// What a row shows under the memo's name.
struct HitLine {
    QString text;
    QList<MatchRange> marks;
};

class MemoResults
{
public:
    MemoResults() = default;
    // The memos must have been folded by `rules`. A `partial` answer holds
    // only the first hits, ranked as the whole answer will rank them.
    MemoResults(QString query, std::shared_ptr<const MemoSnapshot> memos, std::vector<MemoHit> hits,
                bool complete, const FoldRules& rules = {}, bool partial = false);

    [[nodiscard]] const QString& query() const { return query_; }
    [[nodiscard]] const std::vector<SearchWord>& words() const { return words_; }
    [[nodiscard]] const std::vector<MemoHit>& hits() const { return hits_; }
    [[nodiscard]] const MemoSnapshot& memos() const { return *memos_; }
    // Every memo was read when it was made.
    [[nodiscard]] bool complete() const { return complete_; }
    // Only the first rows: the whole answer follows.
    [[nodiscard]] bool partial() const { return partial_; }

    [[nodiscard]] QString path(const MemoHit& hit) const { return memos_->path(hit.memo); }
    [[nodiscard]] QString stem(const MemoHit& hit) const { return memos_->stem(hit.memo); }
    [[nodiscard]] QString memo_id(const MemoHit& hit) const { return memos_->memo_id(hit.memo); }
    [[nodiscard]] QList<MatchRange> stem_marks(const MemoHit& hit) const;
    // The first line holding a match (the first non-blank line when only
    // the name matched or the query is empty), cut around the match when
    // long, with every match of every word marked.
    [[nodiscard]] HitLine line(const MemoHit& hit) const;
    // Where the first match in the memo's text starts, in UTF-16 units of
    // the text; -1 when there is none.
    [[nodiscard]] qsizetype first_match_position(const MemoHit& hit) const;

private:
    QString query_;
    std::vector<SearchWord> words_;
    std::shared_ptr<const MemoSnapshot> memos_ = std::make_shared<MemoSnapshot>();
    std::vector<MemoHit> hits_;
    bool complete_ = false;
    bool partial_ = false;
};
