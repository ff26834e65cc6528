#pragma once

// One running tavri per data folder. The first start holds a lock file in
// the folder and listens on a local socket named after it; a later start
// hands its file arguments to that process and leaves. QtCore and QtNetwork
// only, no widgets.
//
// The socket is served on a thread of its own: a later start is answered at
// once even while the first one's thread is busy (a long save), and the
// files reach that thread when it is free again.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        primary,     // this process holds the folder and serves later starts
        handed_over, // the running process took the files; this one may exit
        unreachable, // the lock is held, but its holder did not answer in time
        unguarded,   // no lock could be made at all (see problem()); go on alone
        refused,     // the socket is another user's: nothing was sent (see problem())
    };

    // How long a later start keeps trying before it calls the holder unreachable.
    static constexpr std::chrono::milliseconds DEFAULT_PATIENCE{5000};

    explicit InstanceGuard(const QString& data_dir, QObject* parent = nullptr);
    // Stops listening and releases the lock, so the next start is first.
    ~InstanceGuard() override;

    // Creates the folder, then either takes the lock (a lock whose process is
    // gone is taken over at once) and starts listening, or hands `paths` to
    // the holder and waits for its acknowledgement. Blocks for at most
    // `patience`; runs no event loop.
    Role claim(const QStringList& paths, std::chrono::milliseconds patience = DEFAULT_PATIENCE);

    // Why the last claim could not guard or listen; empty when it could.
    // After a primary claim, waits until the socket has been tried.
    [[nodiscard]] QString problem() const;

    // The local server's name for a data folder: the same for every spelling
    // of the folder, different for different folders, short enough for a
    // socket path, and always a path in a folder only the user may write:
    // the runtime folder when it is the user's alone, else a folder of
    // tavri's own (made and checked by claim()).
    static QString server_name_for(const QString& data_dir);
    static QString lock_path_for(const QString& data_dir);

signals:
    // A later start's files (absolute paths, possibly none), delivered from
    // this object's event loop after the sender has been answered.
    void files_received(const QStringList& paths);

private:
    class Server;

    enum class LockResult { taken, held, failed };
    // Takes the lock file with flock(): the kernel frees it with the process,
    // so a killed holder's lock is free at once and nothing about it has to
    // reach the disk. (QLockFile syncs its file to disk at every start.)
    LockResult try_lock();
    // Removes the file, then lets go of it.
    void unlock();
    void listen(const QString& server_name);

    QString data_dir_;
    QString lock_path_;
    int lock_fd_ = -1;
    std::unique_ptr<Server> server_; // while this process is the first
    QString problem_;
};
