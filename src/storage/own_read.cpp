/*
 * Opens a path once, judges the open descriptor with fstat and reads its bytes from that same
 * descriptor, so replacing the path midway cannot make the checks and the content concern
 * different files.
 */
#include "storage/own_read.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

OwnReadResult failure(OwnRead result, const QString& path, const QString& cause)
{
    return {result, {}, path + QStringLiteral(": ") + cause};
}

QString cause_of(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

OwnReadResult read_regular_file(const QString& path, qint64 max_bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Copied at once, because the string building below may make calls that overwrite errno.
        const int err = errno;
        if (err == ENOENT)
            return {OwnRead::missing, {}, {}};
        // A link is refused with ELOOP (or EMLINK on some systems).
        if (err == ELOOP || err == EMLINK)
            return failure(OwnRead::not_regular, path, QStringLiteral("リンクです"));
        return failure(OwnRead::failed, path, cause_of(err));
    }
    OwnReadResult out;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        out = failure(OwnRead::failed, path, cause_of(errno));
    } else if (!S_ISREG(st.st_mode)) {
        out = failure(OwnRead::not_regular, path, QStringLiteral("通常のファイルではありません"));
    } else if (st.st_size > max_bytes) {
        out = failure(OwnRead::too_large, path, QStringLiteral("大きすぎます"));
    } else {
        out.result = OwnRead::read;
        // The size is already known to be at most max_bytes, which bounds this allocation. Bytes
        // appended after the fstat are not read.
        out.bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < out.bytes.size()) {
            const ssize_t n = ::read(fd, out.bytes.data() + done, size_t(out.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out = failure(OwnRead::failed, path, cause_of(errno));
                break;
            }
            if (n == 0) {
                out.bytes.truncate(done); // shrunk while read
                break;
            }
            // A read may return less than asked: with 10 bytes wanted and 6 delivered, the next
            // pass asks for 4 at offset 6. An interrupted call leaves done as it was and tries
            // again.
            done += n;
        }
    }
    ::close(fd);
    return out;
}
