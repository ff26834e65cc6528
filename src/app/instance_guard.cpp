#include "app/instance_guard.h"

#include "storage/persistence.h"
#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

// A hand-over is one frame: magic, payload size, then the paths as a
// QStringList in a fixed stream version. The answer is one byte.
constexpr quint32 FRAME_MAGIC = 0x74617672; // "tavr"
constexpr qint64 HEADER_BYTES = 2 * sizeof(quint32);
// Far above what a command line can hold; anything bigger is not ours.
constexpr quint32 MAX_PAYLOAD_BYTES = 16 * 1024 * 1024;
constexpr char ACK = 0x06;
constexpr QDataStream::Version STREAM_VERSION = QDataStream::Qt_6_0;

constexpr qsizetype HASH_HEX_CHARS = 16;
// sun_path holds 108 bytes including its NUL; keep clear of it.
constexpr qsizetype MAX_SOCKET_PATH = 100;
constexpr std::chrono::milliseconds RETRY_INTERVAL{50};
constexpr mode_t LOCK_FILE_MODE = 0600;

const QString LOCK_FILE_NAME = QStringLiteral("instance.lock");
const QString SERVER_PREFIX = QStringLiteral("tavri-");
// The socket's folder when the runtime folder cannot hold it: one of
// tavri's own beside its data, or, for a data folder too deep for a socket
// path, one in the temporary folder named after the user.
const QString SOCKET_DIR_NAME = QStringLiteral("/run");
const QString TEMP_SOCKET_DIR_PREFIX = QStringLiteral("/tavri-run-");

QByteArray frame(const QStringList& paths)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(STREAM_VERSION);
        out << paths;
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(STREAM_VERSION);
    out << FRAME_MAGIC << static_cast<quint32>(payload.size());
    bytes += payload;
    return bytes;
}

int ms_left(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

// The user id of the process at the other end of a connected local socket;
// -1 when the system does not say.
qint64 peer_uid(const QLocalSocket& socket)
{
    struct ucred cred {
    };
    socklen_t size = sizeof(cred);
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &size) != 0)
        return -1;
    return cred.uid;
}

enum class Delivery {
    acknowledged,
    no_answer, // no server, it went away, or it did not answer before the deadline
    foreign,   // the server is another user's process: nothing was sent
};

Delivery deliver(const QString& server_name, const QByteArray& message,
                 const QDeadlineTimer& deadline, qint64* foreign_uid)
{
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(ms_left(deadline)))
        return Delivery::no_answer;
    // The paths the user named are told only to the user's own tavri.
    if (const qint64 uid = peer_uid(socket); uid != qint64{::geteuid()}) {
        *foreign_uid = uid;
        socket.abort();
        return Delivery::foreign;
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(ms_left(deadline)))
            return Delivery::no_answer;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(ms_left(deadline)))
            return Delivery::no_answer;
    }
    char reply = 0;
    return socket.getChar(&reply) && reply == ACK ? Delivery::acknowledged : Delivery::no_answer;
}

bool same_file(int fd, const QByteArray& path)
{
    struct stat held {
    };
    struct stat named {
    };
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Request {
    incomplete, // wait for more bytes
    malformed,  // not ours: drop the connection
    complete,
};

// Takes one hand-over frame from `socket` once all of it has arrived.
Request take_request(QLocalSocket& socket, QStringList* paths)
{
    if (socket.bytesAvailable() < HEADER_BYTES)
        return Request::incomplete;
    QDataStream header(socket.peek(HEADER_BYTES));
    header.setVersion(STREAM_VERSION);
    quint32 magic = 0;
    quint32 size = 0;
    header >> magic >> size;
    if (magic != FRAME_MAGIC || size > MAX_PAYLOAD_BYTES)
        return Request::malformed;
    if (socket.bytesAvailable() < HEADER_BYTES + size)
        return Request::incomplete;
    socket.skip(HEADER_BYTES);
    const QByteArray payload = socket.read(size);
    QDataStream in(payload);
    in.setVersion(STREAM_VERSION);
    in >> *paths;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return Request::malformed;
    return Request::complete;
}

} // namespace

// The listening socket and its connections, all made, served and closed on
// this thread. Each request is answered here; its files go to the guard's
// thread as a queued call.
class InstanceGuard::Server : public QThread
{
public:
    Server(QString name, InstanceGuard* guard) : name_(std::move(name)), guard_(guard) {}

    // Why it cannot listen, once it has tried; empty when it listens.
    [[nodiscard]] QString error() const { return error_.get(); }

protected:
    void run() override
    {
        QLocalServer server;
        // With the lock ours, a socket file still there was left by a crash.
        QLocalServer::removeServer(name_);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        const bool listening = server.listen(name_);
        tried_.set_value(listening ? QString()
                                   : name_ + QStringLiteral(": ") + server.errorString());
        if (!listening)
            return;
        connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                // Only the user's own later starts are heard.
                if (peer_uid(*socket) != qint64{::geteuid()}) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                connect(socket, &QLocalSocket::readyRead, socket,
                        [this, socket] { serve(*socket); });
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                serve(*socket);
            }
        });
        exec();
    }

private:
    void serve(QLocalSocket& socket)
    {
        QStringList paths;
        switch (take_request(socket, &paths)) {
        case Request::incomplete:
            return;
        case Request::malformed:
            socket.abort();
            return;
        case Request::complete:
            break;
        }
        socket.putChar(ACK);
        socket.flush();
        socket.disconnectFromServer();
        // Queued to the guard's thread: the receiver may open message boxes,
        // and the sender has its answer already.
        InstanceGuard* guard = guard_;
        QMetaObject::invokeMethod(
            guard, [guard, paths] { emit guard->files_received(paths); }, Qt::QueuedConnection);
    }

    const QString name_;
    InstanceGuard* const guard_;
    std::promise<QString> tried_;
    const std::shared_future<QString> error_ = tried_.get_future().share();
};

