#pragma once

// Memo file naming: how a memo's creation stamps and text become its file's
// base name, how a free name is picked in a folder, and how the creation date
// is read back from a file name. Everything counts Unicode code points.
// Apart from the existence test in unique_path, nothing here touches the disk.

#include <QSet>
#include <QString>
#include <QStringView>
#include <optional>

// The most code points a title keeps.
inline constexpr int TITLE_MAX_LEN = 20;

struct NameDecision {
    QString base_no_ext; // "YYYY-MM-DD_<title>"
    QString title_used;  // the title part alone

    bool operator==(const NameDecision&) const = default;
};

// The first line that is not blank (blank: only spaces and tabs), unchanged.
// Scans no further into the text than that line.
std::optional<QString> first_meaningful_line(QStringView text);

// Strips one leading markdown marker of each kind, forbidden characters and
// surplus whitespace, and cuts the result to TITLE_MAX_LEN code points.
QString sanitize_title(QStringView line);

NameDecision decide_base_name(const QString& created_date, const QString& created_time,
                              QStringView text);

// The first of "<dir>/<base><ext>", "<dir>/<base> (2)<ext>", ... at which
// nothing exists and whose cleaned form (QDir::cleanPath) is not in `held`:
// paths taken although no file may stand there, such as another open memo's
// whose file is not written yet or was deleted. The name is not reserved.
QString unique_path(const QString& dirpath, const QString& basename_no_ext,
                    const QString& ext = QStringLiteral(".txt"), const QSet<QString>& held = {});

// The last path component without its last extension (".bashrc" keeps its dot).
QString file_stem(const QString& path);
// What file_stem() leaves out: the last extension with its dot, or nothing.
QString file_extension(const QString& path);

// Whether `stem` is a name unique_path gives when the plain one is taken:
// "<base> (n)" with n a number from 2, written without leading zeros.
bool is_suffixed_variant(QStringView stem, QStringView base);

// Whether a memo whose file is `current` keeps that name when its text now
// names it `base` in `dir`: the file is in `dir` and its stem is `base` or a
// suffixed variant of it. A memo that had to take a " (n)" suffix keeps it
// instead of hunting for a free name at every save.
bool keeps_current_name(const QString& current, const QString& dir, const QString& base);

// "YYYY-MM-DD" when the stem starts with such a date followed by "_".
std::optional<QString> parse_created_date_from_filename(QStringView stem);
