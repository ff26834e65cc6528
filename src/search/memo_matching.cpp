#include "search/memo_matching.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

namespace
{

// A query scans at most this many texts at once between looks at whether
// it was overtaken.
constexpr qsizetype RUN_MAX_MEMOS = 512;
constexpr int CANCEL_CHECK_EVERY = 256;
// How many hits ahead their bytes are asked for while one is looked at.
constexpr qsizetype PREFETCH_AHEAD = 12;
// From this many memos a query is scanned in two halves at once.
constexpr qsizetype SPLIT_SCAN_MEMOS = 4096;
// A query narrowing the last looks among its hits alone when they are at
// most this share of the memos; past it one scan of every text is quicker.
constexpr qsizetype NARROW_SHARE = 2;
// The first rows of an answer over many memos come from this many newest
// texts and every name, ahead of the whole answer; shown when they fill
// more than a screen.
constexpr qsizetype FIRST_HITS_MEMOS = 2048;
constexpr size_t FIRST_HITS_ROWS = 40;
// Hits fewer than this are narrowed faster than the first rows are found.
constexpr size_t FIRST_HITS_AFTER = 4096;

} // namespace

bool match_memo(const MemoRecord& record, const std::vector<SearchWord>& words, MemoHit& hit)
{
    hit.first_match = -1;
    hit.in_name = false;
    const MemoRecord::Parts parts = record.parts();
    if (parts.kind == MemoRecord::Kind::excluded)
        return false;
    for (const SearchWord& word : words) {
        if (word.find(parts.name_form, parts.name_patches) >= 0) {
            hit.in_name = true;
            continue;
        }
        // An unread memo is found by its name only, for now.
        const qsizetype at = parts.kind == MemoRecord::Kind::text
                                 ? word.find(parts.text_form, parts.text_patches)
                                 : -1;
        if (at < 0)
            return false;
        if (hit.first_match < 0 || at < hit.first_match)
            hit.first_match = static_cast<qint32>(at);
    }
    return true;
}

