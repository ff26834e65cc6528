#pragma once

// Settings record and store, memo and session files, and the small path and
// time helpers shared by the window. QtCore only.
//
// File operations report failure by returning false and, when asked, a
// human-readable reason naming the path; they never throw.

#include "disk_check.h"

#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

inline constexpr char APP_NAME[] = "tavri";
inline constexpr char ORG_NAME[] = "tavri";

inline constexpr int DEFAULT_AUTOSAVE_IDLE_SEC = 60;
inline constexpr int DEFAULT_CLIP_POLL_MS = 500;
inline constexpr int DEFAULT_RECENT_MAX = 20;

// The largest file read as a memo. Anything bigger is no memo a person typed,
// and reading it whole would hold the start or exhaust memory.
inline constexpr qint64 MEMO_MAX_BYTES = qint64{256} * 1024 * 1024;

struct AppPrefs {
    QString save_dir;
    int autosave_idle_sec = DEFAULT_AUTOSAVE_IDLE_SEC;
    int clip_poll_ms = DEFAULT_CLIP_POLL_MS;
    int recent_max = DEFAULT_RECENT_MAX;

    bool operator==(const AppPrefs&) const = default;
};

// The toolkit's native settings for ORG_NAME / APP_NAME, user scope.
class PrefStore
{
public:
    PrefStore();

    // Unusable values fall back to their defaults one key at a time; a poll
    // interval of 0 or less is unusable too (it would spin or never fire).
    [[nodiscard]] AppPrefs load() const;
    void save(const AppPrefs& prefs);

    // The main window's size and place as the toolkit saved them, under a
    // key of their own beside the settings; empty when none was saved.
    [[nodiscard]] QByteArray window_geometry() const;
    void save_window_geometry(const QByteArray& geometry);

private:
    mutable QSettings settings_;
};

// Creates the folder and its missing parents; an existing folder is fine.
// Fails when something other than a folder stands in the way.
bool ensure_dir(const QString& path, QString* error = nullptr);

QString app_support_dir();  // AppDataLocation, not created here
QString default_save_dir(); // ~/Documents/tavri
QString now_datestr();      // YYYY-MM-DD, local
QString now_timestr();      // HHMMSS, local
QString abbreviate_path(const QString& path);

// --- Memo files ---

// Strict UTF-8: any invalid byte sequence fails the read. A leading BOM stays
// as U+FEFF; CR LF and lone CR become LF. Only a regular file of at most
// MEMO_MAX_BYTES is read; anything else (a folder, a pipe, a device) fails
// with a reason saying what it is, and is never opened. `stamp` receives what
// was read.
std::optional<QString> read_memo_file(const QString& path, QString* error = nullptr,
                                      DiskStamp* stamp = nullptr);

// A memo file's bytes as text by the rules of read_memo_file; nullopt when
// they are not valid UTF-8.
std::optional<QString> decode_memo_bytes(const QByteArray& bytes);

// Writes the whole content as UTF-8 through a temporary file that atomically
// replaces the target, so a crash or full disk leaves the old file whole.
// The reason names the real cause, for example that the disk is full.
// `stamp` receives what was written, or an invalid stamp on failure.
bool write_memo_file(const QString& path, const QString& content, QString* error = nullptr,
                     DiskStamp* stamp = nullptr);

// Writes `bytes` through a temporary file that atomically replaces `path`,
// synced first, so a crash leaves either the old file or the new one whole.
bool write_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                      DiskStamp* stamp = nullptr);

// Renames without ever replacing an existing file at `to`.
bool rename_no_replace(const QString& from, const QString& to, QString* error = nullptr);

// --- Session file ---

struct SessionData {
    QStringList open_files;
    int active_index = -1;
    QStringList recent_files;
};

QString session_file_path(); // app_support_dir()/session.json

// The parsed top-level object; empty when the file is missing, unreadable,
// not a regular file of at most MEMO_MAX_BYTES, not JSON or not an object.
QJsonObject load_session();

// The exact bytes of the session file: indent 2, LF, members in the order
// open_files, active_index, recent_files, non-ASCII as itself, no final LF.
QByteArray session_to_json(const SessionData& data);

// Creates the folder if needed and atomically replaces the session file.
bool save_session(const SessionData& data, QString* error = nullptr);
