#pragma once

// What tavri had to tell when nobody could be asked (a logout, a kill, the
// window's close), kept for the next start, which shows it until the user
// dismisses it. QtCore only.

#include "rules/failure.h"

#include <QList>
#include <QString>

// app_support_dir()/notices.json
[[nodiscard]] QString kept_notices_path();

// The notices kept so far; none when the file is missing or broken.
[[nodiscard]] QList<Notice> read_kept_notices(const QString& path = kept_notices_path());

// Adds `notices` to those kept (a notice kept already is not kept twice).
bool keep_notices(const QList<Notice>& notices, const QString& path = kept_notices_path(),
                  QString* error = nullptr);

// Forgets them all: the user has read them.
bool forget_kept_notices(const QString& path = kept_notices_path());
