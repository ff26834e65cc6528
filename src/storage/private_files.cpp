/*
 * Narrows folders and files to modes that only their owner can use, and checks that the effective
 * user owns an entry before changing its mode. A tree walk opens its root, narrows it through that
 * descriptor, then hands the descriptor to a recursive walk that closes it. Narrowing is best
 * effort: a failed change shows at most as a lower count, whereas creating or judging a folder
 * gives the cause as text.
 */
#include "storage/private_files.h"

#include "storage/persistence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t GROUP_OTHER_WRITE = S_IWGRP | S_IWOTH;

void set_error(QString* error, const QString& text)
{
    // The first cause wins: text already in the caller's string is kept, so pass an empty string
    // to learn why this call failed.
    if (error && error->isEmpty())
        *error = text;
}

QString errno_text(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Narrows the entry `name` in the open folder `dir_fd` to `mode` when it is
// the user's and wider; true when it changed.
bool narrow_at(int dir_fd, const char* name, const struct stat& st, mode_t mode)
{
    // The modes are compared for equality, set-id and sticky bits included, so a 0400 file is also
    // set to 0600.
    if (st.st_uid != ::geteuid() || (st.st_mode & PERMISSION_BITS) == mode)
        return false;
    return ::fchmodat(dir_fd, name, mode, 0) == 0;
}

// Walks the open folder `fd` (taken over) and everything under it.
int tighten_open_dir(int fd)
{
    DIR* dir = ::fdopendir(fd);
    // fdopendir() takes the descriptor only when it succeeds, so it is closed by hand here;
    // otherwise closedir() does it.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int changed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Following these two would recurse forever or climb out of the tree.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {
        };
        // The status is the entry's own, so a link is neither folder nor regular file below and is
        // passed over, as are sockets and pipes.
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Narrowing comes before opening: a folder of the user's without read permission gains
            // it here and can then be walked.
            changed += narrow_at(::dirfd(dir), name, st, PRIVATE_DIR_MODE) ? 1 : 0;
            const int sub =
                ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                changed += tighten_open_dir(sub);
        } else if (S_ISREG(st.st_mode)) {
            changed += narrow_at(::dirfd(dir), name, st, PRIVATE_FILE_MODE) ? 1 : 0;
        }
    }
    ::closedir(dir);
    return changed;
}

} // namespace

bool ensure_private_dir(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        set_error(error, QStringLiteral("empty folder path"));
        return false;
    }
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing levels, nearest to the root first.
    QStringList missing;
    QString at = clean;
    struct stat st {
    };
    // With only /a in place, /a/b/c gives the list /a/b, /a/b/c. An error other than ENOENT ends
    // the climb too, and the calls below report it.
    while (::lstat(QFile::encodeName(at).constData(), &st) != 0 && errno == ENOENT) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& level : std::as_const(missing)) {
        // EEXIST is no failure, since another process may have made the level meanwhile; the
        // checks after the loop decide whether the result is a folder.
        if (::mkdir(QFile::encodeName(level).constData(), PRIVATE_DIR_MODE) != 0 &&
            errno != EEXIST) {
            set_error(error, path + QStringLiteral(": ") + errno_text(errno));
            return false;
        }
    }
    const QByteArray name = QFile::encodeName(clean);
    if (::stat(name.constData(), &st) != 0) {
        set_error(error, path + QStringLiteral(": ") + errno_text(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        set_error(error, path + QStringLiteral(": a file stands in its place"));
        return false;
    }
    // This also restores owner bits that a strict umask took from the mode given to mkdir().
    if (st.st_uid == ::geteuid() && (st.st_mode & PERMISSION_BITS) != PRIVATE_DIR_MODE)
        (void)::chmod(name.constData(), PRIVATE_DIR_MODE);
    return true;
}

void make_private(const QString& file_path)
{
    const QFileInfo info(file_path);
    const QByteArray folder = QFile::encodeName(info.path());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & PERMISSION_BITS) != PRIVATE_DIR_MODE)
        (void)::fchmod(fd, PRIVATE_DIR_MODE);
    // The name is looked up relative to the open folder, so both steps act on the same folder even
    // if its path is renamed in between.
    const QByteArray name = QFile::encodeName(info.fileName());
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        narrow_at(fd, name.constData(), st, PRIVATE_FILE_MODE);
    ::close(fd);
}

int tighten_private_tree(const QString& dir)
{
    const int fd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int changed = 0;
    struct stat st {
    };
    // This must precede the walk, which closes `fd`. A 0755 root holding one 0644 file, both the
    // user's, counts as 2.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & PERMISSION_BITS) != PRIVATE_DIR_MODE && ::fchmod(fd, PRIVATE_DIR_MODE) == 0)
        ++changed;
    return changed + tighten_open_dir(fd);
}

QStringList own_folders()
{
    return {app_support_dir(), QFileInfo(PrefStore::file_path()).path()};
}

int tighten_own_folders()
{
    int changed = 0;
    for (const QString& dir : own_folders())
        changed += tighten_private_tree(dir);
    return changed;
}

QString private_dir_problem(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return path + QStringLiteral(": ") + errno_text(errno);
    if (!S_ISDIR(st.st_mode))
        return path + QStringLiteral(": not a folder");
    if (st.st_uid != ::geteuid())
        return path + QStringLiteral(": belongs to another user");
    // Reading by others is accepted: 0755 passes, while 0775 leaves the group's write bit and is
    // refused.
    if ((st.st_mode & GROUP_OTHER_WRITE) != 0)
        return path + QStringLiteral(": others may write in it");
    return {};
}
