/*
 * Checks strings before they are used as paths or stamps. The path and stamp tests look at the
 * text alone; draft_may_use_file starts from is_stored_path and then asks the disk about the
 * folder.
 */
#include "rules/stored_paths.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>

namespace
{

constexpr qsizetype DATE_LENGTH = 10;
constexpr qsizetype TIME_LENGTH = 6;
constexpr qsizetype FIRST_DASH = 4;
constexpr qsizetype SECOND_DASH = 7;

// Accepts ASCII digits only. Empty text passes, so callers check the length first.
bool all_digits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

bool is_stored_path(const QString& path)
{
    // cleanPath turns "/a/../b" into "/b", so comparing it with the input rejects any path not
    // already clean.
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path &&
           !path.contains(QChar(u'\0'));
}

QStringList stored_paths(const QStringList& paths, int* dropped)
{
    QStringList out;
    out.reserve(paths.size());
    int bad = 0;
    for (const QString& path : paths) {
        if (is_stored_path(path))
            out.append(path);
        else
            ++bad;
    }
    if (dropped)
        *dropped = bad;
    return out;
}

bool is_date_stamp(const QString& text)
{
    if (text.size() != DATE_LENGTH || text[FIRST_DASH] != u'-' || text[SECOND_DASH] != u'-')
        return false;
    const QStringView view(text);
    if (!all_digits(view.first(FIRST_DASH)) || !all_digits(view.sliced(FIRST_DASH + 1, 2)) ||
        !all_digits(view.sliced(SECOND_DASH + 1)))
        return false;
    // "2023-02-30" passes the digit tests above and is rejected here.
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

bool is_time_stamp(const QString& text)
{
    return text.size() == TIME_LENGTH && all_digits(text) &&
           QTime::fromString(text, QStringLiteral("HHmmss")).isValid();
}

bool draft_may_use_file(const QString& path, const QString& save_dir)
{
    if (!is_stored_path(path) || save_dir.isEmpty())
        return false;
    const QFileInfo folder(QFileInfo(path).path());
    const QString save = QDir::cleanPath(QFileInfo(save_dir).absoluteFilePath());
    // The folders are compared by spelling, so a link that leads to the save folder does not
    // match, unlike in in_save_dir.
    return folder.isDir() && folder.filePath() == save;
}
