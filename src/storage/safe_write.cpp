#include "storage/safe_write.h"

#include "rules/failure.h"
#include "storage/swap_point.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString TEMP_MARK = QStringLiteral(".tavri-");
constexpr int TEMP_RANDOM_LEN = 6;
constexpr int TEMP_ATTEMPTS = 64;
constexpr std::string_view TEMP_ALPHABET =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Room left in a 255-byte name for the dot and the mark with its letters.
constexpr qsizetype TEMP_NAME_ROOM = 255 - 1 - 7 - TEMP_RANDOM_LEN;
constexpr mode_t NEW_FILE_MODE = 0666; // narrowed by the umask
constexpr mode_t PRIVATE_MODE = 0600;  // own files; others' until their mode is known
constexpr mode_t PERMISSION_BITS = 07777;
// Swaps back after a race, each one answering a newer file put in place.
constexpr int PUT_BACK_ATTEMPTS = 8;

QString errno_text(int err)
{
    return errno_cause(err);
}

QString with_path(const QString& path, const QString& reason)
{
    return path + QStringLiteral(": ") + reason;
}

WriteResult failure(const QString& path, int err)
{
    return {WriteStatus::failed, {}, with_path(path, errno_text(err))};
}

WriteResult with_status(WriteStatus status)
{
    return {status, {}, {}};
}

// An open file descriptor, closed when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// The folder and the name of a target, the folder open for the *at calls.
struct Place {
    Fd dir;
    QByteArray name;
};

