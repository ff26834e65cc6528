// Measures tavri against the smallest programs that do the same work and
// prints one table of ratios. Every baseline runs in the same process run as
// the figure it is compared with, interleaved, so machine drift cancels.
//
// Start-up figures spawn this same binary in a child mode, so tavri and its
// baseline pay the same process, library and platform costs.

#include "app/command_line.h"
#include "app/instance_guard.h"
#include "rules/naming.h"
#include "search/memo_index.h"
#include "storage/memo_file.h"
#include "storage/memo_state.h"
#include "storage/persistence.h"
#include "storage/version_store.h"
#include "text/text_encoding.h"
#include "ui/desktop_integration.h"
#include "ui/find_bar.h"
#include "ui/font_warm_up.h"
#include "ui/search_popup.h"
#include "ui/ui_main.h"

#include "support/test_files.h"
#include "ui/version_list.h"
#include "window_support.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using tavri_test::memo_index_of;
using tavri_test::search_popup_of;
using tavri_test::stores_of;
using tavri_test::tabs_of;
using tavri_test::timer_of;

namespace
{

constexpr int PROCESS_RUNS = 15;
constexpr int IN_PROCESS_RUNS = 15;
// A quit's pair lasts under a millisecond and one disturbed run moves it by
// several percent: more pairs make its median steady at little cost.
constexpr int QUIT_RUNS = 101;
constexpr int KEY_RUNS = 201;
constexpr int KEY_BLOCK = 10;
constexpr int SESSION_MEMOS = 200;
constexpr qsizetype MEMO_BYTES = 50 * 1024;
constexpr qsizetype BIG_MEMO_BYTES = 5 * 1024 * 1024;
constexpr qsizetype HUGE_TEXT_BYTES = 50 * 1024 * 1024;
constexpr qsizetype CLIP_TEXT_BYTES = 20 * 1024 * 1024;
constexpr qsizetype LONG_LINE_CHARS = 2 * 1024 * 1024;
constexpr qsizetype LONG_LINE_WORD = 12; // a space every so often, as in prose
constexpr int NEAR_TOP_CHARS = 200;
constexpr int HUGE_RUNS = 3;
constexpr int FIRST_KEY_EVERY = 5;
constexpr int SETTLE_PASSES = 4;
constexpr int WARM_UP_KEYS = 32;
constexpr int LONG_LINE_KEY_RUNS = 5; // each key there lays out 2 MB
constexpr qsizetype LINE_100K_CHARS = 100'000;
constexpr qsizetype LINE_1M_CHARS = 1'000'000;
constexpr int LINE_100K_RUNS = 15;
constexpr int LINE_1M_RUNS = 3;
constexpr int LINE_100K_KEY_RUNS = 21;
constexpr double LONG_LINE_BUDGET = 1.2;
constexpr int RICH_KEY_EVERY = 10;
constexpr qsizetype SMALL_TEXT_BYTES = 100;
constexpr qint64 MIN_SAMPLE_NS = 2'000'000;
constexpr int CHILD_TIMEOUT_MS = 120'000;
constexpr double KIB = 1024.0;
constexpr double NS_PER_MS = 1e6;
constexpr double NS_PER_US = 1e3;
constexpr int SEARCH_MEMOS = 10'000;
constexpr qsizetype SEARCH_MEMO_BYTES = 5 * 1024;
constexpr int SEARCH_RUNS = 5;
constexpr int SEARCH_KEY_RUNS = 15;
constexpr QSize TAVRI_WINDOW_SIZE(480, 800);
constexpr int X_START_RUNS = 21;
constexpr int X_WAIT_MS = 20'000;
constexpr int X_STOP_MS = 5000;
constexpr double X_START_BUDGET = 1.10;
// The memos behind the current one cost about nothing before the map.
constexpr double X_RESTORE_200_BUDGET = 1.2;
constexpr double X_RESTORE_1000_BUDGET = 1.5;
constexpr int X_RESTORE_MANY = 1000;
// One frame at 60 Hz; what is measured after the last memo is read.
constexpr double FRAME_NS = 16.0 * NS_PER_MS;
constexpr qint64 SETTLE_TAIL_NS = 300'000'000;
// A first start in each kept home, as after an upgrade: long enough for it
// to settle its memos before it is asked to end.
constexpr int X_FIRST_START_MS = 2500;
// The bare window with the parts tavri's window must have, built apart;
// without it, this program's own copy of those parts stands in.
constexpr const char* FLOOR_VARIABLE = "TAVRI_FLOOR";
const QString X_SCREEN = QStringLiteral("1024x900x24");

const QString MODE_SHOW = QStringLiteral("--child-show");
const QString MODE_PREPARE = QStringLiteral("--child-prepare");
const QString MODE_SEARCH_MEMORY = QStringLiteral("--child-search-memory");
const QString MODE_FLOOR = QStringLiteral("--child-floor");
const QString MODE_X_STEPS = QStringLiteral("--child-x-steps");
constexpr int X_STEP_RUNS = 15;
constexpr const char* X_STEP_SHOWN = "show()";
const QString WHO_TAVRI = QStringLiteral("tavri");
const QString WHO_WINDOW = QStringLiteral("window"); // tavri's window without the start around it
const QString WHO_BASELINE = QStringLiteral("baseline");
const QByteArray SHOWN = QByteArrayLiteral("shown ");
const QString MEMO_DATE = QStringLiteral("2025-03-14");
const QString MEMO_TIME = QStringLiteral("093015");

// ------------------------------------------------------------ helpers

const Memo& memo_of(const TavriMainWindow& window, const EditorTab* tab)
{
    return window.workspace().at(tab->memo_id());
}

// A change of the memo, as a key at its end makes one.
void type_at_end(EditorTab* tab)
{
    QTextCursor cursor(tab->editor()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("x"));
}

// The offscreen platform's chatter would bury the table.
void quiet_messages(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.contains(QStringLiteral("propagateSizeHints")) ||
        msg.contains(QStringLiteral("grabbing the keyboard")) ||
        msg.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        return;
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, msg)));
}

// A "Name:  1234 kB" field of this process's status, in KiB.
qint64 status_kib(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = name + ':';
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Peak resident set of this process, in KiB.
qint64 peak_rss_kib()
{
    return status_kib("VmHWM");
}

// Resident set of this process now, in KiB.
qint64 current_rss_kib()
{
    return status_kib("VmRSS");
}

// A memo body of about `bytes` UTF-8 bytes: a heading, then mixed-script lines.
QByteArray memo_bytes(const QByteArray& heading, qsizetype bytes)
{
    QByteArray out = heading + '\n';
    out.reserve(bytes + SMALL_TEXT_BYTES);
    for (int line = 0; out.size() < bytes; ++line) {
        out += "line " + QByteArray::number(line) +
               ": the quick brown fox jumps over the lazy dog \xe8\xb2\xb7\xe3\x81\x84\xe7\x89\xa9"
               " \xe3\x83\xa1\xe3\x83\xa2\n";
    }
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

QString memo_name(int i)
{
    return MEMO_DATE + QStringLiteral("_Memo %1.txt").arg(i, 3, 10, QLatin1Char('0'));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

qint64 time_ns(const std::function<void()>& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return timer.nsecsElapsed();
}

// Runs both sides alternately `runs` times; returns their medians in ns.
std::pair<double, double> paired(int runs, const std::function<void()>& tavri,
                                 const std::function<void()>& baseline)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(static_cast<double>(time_ns(tavri)));
        b.push_back(static_cast<double>(time_ns(baseline)));
    }
    return {median(a), median(b)};
}

// Per-call ns of a fast call: repeats it until a sample lasts long enough.
double per_call_ns(const std::function<void()>& fn, int runs)
{
    int reps = 1;
    while (time_ns([&] {
               for (int i = 0; i < reps; ++i)
                   fn();
           }) < MIN_SAMPLE_NS)
        reps *= 2;
    std::vector<double> v;
    for (int r = 0; r < runs; ++r) {
        v.push_back(static_cast<double>(time_ns([&] {
                        for (int i = 0; i < reps; ++i)
                            fn();
                    })) /
                    reps);
    }
    return median(v);
}

// Runs the event loop until what a change set off is done: a relayout climbs
// the widget tree one posted event per pass.
void settle()
{
    for (int i = 0; i < SETTLE_PASSES; ++i)
        QCoreApplication::processEvents();
}

void wait_shown(QWidget& w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        std::fprintf(stderr, "window never exposed\n");
    settle();
}

// ---------------------------------------------------------- child modes

// The smallest widget program a tabbed memo pad could be, at the size tavri
// opens at: filling a window's pixels is part of showing it.
struct BaselineWindow {
    QMainWindow window;
    QTabWidget* tabs = new QTabWidget(&window);
    QPlainTextEdit* edit = new QPlainTextEdit(tabs);

    BaselineWindow()
    {
        tabs->addTab(edit, QStringLiteral("memo"));
        window.setCentralWidget(tabs);
        window.resize(TAVRI_WINDOW_SIZE);
    }
};

[[noreturn]] void report_shown_and_exit()
{
    std::printf("shown %lld\n", static_cast<long long>(peak_rss_kib()));
    std::fflush(stdout);
    std::_Exit(0); // teardown is not part of any figure
}

int child_show(int argc, char** argv, const QString& who, const QString& read_dir)
{
    QApplication app(argc, argv);
    if (who == WHO_TAVRI || who == WHO_WINDOW) {
        // The program's own start: its identity and icon, the one-instance
        // guard, then the window.
        std::optional<InstanceGuard> guard;
        if (who == WHO_TAVRI) {
            apply_desktop_identity();
            guard.emplace(app_support_dir());
            if (guard->claim({}) != InstanceGuard::Role::primary)
                return 1;
        }
        TavriMainWindow window;
        wait_shown(window);
        report_shown_and_exit();
    }
    QStringList texts;
    if (!read_dir.isEmpty()) {
        const QDir dir(read_dir);
        for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                texts.append(QString::fromUtf8(file.readAll()));
        }
    }
    BaselineWindow base;
    wait_shown(base.window);
    report_shown_and_exit();
}

// The floor under a real X server: a bare window with the parts tavri's
// window must have (File and Edit menus, six tool buttons with the style's
// icons, closable tabs, one plain-text editor), shown and left running, so
// its map is seen from outside as tavri's is.
int child_floor(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("ファイル"))->addAction(QStringLiteral("新規タブ"));
    window.menuBar()->addMenu(QStringLiteral("編集"))->addAction(QStringLiteral("検索"));
    auto* central = new QWidget(&window);
    auto* column = new QVBoxLayout(central);
    auto* row = new QHBoxLayout();
    for (const QStyle::StandardPixmap icon :
         {QStyle::SP_DialogOpenButton, QStyle::SP_DialogSaveButton, QStyle::SP_TrashIcon,
          QStyle::SP_MediaStop, QStyle::SP_FileDialogDetailedView, QStyle::SP_FileDialogInfoView}) {
        auto* button = new QToolButton(central);
        button->setIcon(window.style()->standardIcon(icon));
        row->addWidget(button);
    }
    column->addLayout(row);
    auto* tabs = new QTabWidget(central);
    tabs->setTabsClosable(true);
    tabs->addTab(new QPlainTextEdit(tabs), QStringLiteral("memo"));
    column->addWidget(tabs);
    window.setCentralWidget(central);
    window.resize(TAVRI_WINDOW_SIZE);
    window.show();
    return QApplication::exec();
}

// The steady clock, which a parent and its child read alike.
qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// tavri's start on the X server step by step, in the order the program
// takes them, or the floor's; prints each step's name and when it ended.
int child_x_steps(int argc, char** argv, const QString& who)
{
    std::vector<std::pair<QByteArray, qint64>> stamps{{"exec and linking", steady_ns()}};
    const auto stamp = [&stamps](const char* step) { stamps.emplace_back(step, steady_ns()); };
    std::jthread fonts;
    if (who == WHO_TAVRI)
        fonts = warm_up_fonts();
    QApplication app(argc, argv);
    stamp("QApplication");
    std::optional<InstanceGuard> guard;
    std::optional<TavriMainWindow> window;
    std::optional<BaselineWindow> base;
    QWidget* shown = nullptr;
    if (who == WHO_TAVRI) {
        load_toolkit_translations();
        stamp("translations");
        QString error;
        const std::optional<StartRequest> request =
            start_request(QCoreApplication::arguments().mid(0, 1), QDir::currentPath(), &error);
        guard.emplace(app_support_dir());
        if (!request || guard->claim(handover_message(*request)) != InstanceGuard::Role::primary)
            return 1;
        stamp("one-instance guard");
        apply_desktop_identity();
        stamp("identity and icon");
        fonts.join();
        window.emplace();
        shown = &*window;
    } else {
        base.emplace();
        shown = &base->window;
    }
    stamp("window built");
    shown->show();
    stamp(X_STEP_SHOWN);
    if (!QTest::qWaitForWindowExposed(shown))
        return 1;
    stamp("mapped and exposed");
    for (const auto& [step, ns] : stamps)
        std::printf("%s\t%lld\n", step.constData(), static_cast<long long>(ns));
    std::fflush(stdout);
    std::_Exit(0);
}

