/*
 * Exercises how several starts of the program on one data folder settle who owns it: the first
 * claim becomes primary, a later one hands its file paths over through a local socket, and one
 * that can do neither ends as unreachable, refused or unguarded. init() gives each test a fresh
 * folder name. Where the holder lives on the test thread, a later start runs in a worker thread,
 * and the test spins its event loop while it waits. Holders that must die, freeze or serve as
 * another user are forked children, which report by exit code or over a pipe.
 */
#include "app/instance_guard.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

using namespace std::chrono_literals;

namespace
{

using Role = InstanceGuard::Role;

// Serves as a bound from both sides: a claim that finds a silent holder must last at least this
// long, while a claim that can be settled from the lock alone must finish sooner.
constexpr auto SHORT_PATIENCE = 300ms;
// Long enough for a loaded machine to answer; the busy holder stays busy
// well past it.
constexpr auto BUSY_PATIENCE = 2s;
// Multiplies BUSY_PATIENCE into the longest time the test thread blocks: 2 s * 3 = 6 s. The wait
// ends earlier if the later start finishes.
constexpr int BUSY_FOR = 3;
// Upper limit in milliseconds for waits that normally end early, so a large value costs time only
// when a test fails.
constexpr int WAIT_MS = 10000;

// A later start, in a thread of its own: the holder under test answers from
// this thread's event loop, which a blocking claim here would stall.
std::future<Role> later_start(const QString& dir, const QStringList& paths,
                              std::chrono::milliseconds patience = InstanceGuard::DEFAULT_PATIENCE)
{
    // The lambda copies its arguments, so it doesn't depend on the caller's variables. The guard
    // is built, used and destroyed within the worker thread. A future from std::async also blocks
    // in its destructor until the thread is done, so a check that returns early still waits for
    // the later start.
    return std::async(std::launch::async, [=] {
        InstanceGuard guard(dir);
        return guard.claim(paths, patience);
    });
}

bool is_ready(const std::future<Role>& future)
{
    // A zero timeout only polls. That lets QTRY_VERIFY_WITH_TIMEOUT call this repeatedly and
    // process events in between, which a blocking wait would prevent.
    return future.wait_for(0s) == std::future_status::ready;
}

// The socket file of a server name, whether a full path or a bare name.
QString socket_path(const QString& name)
{
    // QLocalServer puts a name without a leading slash into the temporary folder on Unix, so "abc"
    // becomes tempPath()/abc, while a full path is used as it stands.
    return name.startsWith(u'/') ? name : QDir::tempPath() + u'/' + name;
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private:
    // Owns the folder that holds all files of one test; dir_ is a path inside it and is stale once
    // this is reset.
    std::unique_ptr<QTemporaryDir> root_;
    QString dir_;

private slots:
    void init()
    {
        // The X run in the template is replaced by a unique suffix, so tests don't meet each
        // other's locks or sockets.
        root_ = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/guard-XXXXXX"));
        QVERIFY(root_->isValid());
        // Neither "data" nor "tavri" exists yet. Tests that put something into the folder
        // themselves must call mkpath first; the others leave its creation to claim().
        dir_ = root_->path() + QStringLiteral("/data/tavri");
    }

    void cleanup() { root_.reset(); }

    void later_start_hands_over_data()
    {
        QTest::addColumn<QStringList>("paths");
        // A start without files still reaches the window, to raise it.
        QTest::newRow("no files") << QStringList{};
        QTest::newRow("several") << QStringList{QStringLiteral("/home/u/a.txt"),
                                                QStringLiteral("/tmp/メモ 2 (2).txt"),
                                                QStringLiteral("/tmp/line\nbreak.txt")};
    }

    void later_start_hands_over()
    {
        QFETCH(QStringList, paths);
        InstanceGuard first(dir_);
        QCOMPARE(first.claim({}), Role::primary);
        QVERIFY2(first.problem().isEmpty(), qPrintable(first.problem()));
        QSignalSpy received(&first, &InstanceGuard::files_received);

        std::future<Role> second = later_start(dir_, paths);
        // Runs this thread's event loop until the worker is done. Calling second.get() straight
        // away would block the thread that first lives on.
        QTRY_VERIFY_WITH_TIMEOUT(is_ready(second), WAIT_MS);
        QCOMPARE(second.get(), Role::handed_over);
        // The later start can have its answer before the signal is delivered here, so the count is
        // awaited rather than read at once.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), paths);
    }

    void busy_holder_still_takes_the_files()
    {
        InstanceGuard first(dir_);
        QCOMPARE(first.claim({}), Role::primary);
        QSignalSpy received(&first, &InstanceGuard::files_received);
        const QStringList paths{QStringLiteral("/home/u/a.txt")};

        // This thread stands for a window busy with a long save: it runs no
        // event loop until the later start is done.
        std::future<Role> second = later_start(dir_, paths, BUSY_PATIENCE);
        // Blocks without processing events, for at most 6 s. That the start still ends as handed
        // over shows that the answer doesn't depend on this thread's event loop.
        QVERIFY(second.wait_for(BUSY_PATIENCE * BUSY_FOR) == std::future_status::ready);
        QCOMPARE(second.get(), Role::handed_over);
        // The paths are accepted but not yet reported: the signal waits for the event loop that
        // the QTRY_COMPARE below starts.
        QCOMPARE(received.size(), 0);

        // Once free again, the files arrive.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), paths);
    }

    void lock_of_a_dead_process_is_taken_over()
    {
        // A holder killed without any cleanup: its lock file and socket stay.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // _exit() ends the process without running destructors, so doomed removes neither its
            // lock file nor its socket. The exit code is 0 only for a primary claim with an empty
            // problem(), which the parent checks through WEXITSTATUS.
            InstanceGuard doomed(dir_);
            // problem() waits until the socket is up.
            ::_exit(doomed.claim({}) == Role::primary && doomed.problem().isEmpty() ? 0 : 1);
        }
        int status = 0;
        // Waiting also reaps the child. Until then its process id would still exist as a zombie,
        // and the holder would not be fully gone when the next guard looks at the lock.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFileInfo::exists(InstanceGuard::lock_path_for(dir_)));
        QVERIFY(QFileInfo::exists(socket_path(InstanceGuard::server_name_for(dir_))));

        InstanceGuard guard(dir_);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(guard.claim({}), Role::primary);
        // The claim has the default patience but must not use it up: a dead holder has to be
        // recognised without waiting for an answer.
        QVERIFY(clock.elapsed() < SHORT_PATIENCE.count());
        QVERIFY2(guard.problem().isEmpty(), qPrintable(guard.problem()));

        // It listens in place of the dead one's socket.
        std::future<Role> later = later_start(dir_, {});
        QTRY_VERIFY_WITH_TIMEOUT(is_ready(later), WAIT_MS);
        QCOMPARE(later.get(), Role::handed_over);
    }

