#pragma once

// What tavri reads back from its own files (the session, the state files,
// drafts) is data, never a command: a path is used only when it is absolute
// and already in its clean form (no "..", no "." and no doubled "/"), and a
// draft's stamps only when they have their exact form. QtCore only.

#include <QString>
#include <QStringList>

// Whether a path read from tavri's own files may be used.
[[nodiscard]] bool is_stored_path(const QString& path);

// Those of `paths` that may be used, in their order; `dropped` (when given)
// gets how many were not.
[[nodiscard]] QStringList stored_paths(const QStringList& paths, int* dropped = nullptr);

// YYYY-MM-DD, a date that exists.
[[nodiscard]] bool is_date_stamp(const QString& text);
// HHMMSS, a time that exists.
[[nodiscard]] bool is_time_stamp(const QString& text);

// Whether a recovered draft may go back to the file at `path` when no open
// memo shows it: only a file in the save folder, which stands. Anything
// else becomes a new memo there, so a draft never writes elsewhere or makes
// a folder.
[[nodiscard]] bool draft_may_use_file(const QString& path, const QString& save_dir);
