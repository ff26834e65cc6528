/*
 * Reads a session from JSON leniently and writes one only when its content or the file on disk
 * calls for it. The last written session, its bytes and its stamp belong together: a successful
 * write replaces all three and a failed one clears them, so the next save writes again instead of
 * trusting an unknown file.
 */
#include "storage/session_store.h"

#include "rules/stored_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <limits>
#include <utility>

namespace
{

// A member that is an array of strings, or an empty list for any other shape.
QStringList string_list_member(const QJsonObject& data, const QString& key)
{
    const QJsonValue value = data.value(key);
    if (!value.isArray())
        return {};
    QStringList out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const auto& item : array) {
        // One item of another type empties the whole list: ["a", 3] yields nothing, and those
        // paths are not counted as dropped.
        if (!item.isString())
            return {};
        out.append(item.toString());
    }
    return out;
}

int int_member(const QJsonObject& data, const QString& key, int fallback)
{
    const QJsonValue value = data.value(key);
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is checked before the cast, which would be undefined for a value outside int. 3.0
    // gives 3; 2.5 gives the fallback.
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(d);
}

} // namespace

SessionData session_from_json(const QJsonObject& session, int* dropped)
{
    int bad = 0;
    const auto paths_member = [&session, &bad](const QString& key) {
        int here = 0;
        QStringList paths = stored_paths(string_list_member(session, key), &here);
        bad += here;
        return paths;
    };
    SessionData data;
    QSet<QString> seen;
    // The first occurrence keeps its place: a, b, a becomes a, b.
    for (const QString& path : paths_member(QStringLiteral("open_files"))) {
        if (!seen.contains(path)) {
            seen.insert(path);
            data.open_files.append(path);
        }
    }
    data.active_index = int_member(session, QStringLiteral("active_index"), 0);
    data.recent_files = paths_member(QStringLiteral("recent_files"));
    if (dropped)
        *dropped = bad;
    return data;
}

SessionStore::SessionStore(QString path) : path_(std::move(path)), name_(QFile::encodeName(path_))
{
}

OpenFilesMatch SessionStore::open_files_match() const
{
    // Before the first successful write, and after a failed one, the comparison is with an empty
    // list.
    return OpenFilesMatch(last_ ? last_->open_files : QStringList());
}

bool SessionStore::file_is(Check check) const
{
    if (check == Check::present)
        return QFileInfo::exists(path_);
    // Its status as written says so in one call; a file touched since is
    // compared by its bytes.
    return status_unchanged(name_, last_stamp_) || read_own_file(path_) == last_bytes_;
}

SessionStore::Saved SessionStore::save(const SessionData& session, Check check, QString* error)
{
    const bool same = last_ && session == *last_;
    if (same && file_is(check))
        return Saved::unchanged;
    // When only the file was lost or altered, the kept bytes are written again without
    // serializing.
    return write(session, same ? last_bytes_ : session_to_json(session), error);
}

SessionStore::Saved SessionStore::save_open_files_as_written(
    const Parts& parts, const std::function<SessionData()>& make, Check check, QString* error)
{
    // The open files are not compared here; the caller vouches for them. Absent recent files count
    // as a difference, and only a difference makes the full session be built.
    const bool same = last_ && last_->active_index == parts.active_index && parts.recent_files &&
                      last_->recent_files == *parts.recent_files;
    if (!same)
        return save(make(), check, error);
    if (file_is(check))
        return Saved::unchanged;
    return write(*last_, last_bytes_, error);
}

// Both values are taken by copy because callers pass `last_` and `last_bytes_` themselves, which
// are cleared or replaced below.
SessionStore::Saved SessionStore::write(SessionData session, QByteArray bytes, QString* error)
{
    if (!write_session_file(path_, bytes, error, &last_stamp_)) {
        last_.reset();
        last_bytes_.clear();
        last_stamp_ = {};
        return Saved::failed;
    }
    last_bytes_ = std::move(bytes);
    last_ = std::move(session);
    return Saved::written;
}
