#include "storage/disk_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Fixed and non-zero: Qt takes its fast hardware hash only with a seed.
constexpr size_t HASH_SEED = 0x7a17'dd0c'3b5e'91f1ULL;
constexpr qint64 NS_PER_SECOND = 1'000'000'000;

bool is_memo_sized_file(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_size <= MEMO_MAX_BYTES;
}

QString folder_of(const QString& path)
{
    return QFileInfo(path).path();
}

// The file a cleaned path names, with its folder's symlinks resolved, so
// every spelling of one file shares one watch. A folder that cannot be
// resolved (not there yet) is taken as spelled. `real_folders` saves a
// lookup for each memo of a folder already seen.
QString real_file_of(const QString& path, QHash<QString, QString>& real_folders)
{
    const QFileInfo info(path);
    QString& real = real_folders[info.path()];
    if (real.isNull()) {
        real = QFileInfo(info.path()).canonicalFilePath();
        if (real.isEmpty())
            real = info.path();
    }
    return real.endsWith(u'/') ? real + info.fileName() : real + u'/' + info.fileName();
}

} // namespace

bool same_file_status(const DiskStamp& a, const DiskStamp& b)
{
    return a.size == b.size && a.mtime_ns == b.mtime_ns && a.inode == b.inode &&
           a.device == b.device;
}

std::optional<QByteArray> read_open_file(int fd, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

bool status_unchanged(const QByteArray& name, const DiskStamp& known)
{
    return status_unchanged(name.constData(), known);
}

bool status_unchanged(const char* name, const DiskStamp& known)
{
    struct stat st {
    };
    return known.valid && ::stat(name, &st) == 0 && same_file_status(status_of(st), known);
}

void ask_statuses(std::vector<StatusProbe>& probes)
{
    // A status call may empty the address cache (page-table isolation), so
    // every page touched between calls is looked up again: each answer goes
    // beside its question.
    for (StatusProbe& probe : probes)
        probe.unchanged = probe.name && status_unchanged(probe.name, probe.known);
}

DiskStamp status_of(const struct stat& st)
{
    DiskStamp status;
    status.valid = true;
    status.size = st.st_size;
    status.mtime_ns = qint64(st.st_mtim.tv_sec) * NS_PER_SECOND + st.st_mtim.tv_nsec;
    status.inode = st.st_ino;
    status.device = st.st_dev;
    return status;
}

DiskStamp look_at(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return status_of(st);
}

bool same_look(const DiskStamp& a, const DiskStamp& b)
{
    return a.valid == b.valid && (!a.valid || same_file_status(a, b));
}

DiskStamp stamped(DiskStamp status, const QByteArray& bytes)
{
    status.hash = qHashBits(bytes.constData(), size_t(bytes.size()), HASH_SEED);
    return status;
}

DiskCheck check_disk(const QString& path, const DiskStamp& known)
{
    return check_disk(QFile::encodeName(path), known);
}

DiskCheck check_disk(const QByteArray& name, const DiskStamp& known)
{
    DiskCheck out;
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0)
        return out; // missing
    out.state = DiskState::changed;
    const DiskStamp now = status_of(st);
    if (known.valid && same_file_status(now, known)) {
        out.state = DiskState::unchanged;
        out.stamp = known;
        return out;
    }
    // Only a regular file of a memo's size is read back: a pipe or device put
    // in the memo's place would block or never end, a huge file exhaust memory.
    if (!is_memo_sized_file(st))
        return out;
    // Plain calls: this runs before every write of a memo whose file was
    // touched, and QFile's own bookkeeping costs as much as the hash. Looked
    // at again once open, in case something else was put at the path.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return out;
    std::optional<QByteArray> read;
    struct stat opened {
    };
    if (::fstat(fd, &opened) == 0 && is_memo_sized_file(opened))
        read = read_open_file(fd, opened.st_size);
    ::close(fd);
    if (!read)
        return out;
    // Status before the bytes: a change made while reading shows up as a
    // status difference next time, never as a stale "unchanged".
    const DiskStamp status = status_of(opened);
    QByteArray bytes = *std::move(read);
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
    QHash<QString, QString> real_folders;
    QStringList files;
    QStringList dirs;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString spelling = QDir::cleanPath(path);
        Held& held = held_[spelling];
        if (held.holders++ > 0)
            continue;
        held.file = real_file_of(spelling, real_folders);
        QStringList& spellings = files_[held.file];
        spellings.append(spelling);
        if (spellings.size() > 1)
            continue; // another spelling already watches the file
        files.append(held.file);
        const QString dir = folder_of(held.file);
        if (dirs_[dir]++ == 0)
            dirs.append(dir);
    }
    if (!dirs.isEmpty())
        watcher_.addPaths(dirs);
    if (files.isEmpty())
        return;
    // Files not there yet are found again through their folder.
    const QStringList failed = watcher_.addPaths(files);
    for (const QString& file : failed)
        lost_.insert(file);
}

void DiskWatch::unwatch(const QString& path)
{
    const QString spelling = QDir::cleanPath(path);
    const auto held = held_.find(spelling);
    if (held == held_.end() || --held->holders > 0)
        return;
    const QString file = held->file;
    held_.erase(held);
    const auto spellings = files_.find(file);
    if (spellings == files_.end())
        return;
    spellings->removeOne(spelling);
    if (!spellings->isEmpty())
        return;
    files_.erase(spellings);
    lost_.remove(file);
    watcher_.removePath(file);
    const QString dir = folder_of(file);
    const auto it = dirs_.find(dir);
    if (it != dirs_.end() && --it.value() == 0) {
        dirs_.erase(it);
        watcher_.removePath(dir);
    }
}

void DiskWatch::rewatch(const QString& path)
{
    const auto held = held_.constFind(QDir::cleanPath(path));
    if (held == held_.cend())
        return;
    const QString file = held->file;
    watcher_.removePath(file);
    if (watcher_.addPath(file))
        lost_.remove(file);
    else
        lost_.insert(file);
}

void DiskWatch::on_file_changed(const QString& file)
{
    if (!files_.contains(file))
        return;
    // The watcher drops a file that was deleted or replaced; take up the new
    // file at once if there is one, else when it turns up.
    if (!watcher_.files().contains(file)) {
        if (watcher_.addPath(file))
            lost_.remove(file);
        else
            lost_.insert(file);
    }
    report(file);
}

void DiskWatch::on_dir_changed(const QString& dir)
{
    if (lost_.isEmpty())
        return;
    const QSet<QString> lost = lost_;
    for (const QString& file : lost) {
        if (folder_of(file) != dir || !watcher_.addPath(file))
            continue;
        lost_.remove(file);
        report(file);
    }
}

void DiskWatch::report(const QString& file)
{
    // A copy: a receiver may let go of a spelling while it is told.
    const QStringList spellings = files_.value(file);
    for (const QString& spelling : spellings)
        emit file_changed(spelling);
}