// Writes the memos and a session listing them into this process's home.
int child_prepare(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    const QString dir = default_save_dir();
    ensure_dir(dir);
    SessionData session;
    session.active_index = 0;
    for (int i = 0; i < SESSION_MEMOS; ++i) {
        const QString path = dir + u'/' + memo_name(i);
        const QByteArray bytes = memo_bytes("# Memo " + QByteArray::number(i), MEMO_BYTES);
        if (!write_memo_file(path, QString::fromUtf8(bytes)))
            return 1;
        session.open_files.append(path);
    }
    if (!save_session(session))
        return 1;
    std::printf("%s\n", qUtf8Printable(dir));
    return 0;
}

// The index's resident cost over a folder of memos, printed in KiB.
int child_search_memory(int argc, char** argv, const QString& dir)
{
    const QCoreApplication app(argc, argv);
    const qint64 before = current_rss_kib();
    MemoIndex index;
    index.refresh(dir, {});
    while (index.is_loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%lld\n", static_cast<long long>(current_rss_kib() - before));
    return 0;
}

// ------------------------------------------------------- process figures

QProcessEnvironment env_for_home(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    return env;
}

struct ShowRun {
    double ns = 0;
    double rss_kib = 0;
};

// Spawn to first shown window, as the parent sees it.
ShowRun run_child(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    proc.start(QCoreApplication::applicationFilePath(), args);
    QByteArray out;
    ShowRun run;
    while (proc.waitForReadyRead(CHILD_TIMEOUT_MS)) {
        out += proc.readAllStandardOutput();
        if (out.startsWith(SHOWN) && out.endsWith('\n')) {
            run.ns = static_cast<double>(timer.nsecsElapsed());
            run.rss_kib = out.mid(SHOWN.size()).trimmed().toDouble();
            break;
        }
    }
    proc.waitForFinished(CHILD_TIMEOUT_MS);
    if (run.ns == 0) {
        std::fprintf(stderr, "child %s failed: %s\n", qUtf8Printable(args.join(u' ')),
                     out.constData());
        std::exit(1);
    }
    return run;
}

// ------------------------------------------------------------ the table

struct Row {
    QString figure;
    QString tavri;
    QString baseline;
    double ratio = 0;
    double budget = 0; // 0: reported only
    QString note;      // printed beside the row
};

QString fmt_ns(double ns)
{
    if (ns >= NS_PER_MS)
        return QString::number(ns / NS_PER_MS, 'f', 2) + QStringLiteral(" ms");
    return QString::number(ns / NS_PER_US, 'f', 2) + QStringLiteral(" us");
}

QString fmt_kib(double kib)
{
    return QString::number(kib / KIB, 'f', 1) + QStringLiteral(" MiB");
}

Row time_row(const QString& figure, std::pair<double, double> ns, double budget)
{
    return {figure, fmt_ns(ns.first), fmt_ns(ns.second), ns.first / ns.second, budget, {}};
}

void print_table(const std::vector<Row>& rows)
{
    std::printf("%-44s %12s %12s %7s %7s %5s\n", "figure", "tavri", "baseline", "ratio", "budget",
                "met?");
    for (const Row& r : rows) {
        const QString budget =
            r.budget > 0 ? QString::number(r.budget, 'f', 2) + u'x' : QStringLiteral("-");
        const char* met = r.budget <= 0 ? "-" : (r.ratio <= r.budget ? "yes" : "NO");
        std::printf("%-44s %12s %12s %6.2fx %7s %5s  %s\n", qUtf8Printable(r.figure),
                    qUtf8Printable(r.tavri), qUtf8Printable(r.baseline), r.ratio,
                    qUtf8Printable(budget), met, qUtf8Printable(r.note));
    }
    std::fflush(stdout);
}

// ------------------------------------------------- under a real X server

// A private Xvfb for the figures measured on xcb.
class PrivateX
{
public:
    PrivateX()
    {
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), X_SCREEN, QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset")});
        const QDeadlineTimer deadline(X_WAIT_MS);
        while (server_.waitForStarted(X_STOP_MS) && !server_.canReadLine() &&
               server_.state() == QProcess::Running && !deadline.hasExpired())
            server_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        const QByteArray number = server_.readLine().trimmed();
        if (!number.isEmpty())
            display_ = ':' + number;
    }
    ~PrivateX()
    {
        server_.terminate();
        if (!server_.waitForFinished(X_STOP_MS)) {
            server_.kill();
            server_.waitForFinished(X_STOP_MS);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    // Empty when the server did not start.
    [[nodiscard]] const QByteArray& display() const { return display_; }

private:
    QProcess server_;
    QByteArray display_;
};

// Sees top-level windows being mapped, as a window manager would.
class MapWatch
{
public:
    explicit MapWatch(const QByteArray& display) : conn_(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(conn_))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root, XCB_CW_EVENT_MASK, &mask);
        const QByteArray name = QByteArrayLiteral("_NET_WM_PID");
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr);
        if (reply)
            pid_atom_ = reply->atom;
        std::free(reply);
        xcb_flush(conn_);
    }
    ~MapWatch() { xcb_disconnect(conn_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    [[nodiscard]] bool ok() const
    {
        return xcb_connection_has_error(conn_) == 0 && pid_atom_ != XCB_NONE;
    }

    // Waits until a window of process `pid` is mapped; false on timeout.
    bool wait_mapped(qint64 pid)
    {
        constexpr uint8_t SENT_BY_CLIENT = 0x80;
        const QDeadlineTimer deadline(X_WAIT_MS);
        pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
        while (!deadline.hasExpired() && xcb_connection_has_error(conn_) == 0) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
                const bool mapped =
                    (event->response_type & ~SENT_BY_CLIENT) == XCB_MAP_NOTIFY &&
                    window_pid(reinterpret_cast<xcb_map_notify_event_t*>(event)->window) == pid;
                std::free(event);
                if (mapped)
                    return true;
            }
            ::poll(&fd, 1, static_cast<int>(deadline.remainingTime()));
        }
        return false;
    }

private:
    qint64 window_pid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == sizeof(uint32_t))
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* conn_;
    xcb_atom_t pid_atom_ = XCB_NONE;
};

