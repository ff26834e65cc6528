/*
 * Turns termination signals and the session manager's save request into calls on the main window,
 * then runs the Qt event loop. A signal handler may do very little, so it passes a byte over a
 * socket pair whose other end a notifier watches, and the window closes from the event loop.
 */
#include "app.h"

#include "ui_main.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Self-pipe: the handler only writes a byte; the event loop does the rest.
std::array<int, 2> signal_fds{-1, -1};

void on_shutdown_signal(int /*sig*/)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_fds[0], &byte, 1);
}

} // namespace

void install_shutdown_handlers(TavriMainWindow& window)
{
    // The pair must exist before sigaction installs a handler that writes to it; on failure the
    // signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds.data()) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        // Reading empties the socket, or the notifier would fire again; signals queued together,
        // up to 64 bytes, end in one close.
        std::array<char, 64> drain{};
        [[maybe_unused]] const auto got = ::read(signal_fds[1], drain.data(), drain.size());
        window.close();
    });

    struct sigaction action {
    };
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);

#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager& /*manager*/) { window.save_now_all(); });
#endif
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TavriMainWindow window;
    install_shutdown_handlers(window);
    window.show();
    return QApplication::exec();
}
