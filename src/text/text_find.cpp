/*
 * Folds a text into an exact form and, once accents make it differ, a loose one, scans one of them
 * for a folded needle and maps each hit back to the original. fold_more() takes single units from
 * a table built once for the process, hands clusters to fold_cluster(), and records a shift where
 * the length changes. MatchScan picks the form by its needle, and to_original() uses the shifts to
 * place or reject a hit. Text and needle must be folded by the same rules, and a stretch must be
 * folded before it can be scanned.
 */
#include "text/text_find.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

constexpr char32_t ASCII_END = 0x80;
constexpr int BMP_SIZE = 0x10000;
constexpr char16_t ASCII_CASE_OFFSET = u'a' - u'A';

// The fold of every unit of the Basic Multilingual Plane, built once for
// each set of rules: the folding unit is far too slow to call per character
// of a 5 MB memo.
struct FoldTable {
    std::array<char16_t, BMP_SIZE> single{};                 // exact fold, one unit
    std::array<char16_t, BMP_SIZE> stripped{};               // loose fold, one unit
    std::array<bool, BMP_SIZE> expands{};                    // either fold is not one unit
    std::array<bool, BMP_SIZE> mark{};                       // joins the character before it
    QHash<char16_t, std::pair<QString, QString>> expansions; // ß → ss, ﬃ → ffi, ① → 1
};

// Held on the heap, as the arrays take some 384 KiB, much for a stack frame. `mark` is set before
// units that fold to themselves are skipped, since such a unit can still join the letter before
// it.
std::unique_ptr<FoldTable> build_fold_table(const FoldRules& rules)
{
    auto table = std::make_unique<FoldTable>();
    for (int code = 0; code < BMP_SIZE; ++code) {
        const auto unit = static_cast<char16_t>(code);
        table->single[code] = unit;
        table->stripped[code] = unit;
        if (QChar::isSurrogate(unit))
            continue;
        table->mark[code] = joins_previous(unit);
        if (folds_to_itself(unit, rules))
            continue;
        const QChar one(unit);
        const ClusterFolds folds = fold_cluster(QStringView(&one, 1), rules);
        if (folds.exact.size() == 1 && folds.loose.size() == 1) {
            table->single[code] = folds.exact.front().unicode();
            table->stripped[code] = folds.loose.front().unicode();
        } else {
            table->expands[code] = true;
            table->expansions.insert(unit, {folds.exact, folds.loose});
        }
    }
    return table;
}

const FoldTable& fold_table(const FoldRules& rules)
{
    // Only `kana` picks the table, and each static is built from the rules of its first caller, so
    // another rule that changes folds would need a table of its own.
    if (rules.kana) {
        static const std::unique_ptr<FoldTable> kana = build_fold_table(rules);
        return *kana;
    }
    static const std::unique_ptr<FoldTable> plain = build_fold_table(rules);
    return *plain;
}

// Qt's substring search walks a short needle along the text one unit at a
// time; its character search is vectorised, so finding the needle's first
// unit and comparing the rest is many times faster on a long memo.
qsizetype index_of(QStringView haystack, QStringView needle, qsizetype from)
{
    // The needle must not be empty. One longer than the haystack makes `last` negative, so the
    // loop never runs; one of a single unit compares zero bytes and matches at once.
    const QChar first = needle.front();
    const qsizetype last = haystack.size() - needle.size();
    const size_t rest_bytes = (needle.size() - 1) * sizeof(char16_t);
    while (from <= last) {
        const qsizetype at = haystack.indexOf(first, from);
        if (at < 0 || at > last)
            return -1;
        if (std::memcmp(haystack.utf16() + at + 1, needle.utf16() + 1, rest_bytes) == 0)
            return at;
        from = at + 1;
    }
    return -1;
}

// Whether text[at] continues the character before it: the second half of a
// surrogate pair, or a mark the fold joins to its letter.
bool inside_character(QStringView text, qsizetype at)
{
    const char16_t unit = text[at].unicode();
    if (QChar::isLowSurrogate(unit))
        return at > 0 && QChar::isHighSurrogate(text[at - 1].unicode());
    return !QChar::isSurrogate(unit) && joins_previous(unit);
}

} // namespace

void FoldedText::Folded::add(QStringView piece, qsizetype original_at, qsizetype original_length)
{
    // Recorded before the append, while text.size() is still where the piece starts. Pieces of
    // unchanged length need no entry, as the offset between both texts stays the same.
    if (piece.size() != original_length)
        shifts.push_back({text.size(), original_at, piece.size(), original_length});
    text.append(piece);
}