// A home for a child on the X server, as a desktop without a session bus
// gives it.
QProcessEnvironment x_env(const QString& home, const QByteArray& display)
{
    QProcessEnvironment env = env_for_home(home);
    for (const char* name : {"XAUTHORITY", "WAYLAND_DISPLAY", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

// From exec to the first window of the process mapped, seen from outside;
// the process is stopped after.
double x_start_ns(MapWatch& watch, const QString& program, const QStringList& args,
                  const QProcessEnvironment& env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    proc.start(program, args);
    if (!proc.waitForStarted(X_WAIT_MS) || !watch.wait_mapped(proc.processId())) {
        std::fprintf(stderr, "%s never mapped a window\n", qUtf8Printable(program));
        std::exit(1);
    }
    const auto ns = static_cast<double>(timer.nsecsElapsed());
    // Killed, not closed: a close would save a new empty memo into the home
    // for the next start to restore. The kernel frees tavri's lock.
    proc.kill();
    proc.waitForFinished(X_STOP_MS);
    return ns;
}

// A kept home holding `count` memos of 50 KB, Japanese and ASCII lines, in
// the save folder, listed by a session with the first one current (the
// same one in every home), as tavri itself finds them.
void write_restore_home(const QString& home, int count)
{
    const QString dir = home + QStringLiteral("/Documents/tavri");
    const QString data = home + QStringLiteral("/data/tavri");
    QDir().mkpath(dir);
    QDir().mkpath(data);
    const QByteArray line = "lorem ipsum dolor sit amet 0123456789 \xe3\x83\xa1\xe3\x83\xa2\n";
    QJsonArray open;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/2026-12-01_memo %1.txt").arg(i);
        QByteArray bytes = "# memo " + QByteArray::number(i) + '\n';
        bytes += line.repeated(MEMO_BYTES / line.size());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::exit(1);
        open.append(path);
    }
    const QJsonObject session{{QStringLiteral("open_files"), open},
                              {QStringLiteral("active_index"), 0},
                              {QStringLiteral("recent_files"), QJsonArray()}};
    QFile file(data + QStringLiteral("/session.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(session).toJson()) < 0)
        std::exit(1);
}

// A first start in a home: shown, left to settle, then ended as a logout
// ends it, so its ids and views are kept for the later starts.
void first_start(MapWatch& watch, const QProcessEnvironment& env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.start(QStringLiteral(TAVRI_BINARY), {});
    if (!proc.waitForStarted(X_WAIT_MS) || !watch.wait_mapped(proc.processId()))
        std::exit(1);
    QThread::msleep(X_FIRST_START_MS);
    proc.terminate();
    if (!proc.waitForFinished(X_WAIT_MS))
        proc.kill();
    proc.waitForFinished(X_STOP_MS);
}

// tavri's empty start under Xvfb against the bare window, and its restore
// of 200 and 1,000 memos against the same current memo alone, all
// interleaved, each on later starts of a kept home.
std::vector<Row> x_start_rows()
{
    const PrivateX x;
    MapWatch watch(x.display());
    if (x.display().isEmpty() || !watch.ok()) {
        std::fprintf(stderr, "no Xvfb for the start-up figures under X\n");
        return {};
    }
    const QString floor_program = qEnvironmentVariable(FLOOR_VARIABLE);
    const QTemporaryDir empty_home;
    const QTemporaryDir one_home;
    const QTemporaryDir home_200;
    const QTemporaryDir home_1000;
    write_restore_home(one_home.path(), 1);
    write_restore_home(home_200.path(), SESSION_MEMOS);
    write_restore_home(home_1000.path(), X_RESTORE_MANY);
    const QString tavri = QStringLiteral(TAVRI_BINARY);
    struct Case {
        const QTemporaryDir* home;
        std::vector<double> ns;
    };
    std::vector<Case> cases{{&empty_home, {}}, {&one_home, {}}, {&home_200, {}}, {&home_1000, {}}};
    for (const Case& c : cases)
        first_start(watch, x_env(c.home->path(), x.display()));
    std::vector<double> floor;
    for (int i = 0; i < X_START_RUNS; ++i) {
        const QTemporaryDir floor_home;
        floor.push_back(
            floor_program.isEmpty()
                ? x_start_ns(watch, QCoreApplication::applicationFilePath(), {MODE_FLOOR},
                             x_env(floor_home.path(), x.display()))
                : x_start_ns(watch, floor_program, {}, x_env(floor_home.path(), x.display())));
        for (Case& c : cases)
            c.ns.push_back(x_start_ns(watch, tavri, {}, x_env(c.home->path(), x.display())));
    }
    const double empty = median(cases[0].ns);
    const double one = median(cases[1].ns);
    Row start = time_row(QStringLiteral("15 start-up to mapped under Xvfb"), {empty, median(floor)},
                         X_START_BUDGET);
    start.note = floor_program.isEmpty() ? QStringLiteral("floor: this program's bare window")
                                         : QStringLiteral("floor: ") + floor_program;
    Row restore = time_row(QStringLiteral("16 restore 200 x 50 KB vs one memo, Xvfb"),
                           {median(cases[2].ns), one}, X_RESTORE_200_BUDGET);
    restore.note = QStringLiteral("empty start %1, %2x of it")
                       .arg(fmt_ns(empty))
                       .arg(median(cases[2].ns) / empty, 0, 'f', 2);
    Row many = time_row(QStringLiteral("16 restore 1,000 x 50 KB vs one memo, Xvfb"),
                        {median(cases[3].ns), one}, X_RESTORE_1000_BUDGET);
    many.note = QStringLiteral("%1x the empty start").arg(median(cases[3].ns) / empty, 0, 'f', 2);
    return {start, restore, many};
}

// One start of `who` step by step: each step's name and time, the first
// from the spawn to main().
std::vector<std::pair<QString, double>> x_steps(const QString& who, const QProcessEnvironment& env)
{
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setStandardErrorFile(QProcess::nullDevice());
    const qint64 spawned = steady_ns();
    proc.start(QCoreApplication::applicationFilePath(), {MODE_X_STEPS, who});
    if (!proc.waitForFinished(CHILD_TIMEOUT_MS) || proc.exitCode() != 0) {
        std::fprintf(stderr, "step child %s failed\n", qUtf8Printable(who));
        std::exit(1);
    }
    std::vector<std::pair<QString, double>> steps;
    qint64 previous = spawned;
    for (const QByteArray& line : proc.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 2)
            continue;
        const qint64 at = fields[1].toLongLong();
        steps.emplace_back(QString::fromUtf8(fields[0]), static_cast<double>(at - previous));
        previous = at;
    }
    return steps;
}

// Where tavri's start under Xvfb goes, step by step, beside the floor's
// same steps; the two take turns, each in a home it has started in before.
std::vector<Row> x_step_rows()
{
    const PrivateX x;
    if (x.display().isEmpty()) {
        std::fprintf(stderr, "no Xvfb for the start-up steps\n");
        return {};
    }
    const QTemporaryDir tavri_home;
    const QTemporaryDir floor_home;
    const QProcessEnvironment tavri_env = x_env(tavri_home.path(), x.display());
    const QProcessEnvironment floor_env = x_env(floor_home.path(), x.display());
    QStringList order;
    QHash<QString, std::vector<double>> tavri;
    QHash<QString, std::vector<double>> floor;
    std::vector<double> tavri_total;
    std::vector<double> floor_total;
    std::vector<double> tavri_to_map;
    std::vector<double> floor_to_map;
    // show() returns once the server has mapped the window (xcb waits for
    // it), so the steps up to there span what figure 15 sees from outside.
    const auto sums = [](const std::vector<std::pair<QString, double>>& steps,
                         QHash<QString, std::vector<double>>& by_step, std::vector<double>& total,
                         std::vector<double>& to_map) {
        double sum = 0;
        for (const auto& [step, ns] : steps) {
            by_step[step].push_back(ns);
            sum += ns;
            if (step == QLatin1String(X_STEP_SHOWN))
                to_map.push_back(sum);
        }
        total.push_back(sum);
    };
    for (int i = -1; i < X_STEP_RUNS; ++i) {
        const auto t = x_steps(WHO_TAVRI, tavri_env);
        const auto f = x_steps(WHO_BASELINE, floor_env);
        if (i < 0)
            continue;
        for (const auto& step : t) {
            if (!order.contains(step.first))
                order.append(step.first);
        }
        sums(t, tavri, tavri_total, tavri_to_map);
        sums(f, floor, floor_total, floor_to_map);
    }
    std::vector<Row> rows;
    for (const QString& step : order) {
        const double t = median(tavri.value(step));
        const QString figure = QStringLiteral("33 xcb step: ") + step;
        if (floor.contains(step))
            rows.push_back(time_row(figure, {t, median(floor.value(step))}, 0));
        else
            rows.push_back({figure, fmt_ns(t), QStringLiteral("-"), 0, 0, {}});
    }
    rows.push_back(time_row(QStringLiteral("33 xcb steps, up to the map"),
                            {median(tavri_to_map), median(floor_to_map)}, X_START_BUDGET));
    rows.push_back(time_row(QStringLiteral("33 xcb steps, whole start"),
                            {median(tavri_total), median(floor_total)}, X_START_BUDGET));
    return rows;
}

// ------------------------------------------------------ in-process figures

// A memo file holding `bytes`, opened into a clean tab of `window`.
EditorTab* open_memo(TavriMainWindow& window, const QString& path, const QByteArray& bytes)
{
    if (!write_memo_file(path, QString::fromUtf8(bytes)))
        std::exit(1);
    EditorTab* tab = window.open_stored_file(path);
    if (!tab)
        std::exit(1);
    return tab;
}

// Caret at `position`, scrolled into view; the first keys warm caches up.
void place_caret(QPlainTextEdit& edit, int position, int warm_up_keys)
{
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(position);
    edit.setTextCursor(cursor);
    for (int i = 0; i < warm_up_keys; ++i) {
        QTest::keyClick(&edit, Qt::Key_A);
        settle();
    }
}

// The editor's window active and the editor focused, as when the user types.
void focus_for_typing(QWidget& edit)
{
    QWidget* window = edit.window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        std::fprintf(stderr, "window never active\n");
    edit.setFocus(Qt::OtherFocusReason);
    settle();
}

double key_ns(QWidget& edit)
{
    return static_cast<double>(time_ns([&] {
        QTest::keyClick(&edit, Qt::Key_A);
        settle();
    }));
}

struct KeyFigure {
    double tavri = 0;
    double plain = 0; // bare QPlainTextEdit
    double first = 0; // tavri's first key after a save, which draws the dirty marker
    double rich = 0;  // bare QTextEdit, 0 when not measured
};

struct KeySamples {
    std::vector<double> tavri;
    std::vector<double> plain;
    std::vector<double> first;
    std::vector<double> rich;
};

// Keystrokes at `position` in a memo of `text`: tavri's window typing on in a
// changed memo interleaved with a bare QPlainTextEdit; then, on their own so
// their repaints do not spill into those samples, tavri's first key after a
// save and (when `with_rich`) a bare QTextEdit. Which of the two big
// documents is built first can change its keys' speed a little (where its
// memory lands), so `tavri_first` picks the order and callers run both.
void keystroke_samples(KeySamples& out, const QString& path, const QString& text, int position,
                       bool with_rich, int runs, bool tavri_first)
{
    std::optional<TavriMainWindow> window;
    EditorTab* tab = nullptr;
    const auto make_tavri = [&] {
        window.emplace();
        if (!write_memo_file(path, text))
            std::exit(1);
        tab = window->open_stored_file(path);
        if (!tab)
            std::exit(1);
        wait_shown(*window);
    };
    QPlainTextEdit plain;
    if (tavri_first) {
        make_tavri();
        plain.setPlainText(text);
    } else {
        plain.setPlainText(text);
        make_tavri();
    }
    plain.resize(tab->editor()->size());
    wait_shown(plain);

    std::optional<QTextEdit> rich;
    if (with_rich) {
        rich.emplace();
        rich->resize(tab->editor()->size());
        rich->setPlainText(text);
        wait_shown(*rich);
        (void)rich->document()->documentLayout()->documentSize(); // no layout left for later
        settle();
        QTextCursor cursor = rich->textCursor();
        cursor.setPosition(position);
        rich->setTextCursor(cursor);
        QTest::keyClick(rich.operator->(), Qt::Key_A);
        settle();
    }
    const int warm_up = runs > LONG_LINE_KEY_RUNS ? WARM_UP_KEYS : 1;
    place_caret(*tab->editor(), position, warm_up);
    place_caret(plain, position, warm_up);

    // Typed as a user types: into the focused editor of the active window.
    // Switching windows costs events, so the two take turns in short runs.
    const int block = std::min(KEY_BLOCK, runs);
    for (int i = 0; i < runs; i += block) {
        focus_for_typing(*tab->editor());
        for (int k = 0; k < block; ++k)
            out.tavri.push_back(key_ns(*tab->editor()));
        focus_for_typing(plain);
        for (int k = 0; k < block; ++k)
            out.plain.push_back(key_ns(plain));
    }
    focus_for_typing(*tab->editor());
    for (int i = 0; i < runs; i += FIRST_KEY_EVERY) {
        window->save_tab(tab, true); // clean again, as after the autosave
        settle();
        out.first.push_back(key_ns(*tab->editor()));
    }
    if (rich)
        focus_for_typing(*rich);
    for (int i = 0; rich && i < runs; i += RICH_KEY_EVERY)
        out.rich.push_back(key_ns(*rich));
}

KeyFigure keystrokes(const QString& path, const QString& text, int position, bool with_rich,
                     int runs)
{
    KeySamples samples;
    keystroke_samples(samples, path, text, position, with_rich, (runs + 1) / 2, true);
    keystroke_samples(samples, path, text, position, false, (runs + 1) / 2, false);
    return {median(samples.tavri), median(samples.plain), median(samples.first),
            samples.rich.empty() ? 0 : median(samples.rich)};
}

Row key_row(const QString& figure, const KeyFigure& k, double budget)
{
    Row row = time_row(figure, {k.tavri, k.plain}, budget);
    row.note = QStringLiteral("first key after a save ") + fmt_ns(k.first);
    if (k.rich > 0)
        row.note += QStringLiteral("; QTextEdit ") + fmt_ns(k.rich);
    return row;
}

std::vector<Row> keystroke_rows(const QString& save_dir)
{
    const QString text = QString::fromUtf8(memo_bytes("# Big memo", BIG_MEMO_BYTES));
    const QString path = save_dir + QStringLiteral("/big.txt");
    const int near_top = static_cast<int>(text.indexOf(u'\n', NEAR_TOP_CHARS));
    const int middle = static_cast<int>(text.size() / 2);
    return {key_row(QStringLiteral("3 keystroke near the top, 5 MB memo"),
                    keystrokes(path, text, near_top, true, KEY_RUNS), 1.1),
            key_row(QStringLiteral("3 keystroke in the middle, 5 MB memo"),
                    keystrokes(path, text, middle, true, KEY_RUNS), 1.1)};
}

// One line of `chars` characters: words as in prose, or with no space at
// all, as in a log's base64 blob (the hard case for line breaking).
QString long_line(qsizetype chars, bool spaced = true)
{
    QString text(chars, u'x');
    for (qsizetype i = LONG_LINE_WORD; spaced && i < text.size(); i += LONG_LINE_WORD)
        text[i] = u' ';
    return text;
}

// A memo whose first line alone is 2 MB: the editor lays that line out whole.
Row long_line_row(const QString& save_dir)
{
    const QString text = long_line(LONG_LINE_CHARS) + QStringLiteral("\nsecond line\n");
    const KeyFigure k = keystrokes(save_dir + QStringLiteral("/long-line.txt"), text,
                                   NEAR_TOP_CHARS, false, LONG_LINE_KEY_RUNS);
    return key_row(QStringLiteral("12 keystroke, 2 MB first line"), k, 0);
}

// A session whose memos are these files, `active` current.
void write_session(const QStringList& files, int active)
{
    SessionData session;
    session.open_files = files;
    session.active_index = active;
    if (!save_session(session))
        std::exit(1);
}

QString line_label(qsizetype chars, bool spaced)
{
    return (chars >= LINE_1M_CHARS ? QStringLiteral("1 MB") : QStringLiteral("100,000-char")) +
           (spaced ? QStringLiteral(" line of words") : QStringLiteral(" unbroken line"));
}

// A restored memo of one long line shown for the first time: switched to
// from the short memo before it, and as the current tab at start. The bare
// editor takes the same text at the same size and is shown.
std::vector<Row> long_line_show_rows(const QString& save_dir, qsizetype chars, bool spaced,
                                     int runs, double budget)
{
    const QString short_path = save_dir + QStringLiteral("/2025-03-14_short.txt");
    const QString long_path = save_dir + QStringLiteral("/2025-03-14_long line.txt");
    if (!write_memo_file(short_path, QStringLiteral("short memo\n")) ||
        !write_memo_file(long_path, long_line(chars, spaced)))
        std::exit(1);
    const auto read_text = [&] {
        QFile file(long_path);
        if (!file.open(QIODevice::ReadOnly))
            std::exit(1);
        return QString::fromUtf8(file.readAll());
    };

    std::vector<double> t_switch;
    std::vector<double> b_switch;
    write_session({short_path, long_path}, 0);
    for (int i = 0; i < runs; ++i) {
        TavriMainWindow window;
        wait_shown(window);
        t_switch.push_back(static_cast<double>(time_ns([&] {
            window.step_tab(1);
            settle();
        })));
        BaselineWindow base;
        auto* second = new QPlainTextEdit(base.tabs);
        base.tabs->addTab(second, QStringLiteral("long"));
        wait_shown(base.window);
        second->resize(base.edit->size());
        b_switch.push_back(static_cast<double>(time_ns([&] {
            second->setPlainText(read_text());
            base.tabs->setCurrentIndex(1);
            settle();
        })));
    }

    std::vector<double> t_start;
    std::vector<double> b_start;
    write_session({long_path}, 0);
    for (int i = 0; i < runs; ++i) {
        t_start.push_back(static_cast<double>(time_ns([&] {
            TavriMainWindow window;
            wait_shown(window);
        })));
        b_start.push_back(static_cast<double>(time_ns([&] {
            BaselineWindow base;
            wait_shown(base.window);
            base.edit->setPlainText(read_text());
            settle();
        })));
    }
    QFile::remove(session_file_path());
    const QString label = line_label(chars, spaced);
    return {time_row(QStringLiteral("17 %1, switched to").arg(label),
                     {median(t_switch), median(b_switch)}, budget),
            time_row(QStringLiteral("17 %1, at start").arg(label),
                     {median(t_start), median(b_start)}, budget)};
}

// Keys typed into a restored memo of one long line.
Row long_line_key_row(const QString& save_dir, qsizetype chars, bool spaced, int runs,
                      double budget)
{
    const KeyFigure k = keystrokes(save_dir + QStringLiteral("/typed-line.txt"),
                                   long_line(chars, spaced), NEAR_TOP_CHARS, false, runs);
    return key_row(QStringLiteral("18 key, %1").arg(line_label(chars, spaced)), k, budget);
}

// "クリップボードを新規タブへ" until the new tab is painted, against a bare
// editor taking the same clipboard text.
Row clipboard_tab_row()
{
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(memo_bytes("# Pasted log", CLIP_TEXT_BYTES)));
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        TavriMainWindow window;
        wait_shown(window);
        a.push_back(static_cast<double>(time_ns([&] {
            window.clipboard_to_new_tab();
            settle();
        })));
        QPlainTextEdit plain;
        plain.resize(window.current_tab()->editor()->size());
        wait_shown(plain);
        b.push_back(static_cast<double>(time_ns([&] {
            plain.setPlainText(QGuiApplication::clipboard()->text());
            settle();
        })));
    }
    QGuiApplication::clipboard()->clear();
    return time_row(QStringLiteral("11 clipboard to new tab, 20 MB, to shown"),
                    {median(a), median(b)}, 1.5);
}

// A 50 MB text put into a new tab, shown, and its first save written; the bare
// editor takes it, is shown and its text is written through QSaveFile.
Row first_save_row(const QString& save_dir)
{
    const QString text = QString::fromUtf8(memo_bytes("# Huge memo", HUGE_TEXT_BYTES));
    const QString plain_path = save_dir + QStringLiteral("/huge-plain.txt");
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < HUGE_RUNS; ++i) {
        TavriMainWindow window;
        wait_shown(window);
        a.push_back(static_cast<double>(time_ns([&] {
            EditorTab* tab = window.new_tab(text);
            settle();
            if (window.save_tab(tab, true).failure)
                std::exit(1);
        })));
        QFile::remove(memo_of(window, window.current_tab()).file_path);
        QPlainTextEdit plain;
        plain.resize(window.current_tab()->editor()->size());
        wait_shown(plain);
        b.push_back(static_cast<double>(time_ns([&] {
            plain.setPlainText(text);
            settle();
            QSaveFile file(plain_path);
            const QByteArray bytes = plain.toPlainText().toUtf8();
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.commit())
                std::exit(1);
        })));
    }
    return time_row(QStringLiteral("13 first save of a 50 MB memo"), {median(a), median(b)}, 0);
}

