#pragma once

// Files a test or a benchmark puts in place itself, as another program (or
// an earlier tavri) would have written them.

#include "storage/disk_check.h"

#include <QString>

// Puts the content as UTF-8 in place of whatever regular file is at `path`,
// unchecked, through a temp file, so a crash or full disk leaves the old
// file whole. `stamp` receives what was written, or an invalid stamp on
// failure.
bool write_memo_file(const QString& path, const QString& content, QString* error = nullptr,
                     DiskStamp* stamp = nullptr);
