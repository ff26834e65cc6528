#pragma once

// The program's command line: `--help` and `--version`, answered before any
// application object exists (so with no display and without touching the
// disk), and the file arguments that are left once the toolkit has taken its
// own (-style, -platform, ...). QtCore only.

#include "rules/start_request.h"

#include <QString>
#include <QStringList>
#include <optional>

enum class EarlyRequest { none, help, version, usage_error };

// Looks for the program's own options among the raw arguments (the program
// name first); the toolkit's options and the files are left for later. An
// option neither knows is a usage error, named in `error`.
EarlyRequest early_request(const QStringList& raw_args, QString* error = nullptr);

QString help_text();
QString version_text();

// The file arguments among what the toolkit left (the program name first),
// as absolute, cleaned paths resolved against `working_dir`. An option the
// program does not know fails with `error` naming it; "--" ends the options.
std::optional<QStringList> file_arguments(const QStringList& args, const QString& working_dir,
                                          QString* error = nullptr);

// file_arguments with the requests beside the files.
std::optional<StartRequest> start_request(const QStringList& args, const QString& working_dir,
                                          QString* error = nullptr);