// The window holds the 200 memos; one pass and one memo's save in turn.
Row autosave_row(const QString& save_dir)
{
    TavriMainWindow window;
    std::vector<EditorTab*> memos;
    for (int i = 0; i < SESSION_MEMOS; ++i) {
        memos.push_back(open_memo(window, save_dir + u'/' + memo_name(i),
                                  memo_bytes("# Memo " + QByteArray::number(i), MEMO_BYTES)));
    }
    EditorTab* changed = memos[SESSION_MEMOS / 2];
    const auto change = [changed] {
        QTextCursor cursor(changed->editor()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("x"));
    };
    window.save_now_all(); // names settle before timing
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        change();
        a.push_back(static_cast<double>(time_ns([&] { window.autosave_all(); })));
        change();
        b.push_back(static_cast<double>(time_ns([&] { window.save_tab(changed, false); })));
    }
    return time_row(QStringLiteral("4 autosave pass, 200 memos, 1 changed"), {median(a), median(b)},
                    1.5);
}

// What a save's look at its file costs: a status call while the file is as
// tavri left it, and a read-back once its status differs (touched).
std::vector<Row> disk_check_rows(const QString& save_dir)
{
    const QString path = save_dir + QStringLiteral("/checked.txt");
    DiskStamp stamp;
    if (!write_memo_file(path, QString::fromUtf8(memo_bytes("# Checked", MEMO_BYTES)), nullptr,
                         &stamp))
        std::exit(1);
    DiskStamp touched = stamp;
    ++touched.mtime_ns;
    qint64 sink = 0;
    const double unchanged_ns = per_call_ns(
        [&] { sink += check_disk(path, stamp).state == DiskState::unchanged; }, IN_PROCESS_RUNS);
    const double stat_ns =
        per_call_ns([&] { sink += QFileInfo(path).lastModified().isValid(); }, IN_PROCESS_RUNS);
    const double touched_ns = per_call_ns(
        [&] { sink += check_disk(path, touched).state == DiskState::unchanged; }, IN_PROCESS_RUNS);
    const double read_ns = per_call_ns(
        [&] {
            QFile file(path);
            sink += file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
        },
        IN_PROCESS_RUNS);
    if (sink == 0)
        std::exit(1);
    return {time_row(QStringLiteral("4 check before a write, file as left"),
                     {unchanged_ns, stat_ns}, 2.0),
            time_row(QStringLiteral("4 check before a write, 50 KB touched"), {touched_ns, read_ns},
                     1.5)};
}

Row save_big_row(const QString& save_dir)
{
    TavriMainWindow window;
    const QByteArray bytes = memo_bytes("# Big save", BIG_MEMO_BYTES);
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/big-save.txt"), bytes);
    window.save_tab(tab, true); // renamed once to its proper name
    const QString plain_path = save_dir + QStringLiteral("/plain.txt");
    // Marked changed: a clean memo whose file is as tavri left it is not written.
    const auto ns = paired(
        IN_PROCESS_RUNS,
        [&] {
            type_at_end(tab);
            window.save_tab(tab, false);
        },
        [&] {
            QSaveFile file(plain_path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.commit())
                std::exit(1);
        });
    return time_row(QStringLiteral("5 save_tab, 5 MB memo changed"), ns, 2.0);
}

// A changed memo's write with its proof: the file checked before, and what
// the swap took out compared after. Against a plain atomic write plus the
// one status call and the one swap the proof may add.
Row checked_write_row(const QString& save_dir)
{
    const QString path = save_dir + QStringLiteral("/checked-write.txt");
    const QByteArray bytes = memo_bytes("# Checked write", MEMO_BYTES);
    if (!write_memo_file(path, QString::fromUtf8(bytes)))
        std::exit(1);
    DiskStamp stamp;
    if (!read_memo_file(path, nullptr, &stamp))
        std::exit(1);
    MemoFile file(path, stamp);
    SaveRequest request;
    request.text = QString::fromUtf8(bytes);
    request.dirty = true;
    request.created_date = MEMO_DATE;
    request.created_time = MEMO_TIME;
    request.save_dir = save_dir;
    if (file.save(request).result != SaveResult::written) // renamed once to its name
        std::exit(1);
    const QString plain_path = save_dir + QStringLiteral("/plain-write.txt");
    const QByteArray swap_a = QFile::encodeName(save_dir + QStringLiteral("/swap-a"));
    const QByteArray swap_b = QFile::encodeName(save_dir + QStringLiteral("/swap-b"));
    if (!write_memo_file(QFile::decodeName(swap_a), {}) ||
        !write_memo_file(QFile::decodeName(swap_b), {}))
        std::exit(1);
    const auto ns = paired(
        IN_PROCESS_RUNS,
        [&] {
            if (file.save(request).result != SaveResult::written)
                std::exit(1);
        },
        [&] {
            QSaveFile plain(plain_path);
            struct stat st {
            };
            if (!plain.open(QIODevice::WriteOnly) || plain.write(bytes) != bytes.size() ||
                !plain.commit() || ::stat(QFile::encodeName(plain_path).constData(), &st) != 0 ||
                ::renameat2(AT_FDCWD, swap_a.constData(), AT_FDCWD, swap_b.constData(),
                            RENAME_EXCHANGE) != 0)
                std::exit(1);
        });
    return time_row(QStringLiteral("19 checked write, 50 KB memo changed"), ns, 1.1);
}

// Quitting with nothing changed, as the window's close runs it: every memo
// is looked at, none written, and neither is any of tavri's own files.
// Against the status calls alone.
Row clean_quit_row(const QString& save_dir)
{
    TavriMainWindow window;
    for (int i = 0; i < SESSION_MEMOS; ++i)
        open_memo(window, save_dir + u'/' + memo_name(i),
                  memo_bytes("# Memo " + QByteArray::number(i), MEMO_BYTES));
    window.save_now_all(); // names settle before timing
    QList<QByteArray> names;
    for (int i = 0; i < tabs_of(window)->count(); ++i)
        names.append(QFile::encodeName(memo_of(window, window.tab_at(i)).file_path));
    const auto close = [&] {
        QCloseEvent event;
        QCoreApplication::sendEvent(&window, &event);
        if (!event.isAccepted())
            std::exit(1);
    };
    close(); // where the user left off is kept once
    const auto ns = paired(QUIT_RUNS, close, [&] {
        struct stat st {
        };
        for (const QByteArray& name : names) {
            if (::stat(name.constData(), &st) != 0)
                std::exit(1);
        }
    });
    return time_row(QStringLiteral("20 quit, 200 clean memos, nothing written"), ns, 1.5);
}

// One step of forgetting the ids of memos gone, as the window runs it after
// the start, over a state file of 10,000 paths, half of them gone, asking who
// still uses each as the window does: against a status call for each path
// the step looks at.
Row id_prune_row(const QString& save_dir)
{
    constexpr int REGISTERED = 10'000;
    constexpr int STEP_PATHS = 256;
    const QString dir = save_dir + QStringLiteral("/ids");
    ensure_dir(dir);
    const QString state_file = dir + QStringLiteral("/memo_state.json");
    QList<QByteArray> names;
    {
        MemoStates states(state_file);
        for (int i = 0; i < REGISTERED; ++i) {
            const QString path = dir + QStringLiteral("/memo %1.txt").arg(i);
            if (i % 2 == 0 && !write_memo_file(path, {}))
                std::exit(1);
            states.id_for(path);
            names.append(QFile::encodeName(path));
        }
        if (!states.save())
            std::exit(1);
    }
    // Asked as the window asks: its table of open memos, and the version store
    // it holds for the run (a status call per id).
    const QHash<QString, int> open_paths;
    const VersionStore versions(dir + QStringLiteral("/versions"));
    const IdUsers users{[&open_paths](const QString& path) { return open_paths.contains(path); },
                        [&versions](const QString& id) { return versions.has_versions(id); }};
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        MemoStates states(state_file);
        a.push_back(static_cast<double>(time_ns([&] { states.prune_step(users, STEP_PATHS); })));
        b.push_back(static_cast<double>(time_ns([&] {
            struct stat st {
            };
            for (int k = 0; k < STEP_PATHS; ++k)
                (void)::lstat(names[k * 2 + i % 2].constData(), &st);
        })));
    }
    // No ratio to meet: what counts is that a step stays well within a frame.
    return time_row(QStringLiteral("35 id prune step, 256 of 10,000 paths"), {median(a), median(b)},
                    0);
}

// The window's thread while 1,000 restored memos are read after the first
// frame: the longest it stays away from the event loop, seen by a probe
// that runs at every turn, against one frame.
Row settle_row(const QString& home)
{
    write_restore_home(home, X_RESTORE_MANY);
    auto window = std::make_unique<TavriMainWindow>();
    wait_shown(*window);
    const auto all_read = [&window] {
        for (int i = 0; i < tabs_of(*window)->count(); ++i) {
            if (!window->tab_at(i)->is_read())
                return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longest_at = 0;
    bool done = false;
    std::function<void()> probe = [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            longest_at = last;
        }
        last = now;
        if (!all_read() || now < SETTLE_TAIL_NS)
            QTimer::singleShot(0, window.get(), probe);
        else
            done = true;
    };
    QTimer::singleShot(0, window.get(), probe);
    const QDeadlineTimer deadline(CHILD_TIMEOUT_MS);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, X_STOP_MS);
    Row row = time_row(QStringLiteral("16 settle 1,000 memos: longest busy turn"),
                       {double(longest), FRAME_NS}, 1.0);
    row.note = QStringLiteral("all read after %1; the longest began at %2")
                   .arg(fmt_ns(double(clock.nsecsElapsed())), fmt_ns(double(longest_at)));
    window.reset();
    return row;
}

Row naming_row()
{
    const QString heading = QStringLiteral("# Meeting: Q3 plan\n");
    const QString line = QStringLiteral("filler text for a long memo, nothing to see here\n");
    const QString huge = heading + line.repeated((HUGE_TEXT_BYTES - heading.size()) / line.size());
    const QString small =
        heading + line.repeated((SMALL_TEXT_BYTES - heading.size()) / line.size());
    NameDecision sink;
    const double big_ns =
        per_call_ns([&] { sink = decide_base_name(MEMO_DATE, MEMO_TIME, huge); }, IN_PROCESS_RUNS);
    const double small_ns =
        per_call_ns([&] { sink = decide_base_name(MEMO_DATE, MEMO_TIME, small); }, IN_PROCESS_RUNS);
    if (sink.title_used.isEmpty())
        std::exit(1);
    return time_row(QStringLiteral("6 decide_base_name, 50 MB vs 100 B"), {big_ns, small_ns}, 2.0);
}

