#include "text/text_find.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstring>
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

} // namespace

void FoldedText::Folded::add(QStringView piece, qsizetype original_at, qsizetype original_length)
{
    if (piece.size() != original_length)
        shifts.push_back({text.size(), original_at, piece.size(), original_length});
    text.append(piece);
}

FoldedText::FoldedText(QStringView original, const FoldRules& rules) : rules_(rules)
{
    const FoldTable& table = fold_table(rules);
    const char16_t* in = original.utf16();
    const qsizetype size = original.size();
    exact_.text.reserve(size);
    stripped_.text.reserve(size);
    bool stripped_differs = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = in[i];
        const bool marked = i + 1 < size && table.mark[in[i + 1]];
        if (unit < ASCII_END && !marked) {
            const char16_t lower = unit >= u'A' && unit <= u'Z'
                                       ? static_cast<char16_t>(unit + ASCII_CASE_OFFSET)
                                       : unit;
            exact_.text.append(QChar(lower));
            stripped_.text.append(QChar(lower));
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(unit, in[i + 1]);
            if (folds_to_itself(cp, rules_)) {
                exact_.add(original.sliced(i, 2), i, 2);
                stripped_.add(original.sliced(i, 2), i, 2);
            } else {
                const ClusterFolds folds = fold_cluster(original.sliced(i, 2), rules_);
                exact_.add(folds.exact, i, 2);
                stripped_.add(folds.loose, i, 2);
                stripped_differs = stripped_differs || folds.exact != folds.loose;
            }
            ++i;
            continue;
        }
        if (marked) {
            // A letter with marks after it: composed and folded together.
            qsizetype end = i + 1;
            while (end < size && table.mark[in[end]])
                ++end;
            const ClusterFolds cluster = fold_cluster(original.sliced(i, end - i), rules_);
            const QString& folded = cluster.exact;
            const QString& stripped = cluster.loose;
            exact_.add(folded, i, end - i);
            stripped_.add(stripped, i, end - i);
            stripped_differs = stripped_differs || folded != stripped;
            i = end - 1;
            continue;
        }
        if (!table.expands[unit]) {
            exact_.text.append(QChar(table.single[unit]));
            stripped_.text.append(QChar(table.stripped[unit]));
            stripped_differs = stripped_differs || table.single[unit] != table.stripped[unit];
            continue;
        }
        const auto& [folded, stripped] = *table.expansions.constFind(unit);
        exact_.add(folded, i, 1);
        stripped_.add(stripped, i, 1);
        stripped_differs = stripped_differs || folded != stripped;
    }
    // Most texts have no accent: one copy serves both.
    if (!stripped_differs)
        stripped_ = exact_;
}

qsizetype FoldedText::Folded::to_original(qsizetype at) const
{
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
    std::vector<TextMatch> matches;
    const FoldedText folded_needle(needle, rules_);
    // A needle without accents finds every accent; one with them only its own.
    const bool accented = folded_needle.exact_.text != folded_needle.stripped_.text;
    const Folded& in = accented ? exact_ : stripped_;
    const QStringView wanted(accented ? folded_needle.exact_.text : folded_needle.stripped_.text);
    if (wanted.isEmpty())
        return matches;
    const QStringView haystack(in.text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = index_of(haystack, wanted, from);
        if (at < 0)
            break;
        const qsizetype end = at + wanted.size();
        const qsizetype start = in.to_original(at);
        const qsizetype stop = in.to_original(end);
        if (start < 0 || stop < 0) {
            from = at + 1;
            continue;
        }
        matches.push_back({start, stop - start});
        from = end;
    }
    return matches;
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
        out.append(text.sliced(from, match.start - from));
        out.append(replacement);
        from = match.start + match.length;
    }
    out.append(text.sliced(from));
    return out;
}