    void silent_holder_is_unreachable_data()
    {
        QTest::addColumn<bool>("with_server");
        QTest::newRow("lock only") << false;
        // Connections queue in the socket, but nobody reads them.
        QTest::newRow("server that never answers") << true;
    }

    void silent_holder_is_unreachable()
    {
        QFETCH(bool, with_server);
        QVERIFY(QDir().mkpath(dir_));
        // Plays a holder by taking the lock file directly, with no InstanceGuard behind it.
        // QLockFile doesn't create folders, hence the mkpath above.
        QLockFile held(InstanceGuard::lock_path_for(dir_));
        QVERIFY(held.tryLock(0));
        // If it listens, it does so on this thread, which the claim below blocks. The system still
        // completes the connection, so the claim gets connected but never answered.
        QLocalServer server;
        if (with_server)
            QVERIFY(server.listen(InstanceGuard::server_name_for(dir_)));

        InstanceGuard guard(dir_);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(guard.claim({QStringLiteral("/tmp/a.txt")}, SHORT_PATIENCE), Role::unreachable);
        // Giving up earlier than the patience would be wrong too, since a slow holder could still
        // answer.
        QVERIFY(clock.elapsed() >= SHORT_PATIENCE.count());
        QVERIFY(held.isLocked());
    }

    void stopped_holder_is_unreachable()
    {
        // Stopped, the holder answers on no thread at all; its connections
        // queue in the socket unanswered.
        std::array<int, 2> ready{-1, -1};
        // Made before the fork, so both processes share it. The child sends one byte when its
        // claim has been decided.
        QCOMPARE(::pipe(ready.data()), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            InstanceGuard holder(dir_);
            // A raw byte of value 1 or 0, not a digit character; the parent compares it with
            // char{1}.
            const char primary = holder.claim({}) == Role::primary ? 1 : 0;
            [[maybe_unused]] const auto written = ::write(ready[1], &primary, 1);
            // pause() returns after a handled signal, so the loop keeps the holder alive until it
            // is killed.
            for (;;)
                ::pause();
        }
        // Set up after the child's branch, so it belongs to the parent alone. It also runs when a
        // failed check returns early, and SIGKILL ends even a stopped process.
        const auto reap = qScopeGuard([child, &ready] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(ready[0]);
            ::close(ready[1]);
        });
        char primary = 0;
        QCOMPARE(::read(ready[0], &primary, 1), ssize_t{1});
        QCOMPARE(primary, char{1});
        QCOMPARE(::kill(child, SIGSTOP), 0);
        // A signal is delivered a moment later; until the child has stopped,
        // its server may still answer.
        int status = 0;
        // WUNTRACED makes waitpid report a child that has stopped. Without it the call would wait
        // for an exit that doesn't come.
        QCOMPARE(::waitpid(child, &status, WUNTRACED), child);
        QVERIFY(WIFSTOPPED(status));

