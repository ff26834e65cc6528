#include "storage/memo_file.h"

#include "rules/naming.h"
#include "storage/persistence.h"
#include "storage/safe_write.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString MEMO_EXT = QStringLiteral(".txt");
// Names tried after a free one was taken between the look and the create;
// beyond that something keeps taking them, and the save fails.
constexpr int NAME_ATTEMPTS = 100;
constexpr qint64 NS_PER_SECOND = 1'000'000'000;

QString folder_of(const QString& path)
{
    return QFileInfo(path).path();
}

SaveOutcome outcome(SaveResult result, const QString& path, QString previous = {})
{
    SaveOutcome out;
    out.result = result;
    out.path = path;
    out.previous = std::move(previous);
    return out;
}

SaveOutcome failure(const QString& path, QString error)
{
    SaveOutcome out = outcome(SaveResult::failed, path);
    out.error = std::move(error);
    return out;
}

// Whether the file `stamp` describes holds exactly `bytes`.
bool holds_bytes(const DiskStamp& stamp, const QByteArray& bytes)
{
    return stamp.valid && stamp.size == bytes.size() && stamped(stamp, bytes).hash == stamp.hash;
}

// The file a write to `path` replaces: the one a link there names, so the
// link stays a link.
QString write_target(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}

// The form a file takes when its encoding cannot hold the text: UTF-8,
// with its line ends and mark.
TextForm as_utf8(TextForm form)
{
    form.encoding = QByteArrayLiteral("UTF-8");
    form.guessed = false;
    form.confidence = 100;
    return form;
}