namespace
{

// Where `word`'s accent-free form first stands in the text of each memo of
// [from, to) (-1 for none), scanning texts that lie end to end in a page as
// one.
bool mark_texts(const MemoSnapshot& memos, const SearchWord& word, qsizetype from, qsizetype to,
                std::vector<qint32>& marked, const std::function<bool()>& cancelled)
{
    marked.assign(size_t(to - from), -1);
    qsizetype i = from;
    while (i < to) {
        if (cancelled && cancelled())
            return false;
        const MemoRecord& first = memos.record(i);
        const char* const base = first.text_form().data();
        qsizetype ends[RUN_MAX_MEMOS]; // where each text of the run ends, from base
        ends[0] = first.text_form().size();
        qsizetype j = i + 1;
        while (j < to && j - i < RUN_MAX_MEMOS) {
            const MemoRecord& next = memos.record(j);
            if (next.page() != first.page() ||
                next.text_offset() != first.text_offset() + ends[j - i - 1] + 1)
                break;
            ends[j - i] = ends[j - i - 1] + 1 + next.text_form().size();
            ++j;
        }
        const QByteArrayView run(base, ends[j - i - 1]);
        qsizetype k = 0; // the text holding the match, in the run
        for (qsizetype at = word.find_form(run); at >= 0;) {
            while (ends[k] < at)
                ++k;
            marked[size_t(i + k - from)] = static_cast<qint32>(at - (k == 0 ? 0 : ends[k - 1] + 1));
            if (k + 1 == j - i)
                break;
            at = word.find_form(run, ends[k] + 1); // on in the next text
        }
        i = j;
    }
    return true;
}

// The word a query scans every text for: the longest, likely the rarest.
// Memos without it are passed over after that scan and a look at the name.
struct Lead {
    const SearchWord* word = nullptr;
    quint64 bits = 0;
    // The query is this one word, without accents: where the scan found it
    // is its first match.
    bool found_is_first = false;
};

Lead lead_of(const std::vector<SearchWord>& words)
{
    Lead lead;
    // A word holding a NUL could match across texts: every memo is looked at.
    if (std::any_of(words.begin(), words.end(), [](const SearchWord& w) { return w.has_nul(); }))
        return lead;
    for (const SearchWord& word : words) {
        if (!lead.word || word.length() > lead.word->length())
            lead.word = &word;
    }
    if (lead.word) {
        lead.bits = byte_bits(lead.word->form());
        lead.found_is_first = words.size() == 1 && !lead.word->has_accent();
    }
    return lead;
}

// Appends the hits among memos [from, to), only those `only` marks when
// given, in the memos' order.
bool collect_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
                  qsizetype to, const std::vector<char>* only, std::vector<MemoHit>& out,
                  const std::function<bool()>& cancelled)
{
    to = std::min(to, memos.size());
    const Lead lead = lead_of(words);
    std::vector<qint32> in_text;
    if (lead.word && !only && !mark_texts(memos, *lead.word, from, to, in_text, cancelled))
        return false;
    for (qsizetype i = from; i < to; ++i) {
        if ((i - from) % CANCEL_CHECK_EVERY == 0 && cancelled && cancelled())
            return false;
        if (only && (*only)[size_t(i)] == 0)
            continue;
        if (i < memos.file_count && i < qsizetype(memos.shadowed.size()) && memos.shadowed[i])
            continue;
        if (words.empty() && i >= memos.file_count &&
            memos.open[size_t(i - memos.file_count)].matched_only)
            continue;
        // A name is looked at in its page's meta, far from the last one's:
        // asked for ahead, the waits overlap.
        if (i + PREFETCH_AHEAD < to &&
            (!lead.word || memos.record(i + PREFETCH_AHEAD).name_may_hold(lead.bits)))
            memos.record(i + PREFETCH_AHEAD).prefetch_meta();
        const MemoRecord& record = memos.record(i);
        qint32 at = -1;
        if (lead.word) {
            at = only ? static_cast<qint32>(lead.word->find_form(record.text_form()))
                      : in_text[size_t(i - from)];
            if (at < 0 && !record.name_may_hold(lead.bits))
                continue;
        }
        MemoHit hit;
        hit.memo = static_cast<quint32>(i);
        if (!lead.found_is_first) {
            if (match_memo(record, words, hit))
                out.push_back(hit);
            continue;
        }
        // Only a memo read as text has a text, so one found there needs no
        // look at its name when the name cannot hold the word.
        if (record.name_may_hold(lead.bits)) {
            const MemoRecord::Parts parts = record.parts();
            if (parts.kind == MemoRecord::Kind::excluded)
                continue;
            hit.in_name = lead.word->find(parts.name_form, parts.name_patches) >= 0;
        }
        if (!hit.in_name && at < 0)
            continue;
        if (!hit.in_name)
            hit.first_match = at;
        out.push_back(hit);
    }
    return true;
}

} // namespace

bool find_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
               qsizetype to, std::vector<MemoHit>& out, const std::function<bool()>& cancelled)
{
    return collect_hits(memos, words, from, to, nullptr, out, cancelled);
}

bool first_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                std::vector<MemoHit>& out)
{
    out.clear();
    if (words.empty() ||
        std::any_of(words.begin(), words.end(), [](const SearchWord& w) { return w.has_nul(); }))
        return false;
    std::vector<quint64> bits;
    bits.reserve(words.size());
    for (const SearchWord& word : words)
        bits.push_back(byte_bits(word.form()));
    const qsizetype newest = std::min(memos.file_count, FIRST_HITS_MEMOS);
    // In the memos' order, as ranking wants them.
    collect_hits(memos, words, 0, newest, nullptr, out, {});
    // Older memos count only by their names: a text found there ranks below
    // every text found in a newer one.
    for (qsizetype i = newest; i < memos.file_count; ++i) {
        if (i < qsizetype(memos.shadowed.size()) && memos.shadowed[size_t(i)])
            continue;
        const MemoRecord& record = memos.record(i);
        bool named = false;
        for (size_t w = 0; w < words.size() && !named; ++w) {
            named = record.name_may_hold(bits[w]) &&
                    words[w].find(record.name_form(), record.name_patches()) >= 0;
        }
        MemoHit hit;
        hit.memo = static_cast<quint32>(i);
        if (named && match_memo(record, words, hit))
            out.push_back(hit);
    }
    collect_hits(memos, words, memos.file_count, memos.size(), nullptr, out, {});
    // A deleted memo ranks below every live one, however old.
    std::erase_if(out, [&](const MemoHit& hit) { return memos.deleted(hit.memo); });
    rank_hits(memos, out);
    return true;
}

bool extends(const SearchWord& longer, const SearchWord& shorter)
{
    return longer.form().startsWith(shorter.form()) && longer.implies(shorter);
}