        InstanceGuard guard(dir_);
        QElapsedTimer clock;
        clock.start();
        // Unlike the killed holder above, this one still exists as a process, so its lock may not
        // be taken over.
        QCOMPARE(guard.claim({QStringLiteral("/tmp/a.txt")}, SHORT_PATIENCE), Role::unreachable);
        QVERIFY(clock.elapsed() >= SHORT_PATIENCE.count());
    }

    void exit_frees_the_folder()
    {
        const QString name = InstanceGuard::server_name_for(dir_);
        {
            InstanceGuard first(dir_);
            QCOMPARE(first.claim({}), Role::primary);
            QVERIFY2(first.problem().isEmpty(), qPrintable(first.problem()));
            QVERIFY(QFileInfo::exists(socket_path(name)));
        }
        // The inner scope has destroyed first, and an orderly end must remove both the lock file
        // and the socket, unlike the _exit() case.
        QVERIFY(!QFileInfo::exists(InstanceGuard::lock_path_for(dir_)));
        QVERIFY(!QFileInfo::exists(socket_path(name)));
        InstanceGuard next(dir_);
        QCOMPARE(next.claim({}, SHORT_PATIENCE), Role::primary);
    }

    void bad_messages_are_dropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // This row differs from the others in its first four bytes, which the others share. After
        // them comes a size: 00000002 stands before the two bytes abcd, while 00000010, or 16,
        // stands before just three bytes.
        QTest::newRow("wrong magic") << QByteArray("GET / HTTP/1.0\r\n\r\n");
        QTest::newRow("huge size") << QByteArray::fromHex("74617672ffffffff");
        QTest::newRow("payload not a list") << QByteArray::fromHex("7461767200000002abcd");
        QTest::newRow("cut short") << QByteArray::fromHex("7461767200000010000000");
    }

    void bad_messages_are_dropped()
    {
        QFETCH(QByteArray, bytes);
        InstanceGuard first(dir_);
        QCOMPARE(first.claim({}), Role::primary);
        QVERIFY2(first.problem().isEmpty(), qPrintable(first.problem()));
        QSignalSpy received(&first, &InstanceGuard::files_received);

        QLocalSocket socket;
        socket.connectToServer(InstanceGuard::server_name_for(dir_));
        QVERIFY(socket.waitForConnected(WAIT_MS));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(WAIT_MS));
        // Gives the guard's side time on this thread to read the bytes while the connection is
        // still open. The disconnect that follows is what ends the message that was cut short.
        QTest::qWait(100);
        socket.disconnectFromServer();

        // The guard still serves the next start, and only it.
        std::future<Role> later = later_start(dir_, {QStringLiteral("/tmp/b.txt")});
        QTRY_VERIFY_WITH_TIMEOUT(is_ready(later), WAIT_MS);
        QCOMPARE(later.get(), Role::handed_over);
        // A count of exactly one shows that the bad bytes produced no signal of their own.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/tmp/b.txt")});
    }

    void folders_get_their_own_server()
    {
        QVERIFY(QDir().mkpath(dir_));
        const QString name = InstanceGuard::server_name_for(dir_);
        // The detour through ".." and the trailing slash lead back to the same folder, so the name
        // must follow the resolved folder and not its spelling. The folder has to exist for ".."
        // to be resolved.
        QCOMPARE(InstanceGuard::server_name_for(dir_ + QStringLiteral("/../tavri/")), name);
        QVERIFY(InstanceGuard::server_name_for(dir_ + QStringLiteral("-other")) != name);
    }

    // The socket lies in a folder only the user may write: the runtime
    // folder when it is so, else a folder of tavri's own beside its data,
    // never a bare name in the shared temporary folder.
    void socket_folder_is_the_users_alone_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("in_runtime");
        QTest::newRow("private runtime folder") << "run" << 0700 << true;
        QTest::newRow("no runtime folder") << "" << 0 << false;
        QTest::newRow("others write in it") << "run" << 0777 << false;
        // 200 characters in one folder name push any socket path below it past the limit of 108
        // bytes checked in the test.
        QTest::newRow("too deep for a socket") << QString(200, u'r') << 0700 << false;
    }
    void socket_folder_is_the_users_alone()
    {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, in_runtime);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&saved] { qputenv("XDG_RUNTIME_DIR", saved); });
        // For the row without a runtime folder this ends in a slash, so the prefix tested below
        // ends in two and matches no name, as in_runtime = false expects.
        const QString folder = root_->path() + u'/' + runtime;
        if (runtime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            QVERIFY(QDir().mkpath(folder));
            // mkpath leaves the permissions to the umask; chmod sets exactly the mode of the row,
            // such as 0777.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode)) == 0);
            qputenv("XDG_RUNTIME_DIR", folder.toUtf8());
        }
        QVERIFY(QDir().mkpath(dir_));
        const QString name = InstanceGuard::server_name_for(dir_);
        QVERIFY(name.startsWith(u'/'));
        // sun_path holds 108 bytes on Linux including the closing null. The limit counts encoded
        // bytes, not characters.
        QVERIFY(QFile::encodeName(name).size() < 108);
        QCOMPARE(name.startsWith(folder + u'/'), in_runtime);
        if (!in_runtime)
            QVERIFY(name.startsWith(QFileInfo(dir_).canonicalFilePath() + QStringLiteral("/run/")));

        InstanceGuard guard(dir_);
        QCOMPARE(guard.claim({}), Role::primary);
        QTRY_VERIFY(QFileInfo::exists(name));
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(QFileInfo(name).path()).constData(), &st) == 0);
        QCOMPARE(st.st_uid, ::geteuid());
        // 022 are the write bits of group and others: 0700 & 022 is 0, while 0777 & 022 is 022.
        QCOMPARE(st.st_mode & 022, 0u);
        QVERIFY(guard.problem().isEmpty());
    }

    // A socket at the name served by another user's process gets no paths:
    // the later start refuses it and says whose it is.
    void foreign_server_is_refused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to serve as another user");
        QVERIFY(QDir().mkpath(dir_));
        // With the lock taken, the guard can't become primary and has to turn to whoever serves
        // the socket.
        QLockFile held(InstanceGuard::lock_path_for(dir_));
        QVERIFY(held.tryLock(0));
        const QString name = InstanceGuard::server_name_for(dir_);
        QVERIFY(QDir().mkpath(QFileInfo(name).path()));
        constexpr uid_t NOBODY = 65534;
        std::array<int, 2> ready{};
        QVERIFY(::pipe(ready.data()) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Bound where the user's server would be, then listening as
            // someone else: the credentials a connection sees are these.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(name);
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            // The order matters: bind needs root's right to write in the folder, setgid must
            // precede setuid because it fails once root is given up, and listen comes last so that
            // it runs under the other user.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || ::listen(fd, 4) != 0)
                ::_exit(1);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            // Answers whatever it reads, so a guard that skipped the owner check would not simply
            // run out of patience. That keeps refused apart from unreachable.
            for (;;) {
                const int peer = ::accept(fd, nullptr, nullptr);
                std::array<char, 4096> drain{};
                while (peer >= 0 && ::read(peer, drain.data(), drain.size()) > 0) {
                    if (::write(peer, "\x06", 1) != 1)
                        break;
                }
                if (peer >= 0)
                    ::close(peer);
            }
        }
        const auto stop = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        char byte = 0;
        // Blocks until the child is listening; a claim made earlier could find no server at all.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t{1});

        InstanceGuard guard(dir_);
        QCOMPARE(guard.claim({QStringLiteral("/tmp/plan.txt")}, SHORT_PATIENCE), Role::refused);
        QVERIFY(guard.problem().contains(QString::number(NOBODY)));
    }

    void blocked_folder_is_unguarded()
    {
        // Only the parent folder is made. A plain file then takes the place of dir_ itself, so the
        // data folder can't be created.
        QVERIFY(QDir().mkpath(QFileInfo(dir_).path()));
        QVERIFY(tavri_test::write_bytes(dir_, "a file where the folder goes"));
        InstanceGuard guard(dir_);
        QCOMPARE(guard.claim({}, SHORT_PATIENCE), Role::unguarded);
        QVERIFY(guard.problem().contains(dir_));
    }

    // Something other than a lock file in its place: the start goes on at
    // once, unguarded, says what stands there, and leaves it alone.
    void bad_lock_is_a_cause_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("pipe") << QStringLiteral("pipe") << QStringLiteral("名前付きパイプ");
        QTest::newRow("link to a device") << QStringLiteral("device") << QStringLiteral("デバイス");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("フォルダ");
        QTest::newRow("link to a file") << QStringLiteral("file") << QStringLiteral("リンク");
    }

    void bad_lock_is_a_cause()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QVERIFY(QDir().mkpath(dir_));
        const QString lock = InstanceGuard::lock_path_for(dir_);
        const QByteArray name = QFile::encodeName(lock);
        // A file of the user's a link points to keeps its text.
        const QString target = dir_ + QStringLiteral("/notes.txt");
        const QByteArray KEPT = "the user's text\n";
        if (kind == QStringLiteral("pipe"))
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        else if (kind == QStringLiteral("device"))
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), lock));
        else if (kind == QStringLiteral("file"))
            QVERIFY(tavri_test::write_bytes(target, KEPT) && QFile::link(target, lock));
        else
            QVERIFY(QDir().mkdir(lock));
        struct stat before {
        };
        // lstat looks at the link itself, not at its target. The same inode and mode afterwards
        // show that the entry was neither replaced nor changed.
        QVERIFY(::lstat(name.constData(), &before) == 0);

        QElapsedTimer clock;
        clock.start();
        InstanceGuard guard(dir_);
        QCOMPARE(guard.claim({}, SHORT_PATIENCE), Role::unguarded);
        QVERIFY(clock.elapsed() < SHORT_PATIENCE.count());
        QVERIFY2(guard.problem().contains(lock) && guard.problem().contains(cause),
                 qPrintable(guard.problem()));
        struct stat after {
        };
        QVERIFY(::lstat(name.constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (kind == QStringLiteral("file"))
            QCOMPARE(tavri_test::read_bytes(target), KEPT);
    }
};

TAVRI_TEST_MAIN(TestInstanceGuard)

#include "test_instance_guard.moc"
