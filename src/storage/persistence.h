#pragma once

// Settings record and store, memo and session files, and the small path and
// time helpers shared by the window. QtCore only.
//
// File operations report failure by returning false and, when asked, a
// human-readable reason naming the path; they never throw.

#include "rules/setting_ranges.h"
#include "storage/disk_check.h"
#include "text/folding.h"
#include "text/text_encoding.h"

#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

inline constexpr char APP_NAME[] = "tavri";
inline constexpr char ORG_NAME[] = "tavri";

inline constexpr int DEFAULT_AUTOSAVE_IDLE_SEC = AUTOSAVE_IDLE_SEC_RANGE.fallback;
inline constexpr int DEFAULT_CLIP_POLL_MS = CLIP_POLL_MS_RANGE.fallback;
inline constexpr int DEFAULT_RECENT_MAX = RECENT_MAX_RANGE.fallback;

class PrefStore;

struct AppPrefs {
    QString save_dir;
    int autosave_idle_sec = DEFAULT_AUTOSAVE_IDLE_SEC;
    int clip_poll_ms = DEFAULT_CLIP_POLL_MS;
    int recent_max = DEFAULT_RECENT_MAX;

    bool operator==(const AppPrefs&) const = default;
};

// The search's folding rules, kept beside the settings record; absent or
// unusable values read as the defaults (hiragana and katakana apart).
[[nodiscard]] FoldRules load_fold_rules(const PrefStore& settings);
void save_fold_rules(PrefStore& settings, const FoldRules& rules);

// The toolkit's native settings for ORG_NAME / APP_NAME, user scope. When
// something other than a regular file stands at the settings file (a pipe,
// a device, a folder), the store leaves it alone: it loads the defaults,
// saves nothing, and says why in problem().
class PrefStore
{
public:
    PrefStore();
    ~PrefStore();
    PrefStore(const PrefStore&) = delete;
    PrefStore& operator=(const PrefStore&) = delete;

    // Unusable values fall back to their defaults one key at a time; an
    // autosave delay or a poll interval of 0 or less is unusable too (a
    // timer that spins or never fires).
    [[nodiscard]] AppPrefs load() const;
    // False, with problem() set, when the settings file may not be written.
    bool save(const AppPrefs& prefs);

    // The settings file; its folder need not exist.
    static QString file_path();
    // Why the settings file is not used; empty while it is.
    [[nodiscard]] const QString& problem() const { return problem_; }

    // The main window's size and place as the toolkit saved them, under a
    // key of their own beside the settings; empty when none was saved.
    [[nodiscard]] QByteArray window_geometry() const;
    // True when the settings hold `geometry` afterwards.
    bool save_window_geometry(const QByteArray& geometry);

    // Other keys kept beside the settings record, through the same checks;
    // an invalid QVariant while the file is unusable or the key is absent.
    [[nodiscard]] QVariant value(const QString& key) const;
    void set_values(const QVariantHash& values);

private:
    // Checks the file before every use: QSettings would open a pipe and
    // wait, and replace a device with a regular file.
    bool usable();

    std::unique_ptr<QSettings> settings_; // none while the file is unusable
    QString problem_;
    // The geometry last read or written: the same again needs no look at
    // the file.
    mutable std::optional<QByteArray> geometry_;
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

// A text file in any encoding (text_encoding.h): its text with LF line
// ends and without a byte-order mark, and in `form` the form it came in.
// Bytes that hold no text fail the read. Only a regular file of at most
// MEMO_MAX_BYTES is read; anything else (a folder, a pipe, a device) fails
// with a reason saying what it is, and is never opened. `stamp` receives what
// was read. An encoding the user `chosen` for the file reads it while it
// reads the bytes whole and no byte-order mark says otherwise.
std::optional<QString> read_memo_file(const QString& path, QString* error = nullptr,
                                      DiskStamp* stamp = nullptr, TextForm* form = nullptr,
                                      const QByteArray& chosen = {});

// A memo file's bytes as text by the rules of read_memo_file; nullopt when
// they hold no text.
std::optional<QString> decode_memo_bytes(const QByteArray& bytes, TextForm* form = nullptr,
                                         const QByteArray& chosen = {});

// --- tavri's own files ---

// The bytes of tavri's own file at `path` (settings, session, memo state):
// nullopt when nothing is there, or, with `problem` naming the file and the
// cause, when something other than a regular file of at most MEMO_MAX_BYTES
// is, which is then never opened.
std::optional<QByteArray> read_own_file(const QString& path, QString* problem = nullptr);

// --- Session file ---

struct SessionData {
    QStringList open_files;
    int active_index = -1;
    QStringList recent_files;

    bool operator==(const SessionData&) const = default;
};

// Compares a session's open files with the paths of the open memos, given
// one at a time where they stand, so a quit that changed nothing copies no
// path.
class OpenFilesMatch
{
public:
    explicit OpenFilesMatch(QStringList listed) : listed_(std::move(listed)) {}
    // The next open memo's path; an empty one is not listed in a session.
    void next(const QString& path)
    {
        if (path.isEmpty() || !same_)
            return;
        // Read only: the list is shared with the session's, and a write
        // access would copy every path.
        same_ = seen_ < listed_.size() && listed_.at(seen_) == path;
        ++seen_;
    }
    // Whether the paths given so far are exactly the ones listed.
    [[nodiscard]] bool matches() const { return same_ && seen_ == listed_.size(); }

private:
    QStringList listed_; // a shared copy: a save on the way may write another
    qsizetype seen_ = 0;
    bool same_ = true;
};

QString session_file_path(); // app_support_dir()/session.json

// The parsed top-level object; empty when the file is missing, unreadable,
// not a regular file of at most MEMO_MAX_BYTES, not JSON or not an object.
// `problem` names the file and the cause when something other than a
// regular file stands there.
QJsonObject load_session(QString* problem = nullptr);

// The exact bytes of the session file: indent 2, LF, members in the order
// open_files, active_index, recent_files, non-ASCII as itself, no final LF.
QByteArray session_to_json(const SessionData& data);

// Creates the folder if needed and atomically replaces the session file;
// refuses, and leaves alone, anything but a regular file in its place.
// `written` gets the stamp of the file as written.
bool save_session(const SessionData& data, QString* error = nullptr, DiskStamp* written = nullptr);
// The same for session bytes already made, at `path`.
bool write_session_file(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                        DiskStamp* written = nullptr);
