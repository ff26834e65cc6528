#include "disk_check.h"

#include "persistence.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <sys/stat.h>

namespace
{

// Fixed and non-zero: Qt takes its fast hardware hash only with a seed.
constexpr size_t HASH_SEED = 0x7a17'dd0c'3b5e'91f1ULL;
constexpr qint64 NS_PER_SECOND = 1'000'000'000;

DiskStamp status_from(const struct stat& st)
{
    DiskStamp status;
    status.valid = true;
    status.size = st.st_size;
    status.mtime_ns = qint64(st.st_mtim.tv_sec) * NS_PER_SECOND + st.st_mtim.tv_nsec;
    status.inode = st.st_ino;
    status.device = st.st_dev;
    return status;
}

bool same_status(const DiskStamp& a, const DiskStamp& b)
{
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.inode == b.inode &&
           a.device == b.device;
}

QString folder_of(const QString& path)
{
    return QFileInfo(path).path();
}

} // namespace

DiskStamp status_of_open_file(int fd)
{
    struct stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return status_from(st);
}

DiskStamp stamped(DiskStamp status, const QByteArray& bytes)
{
    status.hash = qHashBits(bytes.constData(), size_t(bytes.size()), HASH_SEED);
    return status;
}

DiskCheck check_disk(const QString& path, const DiskStamp& known)
{
    DiskCheck out;
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return out; // missing
    out.state = DiskState::changed;
    const DiskStamp now = status_from(st);
    if (known.valid && same_status(now, known)) {
        out.state = DiskState::unchanged;
        out.stamp = known;
        return out;
    }
    // Only a regular file of a memo's size is read back: a pipe or device put
    // in the memo's place would block or never end, a huge file exhaust memory.
    if (!S_ISREG(st.st_mode) || st.st_size > MEMO_MAX_BYTES)
        return out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // Status before the bytes: a change made while reading shows up as a
    // status difference next time, never as a stale "unchanged".
    const DiskStamp status = status_of_open_file(file.handle());
    QByteArray bytes = file.readAll();
    if (!status.valid || file.error() != QFileDevice::NoError)
        return out;
    out.stamp = stamped(status, bytes);
    if (known.valid && out.stamp.hash == known.hash) {
        out.state = DiskState::unchanged;
        return out;
    }
    out.bytes = std::move(bytes);
    return out;
}

DiskAction disk_action(const DiskCheck& check, bool memo_dirty, bool memo_stamped)
{
    if (check.state != DiskState::changed)
        return DiskAction::write;
    if (!memo_dirty && memo_stamped && check.bytes)
        return DiskAction::take_disk_text;
    return DiskAction::write_elsewhere;
}

// ---------------------------------------------------------------- DiskWatch

DiskWatch::DiskWatch(QObject* parent) : QObject(parent)
{
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &DiskWatch::on_file_changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &DiskWatch::on_dir_changed);
}

void DiskWatch::watch(const QStringList& paths)
{
    QStringList files;
    QStringList dirs;
    for (const QString& path : paths) {
        if (path.isEmpty() || paths_.contains(path))
            continue;
        paths_.insert(path);
        files.append(path);
        int& count = dirs_[folder_of(path)];
        if (count++ == 0)
            dirs.append(folder_of(path));
    }
    if (!dirs.isEmpty())
        watcher_.addPaths(dirs);
    if (files.isEmpty())
        return;
    // Paths whose file is not there yet are found again through their folder.
    const QStringList failed = watcher_.addPaths(files);
    for (const QString& path : failed)
        lost_.insert(path);
}

void DiskWatch::unwatch(const QString& path)
{
    if (!paths_.remove(path))
        return;
    lost_.remove(path);
    watcher_.removePath(path);
    const QString dir = folder_of(path);
    const auto it = dirs_.find(dir);
    if (it != dirs_.end() && --it.value() == 0) {
        dirs_.erase(it);
        watcher_.removePath(dir);
    }
}

void DiskWatch::rewatch(const QString& path)
{
    if (!paths_.contains(path)) {
        watch(path);
        return;
    }
    watcher_.removePath(path);
    if (watcher_.addPath(path))
        lost_.remove(path);
    else
        lost_.insert(path);
}

void DiskWatch::on_file_changed(const QString& path)
{
    if (!paths_.contains(path))
        return;
    // The watcher drops a path whose file was deleted or replaced; take up
    // the new file at once if there is one, else when it turns up.
    if (!watcher_.files().contains(path)) {
        if (watcher_.addPath(path))
            lost_.remove(path);
        else
            lost_.insert(path);
    }
    emit file_changed(path);
}

void DiskWatch::on_dir_changed(const QString& dir)
{
    if (lost_.isEmpty())
        return;
    const QSet<QString> lost = lost_;
    for (const QString& path : lost) {
        if (folder_of(path) != dir || !watcher_.addPath(path))
            continue;
        lost_.remove(path);
        emit file_changed(path);
    }
}
