#include "text/folding.h"

#include <QChar>
#include <QList>

namespace
{

constexpr char32_t ACCENTS_FIRST = 0x0300;
constexpr char32_t ACCENTS_LAST = 0x036F;
constexpr char32_t COMBINING_GRAVE = 0x0300;
constexpr char32_t COMBINING_ACUTE = 0x0301;
constexpr char32_t COMBINING_DIAERESIS = 0x0308;
constexpr char32_t CYRILLIC_IE = 0x0435;
constexpr char32_t CYRILLIC_CAPITAL_IE = 0x0415;
// Half-width katakana voiced and semi-voiced sound marks: spacing letters
// of their own that fold to the combining marks.
constexpr char32_t HALFWIDTH_VOICED = 0xFF9E;
constexpr char32_t HALFWIDTH_SEMI_VOICED = 0xFF9F;
// Katakana ァ..ヶ and the iteration marks ヽヾ lie this far above their hiragana.
constexpr char32_t KATAKANA_FIRST = 0x30A1;
constexpr char32_t KATAKANA_LAST = 0x30F6;
constexpr char32_t KATAKANA_ITERATION_FIRST = 0x30FD;
constexpr char32_t KATAKANA_ITERATION_LAST = 0x30FE;
constexpr char32_t KANA_OFFSET = 0x60;

bool is_accent(char32_t cp)
{
    return cp >= ACCENTS_FIRST && cp <= ACCENTS_LAST;
}

bool is_katakana(char32_t cp)
{
    return (cp >= KATAKANA_FIRST && cp <= KATAKANA_LAST) ||
           (cp >= KATAKANA_ITERATION_FIRST && cp <= KATAKANA_ITERATION_LAST);
}

// Full case folding as far as Qt's mappings reach: QString::toCaseFolded()
// folds one for one, and the folds that change length are exactly the
// characters whose upper or lower case is longer, so those go through it:
// ß → SS → ss. The simple fold comes first, so ẞ (folding to ß) ends alike.
void append_case_folded(QString& out, char32_t cp)
{
    const char32_t simple = QChar::toCaseFolded(cp);
    const QString one = QString::fromUcs4(&simple, 1);
    if (const QString upper = one.toUpper(); upper.size() > one.size()) {
        out += upper.toLower().toCaseFolded();
        return;
    }
    if (const QString lower = one.toLower(); lower.size() > one.size()) {
        out += lower.toCaseFolded();
        return;
    }
    out += one;
}

// Whether a letter of `base`'s script counts `mark` on it as an accent.
bool drops_accent(char32_t base, char32_t mark)
{
    if (QChar::script(base) != QChar::Script_Cyrillic)
        return true;
    if (mark == COMBINING_GRAVE || mark == COMBINING_ACUTE)
        return true; // stress marks
    return mark == COMBINING_DIAERESIS && (base == CYRILLIC_IE || base == CYRILLIC_CAPITAL_IE);
}

QString loosen(const QString& exact)
{
    const QString decomposed = exact.normalized(QString::NormalizationForm_D);
    const QList<uint> points = decomposed.toUcs4();
    bool any = false;
    for (const uint cp : points)
        any = any || is_accent(char32_t(cp));
    if (!any)
        return exact;
    QString out;
    out.reserve(decomposed.size());
    char32_t base = 0;
    for (const uint point : points) {
        const auto cp = char32_t(point);
        if (is_accent(cp) && drops_accent(base, cp))
            continue;
        if (QChar::combiningClass(cp) == 0)
            base = cp;
        out += QString::fromUcs4(&cp, 1);
    }
    return out.normalized(QString::NormalizationForm_C);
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

bool joins_previous(char32_t cp)
{
    return QChar::combiningClass(cp) != 0 || cp == HALFWIDTH_VOICED || cp == HALFWIDTH_SEMI_VOICED;
}

bool folds_to_itself(char32_t cp, const FoldRules& rules)
{
    return !has_case(cp) && QChar::decompositionTag(cp) == QChar::NoDecomposition &&
           !joins_previous(cp) && !(rules.kana && is_katakana(cp));
}

ClusterFolds fold_cluster(QStringView cluster, const FoldRules& rules)
{
    const QString compatible = cluster.toString().normalized(QString::NormalizationForm_KC);
    QString folded;
    folded.reserve(compatible.size());
    for (const uint point : compatible.toUcs4()) {
        char32_t cp = point;
        if (rules.kana && is_katakana(cp))
            cp -= KANA_OFFSET;
        append_case_folded(folded, cp);
    }
    ClusterFolds out;
    out.exact = folded.normalized(QString::NormalizationForm_KC);
    out.loose = loosen(out.exact);
    return out;
}
