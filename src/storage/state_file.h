#pragma once

// Small JSON files of the program's own state in the application-data
// folder (where the user left off, the closed tabs). Losing one loses a
// convenience, never a word: a missing or broken file reads as empty.
// QtCore only.

#include "storage/own_read.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// The file's bytes, read as own_read does, up to the size any state of ours
// takes.
[[nodiscard]] OwnReadResult read_state_bytes(const QString& path);

// The file's JSON, or a null document when it is missing, no regular file,
// too big to be ours, or no JSON.
[[nodiscard]] QJsonDocument read_state_file(const QString& path);

// Creates the folder if needed and atomically replaces the file.
bool write_state_file(const QString& path, const QJsonDocument& doc, QString* error = nullptr);
// The same for bytes already made.
bool write_state_bytes(const QString& path, const QByteArray& bytes, QString* error = nullptr);
