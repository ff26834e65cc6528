#include "text_find.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr char32_t ASCII_END = 0x80;
constexpr int BMP_SIZE = 0x10000;
constexpr char16_t ASCII_CASE_OFFSET = u'a' - u'A';

// The fold of every unit of the Basic Multilingual Plane, built once: Qt's
// string mappings are far too slow to call per character of a 5 MB memo.
struct FoldTable {
    std::array<char16_t, BMP_SIZE> single{}; // for units that fold to one unit
    std::array<bool, BMP_SIZE> expands{};
    QHash<char16_t, QString> expansions; // ß → ss, ﬃ → ffi, İ → i̇, ...
};

// QString::toCaseFolded() folds one-to-one only. The length-changing folds
// are exactly the characters whose upper or lower case mapping is longer, so
// those go through that mapping first: ß → SS → ss. The simple fold comes
// first so that ẞ (folding to ß) ends the same way.
QString full_fold(char16_t unit)
{
    QString one(QChar(static_cast<char16_t>(QChar::toCaseFolded(char32_t{unit}))));
    const QString upper = one.toUpper();
    if (upper.size() > one.size())
        return upper.toLower().toCaseFolded();
    const QString lower = one.toLower();
    if (lower.size() > one.size())
        return lower.toCaseFolded();
    return one;
}

FoldTable build_fold_table()
{
    FoldTable table;
    for (int code = 0; code < BMP_SIZE; ++code) {
        const auto unit = static_cast<char16_t>(code);
        table.single[code] = unit;
        if (QChar::isSurrogate(unit) || !has_case(unit))
            continue;
        const QString folded = full_fold(unit);
        if (folded.size() == 1) {
            table.single[code] = folded.front().unicode();
        } else {
            table.expands[code] = true;
            table.expansions.insert(unit, folded);
        }
    }
    return table;
}

const FoldTable& fold_table()
{
    static const FoldTable table = build_fold_table();
    return table;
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

bool has_case(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Letter_Lowercase:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Titlecase:
        return true;
    default:
        return QChar::toLower(cp) != cp || QChar::toUpper(cp) != cp ||
               QChar::toCaseFolded(cp) != cp;
    }
}

FoldedText::FoldedText(QStringView original)
{
    const FoldTable& table = fold_table();
    const char16_t* in = original.utf16();
    const qsizetype size = original.size();
    folded_.resize(size);
    auto* out = reinterpret_cast<char16_t*>(folded_.data());
    qsizetype j = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = in[i];
        if (unit < ASCII_END) {
            out[j++] = unit >= u'A' && unit <= u'Z'
                           ? static_cast<char16_t>(unit + ASCII_CASE_OFFSET)
                           : unit;
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, in[i + 1]));
            if (QChar::requiresSurrogates(folded)) {
                out[j++] = QChar::highSurrogate(folded);
                out[j++] = QChar::lowSurrogate(folded);
            } else {
                shifts_.push_back({j, i, 1, 2});
                out[j++] = static_cast<char16_t>(folded);
            }
            ++i;
            continue;
        }
        if (!table.expands[unit]) {
            out[j++] = table.single[unit];
            continue;
        }
        const QString& wide = *table.expansions.constFind(unit);
        shifts_.push_back({j, i, wide.size(), 1});
        // Room for the longer form; the growth is geometric.
        folded_.resize(folded_.size() + wide.size() - 1);
        out = reinterpret_cast<char16_t*>(folded_.data());
        std::copy_n(wide.utf16(), wide.size(), out + j);
        j += wide.size();
    }
    folded_.resize(j);
}

qsizetype FoldedText::to_original(qsizetype at) const
{
    const auto after = std::upper_bound(
        shifts_.begin(), shifts_.end(), at,
        [](qsizetype value, const Shift& shift) { return value < shift.folded_at; });
    if (after == shifts_.begin())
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
    const FoldedText folded_needle(needle);
    const QStringView wanted(folded_needle.folded_);
    if (wanted.isEmpty())
        return matches;
    const QStringView haystack(folded_);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = index_of(haystack, wanted, from);
        if (at < 0)
            break;
        const qsizetype end = at + wanted.size();
        const qsizetype start = to_original(at);
        const qsizetype stop = to_original(end);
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

std::vector<TextMatch> find_all_matches(QStringView text, QStringView needle)
{
    return FoldedText(text).find_all(needle);
}

bool finds_whole(QStringView text, QStringView needle)
{
    const std::vector<TextMatch> matches = find_all_matches(text, needle);
    return std::any_of(matches.begin(), matches.end(),
                       [&](const TextMatch& m) { return m.start == 0 && m.length == text.size(); });
}