// The last key of a query typed into the find bar over a 5 MB memo with a
// match on every line: the search, the selection and the highlights on
// screen, against one case-insensitive count of the matches in the text.
Row find_key_row(const QString& save_dir)
{
    TavriMainWindow window;
    const QByteArray bytes = memo_bytes("# Find memo", BIG_MEMO_BYTES);
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/find.txt"), bytes);
    wait_shown(window);
    QCoreApplication::processEvents();
    window.findChild<QAction*>(QStringLiteral("act_find"))->trigger();
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("find_query"));
    const QString text = tab->text();
    const QString word = QStringLiteral("LAZY");
    qsizetype sink = 0;
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < KEY_RUNS; ++i) {
        edit->setText(word.chopped(1));
        QCoreApplication::processEvents();
        a.push_back(static_cast<double>(time_ns([&] {
            QTest::keyClicks(edit, word.right(1));
            QCoreApplication::processEvents();
        })));
        b.push_back(static_cast<double>(time_ns([&] {
            for (qsizetype at = text.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(word, at + word.size(), Qt::CaseInsensitive))
                ++sink;
        })));
    }
    if (edit->text() != word || sink == 0)
        std::exit(1);
    return time_row(QStringLiteral("14 find keystroke, 5 MB memo"), {median(a), median(b)}, 2.0);
}

// ------------------------------------------------------------ find bar

constexpr int FIND_LINE_RUNS = 3;
constexpr int FIND_OPEN_RUNS = 5;
constexpr int FIND_FIRST_KEY_MS = 200;
constexpr qint64 FIND_SETTLE_NS = 30'000'000'000;
const QString FIND_COUNTING = QStringLiteral("\u2026"); // the bar's status while it counts

// The find bar of `window`, found the way the tests find it.
QLineEdit* find_query_of(const TavriMainWindow& window)
{
    return window.findChild<QLineEdit*>(QStringLiteral("find_query"));
}

QString find_status_of(const TavriMainWindow& window)
{
    const auto* status = window.findChild<QLabel*>(QStringLiteral("find_status"));
    return status ? status->text() : QString();
}

struct CountTurns {
    qint64 longest = 0; // the longest turn
    qint64 shown = 0;   // until the count was shown
};

// Turns of the event loop until the bar shows its count.
CountTurns find_count_turns(const TavriMainWindow& window)
{
    CountTurns turns;
    QElapsedTimer waited;
    waited.start();
    while (find_status_of(window).contains(FIND_COUNTING) && waited.nsecsElapsed() < FIND_SETTLE_NS)
        turns.longest = std::max(turns.longest, time_ns([] { QCoreApplication::processEvents(); }));
    turns.shown = waited.nsecsElapsed();
    for (int i = 0; i < SETTLE_PASSES; ++i)
        turns.longest = std::max(turns.longest, time_ns([] { QCoreApplication::processEvents(); }));
    return turns;
}

// Keys typed into the find bar over a memo of one 1 MB line of words: each
// from the key until the bar has selected, highlighted and painted its
// answer, then every turn of the loop until the count is shown. One query
// matches all along the line, the other only at its very end.
Row find_line_key_row(const QString& save_dir)
{
    QByteArray line;
    line.reserve(LINE_1M_CHARS + SMALL_TEXT_BYTES);
    for (int i = 0; line.size() < LINE_1M_CHARS; ++i)
        line += "word " + QByteArray::number(i) + " the quick brown fox jumps over the lazy dog ";
    line += "quokka\n";
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/find-line.txt"), line);
    wait_shown(window);
    focus_for_typing(*tab->editor());
    QTest::keyClick(tab->editor(), Qt::Key_F, Qt::ControlModifier);
    // No hand types the first key sooner; the bar makes ready meanwhile.
    QTest::qWait(FIND_FIRST_KEY_MS);
    QLineEdit* edit = find_query_of(window);
    if (!edit)
        std::exit(1);
    std::vector<double> keys;
    qint64 turns = 0;
    for (int run = 0; run < FIND_LINE_RUNS; ++run) {
        for (const QString& word : {QStringLiteral("lazy dog"), QStringLiteral("quokka")}) {
            QTextCursor cursor = tab->editor()->textCursor();
            cursor.setPosition(0);
            tab->editor()->setTextCursor(cursor);
            edit->clear();
            settle();
            for (const QChar c : word) {
                keys.push_back(static_cast<double>(time_ns([&] {
                    QTest::keyClick(edit, c.toLatin1());
                    QCoreApplication::processEvents();
                })));
                turns = std::max(turns, find_count_turns(window).longest);
            }
        }
    }
    if (!tab->editor()->textCursor().selectedText().startsWith(QStringLiteral("quokka")))
        std::exit(1);
    const double slowest = *std::max_element(keys.begin(), keys.end());
    Row row = time_row(QStringLiteral("43 find bar: key in a 1 MB line"),
                       {std::max(slowest, static_cast<double>(turns)), FRAME_NS}, 1.0);
    row.note = QStringLiteral("slowest key %1, median %2, longest turn counting %3")
                   .arg(fmt_ns(slowest), fmt_ns(median(keys)), fmt_ns(double(turns)));
    return row;
}

// Ctrl+F over a 5 MB memo: the first, which makes the bar, and again after
// Esc with the last query kept, which searches at once. Each until the bar
// is painted with its first answer, then every turn until the count shows.
Row find_open_row(const QString& save_dir)
{
    const QByteArray bytes = memo_bytes("# Find memo", BIG_MEMO_BYTES);
    std::vector<double> first;
    std::vector<double> again;
    std::vector<double> shown; // the count, after the frame of Ctrl+F
    qint64 turns = 0;
    for (int run = 0; run < FIND_OPEN_RUNS; ++run) {
        TavriMainWindow window;
        EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/find-open.txt"), bytes);
        wait_shown(window);
        focus_for_typing(*tab->editor());
        const auto ctrl_f = [&] {
            return static_cast<double>(time_ns([&] {
                QTest::keyClick(tab->editor(), Qt::Key_F, Qt::ControlModifier);
                QCoreApplication::processEvents();
            }));
        };
        first.push_back(ctrl_f());
        turns = std::max(turns, find_count_turns(window).longest);
        QLineEdit* edit = find_query_of(window);
        if (!edit)
            std::exit(1);
        QTest::keyClicks(edit, QStringLiteral("lazy"));
        (void)find_count_turns(window);
        QTest::keyClick(edit, Qt::Key_Escape);
        settle();
        again.push_back(ctrl_f());
        const CountTurns counting = find_count_turns(window);
        turns = std::max(turns, counting.longest);
        shown.push_back(static_cast<double>(counting.shown));
        if (!find_status_of(window).contains(u'/'))
            std::exit(1);
    }
    const double slowest = std::max(*std::max_element(first.begin(), first.end()),
                                    *std::max_element(again.begin(), again.end()));
    Row row = time_row(QStringLiteral("44 find bar: Ctrl+F on a 5 MB memo"),
                       {std::max(slowest, static_cast<double>(turns)), FRAME_NS}, 1.0);
    row.note = QStringLiteral("first (makes the bar) %1, again with a query %2, longest turn "
                              "counting %3, counted %4 later")
                   .arg(fmt_ns(median(first)), fmt_ns(median(again)), fmt_ns(double(turns)),
                        fmt_ns(median(shown)));
    return row;
}

// A file named from outside (a document) opened against a memo of the same
// size in the save folder, through the same entry and alternately; each tab
// is closed again outside the timing.
Row open_document_row(const QString& figure, const QString& dir, qsizetype bytes)
{
    TavriMainWindow window;
    const QByteArray text = memo_bytes("Open", bytes);
    const QString memo =
        PrefStore().load().save_dir + u'/' + MEMO_DATE + QStringLiteral("_Open.txt");
    const QString document = dir + QStringLiteral("/notes.txt");
    ensure_dir(dir);
    if (!write_memo_file(memo, QString::fromUtf8(text)) ||
        !write_memo_file(document, QString::fromUtf8(text)))
        std::exit(1);
    const auto open_ns = [&window](const QString& path, bool as_document) {
        const qint64 ns = time_ns([&] { window.open_requested_files({path}); });
        if (memo_of(window, window.current_tab()).document != as_document ||
            !window.close_tab(tabs_of(window)->currentIndex()))
            std::exit(1);
        return static_cast<double>(ns);
    };
    std::vector<double> doc_ns;
    std::vector<double> memo_ns;
    // Each side goes first in half of the runs.
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        if (i % 2 == 0)
            doc_ns.push_back(open_ns(document, true));
        memo_ns.push_back(open_ns(memo, false));
        if (i % 2 != 0)
            doc_ns.push_back(open_ns(document, true));
    }
    return time_row(figure, {median(doc_ns), median(memo_ns)}, 1.1);
}

// 10,000 memos of 5 KB: the folder the search figures read.
QStringList write_search_corpus(const QString& dir)
{
    ensure_dir(dir);
    QStringList paths;
    for (int i = 0; i < SEARCH_MEMOS; ++i) {
        const QString path =
            dir + QStringLiteral("/2025-03-14_Memo %1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(memo_bytes("# Memo " + QByteArray::number(i), SEARCH_MEMO_BYTES)) < 0)
            std::exit(1);
        paths.append(path);
    }
    return paths;
}

// A window over the corpus whose search has not run yet.
std::unique_ptr<TavriMainWindow> search_window(const QString& dir)
{
    // Started as a user whose save folder is the corpus; the figures after
    // it keep theirs.
    PrefStore store;
    const AppPrefs kept = store.load();
    AppPrefs prefs = kept;
    prefs.save_dir = dir;
    store.save(prefs);
    auto window = std::make_unique<TavriMainWindow>();
    store.save(kept);
    return window;
}

void wait_search_loaded(const TavriMainWindow& window)
{
    while (memo_index_of(window)->is_loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until the search list shows the answer to `query`.
void wait_answer(const TavriMainWindow& window, const QString& query)
{
    while (memo_index_of(window)->results()->query() != query)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // the list repaints
}

// The longest the event loop works between two waits for events: the time
// it sleeps waiting is no step of the window's.
class BusyWatch
{
public:
    BusyWatch()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                  [this] { turn_.start(); });
        block_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (turn_.isValid())
                longest_ = std::max(longest_, turn_.nsecsElapsed());
            turn_.invalidate();
        });
    }
    ~BusyWatch()
    {
        QObject::disconnect(awake_);
        QObject::disconnect(block_);
    }
    BusyWatch(const BusyWatch&) = delete;
    BusyWatch& operator=(const BusyWatch&) = delete;

    [[nodiscard]] qint64 longest() const { return longest_; }

private:
    QElapsedTimer turn_;
    qint64 longest_ = 0;
    QMetaObject::Connection awake_;
    QMetaObject::Connection block_;
};

Row search_load_row(const QString& dir, const QStringList& paths)
{
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < SEARCH_RUNS; ++i) {
        std::unique_ptr<TavriMainWindow> window = search_window(dir);
        a.push_back(static_cast<double>(time_ns([&] {
            window->open_search();
            wait_search_loaded(*window);
        })));
        window.reset();
        std::vector<QByteArray> held;
        b.push_back(static_cast<double>(time_ns([&] {
            held.reserve(paths.size());
            for (const QString& path : paths) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    held.push_back(file.readAll());
            }
        })));
    }
    return time_row(QStringLiteral("8 search: 10,000 memos readable vs readAll"),
                    {median(a), median(b)}, 1.5);
}

// A keystroke that completes a word no memo holds, so every text is scanned,
// against Qt's own case-insensitive scan of the same texts.
Row search_key_row(const QString& dir, const QStringList& paths)
{
    std::unique_ptr<TavriMainWindow> window = search_window(dir);
    wait_shown(*window);
    window->open_search();
    wait_search_loaded(*window);
    auto* edit = search_popup_of(*window)->findChild<QLineEdit*>(QStringLiteral("search_edit"));
    QStringList texts;
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            texts.append(QString::fromUtf8(file.readAll()));
    }
    const QString word = QStringLiteral("quokka");
    qsizetype sink = 0;
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < SEARCH_KEY_RUNS; ++i) {
        edit->setText(word.chopped(1));
        wait_answer(*window, word.chopped(1));
        a.push_back(static_cast<double>(time_ns([&] {
            QTest::keyClick(edit, Qt::Key_A);
            wait_answer(*window, word);
        })));
        b.push_back(static_cast<double>(time_ns([&] {
            for (const QString& text : std::as_const(texts))
                sink += text.indexOf(word, 0, Qt::CaseInsensitive);
        })));
    }
    if (edit->text() != word || sink != -qsizetype{SEARCH_KEY_RUNS} * texts.size())
        std::exit(1);
    return time_row(QStringLiteral("9 search keystroke, 10,000 memos"), {median(a), median(b)},
                    2.0);
}

