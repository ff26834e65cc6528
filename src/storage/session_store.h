#pragma once

// The session file and what tavri last wrote to it, with the one call that
// writes the session when it must. QtCore only.
//
// Rules:
// - A session the same as the one last written is not written again while
//   its file holds it: between passes its presence is enough; at the
//   window's close, after which nothing looks again, the file is compared
//   (its status as written, or else its bytes), in case something else
//   changed it meanwhile.
// - The file is read and written only when it is a regular file (or a link
//   to one) or absent: anything else is refused and left alone.
// - A write that fails forgets what was written before, so the next call
//   writes again.

#include "storage/disk_check.h"
#include "storage/persistence.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The session a start restores, from the file's members: one of another
// type than expected reads as absent (no active tab reads as the first),
// and paths that are not absolute and clean are dropped, counted in
// `dropped`. A file listed twice among the open ones is listed once.
[[nodiscard]] SessionData session_from_json(const QJsonObject& session, int* dropped = nullptr);

class SessionStore
{
public:
    // How an unchanged session's file is looked at before it is left alone.
    enum class Check {
        present,    // that something is there: every pass makes this look
        as_written, // that it holds what was written: the window's close
    };
    enum class Saved { unchanged, written, failed };

    explicit SessionStore(QString path = session_file_path());

    [[nodiscard]] const QString& path() const { return path_; }
    // The session last written; nullopt before the first write and after a
    // failed one.
    [[nodiscard]] const std::optional<SessionData>& last_written() const { return last_; }

    // Compares the open files a pass walks, one at a time, with those of the
    // session last written (none when there is none).
    [[nodiscard]] OpenFilesMatch open_files_match() const;

    // Writes `session` unless it is the one last written and its file is as
    // `check` asks. `error` names the file and the cause of a failure.
    Saved save(const SessionData& session, Check check, QString* error = nullptr);

    // The window's session, for a pass that found its open files to be those
    // last written (an open_files_match() that matched): with the same active
    // tab and recent files it is the session last written,
    // and no list of its open files is made; otherwise `make` gives it.
    struct Parts {
        int active_index = -1;
        const QStringList* recent_files = nullptr;
    };
    Saved save_open_files_as_written(const Parts& parts, const std::function<SessionData()>& make,
                                     Check check, QString* error = nullptr);

private:
    [[nodiscard]] bool file_is(Check check) const;
    Saved write(SessionData session, QByteArray bytes, QString* error);

    QString path_;
    QByteArray name_; // path_ in the file system's encoding
    std::optional<SessionData> last_;
    QByteArray last_bytes_; // what the file received
    DiskStamp last_stamp_;  // its status as written
};
