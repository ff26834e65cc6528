#pragma once

// The boxes a save may need, asked once its pass is over: the folder that
// cannot be made, a file the user may not replace, text the file's encoding
// cannot hold.

#include "storage/memo_file.h"

#include <QByteArray>
#include <QString>

class QWidget;

void warn_save_dir(QWidget* parent, const QString& error);
// Whether to save a copy beside the read-only file at `path`.
bool ask_read_only_copy(QWidget* parent, const QString& path);
// What to do with text the file's encoding cannot hold; refuse when the
// user cancels.
Unencodable ask_unencodable(QWidget* parent, const QString& path, const QByteArray& encoding);