std::optional<Place> open_place(const QString& path, int* err)
{
    const QFileInfo info(path);
    Place place{
        Fd(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        QFile::encodeName(info.fileName())};
    if (place.dir.get() < 0) {
        *err = errno;
        return std::nullopt;
    }
    return place;
}

bool write_all(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    // Some file systems report a full disk only here.
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

// A hidden temp file beside the target, holding `bytes` on disk.
struct Temp {
    Fd fd;
    QByteArray name;
    DiskStamp stamp;
    struct stat status; // as written, before any change of owner or mode
};

std::optional<Temp> write_temp(const Place& place, const QByteArray& bytes, mode_t mode, int* err)
{
    QByteArray stem = place.name.left(TEMP_NAME_ROOM);
    auto* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        QByteArray name = '.' + stem + TEMP_MARK.toLatin1();
        for (int i = 0; i < TEMP_RANDOM_LEN; ++i)
            name += TEMP_ALPHABET[random->bounded(int(TEMP_ALPHABET.size()))];
        Fd fd(::openat(place.dir.get(), name.constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd.get() < 0 && errno == EEXIST)
            continue;
        if (fd.get() < 0) {
            *err = errno;
            return std::nullopt;
        }
        if (!write_all(fd.get(), bytes)) {
            *err = errno;
            ::unlinkat(place.dir.get(), name.constData(), 0);
            return std::nullopt;
        }
        // The status before any rename, which keeps inode, size and time.
        struct stat status {
        };
        if (::fstat(fd.get(), &status) != 0) {
            *err = errno;
            ::unlinkat(place.dir.get(), name.constData(), 0);
            return std::nullopt;
        }
        DiskStamp stamp = stamped(status_of(status), bytes);
        return Temp{std::move(fd), std::move(name), stamp, status};
    }
    *err = EEXIST;
    return std::nullopt;
}

void drop_temp(const Place& place, const Temp& temp)
{
    ::unlinkat(place.dir.get(), temp.name.constData(), 0);
}

// Whether the entry `name` in the folder is still the file `expected`
// describes: the same status, or else the same bytes.
bool still_is(const Place& place, const QByteArray& name, const DiskStamp& expected,
              struct stat* seen)
{
    if (::fstatat(place.dir.get(), name.constData(), seen, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!expected.valid)
        return false;
    if (same_file_status(status_of(*seen), expected))
        return true;
    if (!S_ISREG(seen->st_mode) || seen->st_size != expected.size)
        return false;
    const Fd fd(::openat(place.dir.get(), name.constData(),
                         O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    const std::optional<QByteArray> bytes = read_open_file(fd.get(), seen->st_size);
    return bytes && stamped(status_of(*seen), *bytes).hash == expected.hash;
}

bool same_owner_and_mode(const struct stat& a, const struct stat& b)
{
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           (a.st_mode & PERMISSION_BITS) == (b.st_mode & PERMISSION_BITS);
}

// Gives the file in place the owner, group and mode the old one had, as far
// as the user may; a file the user may not give away stays theirs.
void keep_owner_and_mode(const Temp& temp, const struct stat& old)
{
    const int fd = temp.fd.get();
    const struct stat& now = temp.status;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Failing both, the user keeps the file: nothing more to do.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int group_kept =
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    if ((now.st_mode & PERMISSION_BITS) != (old.st_mode & PERMISSION_BITS) ||
        now.st_uid != old.st_uid)
        (void)::fchmod(fd, old.st_mode & PERMISSION_BITS);
}

// A rename or an exchange outlasts a power cut once its folder is synced.
void sync_dir(const Place& place)
{
    (void)::fsync(place.dir.get());
}

int exchange(const Place& place, const QByteArray& a, const QByteArray& b)
{
    return ::renameat2(place.dir.get(), a.constData(), place.dir.get(), b.constData(),
                       RENAME_EXCHANGE);
}

// After a swap put `placed` at the target and took another program's file
// into `hand`: swaps that file back. Should a newer file have replaced
// `placed` meanwhile, the swap brings that one into the hand instead; it is
// swapped in again, so the newest file always ends at the target, and the
// file it superseded goes, as its writer's rename meant it to.
void put_back(const Place& place, const QByteArray& hand, DiskStamp placed, DiskStamp in_hand)
{
    const auto same = [](const DiskStamp& a, const DiskStamp& b) {
        return a.inode == b.inode && a.device == b.device;
    };
    for (int attempt = 0; attempt < PUT_BACK_ATTEMPTS; ++attempt) {
        if (exchange(place, hand, place.name) != 0)
            return;
        struct stat back {
        };
        if (::fstatat(place.dir.get(), hand.constData(), &back, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (same(status_of(back), placed)) {
            ::unlinkat(place.dir.get(), hand.constData(), 0);
            return;
        }
        placed = std::exchange(in_hand, status_of(back));
    }
}

// A rename that never replaces. File systems without RENAME_NOREPLACE get a
// link and an unlink, which cannot replace either.
int move_no_replace(int from_dir, const QByteArray& from, int to_dir, const QByteArray& to)
{
    if (::renameat2(from_dir, from.constData(), to_dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -1;
    if (::linkat(from_dir, from.constData(), to_dir, to.constData(), 0) != 0)
        return -1;
    ::unlinkat(from_dir, from.constData(), 0);
    return 0;
}

} // namespace

bool is_temp_name(QStringView name)
{
    const qsizetype mark = name.size() - TEMP_RANDOM_LEN - TEMP_MARK.size();
    if (!name.startsWith(u'.') || mark < 1 || name.mid(mark, TEMP_MARK.size()) != TEMP_MARK)
        return false;
    for (const QChar c : name.last(TEMP_RANDOM_LEN)) {
        if (c.unicode() > 0x7f || TEMP_ALPHABET.find(char(c.unicode())) == std::string_view::npos)
            return false;
    }
    return true;
}

int remove_stale_temp_files(const QString& dir, std::chrono::seconds age)
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    int removed = 0;
    // Filtered by name before anything is looked at, so a folder of many
    // memos costs one listing.
    QDirIterator it(dir, {QStringLiteral(".*") + TEMP_MARK + u'*'},
                    QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!is_temp_name(info.fileName()) || info.isSymLink() || !info.isFile() ||
            info.lastModified().toUTC() > limit)
            continue;
        if (QFile::remove(info.filePath()))
            ++removed;
    }
    return removed;
}

WriteResult create_file(const QString& path, const QByteArray& bytes, const QString& like)
{
    int err = 0;
    const std::optional<Place> place = open_place(path, &err);
    if (!place)
        return failure(path, err);
    // A copy of a private file must never be readable by others, not even
    // for the moment before its mode is set.
    struct stat model {
    };
    const bool has_model =
        !like.isEmpty() && ::stat(QFile::encodeName(like).constData(), &model) == 0;
    std::optional<Temp> temp =
        write_temp(*place, bytes, has_model ? PRIVATE_MODE : NEW_FILE_MODE, &err);
    if (!temp)
        return failure(path, err);
    if (has_model)
        keep_owner_and_mode(*temp, model);
    at_swap_point(SwapPoint::before_swap, path);
    if (move_no_replace(place->dir.get(), temp->name, place->dir.get(), place->name) != 0) {
        err = errno;
        drop_temp(*place, *temp);
        return err == EEXIST ? with_status(WriteStatus::name_taken) : failure(path, err);
    }
    sync_dir(*place);
    return {WriteStatus::done, temp->stamp, {}};
}

WriteResult replace_file(const QString& path, const QByteArray& bytes, const DiskStamp& expected)
{
    int err = 0;
    const std::optional<Place> place = open_place(path, &err);
    if (!place)
        return failure(path, err);
    std::optional<Temp> temp = write_temp(*place, bytes, PRIVATE_MODE, &err);
    if (!temp)
        return failure(path, err);
    // The new file takes the old one's owner, group and mode before it takes
    // its place, so a kill at any instant leaves either file whole.
    struct stat old {
    };
    const bool known =
        ::fstatat(place->dir.get(), place->name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    if (known)
        keep_owner_and_mode(*temp, old);
    const struct stat before = old;
    at_swap_point(SwapPoint::before_swap, path);
    if (exchange(*place, temp->name, place->name) != 0) {
        err = errno;
        if (err != EINVAL) {
            drop_temp(*place, *temp);
            return err == ENOENT ? with_status(WriteStatus::gone) : failure(path, err);
        }
        // No atomic exchange on this file system: check as late as possible
        // and rename over. Another program's write in between is lost; no
        // call here can rule that out.
        if (!still_is(*place, place->name, expected, &old)) {
            drop_temp(*place, *temp);
            return with_status(errno == ENOENT ? WriteStatus::gone : WriteStatus::changed);
        }
        if (!known || !same_owner_and_mode(before, old))
            keep_owner_and_mode(*temp, old);
        if (::renameat(place->dir.get(), temp->name.constData(), place->dir.get(),
                       place->name.constData()) != 0) {
            err = errno;
            drop_temp(*place, *temp);
            return failure(path, err);
        }
        sync_dir(*place);
        return {WriteStatus::done, temp->stamp, {}};
    }
    at_swap_point(SwapPoint::after_swap, path);
    // The old file now has the temp name, where nothing else looks for it.
    if (!still_is(*place, temp->name, expected, &old)) {
        put_back(*place, temp->name, temp->stamp, status_of(old));
        sync_dir(*place);
        return with_status(WriteStatus::changed);
    }
    // Changed between the look and the swap: the new file follows.
    if (!known || !same_owner_and_mode(before, old))
        keep_owner_and_mode(*temp, old);
    drop_temp(*place, *temp); // the old file, under the temp name
    sync_dir(*place);
    return {WriteStatus::done, temp->stamp, {}};
}

WriteResult rename_file(const QString& from, const QString& to, const DiskStamp& expected)
{
    int err = 0;
    const std::optional<Place> source = open_place(from, &err);
    if (!source)
        return failure(from, err);
    const std::optional<Place> target = open_place(to, &err);
    if (!target)
        return failure(to, err);
    at_swap_point(SwapPoint::before_swap, from);
    if (move_no_replace(source->dir.get(), source->name, target->dir.get(), target->name) != 0) {
        err = errno;
        if (err == EEXIST)
            return with_status(WriteStatus::name_taken);
        return err == ENOENT ? with_status(WriteStatus::gone)
                             : WriteResult{WriteStatus::failed,
                                           {},
                                           from + QStringLiteral(" -> ") + to +
                                               QStringLiteral(": ") + errno_text(err)};
    }
    struct stat moved {
    };
    if (still_is(*target, target->name, expected, &moved)) {
        sync_dir(*target);
        if (QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath())
            sync_dir(*source);
        return {WriteStatus::done, expected, {}};
    }
    // Another program put a file there just before: it goes back.
    move_no_replace(target->dir.get(), target->name, source->dir.get(), source->name);
    return with_status(WriteStatus::changed);
}

QString own_file_problem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    // Nothing stands there (perhaps not even its folder): writing it will
    // say why it cannot be made.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : with_path(path, errno_text(errno));
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0)
        return with_path(path, QStringLiteral("リンク先がありません (%1)").arg(errno_text(errno)));
    const QString refusal = file_kind_cause(st.st_mode);
    return refusal.isEmpty() ? QString() : with_path(path, refusal);
}

bool write_over(const QString& path, const QByteArray& bytes, QString* error, DiskStamp* written)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (QString problem = own_file_problem(path); !problem.isEmpty())
        return fail(problem);
    // Through a link, the file it points to is replaced, the link kept.
    QString real = path;
    if (QFileInfo(path).isSymLink())
        real = QFileInfo(path).canonicalFilePath();
    int err = 0;
    const std::optional<Place> place = open_place(real, &err);
    if (!place)
        return fail(with_path(path, errno_text(err)));
    // tavri's own files are the user's alone, whatever mode an older
    // install left them with.
    std::optional<Temp> temp = write_temp(*place, bytes, PRIVATE_MODE, &err);
    if (!temp)
        return fail(with_path(path, errno_text(err)));
    struct stat old {
    };
    const bool existed =
        ::fstatat(place->dir.get(), place->name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        drop_temp(*place, *temp);
        return fail(with_path(path, file_kind_cause(old.st_mode)));
    }
    if (::renameat(place->dir.get(), temp->name.constData(), place->dir.get(),
                   place->name.constData()) != 0) {
        err = errno;
        drop_temp(*place, *temp);
        return fail(with_path(path, errno_text(err)));
    }
    sync_dir(*place);
    if (written)
        *written = temp->stamp;
    return true;
}