FoldedText::FoldedText(QStringView original, const FoldRules& rules) : rules_(rules)
{
    fold_more(original, original.size());
}

void FoldedText::put(QStringView exact, QStringView loose, qsizetype original_at,
                     qsizetype original_length)
{
    // The copy, shifts included, has to come before exact_ takes this piece, or loose_ would hold
    // the character twice. From here on both forms grow side by side.
    if (!loose_differs_ && exact != loose) {
        loose_ = exact_; // alike up to here
        loose_differs_ = true;
    }
    exact_.add(exact, original_at, original_length);
    if (loose_differs_)
        loose_.add(loose, original_at, original_length);
}

bool FoldedText::fold_more(QStringView original, qsizetype units)
{
    const FoldTable& table = fold_table(rules_);
    const char16_t* in = original.utf16();
    const qsizetype size = original.size();
    // Compared by subtraction, so that a huge `units` cannot overflow taken_ + units.
    const qsizetype stop = units >= size - taken_ ? size : taken_ + units;
    if (taken_ == 0)
        exact_.text.reserve(size);
    qsizetype i = taken_;
    for (; i < stop; ++i) {
        const char16_t unit = in[i];
        // Looks past `stop` on purpose: a letter at the edge of the stretch must still see its
        // mark. Even an ASCII letter leaves the fast path then, as "e" with a combining acute
        // folds as one cluster.
        const bool marked = i + 1 < size && table.mark[in[i + 1]];
        if (unit < ASCII_END && !marked) {
            const QChar lower(unit >= u'A' && unit <= u'Z'
                                  ? static_cast<char16_t>(unit + ASCII_CASE_OFFSET)
                                  : unit);
            exact_.text.append(lower);
            if (loose_differs_)
                loose_.text.append(lower);
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            const QStringView pair = original.sliced(i, 2);
            if (folds_to_itself(QChar::surrogateToUcs4(unit, in[i + 1]), rules_)) {
                put(pair, pair, i, 2);
            } else {
                const ClusterFolds folds = fold_cluster(pair, rules_);
                put(folds.exact, folds.loose, i, 2);
            }
            ++i;
            continue;
        }
        if (marked) {
            // A letter with marks after it: composed and folded together.
            qsizetype end = i + 1;
            // Runs to `size`, not `stop`, so a cluster is never split between two calls; taken_
            // may therefore end beyond the stretch asked for.
            while (end < size && table.mark[in[end]])
                ++end;
            const ClusterFolds cluster = fold_cluster(original.sliced(i, end - i), rules_);
            put(cluster.exact, cluster.loose, i, end - i);
            i = end - 1;
            continue;
        }
        // One unit for one unit needs no shift, so put() is bypassed, but loose_ must still be
        // split off before the append. A lone surrogate comes through here unchanged.
        if (!table.expands[unit]) {
            const QChar exact(table.single[unit]);
            const QChar loose(table.stripped[unit]);
            if (!loose_differs_ && exact != loose) {
                loose_ = exact_;
                loose_differs_ = true;
            }
            exact_.text.append(exact);
            if (loose_differs_)
                loose_.text.append(loose);
            continue;
        }
        // Dereferenced without a check because build_fold_table() sets `expands` and inserts the
        // entry together.
        const auto& [folded, stripped] = *table.expansions.constFind(unit);
        put(folded, stripped, i, 1);
    }
    taken_ = i;
    whole_ = taken_ >= size;
    return whole_;
}

qsizetype FoldedText::Folded::to_original(qsizetype at) const
{
    // Finds the last shift starting at or before `at`. For "aßb", folded to "assb", the shift is
    // {1, 1, 2, 1}: position 1 gives 1, position 2 lies inside ß and gives -1, and position 3
    // gives 1 + 1 + 0 = 2.
    const auto after =
        std::upper_bound(shifts.begin(), shifts.end(), at, [](qsizetype value, const Shift& shift) {
            return value < shift.folded_at;
        });
    if (after == shifts.begin())
        return at;
    const Shift& shift = *(after - 1);
    if (at == shift.folded_at)
        return shift.original_at;
    const qsizetype folded_end = shift.folded_at + shift.folded_length;
    if (at < folded_end)
        return -1;
    return shift.original_at + shift.original_length + (at - folded_end);
}