InstanceGuard::InstanceGuard(const QString& data_dir, QObject* parent)
    : QObject(parent), data_dir_(data_dir), lock_path_(lock_path_for(data_dir))
{
}

InstanceGuard::~InstanceGuard()
{
    // The socket goes first, so no later start reaches a server whose lock
    // is already free.
    if (server_) {
        server_->quit();
        server_->wait();
    }
    unlock();
}

InstanceGuard::LockResult InstanceGuard::try_lock()
{
    const QByteArray path = QFile::encodeName(lock_path_);
    for (;;) {
        // Never through a link (the lock is truncated: a link's target would
        // lose its text) nor waiting on a pipe put in its place.
        const int fd =
            ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                   LOCK_FILE_MODE);
        if (fd < 0) {
            const int error = errno;
            problem_ = lock_path_ + QStringLiteral(": ") +
                       (error == ELOOP ? QStringLiteral("リンクです") : qt_error_string(error));
            return LockResult::failed;
        }
        struct stat st {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            problem_ = lock_path_ + QStringLiteral(": 通常のファイルではありません");
            return LockResult::failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return LockResult::held;
            problem_ = lock_path_ + QStringLiteral(": ") + qt_error_string(error);
            return LockResult::failed;
        }
        // A holder removes the file as it leaves: a lock on the file it
        // removed is no lock, so try the name again.
        if (same_file(fd, path)) {
            // Who holds it, laid out as QLockFile does, for a person looking.
            const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) +
                                      '\n' + QCoreApplication::applicationName().toUtf8() + '\n' +
                                      QSysInfo::machineHostName().toUtf8() + '\n';
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const auto written =
                    ::write(fd, holder.constData(), static_cast<size_t>(holder.size()));
            }
            lock_fd_ = fd;
            return LockResult::taken;
        }
        ::close(fd);
    }
}

void InstanceGuard::unlock()
{
    if (lock_fd_ < 0)
        return;
    ::unlink(QFile::encodeName(lock_path_).constData());
    ::close(lock_fd_);
    lock_fd_ = -1;
}

QString InstanceGuard::lock_path_for(const QString& data_dir)
{
    return data_dir + u'/' + LOCK_FILE_NAME;
}

QString InstanceGuard::server_name_for(const QString& data_dir)
{
    const QFileInfo info(data_dir);
    QString folder = info.canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(info.absoluteFilePath());
    const QString name =
        SERVER_PREFIX +
        QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(HASH_HEX_CHARS));
    const auto fits = [](const QString& path) {
        return QFile::encodeName(path).size() <= MAX_SOCKET_PATH;
    };
    // Never a bare name in the shared temporary folder: another user could
    // take it first. The runtime folder only when it is the user's alone.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && fits(runtime + u'/' + name) &&
        private_dir_problem(runtime).isEmpty())
        return runtime + u'/' + name;
    if (QString own = folder + SOCKET_DIR_NAME + u'/' + name; fits(own))
        return own;
    return QDir::tempPath() + TEMP_SOCKET_DIR_PREFIX + QString::number(::geteuid()) + u'/' + name;
}

InstanceGuard::Role InstanceGuard::claim(const QStringList& paths,
                                         std::chrono::milliseconds patience)
{
    problem_.clear();
    if (!ensure_private_dir(data_dir_, &problem_))
        return Role::unguarded;

    const QString server_name = server_name_for(data_dir_);
    // The socket's folder is the user's alone before anything listens or
    // connects there: nobody else can put a socket of theirs in its place.
    const QString socket_dir = QFileInfo(server_name).path();
    const bool own_dir = socket_dir != qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QString error; own_dir && !ensure_private_dir(socket_dir, &error)) {
        problem_ = error;
        return Role::unguarded;
    }
    if (QString unfit = private_dir_problem(socket_dir); !unfit.isEmpty()) {
        problem_ = unfit;
        return Role::unguarded;
    }
    const QByteArray message = frame(paths);
    const QDeadlineTimer deadline(patience);
    for (;;) {
        // A pipe in the lock's place could hold the lock for good, and a
        // folder look like a lock held forever: either is told, never opened.
        if (QString kind = own_file_problem(lock_path_); !kind.isEmpty()) {
            problem_ = std::move(kind);
            return Role::unguarded;
        }
        // A lock whose holder is gone is free.
        switch (try_lock()) {
        case LockResult::taken:
            listen(server_name);
            return Role::primary;
        case LockResult::failed:
            return Role::unguarded;
        case LockResult::held:
            break;
        }
        // The holder may still be starting up, or be on its way out (then
        // the lock comes free); keep trying both until the deadline.
        qint64 foreign_uid = -1;
        switch (deliver(server_name, message, deadline, &foreign_uid)) {
        case Delivery::acknowledged:
            return Role::handed_over;
        case Delivery::foreign:
            problem_ = server_name + QStringLiteral(": belongs to user %1").arg(foreign_uid);
            return Role::refused;
        case Delivery::no_answer:
            break;
        }
        if (deadline.hasExpired())
            return Role::unreachable;
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(RETRY_INTERVAL.count(), ms_left(deadline))));
    }
}

void InstanceGuard::listen(const QString& server_name)
{
    // Not waited for: a later start that comes before the socket is up
    // tries again, as it does while a holder is still starting.
    server_ = std::make_unique<Server>(server_name, this);
    server_->start();
}

QString InstanceGuard::problem() const
{
    if (problem_.isEmpty() && server_)
        return server_->error();
    return problem_;
}
