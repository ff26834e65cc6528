#include "text/text_find.h"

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

constexpr char16_t ACCENTS_FIRST = 0x0300;
constexpr char16_t ACCENTS_LAST = 0x036F;

bool is_accent(QChar c)
{
    return c.unicode() >= ACCENTS_FIRST && c.unicode() <= ACCENTS_LAST;
}

// The fold of every unit of the Basic Multilingual Plane, built once: Qt's
// string mappings are far too slow to call per character of a 5 MB memo.
struct FoldTable {
    std::array<char16_t, BMP_SIZE> single{};                 // folded with accents, one unit
    std::array<char16_t, BMP_SIZE> stripped{};               // and without them
    std::array<bool, BMP_SIZE> expands{};                    // either form is not one unit
    std::array<bool, BMP_SIZE> mark{};                       // joins the character before it
    QHash<char16_t, std::pair<QString, QString>> expansions; // ß → ss, ﬃ → ffi, İ → i̇ / i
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

QString strip_accents(const QString& folded)
{
    QString stripped = folded.normalized(QString::NormalizationForm_D);
    stripped.removeIf(is_accent);
    return stripped.normalized(QString::NormalizationForm_C);
}

FoldTable build_fold_table()
{
    FoldTable table;
    for (int code = 0; code < BMP_SIZE; ++code) {
        const auto unit = static_cast<char16_t>(code);
        table.single[code] = unit;
        table.stripped[code] = unit;
        if (QChar::isSurrogate(unit))
            continue;
        table.mark[code] = QChar::combiningClass(char32_t{unit}) != 0;
        if (!has_case(unit) && QChar::decompositionTag(char32_t{unit}) != QChar::Canonical &&
            !is_accent(QChar(unit)))
            continue;
        const QString folded = full_fold(unit).normalized(QString::NormalizationForm_C);
        const QString stripped = strip_accents(folded);
        if (folded.size() == 1 && stripped.size() == 1) {
            table.single[code] = folded.front().unicode();
            table.stripped[code] = stripped.front().unicode();
        } else {
            table.expands[code] = true;
            table.expansions.insert(unit, {folded, stripped});
        }
    }
    return table;
}

const FoldTable& fold_table()
{
    static const FoldTable table = build_fold_table();
    return table;
}

// Both folds of a few characters that NFC may join: a letter and its marks.
std::pair<QString, QString> fold_cluster(QStringView cluster)
{
    const FoldTable& table = fold_table();
    QString folded;
    for (const QChar c : cluster.toString().normalized(QString::NormalizationForm_C)) {
        if (c.isSurrogate())
            folded += c;
        else if (table.expands[c.unicode()])
            folded += table.expansions.value(c.unicode()).first;
        else
            folded += QChar(table.single[c.unicode()]);
    }
    folded = folded.normalized(QString::NormalizationForm_C);
    return {folded, strip_accents(folded)};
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

void FoldedText::Folded::add(QStringView piece, qsizetype original_at, qsizetype original_length)
{
    if (piece.size() != original_length)
        shifts.push_back({text.size(), original_at, piece.size(), original_length});
    text.append(piece);
}

FoldedText::FoldedText(QStringView original)
{
    const FoldTable& table = fold_table();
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
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, in[i + 1]));
            const QString piece = QString::fromUcs4(&folded, 1);
            exact_.add(piece, i, 2);
            stripped_.add(piece, i, 2);
            ++i;
            continue;
        }
        if (marked) {
            // A letter with marks after it: composed and folded together.
            qsizetype end = i + 1;
            while (end < size && table.mark[in[end]])
                ++end;
            const auto [folded, stripped] = fold_cluster(original.sliced(i, end - i));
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
    const FoldedText folded_needle(needle);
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