Row search_memory_row(const QString& dir, const QStringList& paths)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {MODE_SEARCH_MEMORY, dir});
    if (!child.waitForFinished(CHILD_TIMEOUT_MS) || child.exitCode() != 0)
        std::exit(1);
    const double held_kib = child.readAllStandardOutput().trimmed().toDouble();
    qint64 disk = 0;
    for (const QString& path : paths)
        disk += QFileInfo(path).size();
    const double disk_kib = static_cast<double>(disk) / KIB;
    return {QStringLiteral("10 search copy in memory vs on disk"),
            fmt_kib(held_kib),
            fmt_kib(disk_kib),
            held_kib / disk_kib,
            1.5,
            {}};
}

// ------------------------------------------- search at a hundred thousand memos

constexpr unsigned long WAIT_STEP_US = 500;
constexpr int SCALE_MEMOS = 100'000;
constexpr qsizetype SCALE_MEMO_MEAN = 450;
constexpr int LONG_MEMOS = 10'000;
constexpr qsizetype LONG_MEMO_BYTES = 7600;
constexpr unsigned CORPUS_SEED = 20;
constexpr qint64 CORPUS_SPAN_SECS = 365LL * 24 * 3600;
constexpr qint64 CORPUS_NEWEST_SECS = 1'750'000'000;
constexpr int SCALE_KEY_RUNS = 5;
constexpr int SCALE_LOAD_RUNS = 3;
constexpr int LOAD_TYPING_KEYS = 200;

// Words of four scripts: each memo is mostly in one, with a few of the others.
const std::vector<QByteArray> SCRIPT_WORDS[] = {
    {"meeting", "budget", "garden", "Tuesday", "invoice", "recipe", "travel", "Notes", "draft",
     "call", "Monday", "project", "ideas", "book", "coffee", "review", "plan", "list"},
    {"会議", "予算", "買い物",   "リスト", "旅行", "メモ", "計画", "議事録", "東京", "週末",
     "料理", "本",   "アイデア", "確認",   "連絡", "が",   "の",   "と",     "です", "ます"},
    {"Журнал", "встреча", "бюджет", "Москва", "план", "список", "книга", "кофе", "идея", "проект",
     "вторник", "заметки", "ёлка", "задача", "и", "в", "на"},
    {"Café", "réunion", "éléphant", "Crème", "brûlée", "Ärger", "Straße", "über", "naïve", "façade",
     "Été", "déjà", "señor", "mañana", "Übung", "garçon", "à", "où"}};
constexpr int SCRIPTS = 4;

struct Corpus {
    QString dir;
    qint64 bytes = 0;
};

QByteArray corpus_text(std::mt19937& rng, qsizetype bytes, QByteArray& title)
{
    std::uniform_int_distribution<int> script_of(0, SCRIPTS - 1);
    std::uniform_int_distribution<int> other(0, 9);
    std::uniform_int_distribution<int> line_words(4, 12);
    const int main_script = script_of(rng);
    const auto word = [&](int script) {
        const std::vector<QByteArray>& words = SCRIPT_WORDS[script];
        return words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)];
    };
    QByteArray text;
    text.reserve(bytes + SMALL_TEXT_BYTES);
    title = word(main_script) + ' ' + word(main_script);
    text += title + '\n';
    while (text.size() < bytes) {
        const int n = line_words(rng);
        for (int i = 0; i < n; ++i) {
            text += word(other(rng) == 0 ? script_of(rng) : main_script);
            text += ' ';
        }
        text.back() = '\n';
    }
    return text;
}

// `count` memos of about `mean` bytes, dated over a year, the same every
// run: written once beside the benchmark and kept, as writing 100,000 files
// takes minutes on a busy disk.
Corpus write_corpus(int count, qsizetype mean)
{
    const QString dir = QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../corpus/%1-%2-%3").arg(count).arg(mean).arg(CORPUS_SEED);
    const QString complete = dir + QStringLiteral("/.complete");
    if (QFileInfo::exists(complete)) {
        Corpus corpus{dir, 0};
        for (QDirIterator it(dir, {QStringLiteral("*.txt")}, QDir::Files); it.hasNext();) {
            it.next();
            corpus.bytes += it.fileInfo().size();
        }
        return corpus;
    }
    ensure_dir(dir);
    std::mt19937 rng(CORPUS_SEED);
    std::uniform_int_distribution<qsizetype> size_of(mean / 4, mean * 7 / 4);
    std::uniform_int_distribution<qint64> age_of(0, CORPUS_SPAN_SECS);
    Corpus corpus{dir, 0};
    for (int i = 0; i < count; ++i) {
        QByteArray title;
        const QByteArray text = corpus_text(rng, size_of(rng), title);
        const QByteArray path = QFile::encodeName(dir) + "/2025-" +
                                QByteArray::number(1 + i % 12).rightJustified(2, '0') + '-' +
                                QByteArray::number(1 + i % 28).rightJustified(2, '0') + '_' +
                                title + ' ' + QByteArray::number(i) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.constData(), text.size()) != text.size())
            std::exit(1);
        const timespec when{CORPUS_NEWEST_SECS - age_of(rng), 0};
        const timespec times[2] = {when, when};
        ::futimens(fd, times);
        ::close(fd);
        corpus.bytes += text.size();
    }
    QFile(complete).open(QIODevice::WriteOnly);
    return corpus;
}

// One key that types `text`, in any script (QTest's key tables know only
// Latin-1).
void type_key(QWidget* widget, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Every key of each query typed into the search over a loaded index, from
// the key until the list shows its answer.
std::vector<Row> scale_key_rows(const QString& label, const Corpus& corpus)
{
    std::unique_ptr<TavriMainWindow> window = search_window(corpus.dir);
    wait_shown(*window);
    window->open_search();
    wait_search_loaded(*window);
    auto* edit = search_popup_of(*window)->findChild<QLineEdit*>(QStringLiteral("search_edit"));
    const std::vector<std::pair<QString, QString>> queries = {
        {QStringLiteral("ASCII"), QStringLiteral("quokka")},
        {QStringLiteral("Japanese"), QStringLiteral("議事録の会議")},
        {QStringLiteral("Cyrillic"), QStringLiteral("журнал")},
        {QStringLiteral("accented"), QStringLiteral("brûlée")}};
    std::vector<Row> rows;
    for (const auto& [script, word] : queries) {
        std::vector<double> keys;
        double worst = 0;
        for (int run = 0; run < SCALE_KEY_RUNS; ++run) {
            edit->clear();
            wait_answer(*window, QString());
            for (qsizetype k = 1; k <= word.size(); ++k) {
                const double ns = static_cast<double>(time_ns([&] {
                    type_key(edit, word.mid(k - 1, 1));
                    wait_answer(*window, word.first(k));
                }));
                keys.push_back(ns);
                worst = std::max(worst, ns);
            }
        }
        // The median is the figure; every key counts against the frame too.
        const auto late =
            std::count_if(keys.begin(), keys.end(), [](double ns) { return ns > FRAME_NS; });
        Row row =
            time_row(label + QStringLiteral(" key, ") + script, {median(keys), FRAME_NS}, 1.0);
        row.note = QStringLiteral("slowest key %1, %2 of %3 keys over a frame, %4 memos found")
                       .arg(fmt_ns(worst))
                       .arg(late)
                       .arg(keys.size())
                       .arg(memo_index_of(*window)->results()->hits().size());
        rows.push_back(row);
    }
    return rows;
}

// Reading every memo from scratch, against ripgrep listing the files that
// hold one word, over the same folder with the cache warm.
Row scale_load_row(const Corpus& corpus)
{
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    std::vector<double> a;
    std::vector<double> b;
    double longest = 0;
    for (int i = 0; i < SCALE_LOAD_RUNS; ++i) {
        std::unique_ptr<TavriMainWindow> window = search_window(corpus.dir);
        const BusyWatch busy;
        a.push_back(static_cast<double>(time_ns([&] {
            window->open_search();
            while (memo_index_of(*window)->is_loading())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        })));
        longest = std::max(longest, static_cast<double>(busy.longest()));
        window.reset();
        if (rg.isEmpty())
            continue;
        b.push_back(static_cast<double>(time_ns([&] {
            QProcess p;
            p.start(rg, {QStringLiteral("-il"), QStringLiteral("quokka"), corpus.dir});
            p.waitForFinished(CHILD_TIMEOUT_MS);
        })));
    }
    if (rg.isEmpty()) {
        Row row{QStringLiteral("29 read 100,000 memos vs rg -il"),
                fmt_ns(median(a)),
                QStringLiteral("-"),
                0,
                0,
                QStringLiteral("rg missing: install ripgrep")};
        return row;
    }
    Row row =
        time_row(QStringLiteral("29 read 100,000 memos vs rg -il"), {median(a), median(b)}, 2.0);
    row.note = QStringLiteral("longest step on the window's thread %1").arg(fmt_ns(longest));
    return row;
}

Row scale_memory_row(const QString& label, const Corpus& corpus)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {MODE_SEARCH_MEMORY, corpus.dir});
    if (!child.waitForFinished(CHILD_TIMEOUT_MS) || child.exitCode() != 0)
        std::exit(1);
    const double held_kib = child.readAllStandardOutput().trimmed().toDouble();
    const double text_kib = static_cast<double>(corpus.bytes) / KIB;
    return {label, fmt_kib(held_kib), fmt_kib(text_kib), held_kib / text_kib, 1.5, {}};
}

// Keys typed into a memo while the search reads 100,000 memos behind it.
Row typing_while_loading_row(const Corpus& corpus, const QString& save_dir)
{
    std::unique_ptr<TavriMainWindow> window = search_window(corpus.dir);
    EditorTab* tab = open_memo(*window, save_dir + QStringLiteral("/typing.txt"),
                               memo_bytes("# Typing", MEMO_BYTES));
    wait_shown(*window);
    window->open_search();
    search_popup_of(*window)->close();
    focus_for_typing(*tab->editor());
    std::vector<double> keys;
    while (memo_index_of(*window)->is_loading() && keys.size() < LOAD_TYPING_KEYS)
        keys.push_back(key_ns(*tab->editor()));
    const double worst = keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end());
    Row row =
        time_row(QStringLiteral("31 key in a memo while 100,000 load"), {worst, FRAME_NS}, 1.0);
    row.note = QStringLiteral("slowest of %1 keys; median %2")
                   .arg(keys.size())
                   .arg(fmt_ns(keys.empty() ? 0 : median(keys)));
    return row;
}

// The longest the window's thread works at once while the search opens over
// 100,000 unread memos and a query is typed as they arrive.
Row window_step_row(const Corpus& corpus)
{
    std::unique_ptr<TavriMainWindow> window = search_window(corpus.dir);
    wait_shown(*window);
    // As a user opens it, once the start is over: the popup is made by then.
    qint64 making = 0;
    const auto turn = [&] {
        making = std::max(making, time_ns([] { QCoreApplication::processEvents(); }));
    };
    while (!search_popup_of(*window)) {
        turn();
        QThread::usleep(WAIT_STEP_US);
    }
    for (int i = 0; i < SETTLE_PASSES; ++i)
        turn();
    const BusyWatch busy;
    const qint64 opening = time_ns([&] { window->open_search(); });
    auto* edit = search_popup_of(*window)->findChild<QLineEdit*>(QStringLiteral("search_edit"));
    const QString word = QStringLiteral("caf\u00e9");
    qint64 keys = 0;
    for (qsizetype k = 1; k <= word.size(); ++k) {
        keys = std::max(keys, time_ns([&] { type_key(edit, word.mid(k - 1, 1)); }));
        wait_answer(*window, word.first(k));
    }
    while (memo_index_of(*window)->is_loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 longest = std::max({opening, keys, busy.longest()});
    Row row = time_row(QStringLiteral("32 longest step of the window, 100,000 loading"),
                       {static_cast<double>(longest), FRAME_NS}, 1.0);
    row.note = QStringLiteral("opening %1, a key %2, a turn of the loop %3; making it at start %4")
                   .arg(fmt_ns(double(opening)), fmt_ns(double(keys)),
                        fmt_ns(double(busy.longest())), fmt_ns(double(making)));
    return row;
}

// ------------------------------------------------- drafts and versions

constexpr double DRAFT_BUDGET_NS = 10 * NS_PER_MS;
constexpr double LIST_BUDGET_NS = 50 * NS_PER_MS;
constexpr int LIST_VERSIONS = 100;

// One pause's draft of a memo of `bytes`: the window's thread in all and at
// its longest step (the text is taken a slice per turn), and the worker's.
struct DraftCost {
    double window = 0;
    double longest = 0;
    double worker = 0;
};

DraftCost draft_cost(const QString& path, qsizetype bytes, int runs)
{
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, path, memo_bytes("# Drafted", bytes));
    wait_shown(window);
    std::vector<double> own;
    std::vector<double> longest;
    std::vector<double> worker;
    for (int i = 0; i < runs; ++i) {
        type_at_end(tab);
        timer_of(window, "draft_timer")->stop();
        // The draft comes a pause after the key, its repaint long done.
        QCoreApplication::processEvents();
        double step = static_cast<double>(time_ns([&] { window.draft_dirty_memos(); }));
        double sum = step;
        while (memo_of(window, tab).needs_draft()) {
            const auto turn = static_cast<double>(
                time_ns([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }));
            step = std::max(step, turn);
            sum += turn;
        }
        own.push_back(sum);
        longest.push_back(step);
        worker.push_back(static_cast<double>(time_ns([&] { stores_of(window)->flush(); })));
    }
    return {median(own), median(longest), median(worker)};
}

