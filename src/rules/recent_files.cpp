/*
 * Removing the path before prepending it prevents duplicates; trimming last drops the oldest
 * entries.
 */
#include "rules/recent_files.h"

void add_recent(QStringList& recent, const QString& path, int max)
{
    recent.removeAll(path);
    recent.prepend(path);
    if (max <= 0)
        recent.clear();
    else if (recent.size() > max)
        recent.resize(max);
}