// Files stand newest first, so two files compare by place without reading
// their times.
bool ranks_before(const MemoSnapshot& memos, const MemoHit& a, const MemoHit& b)
{
    const bool a_gone = memos.deleted(a.memo);
    if (a_gone != memos.deleted(b.memo))
        return !a_gone;
    if (a.in_name != b.in_name)
        return a.in_name;
    if (qsizetype(a.memo) < memos.file_count && qsizetype(b.memo) < memos.file_count)
        return a.memo < b.memo;
    const qint64 ta = memos.time_ns(a.memo);
    const qint64 tb = memos.time_ns(b.memo);
    return ta != tb ? ta > tb : a.memo < b.memo;
}

void rank_hits(const MemoSnapshot& memos, std::vector<MemoHit>& hits)
{
    const auto before = [&](const MemoHit& a, const MemoHit& b) {
        return ranks_before(memos, a, b);
    };
    const auto by_name_first = [](const MemoHit& hit) { return hit.in_name; };
    // A deleted memo never stands above a live one, whatever matched in it.
    const auto gone_begin = std::stable_partition(
        hits.begin(), hits.end(), [&](const MemoHit& hit) { return !memos.deleted(hit.memo); });
    const auto live_name_end = std::stable_partition(hits.begin(), gone_begin, by_name_first);
    const auto gone_name_end = std::stable_partition(gone_begin, hits.end(), by_name_first);
    for (auto [begin, end] :
         {std::pair{hits.begin(), live_name_end}, std::pair{live_name_end, gone_begin},
          std::pair{gone_begin, gone_name_end}, std::pair{gone_name_end, hits.end()}}) {
        const auto open_begin = std::stable_partition(
            begin, end, [&](const MemoHit& hit) { return qsizetype(hit.memo) < memos.file_count; });
        if (open_begin == end)
            continue;
        // The few open memos go in by binary search, not by a pass over all.
        std::sort(open_begin, end, before);
        std::vector<MemoHit> open(open_begin, end);
        std::vector<MemoHit> merged;
        merged.reserve(size_t(end - begin));
        auto files = begin;
        for (const MemoHit& hit : open) {
            const auto at = std::lower_bound(files, open_begin, hit, before);
            merged.insert(merged.end(), files, at);
            merged.push_back(hit);
            files = at;
        }
        merged.insert(merged.end(), files, open_begin);
        std::copy(merged.begin(), merged.end(), begin);
    }
}

namespace
{

// What one share of the last hits gives, in their order.
struct Extended {
    std::vector<MemoHit> in_name;
    std::vector<MemoHit> left_name; // in the name before, now in the text alone
    std::vector<MemoHit> in_text;
};

bool extend_share(const MemoSnapshot& memos, const SearchWord& word, const MemoHit* begin,
                  const MemoHit* end, Extended& out, const std::function<bool()>& cancelled)
{
    out.in_text.reserve(size_t(end - begin));
    for (const MemoHit* was = begin; was != end; ++was) {
        if ((was - begin) % CANCEL_CHECK_EVERY == 0 && cancelled && cancelled())
            return false;
        // Each hit's bytes lie far from the last one's: fetched ahead, their
        // waits overlap.
        if (end - was > PREFETCH_AHEAD) {
            const MemoHit& ahead = was[PREFETCH_AHEAD];
            memos.record(ahead.memo).prefetch(ahead.first_match, word.has_accent());
        }
        const MemoRecord& record = memos.record(was->memo);
        MemoHit hit;
        hit.memo = was->memo;
        qsizetype at = -1;
        if (was->in_name) {
            const MemoRecord::Parts parts = record.parts();
            if (word.find(parts.name_form, parts.name_patches) >= 0) {
                hit.in_name = true;
                out.in_name.push_back(hit);
                continue;
            }
            if (parts.kind == MemoRecord::Kind::text)
                at = word.find(parts.text_form, parts.text_patches);
        } else {
            // A match of the longer word is one of the shorter: none lies
            // before the shorter's first, and the name holds neither.
            at = word.find(record.text_form(),
                           word.has_accent() ? record.text_patches() : QByteArrayView(),
                           std::max<qsizetype>(was->first_match, 0));
        }
        if (at < 0)
            continue;
        hit.first_match = static_cast<qint32>(at);
        (was->in_name ? out.left_name : out.in_text).push_back(hit);
    }
    return true;
}

} // namespace

