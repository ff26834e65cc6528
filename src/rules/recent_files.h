#pragma once

// The history of files opened: most recent first, each once, at most as
// many as the settings keep.

#include <QString>
#include <QStringList>

// Puts `path` first in `recent`, dropping its older place and whatever goes
// beyond `max` (none at all for 0 or less).
void add_recent(QStringList& recent, const QString& path, int max);