// A pause's draft of a 5 MB memo on the window's thread, against the 10 ms
// it may take.
Row draft_row(const QString& save_dir)
{
    const DraftCost big =
        draft_cost(save_dir + QStringLiteral("/drafted.txt"), BIG_MEMO_BYTES, IN_PROCESS_RUNS);
    Row row = time_row(QStringLiteral("21 draft of a 5 MB memo, window's thread"),
                       {big.window, DRAFT_BUDGET_NS}, 1.0);
    row.baseline = QStringLiteral("limit ") + row.baseline;
    row.note =
        QStringLiteral("longest step %1; worker %2").arg(fmt_ns(big.longest), fmt_ns(big.worker));
    return row;
}

// A pause's draft of a 50 MB memo: the window's longest step against a
// frame.
Row huge_draft_row(const QString& save_dir)
{
    const DraftCost huge =
        draft_cost(save_dir + QStringLiteral("/drafted-huge.txt"), HUGE_TEXT_BYTES, HUGE_RUNS);
    Row row = time_row(QStringLiteral("37 draft of a 50 MB memo, longest step"),
                       {huge.longest, FRAME_NS}, 1.0);
    row.baseline = QStringLiteral("frame ") + row.baseline;
    row.note =
        QStringLiteral("window in all %1; worker %2").arg(fmt_ns(huge.window), fmt_ns(huge.worker));
    return row;
}

// Keys typed in a 5 MB memo while its drafts are written (a pause after
// every few keys, the worker writing during the next ones), against the
// same keys with no draft.
Row draft_typing_row(const QString& save_dir)
{
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/typed.txt"),
                               memo_bytes("# Typed", BIG_MEMO_BYTES));
    wait_shown(window);
    place_caret(*tab->editor(), NEAR_TOP_CHARS, WARM_UP_KEYS);
    focus_for_typing(*tab->editor());
    std::vector<double> with;
    std::vector<double> without;
    for (int i = 0; i < KEY_RUNS; i += KEY_BLOCK) {
        // The pause: the text is taken, and the worker writes it during the keys.
        window.draft_dirty_memos();
        while (memo_of(window, tab).needs_draft())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (int k = 0; k < KEY_BLOCK; ++k)
            with.push_back(key_ns(*tab->editor()));
        stores_of(window)->flush();
        timer_of(window, "draft_timer")->stop();
        for (int k = 0; k < KEY_BLOCK; ++k)
            without.push_back(key_ns(*tab->editor()));
        timer_of(window, "draft_timer")->stop();
    }
    return time_row(QStringLiteral("22 keystroke, 5 MB memo, drafts written"),
                    {median(with), median(without)}, 1.1);
}

// save_tab of a changed 5 MB memo, which keeps the bytes it replaces,
// against the save unit's own save of the same memo.
Row version_keep_row(const QString& save_dir)
{
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/# Kept.txt"),
                               memo_bytes("# Kept", BIG_MEMO_BYTES));
    type_at_end(tab);
    window.save_tab(tab, true); // named once
    // The save unit's own file of the same memo, in a folder of its own.
    const QString own_dir = save_dir + QStringLiteral("/own");
    QDir().mkpath(own_dir);
    MemoFile own;
    std::vector<double> with;
    std::vector<double> without;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        type_at_end(tab);
        with.push_back(static_cast<double>(time_ns([&] { window.save_tab(tab, false); })));
        stores_of(window)->flush();
        type_at_end(tab);
        without.push_back(static_cast<double>(time_ns([&] {
            SaveRequest request;
            request.text = tab->text();
            request.dirty = true;
            request.created_date = memo_of(window, tab).created_date;
            request.created_time = memo_of(window, tab).created_time;
            request.save_dir = own_dir;
            if (own.save(request).result != SaveResult::written)
                std::exit(1);
        })));
        stores_of(window)->flush();
    }
    return time_row(QStringLiteral("23 save that keeps a version, 5 MB memo"),
                    {median(with), median(without)}, 1.2);
}

// The version list of a 50 KB memo with 100 versions, shown with the newest
// previewed and marked, against the 50 ms it may take.
Row version_list_row(const QString& save_dir)
{
    const QString dir = save_dir + QStringLiteral("/versions");
    VersionStore store(dir);
    const QString id = QStringLiteral("listed");
    const QByteArray base = memo_bytes("# Listed", MEMO_BYTES);
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < LIST_VERSIONS; ++i) {
        QByteArray bytes = base;
        bytes.insert(bytes.size() / 2, "edit " + QByteArray::number(i) + '\n');
        if (!store.keep(id, save_dir + QStringLiteral("/listed.txt"), bytes, start.addSecs(i)))
            std::exit(1);
    }
    const QString current = QString::fromUtf8(base);
    std::vector<double> v;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        v.push_back(static_cast<double>(time_ns([&] {
            VersionList list(store, id, current, nullptr);
            wait_shown(list);
        })));
    }
    Row row = time_row(QStringLiteral("24 version list, 100 versions, to shown"),
                       {median(v), LIST_BUDGET_NS}, 1.0);
    row.baseline = QStringLiteral("limit ") + row.baseline;
    return row;
}

constexpr int DELETED_MEMOS = 100;

// The search opened over 100 deleted memos of 50 KB and a word only they
// hold typed: the longest step of the window until their rows show, against
// a frame.
Row deleted_search_row(const QString& save_dir)
{
    const QString dir = save_dir + QStringLiteral("/deleted");
    QDir().mkpath(dir);
    VersionStore store(default_version_dir());
    const QByteArray base = memo_bytes("# Gone", MEMO_BYTES);
    const QDateTime when = QDateTime::currentDateTime().addSecs(-1);
    for (int i = 0; i < DELETED_MEMOS; ++i) {
        const QString id = QStringLiteral("gone-") + QString::number(i);
        if (!store.keep(id, dir + u'/' + id + QStringLiteral(".txt"),
                        base + "vanished " + QByteArray::number(i) + '\n', when))
            std::exit(1);
    }
    std::unique_ptr<TavriMainWindow> window = search_window(dir);
    wait_shown(*window);
    // The popup's own making, on the first search, is another figure's.
    const qint64 first = time_ns([&] { window->open_search(); });
    search_popup_of(*window)->close();
    QElapsedTimer wall;
    wall.start();
    // The time the window sleeps waiting for the index is no step of its own.
    const BusyWatch busy;
    qint64 longest = time_ns([&] { window->open_search(); });
    auto* edit = search_popup_of(*window)->findChild<QLineEdit*>(QStringLiteral("search_edit"));
    const QString word = QStringLiteral("vanished");
    for (qsizetype k = 1; k <= word.size(); ++k)
        longest = std::max(longest, time_ns([&] { type_key(edit, word.mid(k - 1, 1)); }));
    const auto shown = [&] {
        const std::shared_ptr<const MemoResults> results = memo_index_of(*window)->results();
        return results->query() == word && results->hits().size() == DELETED_MEMOS;
    };
    // Each turn of the loop is timed without its wait for events.
    const auto turn = [&] {
        longest = std::max(longest, time_ns([] { QCoreApplication::processEvents(); }));
    };
    while (!shown()) {
        turn();
        QThread::usleep(WAIT_STEP_US);
    }
    turn(); // the list repaints
    longest = std::max(longest, busy.longest());
    Row row = time_row(QStringLiteral("38 search over 100 deleted memos, longest step"),
                       {static_cast<double>(longest), FRAME_NS}, 1.0);
    row.baseline = QStringLiteral("frame ") + row.baseline;
    row.note = QStringLiteral("their rows shown after %1; the first search, making the popup: %2")
                   .arg(fmt_ns(double(wall.nsecsElapsed())), fmt_ns(double(first)));
    search_popup_of(*window)->close();
    return row;
}

// ------------------------------------------------------- encodings, replace

constexpr qsizetype DETECT_FILE_BYTES = 1024 * 1024;
constexpr double DETECT_BUDGET_NS = 5e6;
constexpr int DETECT_RUNS = 31;
constexpr int REPLACE_MATCHES = 10'000;
constexpr int REPLACE_RUNS = 5;

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray shift_jis(const QByteArray& utf8)
{
    QStringEncoder encoder("Shift_JIS");
    const QByteArray bytes = encoder.encode(QString::fromUtf8(utf8));
    if (encoder.hasError())
        std::exit(1);
    return bytes;
}

// The same 5 MB text as a Shift_JIS and as a UTF-8 document, opened
// alternately through the same entry; each tab is closed outside the timing.
Row open_shift_jis_row(const QString& dir)
{
    TavriMainWindow window;
    const QByteArray text = memo_bytes("Shift_JIS", BIG_MEMO_BYTES);
    const QString sjis = dir + QStringLiteral("/sjis.txt");
    const QString utf8 = dir + QStringLiteral("/utf8.txt");
    ensure_dir(dir);
    if (!write_bytes(sjis, shift_jis(text)) || !write_bytes(utf8, text))
        std::exit(1);
    const auto open_ns = [&window](const QString& path, const QByteArray& encoding) {
        const qint64 ns = time_ns([&] { window.open_requested_files({path}); });
        if (memo_of(window, window.current_tab()).file.form().encoding != encoding ||
            !window.close_tab(tabs_of(window)->currentIndex()))
            std::exit(1);
        return static_cast<double>(ns);
    };
    std::vector<double> sjis_ns;
    std::vector<double> utf8_ns;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        if (i % 2 == 0)
            sjis_ns.push_back(open_ns(sjis, "Shift_JIS"));
        utf8_ns.push_back(open_ns(utf8, "UTF-8"));
        if (i % 2 != 0)
            sjis_ns.push_back(open_ns(sjis, "Shift_JIS"));
    }
    return time_row(QStringLiteral("40 open a 5 MB Shift_JIS file vs UTF-8"),
                    {median(sjis_ns), median(utf8_ns)}, 1.3);
}

// What finding the encoding adds to reading a 1 MB Shift_JIS file: the
// read without a known encoding less the read in its encoding, against a
// fixed 5 ms.
Row detection_row()
{
    const QByteArray bytes = shift_jis(memo_bytes("Detect", DETECT_FILE_BYTES));
    qsizetype sink = 0;
    const auto [guessed, known] = paired(
        DETECT_RUNS,
        [&] {
            const std::optional<DecodedText> read = decode_text(bytes);
            if (!read || read->form.encoding != "Shift_JIS")
                std::exit(1);
            sink += read->text.size();
        },
        [&] { sink += decode_text_as(bytes, "Shift_JIS").text.size(); });
    Row row = time_row(QStringLiteral("41 encoding detection, 1 MB Shift_JIS"),
                       {guessed - known, DETECT_BUDGET_NS}, 1.0);
    row.baseline = QStringLiteral("limit ") + row.baseline;
    row.note =
        QStringLiteral("read %1, in a known encoding %2").arg(fmt_ns(guessed), fmt_ns(known));
    if (sink == 0)
        std::exit(1);
    return row;
}

