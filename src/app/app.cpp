#include "app/app.h"

#include "app/command_line.h"
#include "app/instance_guard.h"
#include "storage/private_files.h"
#include "ui/desktop_integration.h"
#include "ui/font_warm_up.h"
#include "ui/ui_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <csignal>
#include <cstdio>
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

constexpr int EXIT_UNREACHABLE = 1;
constexpr int EXIT_USAGE = 2;

void print_to(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

QStringList raw_arguments(int argc, char** argv)
{
    QStringList args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i)
        args.append(QFile::decodeName(argv[i]));
    return args;
}

} // namespace

void install_shutdown_handlers(TavriMainWindow& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_fds.data()) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        std::array<char, 64> drain{};
        [[maybe_unused]] const auto got = ::read(signal_fds[1], drain.data(), drain.size());
        window.end_session();
    });

    struct sigaction action {
    };
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);

#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager& /*manager*/) { window.save_for_session_manager(); });
#endif
}

int run_tavri(int& argc, char** argv)
{
    // No application object yet: these print without a display and leave
    // no folder or file behind.
    QString error;
    switch (early_request(raw_arguments(argc, argv), &error)) {
    case EarlyRequest::usage_error:
        print_to(stderr, QStringLiteral("tavri: %1\n").arg(error) + help_text());
        return EXIT_USAGE;
    case EarlyRequest::help:
        print_to(stdout, help_text());
        return 0;
    case EarlyRequest::version:
        print_to(stdout, version_text());
        return 0;
    case EarlyRequest::none:
        break;
    }

    // Beside the connection to the display, which needs no fonts.
    std::jthread fonts = warm_up_fonts();
    QApplication app(argc, argv);
    load_toolkit_translations();
    const std::optional<StartRequest> request =
        start_request(QCoreApplication::arguments(), QDir::currentPath(), &error);
    if (!request) {
        print_to(stderr, QStringLiteral("tavri: %1\nTry 'tavri --help'.\n").arg(error));
        return EXIT_USAGE;
    }

    // Before anything is read or written there: older installs made these
    // with the umask's modes.
    tighten_own_folders();
    InstanceGuard guard(app_support_dir());
    const InstanceGuard::Role role = guard.claim(handover_message(*request));
    // Not before: a start that hands its files over shows nothing.
    if (role != InstanceGuard::Role::handed_over)
        apply_desktop_identity();
    switch (role) {
    case InstanceGuard::Role::handed_over:
        return 0;
    case InstanceGuard::Role::unreachable:
        QMessageBox::critical(
            nullptr, QStringLiteral("tavri"),
            QStringLiteral("tavri はすでに起動していますが、応答がありません。\n"
                           "起動中の tavri を終了してから、もう一度お試しください。"));
        return EXIT_UNREACHABLE;
    case InstanceGuard::Role::refused:
        QMessageBox::critical(
            nullptr, QStringLiteral("tavri"),
            QStringLiteral(
                "起動中の tavri との受け渡しに使うソケットが別のユーザーのものだったため、"
                "ファイルを渡さずに終了しました。\n") +
                guard.problem());
        return EXIT_UNREACHABLE;
    case InstanceGuard::Role::unguarded:
        // Better a second window than none at all; the user is told below.
        qWarning("tavri: running without the one-instance guard: %s",
                 qUtf8Printable(guard.problem()));
        break;
    case InstanceGuard::Role::primary:
        break;
    }

    // Waited for rather than loaded a second time by the window's first text.
    fonts.join();
    TavriMainWindow window;
    install_shutdown_handlers(window);
    QObject::connect(&guard, &InstanceGuard::files_received, &window,
                     [&window](const QStringList& message) {
                         window.bring_to_front();
                         window.take_start_request(request_from_handover(message));
                     });
    window.show();
    // Known once the socket has been tried, which the window does not wait for.
    if (role == InstanceGuard::Role::primary && !guard.problem().isEmpty())
        qWarning("tavri: later starts cannot reach this one: %s", qUtf8Printable(guard.problem()));
    if (role == InstanceGuard::Role::unguarded)
        QTimer::singleShot(0, &window, [&window, &guard] {
            QMessageBox::warning(
                &window, QStringLiteral("tavri"),
                QStringLiteral("二重起動を防ぐロックを作れませんでした。このため、"
                               "もう一つの tavri がこの tavri と並んで起動できます。\n") +
                    guard.problem());
        });
    // After the restored session, once the window is up, so a box about an
    // unreadable file has the window behind it.
    if (*request != StartRequest{})
        QTimer::singleShot(0, &window,
                           [&window, &request] { window.take_start_request(*request); });
    return QApplication::exec();
}

int main(int argc, char* argv[])
{
    return run_tavri(argc, argv);
}
