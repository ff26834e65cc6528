#include "storage/session_store.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

SessionStore::SessionStore(QString path) : path_(std::move(path)), name_(QFile::encodeName(path_))
{
}

OpenFilesMatch SessionStore::open_files_match() const
{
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
    return write(session, same ? last_bytes_ : session_to_json(session), error);
}

SessionStore::Saved SessionStore::save_open_files_as_written(
    const Parts& parts, const std::function<SessionData()>& make, Check check, QString* error)
{
    const bool same = last_ && last_->active_index == parts.active_index && parts.recent_files &&
                      last_->recent_files == *parts.recent_files;
    if (!same)
        return save(make(), check, error);
    if (file_is(check))
        return Saved::unchanged;
    return write(*last_, last_bytes_, error);
}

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
