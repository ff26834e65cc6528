/*
 * Keeps closed paths in one list, newest at the front, which take_next() consumes until a path is
 * usable.
 */
#include "closed_tabs.h"

#include <QDir>
#include <QFileInfo>

void ClosedTabs::push(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    // Compared cleaned but stored as given: pushing "/a/b.txt" removes an earlier "/a/./b.txt".
    paths_.removeIf([&clean](const QString& known) { return QDir::cleanPath(known) == clean; });
    paths_.prepend(path);
}

std::optional<QString> ClosedTabs::take_next(const std::function<bool(const QString&)>& passed_over)
{
    while (!paths_.isEmpty()) {
        QString path = paths_.takeFirst();
        // exists() is false for a path that cannot be examined, too.
        if (QFileInfo::exists(path) && !(passed_over && passed_over(path)))
            return path;
    }
    return std::nullopt;
}