std::vector<TextMatch> FoldedText::find_all(QStringView needle) const
{
    MatchScan scan(needle, rules_);
    scan.scan_more(*this, std::numeric_limits<qsizetype>::max());
    return scan.take_matches();
}

MatchScan::MatchScan(QStringView needle, const FoldRules& rules)
{
    const FoldedText folded(needle, rules);
    // A needle without accents finds every accent; one with them only its own.
    accented_ = folded.exact_.text != folded.loose().text;
    wanted_ = accented_ ? folded.exact_.text : folded.loose().text;
}

bool MatchScan::scan_more(const FoldedText& text, qsizetype units)
{
    if (wanted_.isEmpty())
        return text.whole_;
    // Chosen anew at each call, since loose() may move from exact_ to loose_ as folding goes on.
    // from_ stays valid, because loose_ begins as a copy of all that exact_ held.
    const FoldedText::Folded& in = accented_ ? text.exact_ : text.loose();
    const qsizetype folded = in.text.size();
    // The stretch holds `units` starts; only matches that lie whole in it,
    // and in what is folded, are taken.
    const qsizetype end =
        units >= folded - from_ ? folded : std::min(folded, from_ + units + wanted_.size() - 1);
    // With from_ 0, `units` 100 and a needle of 3 in a longer text, `end` is 102: starts 0 to 99
    // have room, and the next call goes on from 102 - 3 + 1 = 100, so a match across the edge is
    // neither lost nor found twice.
    const QStringView haystack = QStringView(in.text).first(end);
    for (;;) {
        const qsizetype at = index_of(haystack, wanted_, from_);
        if (at < 0)
            break;
        const qsizetype after = at + wanted_.size();
        const qsizetype start = in.to_original(at);
        const qsizetype stop = in.to_original(after);
        if (start < 0 || stop < 0) {
            // Moves one unit, not a whole needle, as a rejected hit can overlap a good one: in
            // "sß", folded to "sss", "ss" at 0 ends inside ß, but at 1 it is ß itself.
            from_ = at + 1;
            continue;
        }
        matches_.push_back({start, stop - start});
        from_ = after;
    }
    // Every start before this had room for the needle in the stretch.
    from_ = std::max(from_, end - wanted_.size() + 1);
    return text.whole_ && end == folded;
}

std::vector<TextMatch> find_matches_within(QStringView text, qsizetype from, qsizetype to,
                                           QStringView needle, const FoldRules& rules)
{
    const qsizetype size = text.size();
    from = std::clamp<qsizetype>(from, 0, size);
    to = std::clamp<qsizetype>(to, from, size);
    while (from > 0 && inside_character(text, from))
        --from;
    // Without this, a stretch cut between a letter and its combining accent would match the bare
    // letter and give too short a length.
    while (to < size && inside_character(text, to))
        ++to;
    std::vector<TextMatch> matches = find_all_matches(text.sliced(from, to - from), needle, rules);
    for (TextMatch& match : matches)
        match.start += from;
    return matches;
}

// Called only so that fold_table() initialises its static; a thread that asks for the same table
// meanwhile waits for that one build.
void prepare_folding(const FoldRules& rules)
{
    (void)fold_table(rules);
}

QString fold_case(QStringView text)
{
    return FoldedText(text).folded();
}

std::vector<TextMatch> find_all_matches(QStringView text, QStringView needle,
                                        const FoldRules& rules)
{
    return FoldedText(text, rules).find_all(needle);
}

bool finds_whole(QStringView text, QStringView needle, const FoldRules& rules)
{
    // Lengths are in original units, so "ss" finds the whole of "ß" with {0, 1}. An empty text
    // gives false, as it has no matches.
    const std::vector<TextMatch> matches = find_all_matches(text, needle, rules);
    return std::any_of(matches.begin(), matches.end(),
                       [&](const TextMatch& m) { return m.start == 0 && m.length == text.size(); });
}

QString replace_matches(QStringView text, const std::vector<TextMatch>& matches,
                        QStringView replacement)
{
    QString out;
    qsizetype removed = 0;
    for (const TextMatch& match : matches)
        removed += match.length;
    out.reserve(text.size() - removed + qsizetype(matches.size()) * replacement.size());
    qsizetype from = 0;
    for (const TextMatch& match : matches) {
        // Needs the matches sorted and disjoint, or this length would turn negative. The
        // replacement goes in literally and is not searched again.
        out.append(text.sliced(from, match.start - from));
        out.append(replacement);
        from = match.start + match.length;
    }
    out.append(text.sliced(from));
    return out;
}