qint64 ns_of(const struct timespec& t)
{
    return qint64(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

} // namespace

bool is_read_only_file(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::access(name.constData(), W_OK) != 0;
}

MemoFile::MemoFile(QString path, const DiskStamp& stamp, TextForm form)
    : path_(std::move(path)), stamp_(stamp), form_(std::move(form))
{
}

SaveOutcome MemoFile::save(const SaveRequest& request)
{
    const bool document = request.document && !path_.isEmpty();
    // A document is never written unchanged, not even by a forced save.
    if (!request.dirty && (!request.force || document))
        return outcome(SaveResult::nothing, path_);
    if (!request.dirty && request.text.isNull() && !request.shares_file && clean_save_is_nothing())
        return outcome(SaveResult::nothing, path_);
    const QString dir = path_.isEmpty() ? request.save_dir : folder_of(path_);
    Name name{{}, MEMO_EXT};
    if (document) {
        name = {file_stem(path_), file_extension(path_)};
    } else {
        if (!request.text.isNull() || base_.isEmpty()) {
            QString decided =
                decide_base_name(request.created_date, request.created_time, request.text)
                    .base_no_ext;
            if (decided != base_)
                settled_path_.clear();
            base_ = std::move(decided);
        }
        name.base = base_;
    }
    const QString& base = name.base;
    // A clean memo's text is taken only when something is to be written.
    QByteArray bytes;
    bool have_bytes = false;
    qsizetype unencodable = -1;
    const auto text_bytes = [&]() -> const QByteArray& {
        if (!have_bytes) {
            const QString text =
                request.text.isNull() && request.text_source ? request.text_source() : request.text;
            EncodedText encoded = encode_text(text, form_);
            if (!encoded.ok()) {
                unencodable = encoded.unencodable;
                encoded = encode_text(text, as_utf8(form_));
            }
            bytes = std::move(encoded.bytes);
            have_bytes = true;
        }
        return bytes;
    };
    // Text the file's encoding cannot hold: nothing is written unless the
    // user chose UTF-8; the bytes above are the UTF-8 ones then.
    if (request.dirty && !path_.isEmpty() && !request.shares_file && !form_.plain_utf8()) {
        (void)text_bytes();
        if (unencodable >= 0) {
            switch (request.unencodable) {
            case Unencodable::refuse:
                return outcome(SaveResult::unencodable, path_);
            case Unencodable::write_utf8:
                form_ = as_utf8(form_);
                break;
            case Unencodable::utf8_copy: {
                const QString kept = path_;
                QSet<QString> held = request.held_paths();
                held.insert(QDir::cleanPath(kept));
                const TextForm before = form_;
                form_ = as_utf8(form_);
                SaveOutcome out =
                    create_new(dir, {}, name, text_bytes(), held, SaveResult::copied, kept);
                if (out.result == SaveResult::copied)
                    out.previous = kept;
                else
                    form_ = before;
                return out;
            }
            }
        }
    }

    // A file another open memo shows too (a session listed it twice) stays
    // that memo's: this one starts a file of its own.
    if (path_.isEmpty() || request.shares_file)
        return create_new(dir, {}, name, text_bytes(), request.held_paths(), SaveResult::written);

    DiskCheck check = check_disk(path_, stamp_);
    if (check.state == DiskState::changed)
        return settle_change(check, request, dir, name, text_bytes());
    if (check.state == DiskState::unchanged)
        stamp_ = check.stamp; // a touch costs one read, once
    if (check.state == DiskState::missing && !request.dirty) {
        const QString before = path_;
        if (follow_moved_copy(request.held_paths()))
            return outcome(SaveResult::followed, path_, before);
    }

    const bool keep_name = document || keeps_current_name(path_, dir, base);
    if (!document && keep_name && settled_path_ != path_) {
        settled_path_ = path_;
        settled_name_ = QFile::encodeName(path_);
    }
    if (check.state == DiskState::missing) {
        // Written again, under the name its text gives now: with the file
        // gone there is nothing to rename.
        const QString first = keep_name ? path_ : QString();
        const QString before = path_;
        SaveOutcome out =
            create_new(dir, first, name, text_bytes(), request.held_paths(), SaveResult::written);
        if (out.result == SaveResult::written && out.path != before)
            out.previous = before;
        return out;
    }

    // The file is what tavri knows. A new name comes first, then the text.
    QString previous;
    QString rename_error;
    QSet<QString> taken = keep_name ? QSet<QString>() : request.held_paths();
    for (int attempt = 0; !keep_name && attempt < NAME_ATTEMPTS; ++attempt) {
        const QString target = unique_path(dir, base, MEMO_EXT, taken);
        const WriteResult moved = rename_file(path_, target, stamp_);
        if (moved.status == WriteStatus::name_taken) {
            taken.insert(QDir::cleanPath(target));
            continue;
        }
        if (moved.status == WriteStatus::done) {
            previous = std::exchange(path_, target);
        } else if (moved.status == WriteStatus::failed) {
            rename_error = moved.error;
        } else {
            // Changed or gone just now: settled like any change.
            check = check_disk(path_, stamp_);
            if (check.state != DiskState::unchanged)
                return settle_change(check, request, dir, name, text_bytes());
        }
        break;
    }

    SaveOutcome out;
    // Text typed and taken back again: the file holds it already.
    if (!request.dirty || holds_bytes(stamp_, text_bytes())) {
        out = outcome(previous.isEmpty() ? SaveResult::nothing : SaveResult::renamed, path_,
                      previous);
    } else if (is_read_only_file(path_)) {
        if (!request.copy_if_read_only)
            return outcome(SaveResult::read_only, path_);
        const QString locked = path_;
        QSet<QString> held = request.held_paths();
        held.insert(QDir::cleanPath(locked));
        out = create_new(dir, {}, name, text_bytes(), held, SaveResult::copied, locked);
        if (out.result == SaveResult::copied) {
            // The copy is the one the user goes on writing.
            struct stat st {
            };
            const QByteArray copy = QFile::encodeName(path_);
            if (::stat(copy.constData(), &st) == 0)
                (void)::chmod(copy.constData(), (st.st_mode & 07777) | S_IWUSR);
            out.previous = locked;
        }
    } else {
        const WriteResult written = replace_file(write_target(path_), text_bytes(), stamp_);
        switch (written.status) {
        case WriteStatus::done:
            stamp_ = written.stamp;
            out = outcome(SaveResult::written, path_, previous);
            break;
        case WriteStatus::failed:
            out = failure(path_, written.error);
            break;
        case WriteStatus::changed:
        case WriteStatus::gone:
        case WriteStatus::name_taken:
            check = check_disk(path_, stamp_);
            out = settle_change(check, request, dir, name, text_bytes());
            if (out.previous.isEmpty() && out.path != previous)
                out.previous = previous;
            break;
        }
    }
    out.rename_error = rename_error;
    return out;
}

bool MemoFile::clean_save_is_nothing()
{
    if (!settled())
        return false;
    if (status_unchanged(settled_name_, stamp_))
        return true; // the common case, without a check's bookkeeping
    const DiskCheck check = check_disk(settled_name_, stamp_);
    if (check.state != DiskState::unchanged)
        return false;
    stamp_ = check.stamp;
    return true;
}

std::optional<SaveOutcome> MemoFile::take_disk_text(const DiskCheck& check,
                                                    const QByteArray& chosen)
{
    if (!check.bytes)
        return std::nullopt;
    TextForm form;
    // Read as the user said to read this file, not guessed again.
    std::optional<QString> text = decode_memo_bytes(*check.bytes, &form, chosen);
    if (!text)
        return std::nullopt;
    stamp_ = check.stamp;
    form_ = std::move(form);
    base_.clear();
    SaveOutcome out = outcome(SaveResult::took_disk_text, path_);
    out.disk_text = *std::move(text);
    return out;
}

SaveOutcome MemoFile::settle_change(const DiskCheck& check, const SaveRequest& request,
                                    const QString& dir, const Name& name, const QByteArray& bytes)
{
    if (check.state == DiskState::missing)
        return create_new(dir, path_, name, bytes, request.held_paths(), SaveResult::written);
    // Only a memo whose text is the one last stamped may take the file's
    // text; anything else would drop words the user typed.
    if (!request.dirty && stamp_.valid) {
        if (std::optional<SaveOutcome> taken = take_disk_text(
                check, request.chosen_encoding ? request.chosen_encoding() : QByteArray()))
            return *std::move(taken);
    }
    if (check.state == DiskState::unchanged && !request.dirty) {
        // The same bytes after all (rewritten by another program).
        stamp_ = check.stamp;
        return outcome(SaveResult::nothing, path_);
    }
    // Another program's text stays where it is; this memo goes beside it.
    const QString changed = path_;
    QSet<QString> held = request.held_paths();
    held.insert(QDir::cleanPath(changed));
    SaveOutcome out =
        create_new(dir, {}, name, bytes, held, SaveResult::written_elsewhere, changed);
    out.previous = changed;
    return out;
}

SaveOutcome MemoFile::create_new(const QString& dir, const QString& first, const Name& name,
                                 const QByteArray& bytes, QSet<QString> held, SaveResult result,
                                 const QString& like)
{
    // The folder is made only for a new file: a file in place proves it stands.
    if (QString error; !ensure_dir(dir, &error))
        return failure(path_, error);
    QString target = first;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (target.isEmpty())
            target = unique_path(dir, name.base, name.ext, held);
        const WriteResult created = create_file(target, bytes, like);
        switch (created.status) {
        case WriteStatus::done:
            path_ = target;
            stamp_ = created.stamp;
            return outcome(result, path_);
        case WriteStatus::name_taken:
            held.insert(QDir::cleanPath(target));
            target.clear();
            continue;
        default:
            // A first file keeps the name it claimed, so no other memo takes
            // it before the next attempt.
            if (path_.isEmpty())
                path_ = target;
            return failure(path_, created.error);
        }
    }
    return failure(path_, dir + QStringLiteral(": no free name for ") + name.base + name.ext);
}

