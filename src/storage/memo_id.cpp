/*
 * Keeps a two-way map between cleaned memo paths and their ids, loaded from a JSON object in the
 * constructor. by_path_ and by_id_ mirror each other, so a change to one needs its match in the
 * other. Changes stay in memory, marked by changed_, until save() writes them out.
 */
#include "storage/memo_id.h"

#include "rules/stored_paths.h"
#include "storage/persistence.h"
#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <utility>

#include <sys/stat.h>

namespace
{

// Whether nothing stands at `path`: a look that fails for another reason
// (a folder not readable, a disk not there) proves nothing.
bool nothing_at(const QString& path)
{
    struct stat st {
    };
    // lstat looks at a link itself, so a link whose target is gone still counts as something
    // there. ENOTDIR means a parent in the path is no folder.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

} // namespace

MemoIds::MemoIds(QString registry_path) : path_(std::move(registry_path))
{
    const std::optional<QByteArray> bytes = read_own_file(path_);
    if (!bytes)
        return;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    int dropped = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString id = it.value().toString();
        // One id may belong to one path only: with "/a" and "/b" both holding "x", the first one
        // met keeps it.
        if (id.isEmpty() || by_id_.contains(id))
            continue;
        const QString& path = it.key();
        if (!is_stored_path(path)) {
            ++dropped;
            continue;
        }
        by_path_.insert(path, id);
        by_id_.insert(id, path);
    }
    if (dropped > 0)
        qWarning("tavri: %s: %d paths not absolute and clean, ignored", qUtf8Printable(path_),
                 dropped);
}

QString MemoIds::default_path()
{
    return app_support_dir() + QStringLiteral("/memo_ids.json");
}

bool MemoIds::knows(const QString& path) const
{
    return by_path_.contains(QDir::cleanPath(path));
}

QString MemoIds::id_for(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (const auto it = by_path_.constFind(clean); it != by_path_.cend())
        return *it;
    QString id = new_memo_id();
    assign(clean, id);
    return id;
}

void MemoIds::assign(const QString& path, const QString& id)
{
    const QString clean = QDir::cleanPath(path);
    if (by_path_.value(clean) == id)
        return;
    // Both old partners go first, or the maps would disagree. With /a on 1 and /b on 2, assigning
    // 1 to /b drops /a and id 2, leaving /b on 1.
    if (const auto old = by_id_.constFind(id); old != by_id_.cend())
        by_path_.remove(*old);
    if (const auto other = by_path_.constFind(clean); other != by_path_.cend())
        by_id_.remove(*other);
    by_path_.insert(clean, id);
    by_id_.insert(id, clean);
    changed_ = true;
}

void MemoIds::forget(const QString& path)
{
    const auto it = by_path_.find(QDir::cleanPath(path));
    if (it == by_path_.end())
        return;
    // Goes before the erase, which ends the iterator that gives the id.
    by_id_.remove(*it);
    by_path_.erase(it);
    changed_ = true;
}

bool MemoIds::prune_step(const IdUsers& users, int max_paths)
{
    // A pass works on a copy of the paths, so the maps may change between steps; paths added
    // meanwhile wait for the next pass.
    if (!prune_started_) {
        pruning_ = by_path_.keys();
        prune_started_ = true;
    }
    for (int looked = 0; looked < max_paths && !pruning_.isEmpty(); ++looked) {
        const QString path = pruning_.takeLast();
        // Looked up again, as the path may have been forgotten since the pass began.
        const auto it = by_path_.find(path);
        // A file still there settles it in one call, before the users are
        // asked what they keep (another call each).
        if (it == by_path_.end() || (users.open && users.open(path)) || !nothing_at(path) ||
            (users.keeps && users.keeps(*it)))
            continue;
        by_id_.remove(*it);
        by_path_.erase(it);
        changed_ = true;
    }
    if (!pruning_.isEmpty())
        return true;
    // The pass is over, so the next call starts a new one with fresh paths.
    prune_started_ = false;
    return false;
}

int MemoIds::prune(const IdUsers& users)
{
    const qsizetype before = by_path_.size();
    // Finishes a pass that earlier steps left half done, rather than starting over.
    while (prune_step(users, INT_MAX)) {
    }
    return static_cast<int>(before - by_path_.size());
}

bool MemoIds::save(QString* error)
{
    if (!changed_)
        return true;
    if (!ensure_private_dir(QFileInfo(path_).path(), error))
        return false;
    QJsonObject object;
    for (auto it = by_path_.cbegin(); it != by_path_.cend(); ++it)
        object.insert(it.key(), *it);
    // On failure changed_ stays set, so the next save tries again.
    if (!write_over(path_, QJsonDocument(object).toJson(QJsonDocument::Compact), error))
        return false;
    changed_ = false;
    return true;
}
