#pragma once

// Small JSON files of the program's own state in the application-data
// folder (where the user left off, the closed tabs). Losing one loses a
// convenience, never a word: a missing or broken file reads as empty.
// QtCore only.

#include <QJsonDocument>
#include <QString>

// The file's JSON, or a null document when it is missing, no regular file,
// too big to be ours, or no JSON.
[[nodiscard]] QJsonDocument read_state_file(const QString& path);

// Creates the folder if needed and atomically replaces the file.
bool write_state_file(const QString& path, const QJsonDocument& doc, QString* error = nullptr);
