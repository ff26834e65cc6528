#pragma once

// Which lines of one text another text lacks: the lines a version of a memo
// marks as differing from the memo as it stands. QtCore only.

#include <QList>
#include <QStringList>

// For each line of `old_lines`, whether it is outside a longest common run
// of lines with `new_lines` (removed or changed there). Past a size where
// that costs too much, a line counts as differing when `new_lines` lacks it.
QList<bool> lines_differing(const QStringList& old_lines, const QStringList& new_lines);