SaveOutcome MemoFile::follow_disk(const QSet<QString>& held, const QByteArray& chosen)
{
    if (path_.isEmpty())
        return outcome(SaveResult::nothing, path_);
    const DiskCheck check = check_disk(path_, stamp_);
    switch (check.state) {
    case DiskState::unchanged:
        stamp_ = check.stamp;
        break;
    case DiskState::changed:
        if (stamp_.valid) {
            if (std::optional<SaveOutcome> taken = take_disk_text(check, chosen))
                return *std::move(taken);
        }
        break;
    case DiskState::missing: {
        const QString before = path_;
        if (follow_moved_copy(held))
            return outcome(SaveResult::followed, path_, before);
        break;
    }
    }
    return outcome(SaveResult::nothing, path_);
}

bool MemoFile::follow_moved_copy(const QSet<QString>& held)
{
    if (!stamp_.valid)
        return false;
    const qint64 now_ns = QDateTime::currentMSecsSinceEpoch() * (NS_PER_SECOND / 1000);
    const qint64 window_ns = qint64(FOLLOW_WINDOW.count()) * NS_PER_SECOND;
    QDirIterator it(folder_of(path_), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString candidate = it.next();
        const QString name = it.fileName();
        if (is_temp_name(name) || held.contains(QDir::cleanPath(candidate)))
            continue;
        const QByteArray encoded = QFile::encodeName(candidate);
        struct stat st {
        };
        if (::stat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != stamp_.size)
            continue;
        const DiskStamp status = status_of(st);
        // The same file under another name (moved on this disk), or a copy
        // that appeared around the time this one went.
        const bool same_file = status.inode == stamp_.inode && status.device == stamp_.device;
        if (!same_file && std::abs(now_ns - ns_of(st.st_ctim)) > window_ns)
            continue;
        const DiskCheck check = check_disk(candidate, stamp_);
        if (check.state != DiskState::unchanged)
            continue;
        path_ = candidate;
        stamp_ = check.stamp;
        return true;
    }
    return false;
}