// "すべて置換" over 10,000 matches in a 5 MB memo, the find bar open on them,
// against QString::replace on the same text and one setPlainText into a
// plain editor of the same size. The replacement must be one undo step:
// each run undoes it, outside the timing, and finds the text as it was.
Row replace_all_row(const QString& save_dir)
{
    const qsizetype block = BIG_MEMO_BYTES / REPLACE_MATCHES;
    QByteArray bytes = "# Replace\n";
    for (int i = 0; i < REPLACE_MATCHES; ++i) {
        const qsizetype end = bytes.size() + block;
        bytes +=
            "line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy cat\n";
        for (int line = 0; bytes.size() < end; ++line)
            bytes += "the quick brown fox jumps over the lazy dog \xe8\xb2\xb7\xe3\x81\x84\n";
    }
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, save_dir + QStringLiteral("/replace.txt"), bytes);
    window.resize(TAVRI_WINDOW_SIZE);
    wait_shown(window);
    QTextDocument* doc = tab->editor()->document();
    const QString original = doc->toRawText();
    window.findChild<QAction*>(QStringLiteral("act_replace"))->trigger();
    auto* query = window.findChild<QLineEdit*>(QStringLiteral("find_query"));
    auto* replacement = window.findChild<QLineEdit*>(QStringLiteral("find_replacement"));
    auto* replace_all = window.findChild<QToolButton*>(QStringLiteral("find_replace_all"));
    auto* bar = window.findChild<FindBar*>(QStringLiteral("find_bar"));
    query->setText(QStringLiteral("cat"));
    replacement->setText(QStringLiteral("cow"));

    QPlainTextEdit plain;
    plain.resize(tab->editor()->size());
    plain.setFont(tab->editor()->font());
    wait_shown(plain);
    const QString plain_text = QString::fromUtf8(bytes);

    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < REPLACE_RUNS; ++i) {
        // The bar has found its matches, as when the user clicks.
        bar->set_query(query->text());
        settle();
        if (bar->match_count() != REPLACE_MATCHES)
            std::exit(1);
        const int steps = doc->availableUndoSteps();
        a.push_back(static_cast<double>(time_ns([&] {
            replace_all->click();
            settle();
        })));
        if (bar->match_count() != 0)
            std::exit(1);
        // One undo takes all of it back.
        doc->undo();
        if (doc->availableUndoSteps() != steps || doc->toRawText() != original)
            std::exit(1);
        b.push_back(static_cast<double>(time_ns([&] {
            QString replaced = plain_text;
            replaced.replace(QStringLiteral("cat"), QStringLiteral("cow"), Qt::CaseInsensitive);
            plain.setPlainText(replaced);
            settle();
        })));
    }
    return time_row(QStringLiteral("42 replace all, 10,000 matches in 5 MB"),
                    {median(a), median(b)}, 1.5);
}

// Figures named on the command line (all when none are), for profiling one.
bool wanted(const QStringList& only, int figure)
{
    return only.isEmpty() || only.contains(QString::number(figure));
}

int driver(int argc, char** argv)
{
    // The in-process window must not see the user's settings or session.
    const QTemporaryDir home;
    const QProcessEnvironment env = env_for_home(home.path());
    for (const QString& key : env.keys())
        qputenv(qPrintable(key), env.value(key).toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList only = QCoreApplication::arguments().mid(1);
    std::vector<Row> rows;

    // 1: empty session, a fresh home for every run.
    std::vector<double> rss_empty;
    if (wanted(only, 1) || wanted(only, 7)) {
        std::vector<double> t_empty;
        std::vector<double> w_empty;
        std::vector<double> b_empty;
        for (int i = 0; i < PROCESS_RUNS; ++i) {
            const QTemporaryDir h1;
            const QTemporaryDir h2;
            const QTemporaryDir h3;
            const ShowRun t = run_child({MODE_SHOW, WHO_TAVRI}, env_for_home(h1.path()));
            const ShowRun w = run_child({MODE_SHOW, WHO_WINDOW}, env_for_home(h2.path()));
            const ShowRun b = run_child({MODE_SHOW, WHO_BASELINE}, env_for_home(h3.path()));
            t_empty.push_back(t.ns);
            w_empty.push_back(w.ns);
            b_empty.push_back(b.ns);
            rss_empty.push_back(t.rss_kib);
        }
        Row row = time_row(QStringLiteral("1 start-up to shown, empty session"),
                           {median(t_empty), median(b_empty)}, 1.15);
        row.note = QStringLiteral("the window alone %1x")
                       .arg(median(w_empty) / median(b_empty), 0, 'f', 2);
        rows.push_back(row);
    }

    // 2 and 7: a session of 200 memos, prepared once by a child in its home.
    const QTemporaryDir session_home;
    const QProcessEnvironment session_env = env_for_home(session_home.path());
    QString memo_dir;
    if (wanted(only, 2) || wanted(only, 7)) {
        QProcess prepare;
        prepare.setProcessEnvironment(session_env);
        prepare.start(QCoreApplication::applicationFilePath(), {MODE_PREPARE});
        if (!prepare.waitForFinished(CHILD_TIMEOUT_MS) || prepare.exitCode() != 0)
            return 1;
        memo_dir = QString::fromUtf8(prepare.readAllStandardOutput().trimmed());
    }
    std::vector<double> rss_restore;
    if (wanted(only, 2) || wanted(only, 7)) {
        std::vector<double> t_restore;
        std::vector<double> b_restore;
        for (int i = 0; i < PROCESS_RUNS; ++i) {
            const ShowRun t = run_child({MODE_SHOW, WHO_TAVRI}, session_env);
            const ShowRun b = run_child({MODE_SHOW, WHO_BASELINE, memo_dir}, session_env);
            t_restore.push_back(t.ns);
            b_restore.push_back(b.ns);
            rss_restore.push_back(t.rss_kib);
        }
        rows.push_back(time_row(QStringLiteral("2 restore 200 x 50 KB memos to shown"),
                                {median(t_restore), median(b_restore)}, 2.0));
    }

    const QString save_dir = home.path() + QStringLiteral("/memos");
    const QString pass_dir = save_dir + QStringLiteral("/pass");
    ensure_dir(pass_dir);
    if (wanted(only, 3)) {
        for (Row& row : keystroke_rows(save_dir))
            rows.push_back(std::move(row));
    }
    if (wanted(only, 4)) {
        rows.push_back(autosave_row(pass_dir));
        for (const Row& row : disk_check_rows(save_dir))
            rows.push_back(row);
    }
    if (wanted(only, 5))
        rows.push_back(save_big_row(save_dir));
    if (wanted(only, 19))
        rows.push_back(checked_write_row(save_dir));
    if (wanted(only, 20))
        rows.push_back(clean_quit_row(pass_dir));
    if (wanted(only, 35))
        rows.push_back(id_prune_row(save_dir));
    if (wanted(only, 6))
        rows.push_back(naming_row());

    if (wanted(only, 7)) {
        // Against the empty start-up plus the session's text held twice.
        const double text_kib = static_cast<double>(SESSION_MEMOS * MEMO_BYTES) / KIB;
        const double rss_base = median(rss_empty) + 2 * text_kib;
        const double rss = median(rss_restore);
        rows.push_back({QStringLiteral("7 peak RSS after restoring 200 memos"),
                        fmt_kib(rss),
                        fmt_kib(rss_base),
                        rss / rss_base,
                        1.2,
                        {}});
    }
    if (wanted(only, 8) || wanted(only, 9) || wanted(only, 10)) {
        const QString search_dir = home.path() + QStringLiteral("/search");
        const QStringList paths = write_search_corpus(search_dir);
        if (wanted(only, 8))
            rows.push_back(search_load_row(search_dir, paths));
        if (wanted(only, 9))
            rows.push_back(search_key_row(search_dir, paths));
        if (wanted(only, 10))
            rows.push_back(search_memory_row(search_dir, paths));
    }
    if (wanted(only, 11))
        rows.push_back(clipboard_tab_row());
    if (wanted(only, 12))
        rows.push_back(long_line_row(save_dir));
    if (wanted(only, 13))
        rows.push_back(first_save_row(save_dir));
    if (wanted(only, 14))
        rows.push_back(find_key_row(save_dir));
    if (wanted(only, 43))
        rows.push_back(find_line_key_row(save_dir));
    if (wanted(only, 44))
        rows.push_back(find_open_row(save_dir));
    if (wanted(only, 15) || wanted(only, 16)) {
        for (Row& row : x_start_rows()) {
            if (wanted(only, row.figure.section(u' ', 0, 0).toInt()))
                rows.push_back(std::move(row));
        }
    }
    if (wanted(only, 33)) {
        for (Row& row : x_step_rows())
            rows.push_back(std::move(row));
    }
    if (wanted(only, 17)) {
        // The unbroken line is the hard case: every break searches on to
        // the line's end for a word boundary. A megabyte of it takes
        // minutes in any QPlainTextEdit, so the 1 MB line is one of words.
        for (Row& row : long_line_show_rows(save_dir, LINE_100K_CHARS, false, LINE_100K_RUNS,
                                            LONG_LINE_BUDGET))
            rows.push_back(std::move(row));
        for (Row& row : long_line_show_rows(save_dir, LINE_1M_CHARS, true, LINE_1M_RUNS, 0))
            rows.push_back(std::move(row));
    }
    if (wanted(only, 18)) {
        rows.push_back(long_line_key_row(save_dir, LINE_100K_CHARS, false, LINE_100K_KEY_RUNS,
                                         LONG_LINE_BUDGET));
        rows.push_back(long_line_key_row(save_dir, LINE_1M_CHARS, true, LONG_LINE_KEY_RUNS, 0));
    }
    if (wanted(only, 27) || wanted(only, 29) || wanted(only, 30) || wanted(only, 31) ||
        wanted(only, 32)) {
        const Corpus scale = write_corpus(SCALE_MEMOS, SCALE_MEMO_MEAN);
        if (wanted(only, 27))
            for (Row& row : scale_key_rows(QStringLiteral("27 100,000 memos"), scale))
                rows.push_back(std::move(row));
        if (wanted(only, 29))
            rows.push_back(scale_load_row(scale));
        if (wanted(only, 30))
            rows.push_back(
                scale_memory_row(QStringLiteral("30 search memory, 100,000 memos"), scale));
        if (wanted(only, 31))
            rows.push_back(typing_while_loading_row(scale, save_dir));
        if (wanted(only, 32))
            rows.push_back(window_step_row(scale));
    }
    if (wanted(only, 28) || wanted(only, 30)) {
        const Corpus long_memos = write_corpus(LONG_MEMOS, LONG_MEMO_BYTES);
        if (wanted(only, 28))
            for (Row& row : scale_key_rows(QStringLiteral("28 10,000 x 7.6 KB"), long_memos))
                rows.push_back(std::move(row));
        if (wanted(only, 30))
            rows.push_back(
                scale_memory_row(QStringLiteral("30 search memory, 10,000 x 7.6 KB"), long_memos));
    }
    if (wanted(only, 25))
        rows.push_back(open_document_row(QStringLiteral("25 open a 50 KB document vs memo"),
                                         home.path() + QStringLiteral("/doc50k"), MEMO_BYTES));
    if (wanted(only, 26))
        rows.push_back(open_document_row(QStringLiteral("26 open a 5 MB document vs memo"),
                                         home.path() + QStringLiteral("/doc5m"), BIG_MEMO_BYTES));
    if (wanted(only, 21))
        rows.push_back(draft_row(save_dir));
    if (wanted(only, 22))
        rows.push_back(draft_typing_row(save_dir));
    if (wanted(only, 23))
        rows.push_back(version_keep_row(save_dir));
    if (wanted(only, 24))
        rows.push_back(version_list_row(save_dir));
    if (wanted(only, 37))
        rows.push_back(huge_draft_row(save_dir));
    if (wanted(only, 38))
        rows.push_back(deleted_search_row(save_dir));
    if (wanted(only, 40))
        rows.push_back(open_shift_jis_row(home.path() + QStringLiteral("/sjis")));
    if (wanted(only, 41))
        rows.push_back(detection_row());
    if (wanted(only, 42))
        rows.push_back(replace_all_row(save_dir));
    // Last: it leaves a session of its own in the home.
    if (wanted(only, 16))
        rows.push_back(settle_row(home.path()));
    print_table(rows);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quiet_messages);
    // tavri's own name, so what a child prepares is where tavri looks, and
    // a child showing tavri's window reads what tavri itself would.
    QCoreApplication::setApplicationName(QStringLiteral("tavri"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == MODE_SHOW && argc > 2) {
        return child_show(argc, argv, QString::fromLocal8Bit(argv[2]),
                          argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    if (mode == MODE_PREPARE)
        return child_prepare(argc, argv);
    if (mode == MODE_FLOOR)
        return child_floor(argc, argv);
    if (mode == MODE_X_STEPS && argc > 2)
        return child_x_steps(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (mode == MODE_SEARCH_MEMORY && argc > 2)
        return child_search_memory(argc, argv, QString::fromLocal8Bit(argv[2]));
    return driver(argc, argv);
}
