#include "rules/naming.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>

namespace
{

// Decoded one code point at a time so that counts and cuts never split a
// surrogate pair. A lone surrogate stands for itself.
struct CodePoint {
    char32_t value;
    qsizetype units; // UTF-16 units it occupies
};

CodePoint code_point_at(QStringView s, qsizetype i)
{
    const char16_t hi = s[i].unicode();
    if (QChar::isHighSurrogate(hi) && i + 1 < s.size()) {
        const char16_t lo = s[i + 1].unicode();
        if (QChar::isLowSurrogate(lo))
            return {QChar::surrogateToUcs4(hi, lo), 2};
    }
    return {hi, 1};
}

// Written out on purpose: QChar::isSpace and regex \s disagree with this set
// (e.g. on U+001C..U+001F).
constexpr bool is_title_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Every boundary is a single BMP unit; CR LF is handled by the caller.
constexpr bool is_line_boundary(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
           c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Only these two make a line blank.
constexpr bool is_blank_char(char16_t c)
{
    return c == u' ' || c == u'\t';
}

constexpr char32_t LAST_CONTROL = 0x1F;

constexpr bool is_deleted_from_title(char32_t c)
{
    switch (c) {
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        return c <= LAST_CONTROL;
    }
}

constexpr int MAX_HEADING_LEVEL = 6;

// Index just past the whitespace starting at `i`.
qsizetype skip_space(QStringView s, qsizetype i)
{
    while (i < s.size()) {
        const CodePoint cp = code_point_at(s, i);
        if (!is_title_space(cp.value))
            break;
        i += cp.units;
    }
    return i;
}

// Matches optional whitespace, `min_count`..`max_count` copies of `marker`
// and at least one whitespace at the start of `s`; returns the rest.
QStringView strip_marker(QStringView s, char16_t marker, int min_count, int max_count)
{
    qsizetype i = skip_space(s, 0);
    int count = 0;
    while (i < s.size() && s[i].unicode() == marker) {
        ++count;
        ++i;
    }
    if (count < min_count || count > max_count)
        return s;
    const qsizetype after = skip_space(s, i);
    if (after == i)
        return s;
    return s.sliced(after);
}

// The first line that is not blank, as a view into `text`; stops at its end.
std::optional<QStringView> first_meaningful_view(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        bool blank = true;
        while (end < n && !is_line_boundary(text[end].unicode())) {
            if (blank && !is_blank_char(text[end].unicode()))
                blank = false;
            ++end;
        }
        if (!blank)
            return text.sliced(start, end - start);
        if (end >= n)
            break;
        // CR LF is one boundary.
        start = end + 1;
        if (text[end] == u'\r' && start < n && text[start] == u'\n')
            ++start;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> first_meaningful_line(QStringView text)
{
    if (const auto line = first_meaningful_view(text))
        return line->toString();
    return std::nullopt;
}

QString sanitize_title(QStringView line)
{
    QStringView s = strip_marker(line, u'#', 1, MAX_HEADING_LEVEL);
    for (const char16_t marker : {u'-', u'*', u'>'})
        s = strip_marker(s, marker, 1, 1);

    // Deleting characters, folding whitespace runs, trimming and cutting in
    // one pass that stops as soon as the title is full, so a huge line costs
    // no more than a short one. A space is only written once a character
    // follows it, which trims both ends.
    QString out;
    int kept = 0;
    bool pending_space = false;
    for (qsizetype i = 0; i < s.size() && kept < TITLE_MAX_LEN;) {
        const CodePoint cp = code_point_at(s, i);
        const QStringView unit = s.sliced(i, cp.units);
        i += cp.units;
        if (is_deleted_from_title(cp.value))
            continue;
        if (is_title_space(cp.value)) {
            pending_space = kept > 0;
            continue;
        }
        if (pending_space) {
            pending_space = false;
            out.append(u' ');
            if (++kept == TITLE_MAX_LEN)
                break;
        }
        out.append(unit);
        ++kept;
    }
    // The cut may have ended on the space between two words.
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

NameDecision decide_base_name(const QString& created_date, const QString& created_time,
                              QStringView text)
{
    QString title;
    if (const auto line = first_meaningful_view(text))
        title = sanitize_title(*line);
    if (title.isEmpty())
        title = created_time;
    return {created_date + u'_' + title, title};
}

QString unique_path(const QString& dirpath, const QString& basename_no_ext, const QString& ext,
                    const QSet<QString>& held)
{
    const auto join = [&dirpath](const QString& name) -> QString {
        if (dirpath.isEmpty())
            return name;
        return dirpath.endsWith(u'/') ? dirpath + name : dirpath + u'/' + name;
    };
    // A dangling symlink still blocks the name.
    const auto taken = [&held](const QString& path) -> bool {
        if (!held.isEmpty() && held.contains(QDir::cleanPath(path)))
            return true;
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };

    QString candidate = join(basename_no_ext + ext);
    for (qint64 n = 2; taken(candidate); ++n)
        candidate = join(basename_no_ext + QStringLiteral(" (") + QString::number(n) +
                         QStringLiteral(")") + ext);
    return candidate;
}

bool is_suffixed_variant(QStringView stem, QStringView base)
{
    if (!stem.startsWith(base) || !stem.sliced(base.size()).startsWith(u" (") ||
        !stem.endsWith(u')'))
        return false;
    const qsizetype open = base.size() + 2;
    const QStringView digits = stem.sliced(open, stem.size() - open - 1);
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok);
    return ok && n >= 2 && QString::number(n) == digits;
}

bool keeps_current_name(const QString& current, const QString& dir, const QString& base)
{
    if (current.isEmpty() || QDir::cleanPath(QFileInfo(current).path()) != QDir::cleanPath(dir))
        return false;
    const QString stem = file_stem(current);
    return stem == base || is_suffixed_variant(stem, base);
}

std::optional<QString> parse_created_date_from_filename(QStringView stem)
{
    // YYYY-MM-DD_: 'd' is any decimal digit.
    static constexpr char16_t PATTERN[] = u"dddd-dd-dd_";
    constexpr qsizetype DATE_LEN = 10;

    qsizetype i = 0;
    qsizetype date_units = 0;
    for (qsizetype k = 0; PATTERN[k] != u'\0'; ++k) {
        if (i >= stem.size())
            return std::nullopt;
        if (k == DATE_LEN)
            date_units = i;
        const CodePoint cp = code_point_at(stem, i);
        const bool ok = PATTERN[k] == u'd' ? QChar::isDigit(cp.value) : cp.value == PATTERN[k];
        if (!ok)
            return std::nullopt;
        i += cp.units;
    }
    return stem.first(date_units).toString();
}

QString file_extension(const QString& path)
{
    const QString stem = file_stem(path);
    const qsizetype name_at = path.lastIndexOf(u'/') + 1;
    return path.mid(name_at + stem.size());
}

QString file_stem(const QString& path)
{
    // Plain string work: the search reads this for every file in the folder.
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && dot < name.size() - 1)
        name.truncate(dot);
    return name;
}
