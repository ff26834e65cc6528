// Measures tavri against the smallest programs that do the same work and
// prints one table of ratios. Every baseline runs in the same process run as
// the figure it is compared with, interleaved, so machine drift cancels.
//
// Start-up figures spawn this same binary in a child mode, so tavri and its
// baseline pay the same process, library and platform costs.

#include "desktop_integration.h"
#include "instance_guard.h"
#include "memo_index.h"
#include "naming.h"
#include "persistence.h"
#include "search_popup.h"
#include "ui_main.h"
#include "version_list.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace
{

constexpr int PROCESS_RUNS = 15;
constexpr int IN_PROCESS_RUNS = 15;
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

const QString MODE_SHOW = QStringLiteral("--child-show");
const QString MODE_PREPARE = QStringLiteral("--child-prepare");
const QString MODE_SEARCH_MEMORY = QStringLiteral("--child-search-memory");
const QString WHO_TAVRI = QStringLiteral("tavri");
const QString WHO_WINDOW = QStringLiteral("window"); // tavri's window without the start around it
const QString WHO_BASELINE = QStringLiteral("baseline");
const QByteArray SHOWN = QByteArrayLiteral("shown ");
const QString MEMO_DATE = QStringLiteral("2025-03-14");
const QString MEMO_TIME = QStringLiteral("093015");

// ------------------------------------------------------------ helpers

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
        tab->meta.dirty = false; // as after a save
        window->refresh_tab_title(tab);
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

// A memo whose first line alone is 2 MB: the editor lays that line out whole.
Row long_line_row(const QString& save_dir)
{
    QString text(LONG_LINE_CHARS, u'x');
    for (qsizetype i = LONG_LINE_WORD; i < text.size(); i += LONG_LINE_WORD)
        text[i] = u' ';
    text += QStringLiteral("\nsecond line\n");
    const KeyFigure k = keystrokes(save_dir + QStringLiteral("/long-line.txt"), text,
                                   NEAR_TOP_CHARS, false, LONG_LINE_KEY_RUNS);
    return key_row(QStringLiteral("12 keystroke, 2 MB first line"), k, 0);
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
            if (!window.save_tab(tab, true))
                std::exit(1);
        })));
        QFile::remove(window.current_tab()->meta.file_path);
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
    const auto ns = paired(
        IN_PROCESS_RUNS, [&] { window.save_tab(tab, true); },
        [&] {
            QSaveFile file(plain_path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
                !file.commit())
                std::exit(1);
        });
    return time_row(QStringLiteral("5 save_tab force, 5 MB memo"), ns, 2.0);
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
    auto window = std::make_unique<TavriMainWindow>();
    window->prefs.save_dir = dir;
    return window;
}

void wait_search_loaded(const TavriMainWindow& window)
{
    while (window.memo_index->is_loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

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
    auto* edit = window->search_popup->findChild<QLineEdit*>(QStringLiteral("search_edit"));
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
        QCoreApplication::processEvents();
        a.push_back(static_cast<double>(time_ns([&] {
            QTest::keyClick(edit, Qt::Key_A);
            QCoreApplication::processEvents();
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

// ------------------------------------------------- drafts and versions

constexpr double DRAFT_BUDGET_NS = 10 * NS_PER_MS;
constexpr double LIST_BUDGET_NS = 50 * NS_PER_MS;
constexpr int LIST_VERSIONS = 100;

void type_at_end(EditorTab* tab)
{
    QTextCursor cursor(tab->editor()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("x"));
}

// The window's thread per pause, and the worker's, for a memo of `bytes`.
std::pair<double, double> draft_ns(const QString& path, qsizetype bytes, int runs)
{
    TavriMainWindow window;
    EditorTab* tab = open_memo(window, path, memo_bytes("# Drafted", bytes));
    wait_shown(window);
    std::vector<double> own;
    std::vector<double> worker;
    for (int i = 0; i < runs; ++i) {
        type_at_end(tab);
        own.push_back(static_cast<double>(time_ns([&] { window.draft_dirty_memos(); })));
        worker.push_back(static_cast<double>(time_ns([&] { window.stores->flush(); })));
    }
    return {median(own), median(worker)};
}

// A pause's draft of a 5 MB memo on the window's thread, against the 10 ms
// it may take; the 50 MB memo's beside it.
Row draft_row(const QString& save_dir)
{
    const auto big =
        draft_ns(save_dir + QStringLiteral("/drafted.txt"), BIG_MEMO_BYTES, IN_PROCESS_RUNS);
    const auto huge =
        draft_ns(save_dir + QStringLiteral("/drafted-huge.txt"), HUGE_TEXT_BYTES, HUGE_RUNS);
    Row row = time_row(QStringLiteral("21 draft of a 5 MB memo, window's thread"),
                       {big.first, DRAFT_BUDGET_NS}, 1.0);
    row.baseline = QStringLiteral("limit ") + row.baseline;
    row.note = QStringLiteral("worker %1; 50 MB: window %2, worker %3")
                   .arg(fmt_ns(big.second), fmt_ns(huge.first), fmt_ns(huge.second));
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
        window.draft_dirty_memos();
        for (int k = 0; k < KEY_BLOCK; ++k)
            with.push_back(key_ns(*tab->editor()));
        window.stores->flush();
        window.draft_timer->stop();
        tab->drafted_change = tab->change_count; // as if drafted: nothing written next
        for (int k = 0; k < KEY_BLOCK; ++k)
            without.push_back(key_ns(*tab->editor()));
        window.draft_timer->stop();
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
    std::vector<double> with;
    std::vector<double> without;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        type_at_end(tab);
        with.push_back(static_cast<double>(time_ns([&] { window.save_tab(tab, false); })));
        window.stores->flush();
        type_at_end(tab);
        without.push_back(static_cast<double>(time_ns([&] {
            SaveRequest request;
            request.text = tab->text();
            request.dirty = true;
            request.created_date = tab->meta.created_date;
            request.created_time = tab->meta.created_time;
            request.save_dir = save_dir;
            if (tab->file.save(request).result != SaveResult::written)
                std::exit(1);
        })));
        window.stores->flush();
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
    std::vector<double> rss_restore;
    if (wanted(only, 2) || wanted(only, 7)) {
        const QTemporaryDir session_home;
        const QProcessEnvironment session_env = env_for_home(session_home.path());
        QProcess prepare;
        prepare.setProcessEnvironment(session_env);
        prepare.start(QCoreApplication::applicationFilePath(), {MODE_PREPARE});
        if (!prepare.waitForFinished(CHILD_TIMEOUT_MS) || prepare.exitCode() != 0)
            return 1;
        const QString memo_dir = QString::fromUtf8(prepare.readAllStandardOutput().trimmed());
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
    if (wanted(only, 21))
        rows.push_back(draft_row(save_dir));
    if (wanted(only, 22))
        rows.push_back(draft_typing_row(save_dir));
    if (wanted(only, 23))
        rows.push_back(version_keep_row(save_dir));
    if (wanted(only, 24))
        rows.push_back(version_list_row(save_dir));
    print_table(rows);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quiet_messages);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == MODE_SHOW && argc > 2) {
        return child_show(argc, argv, QString::fromLocal8Bit(argv[2]),
                          argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    }
    if (mode == MODE_PREPARE)
        return child_prepare(argc, argv);
    if (mode == MODE_SEARCH_MEMORY && argc > 2)
        return child_search_memory(argc, argv, QString::fromLocal8Bit(argv[2]));
    return driver(argc, argv);
}
