/*
 * Turns a ranked hit into what a result row shows: the marks in the memo's stem, and one line of
 * its text, cut to length, with marks of its own. The words are looked for in the record's search
 * form, where positions count bytes, and original_of() brings the chosen span back from that form
 * and its patches. Nothing is kept between calls, so each call searches the text anew.
 */
#include "search/memo_results.h"

#include <QChar>

#include <algorithm>
#include <utility>

namespace
{

// A long line is shown cut around its match.
constexpr qsizetype LINE_CONTEXT_BEFORE = 40;
constexpr qsizetype LINE_MAX_BYTES = 240;
const QString ELLIPSIS = QStringLiteral("\u2026");

bool is_line_break(char c)
{
    return c == '\n' || c == '\r';
}

bool is_continuation(char c)
{
    return (static_cast<uchar>(c) & 0xC0) == 0x80;
}

} // namespace

// `query_` is declared before `words_`, so split_query() reads the member already filled and not
// the parameter that was moved from.
MemoResults::MemoResults(QString query, std::shared_ptr<const MemoSnapshot> memos,
                         std::vector<MemoHit> hits, bool complete, const FoldRules& rules,
                         bool partial)
    : query_(std::move(query)), words_(split_query(query_, rules)), memos_(std::move(memos)),
      hits_(std::move(hits)), complete_(complete), partial_(partial)
{
}

QList<MatchRange> MemoResults::stem_marks(const MemoHit& hit) const
{
    return hit.in_name ? mark_words(stem(hit), words_) : QList<MatchRange>{};
}

HitLine MemoResults::line(const MemoHit& hit) const
{
    const MemoRecord& record = memos_->record(hit.memo);
    const QByteArrayView text = record.text_form();
    const QByteArrayView patches = record.text_patches();
    qsizetype at = hit.first_match;
    // Words found in the name were not looked for in the text; one of them
    // may still come earlier there.
    for (const SearchWord& word : words_) {
        // Once a match is known, only the text before it is searched, so a further find can only
        // move `at` towards the front.
        const qsizetype found = word.find(at < 0 ? text : text.first(at), patches);
        if (found >= 0)
            at = found;
    }
    if (at < 0) {
        at = 0;
        while (at < text.size() && QChar::isSpace(static_cast<uchar>(text[at])))
            ++at;
        // A text that is empty or all blank gives an empty line without marks.
        if (at == text.size())
            return {};
    }

    qsizetype start = at;
    // With a match at byte 100 of one long line, the cut runs from byte 60 to byte 300 at most; a
    // line break nearer to the match ends it sooner.
    const qsizetype start_limit = std::max<qsizetype>(0, at - LINE_CONTEXT_BEFORE);
    while (start > start_limit && !is_line_break(text[start - 1]))
        --start;
    const bool cut_front = start > 0 && !is_line_break(text[start - 1]);
    qsizetype end = at;
    const qsizetype end_limit = std::min(text.size(), start + LINE_MAX_BYTES);
    while (end < end_limit && !is_line_break(text[end]))
        ++end;
    const bool cut_back = end < text.size() && !is_line_break(text[end]);
    // A cut never splits a character.
    while (cut_front && start < at && is_continuation(text[start]))
        ++start;
    while (cut_back && end > start && is_continuation(text[end]))
        --end;

    HitLine line;
    if (cut_front)
        line.text = ELLIPSIS;
    line.text += QString::fromUtf8(original_of(text, patches, start, end));
    if (cut_back)
        line.text += ELLIPSIS;
    // Marked on the finished string, so the positions already count a leading ellipsis.
    line.marks = mark_words(line.text, words_);
    return line;
}

qsizetype MemoResults::first_match_position(const MemoHit& hit) const
{
    const MemoRecord& record = memos_->record(hit.memo);
    const QByteArrayView text = record.text_form();
    const QByteArrayView patches = record.text_patches();
    qsizetype at = -1;
    for (const SearchWord& word : words_) {
        const qsizetype found = word.find(at < 0 ? text : text.first(at), patches);
        if (found >= 0)
            at = found;
    }
    // `at` counts bytes of the search form, so the original text before it is measured to get
    // UTF-16 units.
    return at < 0 ? -1 : utf16_length(original_of(text, patches, 0, at));
}