bool extend_hits(const MemoSnapshot& memos, const SearchWord& word,
                 const std::vector<MemoHit>& hits, std::vector<MemoHit>& out,
                 const std::function<bool()>& cancelled)
{
    const MemoHit* const begin = hits.data();
    const MemoHit* const end = begin + hits.size();
    Extended first;
    Extended second;
    if (qsizetype(hits.size()) >= SPLIT_SCAN_MEMOS) {
        // Two halves at once, on a second thread for the second.
        const MemoHit* const half = begin + hits.size() / 2;
        bool second_done = false;
        std::thread helper(
            [&] { second_done = extend_share(memos, word, half, end, second, cancelled); });
        const bool first_done = extend_share(memos, word, begin, half, first, cancelled);
        helper.join();
        if (!first_done || !second_done)
            return false;
    } else if (!extend_share(memos, word, begin, end, first, cancelled)) {
        return false;
    }
    const auto join = [](std::vector<MemoHit>& a, const std::vector<MemoHit>& b) {
        a.insert(a.end(), b.begin(), b.end());
    };
    join(first.in_name, second.in_name);
    join(first.left_name, second.left_name);
    join(first.in_text, second.in_text);
    // The hits keep their rank order: the ones that have left their name
    // merged with those found in their text alone, then with those still
    // in their name (a deleted memo's name ranks below a live text).
    const auto before = [&](const MemoHit& a, const MemoHit& b) {
        return ranks_before(memos, a, b);
    };
    std::vector<MemoHit> in_text;
    in_text.reserve(first.left_name.size() + first.in_text.size());
    std::merge(first.left_name.begin(), first.left_name.end(), first.in_text.begin(),
               first.in_text.end(), std::back_inserter(in_text), before);
    out.clear();
    out.reserve(first.in_name.size() + in_text.size());
    std::merge(first.in_name.begin(), first.in_name.end(), in_text.begin(), in_text.end(),
               std::back_inserter(out), before);
    return true;
}

bool search_memos(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                  const LastHits* last, std::vector<MemoHit>& out,
                  const std::function<void(std::vector<MemoHit>&& rows)>& first_rows,
                  const std::function<bool()>& cancelled)
{
    std::vector<MemoHit> hits;
    // Over many memos, the rows on screen first; the whole answer (and its
    // count) follows behind them.
    const bool narrow_few = last && last->hits.size() < FIRST_HITS_AFTER;
    if (first_rows && memos.size() >= SPLIT_SCAN_MEMOS && !narrow_few &&
        first_hits(memos, words, hits) && hits.size() >= FIRST_HITS_ROWS)
        first_rows(std::move(hits));
    hits.clear();
    // A word typed on looks again at its last hits alone, from where it
    // was found in each. A first character is in most memos, seldom where
    // the word goes on: one pass over every text in page order costs less
    // than a jump to each of so many.
    const bool few = last && qsizetype(last->hits.size()) <= memos.size() / NARROW_SHARE;
    if (last && words.size() == 1 && last->words.size() == 1 &&
        (few || last->words.front().text().size() > 1) &&
        extends(words.front(), last->words.front()))
        return extend_hits(memos, words.front(), last->hits, out, cancelled);
    // When the last hits are few, only they are looked at again.
    std::vector<char> was_hit;
    if (last && few) {
        was_hit.assign(size_t(memos.size()), 0);
        for (const MemoHit& hit : last->hits)
            was_hit[hit.memo] = 1;
    }
    const std::vector<char>* only = was_hit.empty() ? nullptr : &was_hit;
    if (memos.size() >= SPLIT_SCAN_MEMOS) {
        // Two halves at once, on a second thread for the second.
        const qsizetype half = memos.size() / 2;
        std::vector<MemoHit> second;
        bool second_done = false;
        std::thread helper([&] {
            second_done = collect_hits(memos, words, half, memos.size(), only, second, cancelled);
        });
        const bool first_done = collect_hits(memos, words, 0, half, only, hits, cancelled);
        helper.join();
        if (!first_done || !second_done)
            return false;
        hits.insert(hits.end(), second.begin(), second.end());
    } else if (!collect_hits(memos, words, 0, memos.size(), only, hits, cancelled)) {
        return false;
    }
    rank_hits(memos, hits);
    out = std::move(hits);
    return true;
}
