// End-to-end: the real tavri binary on a private Xvfb, driven with xdotool
// and xclip. Every process started here is stopped here; tavri gets its own
// throw-away home for each test function.

#include "test_support.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int POLL_MS = 50;
constexpr int WAIT_MS = 10000;
// A session manager kills what has not ended by then.
constexpr int SESSION_END_MS = 5000;
constexpr int TOOL_TIMEOUT_MS = 10000;
constexpr int STOP_TIMEOUT_MS = 5000;
constexpr int KEY_RETRY_MS = 2500;
constexpr int KEY_EFFECT_MS = 10000;
constexpr int TYPE_DELAY_MS = 10;

// The window is 480×800 at the screen's top left (no window manager). Below
// the menu bar and the margin of 8, the tool buttons are about 24 px wide,
// 8 apart; these are their centres.
constexpr int WINDOW_WIDTH = 480;
constexpr int WINDOW_HEIGHT = 800;
constexpr int TOOL_ROW_Y = 38;
constexpr int FIRST_TOOL_X = 20;
constexpr int TOOL_STEP_X = 32;
constexpr int TOOL_CLIP_NEWTAB = 0;
constexpr int TOOL_CLEAR_ALL = 2;
constexpr int TOOL_WATCH = 3;

constexpr int SHORT_IDLE_SEC = 1;
constexpr int LONG_IDLE_SEC = 600;
constexpr int FAST_POLL_MS = 100;

constexpr qsizetype BIG_MEMO_BYTES = 5 * 1024 * 1024;
constexpr int CRASH_ROUNDS = 8;
// The change reaches the disk about 1.8 s after the key (1 s idle plus the
// work on 5 MB); kills up to 2.5 s land before, during and after that write.
constexpr int MAX_KILL_DELAY_MS = 2500;
constexpr int MIN_SCREENSHOT_COLOURS = 8;
// Drafts follow the last key by about a second.
constexpr int DRAFT_WAIT_MS = 2000;
// Steady typing, a kill soon after the last key, and what must be back.
constexpr int STEADY_TYPING_MS = 4000;
constexpr int KILL_AFTER_LAST_KEY_MS = 300;
constexpr int DRAFTED_BEFORE_KILL_MS = 1500;
constexpr qsizetype HUGE_MEMO_BYTES = 20 * 1024 * 1024;
constexpr int KILL_AFTER_SAVE_MS = 50;
constexpr int HUGE_LIST_WAIT_MS = 60000;
constexpr int LINE_NUMBER_WIDTH = 7;

// A tab's close button as the style draws it, on the current tab or another.
// Only its opaque pixels say where it is; the rest shows the tab beneath.
constexpr int OPAQUE = 255;
// Colour difference, summed over the three channels, still taken as equal.
constexpr int GLYPH_TOLERANCE = 6;
// Where the pointer rests while the screen is read: over the memo's text,
// clear of the tabs and of any tooltip.
constexpr int POINTER_REST_X = 240;
constexpr int POINTER_REST_Y = 500;

// The race: another program puts a new version in place every 30-70 ms
// while Ctrl+S is pressed every 60 ms, for about six seconds.
constexpr int RACE_MIN_MS = 30;
constexpr int RACE_MAX_MS = 70;
constexpr int RACE_KEY_MS = 60;
constexpr int RACE_KEYS = 100;
constexpr int RACE_TIMEOUT_MS = 60000;
constexpr qsizetype RACE_MEMO_BYTES = 64 * 1024;

const QString SCREEN_GEOMETRY = QStringLiteral("1024x900x24");
const QString WINDOW_NAME_PATTERN = QStringLiteral("^tavri @ ");

bool wait_until(const std::function<bool()>& done, int timeout_ms = WAIT_MS)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(POLL_MS);
    }
    return true;
}

std::optional<QByteArray> read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// The file's bytes, or a marker no test text contains when it cannot be read.
QByteArray content(const QString& path)
{
    return read_file(path).value_or(QByteArrayLiteral("<unreadable>"));
}

// Lines of plain ASCII up to `bytes`, each ending in LF, under a title line.
QByteArray big_memo_text(const QByteArray& title, qsizetype bytes)
{
    QByteArray out = title + '\n';
    out.reserve(bytes + title.size());
    for (int i = 0; out.size() < bytes; ++i)
        out += QByteArray::number(i).rightJustified(LINE_NUMBER_WIDTH, '0') +
               " the quick brown fox jumps over the lazy dog 0123456789\n";
    return out;
}

bool stop_process(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return true;
    p.terminate();
    if (p.waitForFinished(STOP_TIMEOUT_MS))
        return true;
    p.kill();
    return p.waitForFinished(STOP_TIMEOUT_MS);
}

QImage close_glyph(bool on_current_tab)
{
    const QStyle* style = QApplication::style();
    QImage image(style->pixelMetric(QStyle::PM_TabCloseIndicatorWidth),
                 style->pixelMetric(QStyle::PM_TabCloseIndicatorHeight), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOption option;
    option.rect = image.rect();
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled | QStyle::State_AutoRaise;
    if (on_current_tab)
        option.state |= QStyle::State_Selected;
    style->drawPrimitive(QStyle::PE_IndicatorTabClose, &option, &painter);
    return image;
}

bool glyph_at(const QImage& screen, const QImage& glyph, int left, int top)
{
    for (int y = 0; y < glyph.height(); ++y) {
        const auto* want = reinterpret_cast<const QRgb*>(glyph.constScanLine(y));
        const auto* have = reinterpret_cast<const QRgb*>(screen.constScanLine(top + y)) + left;
        for (int x = 0; x < glyph.width(); ++x) {
            if (qAlpha(want[x]) != OPAQUE)
                continue;
            const int diff = std::abs(qRed(want[x]) - qRed(have[x])) +
                             std::abs(qGreen(want[x]) - qGreen(have[x])) +
                             std::abs(qBlue(want[x]) - qBlue(have[x]));
            if (diff > GLYPH_TOLERANCE)
                return false;
        }
    }
    return true;
}

// The centres of the close buttons drawn in `screen`, left to right.
QList<QPoint> close_buttons_in(const QImage& screen)
{
    QList<QPoint> found;
    const QImage glyphs[] = {close_glyph(true), close_glyph(false)};
    const QImage image = screen.convertToFormat(QImage::Format_RGB32);
    for (const QImage& glyph : glyphs) {
        for (int y = 0; y + glyph.height() <= image.height(); ++y)
            for (int x = 0; x + glyph.width() <= image.width(); ++x)
                if (glyph_at(image, glyph, x, y))
                    found.append(QRect(QPoint(x, y), glyph.size()).center());
    }
    std::sort(found.begin(), found.end(),
              [](const QPoint& a, const QPoint& b) { return a.x() < b.x(); });
    return found;
}

QStringList json_strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        out.append(item.toString());
    return out;
}

// Another program saving a memo over and over, as a sync engine does: each
// version is written to a temp file that then takes the memo's name in one
// step. The step is an exchange, so the writer holds what its version
// replaced and can tell its own previous version from anyone else's.
class RaceWriter
{
public:
    RaceWriter(QString path, QByteArray first) : path_(std::move(path))
    {
        versions_.push_back(std::move(first));
    }
    ~RaceWriter() { stop(); }
    RaceWriter(const RaceWriter&) = delete;
    RaceWriter& operator=(const RaceWriter&) = delete;

    // Version n: the memo's title, its number, and filler to a fixed size.
    static QByteArray version(int n)
    {
        QByteArray out = "Race memo\nversion " + QByteArray::number(n) + '\n';
        while (out.size() < RACE_MEMO_BYTES)
            out += "another program's line, kept as it was written\n";
        return out;
    }

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // After stop(): every version in order, the one it started from first.
    [[nodiscard]] const std::vector<QByteArray>& versions() const { return versions_; }
    // What stood at the path where its previous version was expected: that
    // version, and what had replaced it.
    [[nodiscard]] const std::vector<std::pair<QByteArray, QByteArray>>& replaced() const
    {
        return replaced_;
    }
    [[nodiscard]] const QString& error() const { return error_; }

private:
    void run()
    {
        const QByteArray path = QFile::encodeName(path_);
        const QByteArray temp = QFile::encodeName(QFileInfo(path_).path()) + "/.race-writer";
        auto* random = QRandomGenerator::global();
        while (!stopping_) {
            const QByteArray next = version(static_cast<int>(versions_.size()));
            if (!tavri_test::write_bytes(QFile::decodeName(temp), next) ||
                ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(),
                            RENAME_EXCHANGE) != 0) {
                error_ = QStringLiteral("version %1 not put in place").arg(versions_.size());
                return;
            }
            const QByteArray was = content(QFile::decodeName(temp));
            std::remove(temp.constData());
            if (was != versions_.back())
                replaced_.emplace_back(versions_.back(), was);
            versions_.push_back(next);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(random->bounded(RACE_MIN_MS, RACE_MAX_MS + 1)));
        }
    }

    QString path_;
    std::vector<QByteArray> versions_;
    std::vector<std::pair<QByteArray, QByteArray>> replaced_;
    QString error_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace

class TestE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void first_start_shows_titled_window_and_save_folder();
    void typed_memo_is_saved_then_renamed_with_its_first_line();
    void clipboard_watch_appends_only_new_text();
    void quit_saves_all_and_next_start_restores_tabs();
    void ctrl_keys_save_open_and_quit();
    void shutdown_signal_saves_before_exit_data();
    void shutdown_signal_saves_before_exit();
    void kill_during_saves_leaves_whole_files();
    void typing_into_restored_big_memo_reaches_its_file();
    void close_button_saves_and_closes_its_tab();
    void screenshot_of_window();
    void search_opens_one_memo_among_a_thousand();
    void second_start_exits_and_leaves_one_window();
    void file_argument_opens_in_running_window();
    void start_after_kill_shows_window();
    void killed_after_typing_brings_the_text_back();
    void cleared_memo_comes_back_from_its_versions();
    void steady_typing_is_drafted_while_it_goes_on();
    void kill_after_a_big_save_keeps_the_replaced_text();
    void unanswering_first_start_is_reported();
    void help_and_version_need_no_display_data();
    void help_and_version_need_no_display();
    void unknown_option_needs_no_display();
    void caret_left_at_the_end_is_there_after_a_restart();
    void alt_f_then_escape_leaves_typing_to_the_memo();
    void new_memo_request_reaches_the_running_window();
    void files_named_on_a_first_start_stay_as_they_are();
    void edit_in_a_named_file_is_written_to_it();
    void shift_jis_file_with_crlf_goes_back_as_it_came();
    void mark_of_a_utf8_file_stays_first();
    void save_key_racing_another_writer_loses_none_of_its_versions_data();
    void save_key_racing_another_writer_loses_none_of_its_versions();
    void keys_typed_during_a_slow_save_reach_the_memo();
    void session_end_with_outside_change_asks_nothing();
    void session_end_while_a_save_failure_is_shown();
    void start_with_an_unreadable_file_shows_one_tab_and_one_box();
    void private_document_changed_elsewhere_stays_private();
    void document_through_a_link_is_saved_into_its_target();
    void session_naming_files_outside_leaves_them_as_they_were();
    void second_account_receives_no_hand_over();

private:
    QString home() const { return home_->path(); }
    QString save_dir() const { return home() + QStringLiteral("/Documents/tavri"); }
    QString session_path() const { return home() + QStringLiteral("/data/tavri/session.json"); }
    QString memo_path(const QString& title) const
    {
        return save_dir() + u'/' + today_ + u'_' + title + QStringLiteral(".txt");
    }
    QStringList txt_files() const
    {
        return QDir(save_dir()).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    }

    QProcessEnvironment child_env() const;
    bool write_settings(int idle_sec) const;
    QProcess* spawn(const QString& program, const QStringList& args,
                    const QString& working_dir = {});
    bool tool(const QString& program, const QStringList& args, QByteArray* out = nullptr);
    bool xdo(const QStringList& args) { return tool(QStringLiteral("xdotool"), args); }
    bool type_text(const QString& text);
    bool type_memos(const QStringList& texts);
    // With `args`, started in `working_dir` when one is given.
    bool start_tavri(const QStringList& args = {}, const QString& working_dir = {});
    bool click_at(int x, int y);
    bool click_tool(int index) { return click_at(FIRST_TOOL_X + index * TOOL_STEP_X, TOOL_ROW_Y); }
    bool press_then_wait(const QString& keys, const std::function<bool()>& done);
    bool quit_with_meta_q();
    bool own_clipboard(const QByteArray& text);
    bool clipboard_is(const QByteArray& text);
    bool wait_for_editor_text(const QByteArray& text);
    bool wait_for_content(const QString& path, const QByteArray& expected);
    QStringList find_windows(const QStringList& criteria);
    int visible_windows();
    QJsonObject read_session() const;
    int run_tavri_once(const QStringList& args, QByteArray* out = nullptr,
                       const QString& working_dir = {}, bool with_display = true);
    QStringList visible_tavri_windows();
    QList<QPoint> close_buttons_on_screen();
    bool write_session(const QStringList& open_files) const;
    bool editor_comes_to(const std::function<bool(const QByteArray&)>& done);
    bool answer_boxes();

    QProcess xvfb_;
    QString display_;
    std::unique_ptr<QTemporaryDir> home_;
    std::vector<std::unique_ptr<QProcess>> children_;
    QProcess* tavri_ = nullptr;
    QString window_;
    QString today_;
    QHash<QString, QString> extra_env_; // for the next tavri started
};

// ------------------------------------------------------------------ setup

void TestE2e::initTestCase()
{
    for (const char* program : {"Xvfb", "xdotool", "xclip", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
    QVERIFY2(QFileInfo(QStringLiteral(TAVRI_BINARY)).isExecutable(), TAVRI_BINARY);

    // -displayfd picks a free display number and writes it to our stdout.
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), SCREEN_GEOMETRY, QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QVERIFY2(xvfb_.waitForStarted(STOP_TIMEOUT_MS), "Xvfb did not start");
    QVERIFY2(wait_until([this] {
                 xvfb_.waitForReadyRead(POLL_MS);
                 return xvfb_.canReadLine() || xvfb_.state() == QProcess::NotRunning;
             }),
             "Xvfb did not report its display");
    const QByteArray number = xvfb_.readLine().trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb exited without a display");
    display_ = u':' + QString::fromLatin1(number);
}

void TestE2e::cleanupTestCase()
{
    stop_process(xvfb_);
}

void TestE2e::init()
{
    home_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavri-e2e-XXXXXX"));
    QVERIFY(home_->isValid());
    for (const char* sub : {"config/tavri", "data", "cache", "runtime"})
        QVERIFY(QDir(home()).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(home() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    today_ = QDate::currentDate().toString(Qt::ISODate);
    extra_env_.clear();
}

void TestE2e::cleanup()
{
    if (QTest::currentTestFailed() && tavri_)
        qWarning("tavri said: %s", tavri_->readAll().constData());
    // Whatever a failed test left running goes now, tavri first so that no
    // stray window outlives its test.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        (*it)->kill();
        (*it)->waitForFinished(STOP_TIMEOUT_MS);
    }
    children_.clear();
    tavri_ = nullptr;
    window_.clear();
    home_.reset();
}

QProcessEnvironment TestE2e::child_env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the desktop the tests run in may leak into tavri.
    for (const char* name : {"XAUTHORITY", "WAYLAND_DISPLAY", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
    for (auto it = extra_env_.cbegin(); it != extra_env_.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// The store's own file, written before tavri starts.
bool TestE2e::write_settings(int idle_sec) const
{
    const QByteArray conf = "[General]\nautosave_idle_sec=" + QByteArray::number(idle_sec) +
                            "\nclip_poll_ms=" + QByteArray::number(FAST_POLL_MS) + '\n';
    return tavri_test::write_bytes(home() + QStringLiteral("/config/tavri/tavri.conf"), conf);
}

QProcess* TestE2e::spawn(const QString& program, const QStringList& args,
                         const QString& working_dir)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(child_env());
    if (!working_dir.isEmpty())
        process->setWorkingDirectory(working_dir);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, args);
    if (!process->waitForStarted(STOP_TIMEOUT_MS))
        return nullptr;
    children_.push_back(std::move(process));
    return children_.back().get();
}

bool TestE2e::tool(const QString& program, const QStringList& args, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(child_env());
    p.start(program, args);
    if (!p.waitForFinished(TOOL_TIMEOUT_MS)) {
        p.kill();
        p.waitForFinished(STOP_TIMEOUT_MS);
        qWarning("%s %s: did not finish", qPrintable(program), qPrintable(args.join(u' ')));
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool TestE2e::type_text(const QString& text)
{
    return xdo(
        {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(TYPE_DELAY_MS), text});
}

// Types each text into a memo of its own: the first into the current tab,
// the others into new tabs.
bool TestE2e::type_memos(const QStringList& texts)
{
    for (const QString& text : texts) {
        if (text != texts.constFirst() && !xdo({QStringLiteral("key"), QStringLiteral("super+n")}))
            return false;
        if (!type_text(text))
            return false;
    }
    return true;
}

// Starts tavri and waits for its main window to be mapped.
bool TestE2e::start_tavri(const QStringList& args, const QString& working_dir)
{
    tavri_ = spawn(QStringLiteral(TAVRI_BINARY), args, working_dir);
    if (!tavri_)
        return false;
    const QString pid = QString::number(tavri_->processId());
    const bool shown = wait_until([&] {
        if (tavri_->state() == QProcess::NotRunning)
            return true;
        window_ = find_windows({QStringLiteral("--all"), QStringLiteral("--pid"), pid,
                                QStringLiteral("--name"), WINDOW_NAME_PATTERN})
                      .value(0);
        return !window_.isEmpty();
    });
    if (!shown || window_.isEmpty()) {
        qWarning("no tavri window; tavri said: %s", tavri_->readAll().constData());
        return false;
    }
    // Without a window manager nothing activates a new window, and Qt takes
    // no shortcut in a window that is not active; give it the focus.
    return xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_});
}

// Clicks inside the window, where the keyboard also goes from then on.
bool TestE2e::click_at(int x, int y)
{
    return xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window_,
                QString::number(x), QString::number(y), QStringLiteral("click"),
                QStringLiteral("1")});
}

// A key chord pressed once, as a user presses it, and its effect awaited.
// Never pressed again: a key that needs a second press is a fault to see.
bool TestE2e::press_then_wait(const QString& keys, const std::function<bool()>& done)
{
    return xdo({QStringLiteral("key"), keys}) && wait_until(done, KEY_EFFECT_MS);
}

bool TestE2e::quit_with_meta_q()
{
    return press_then_wait(QStringLiteral("super+q"),
                           [this] { return tavri_->state() == QProcess::NotRunning; });
}

// xclip stays in the foreground with -quiet, owning the clipboard until it
// is killed or another program takes the clipboard over.
bool TestE2e::own_clipboard(const QByteArray& text)
{
    QProcess* owner =
        spawn(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                        QStringLiteral("clipboard")});
    if (!owner)
        return false;
    owner->write(text);
    owner->closeWriteChannel();
    return wait_until([&] { return clipboard_is(text); });
}

bool TestE2e::clipboard_is(const QByteArray& text)
{
    QByteArray out;
    return tool(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                &out) &&
           out == text;
}

// Copying the whole memo shows from outside that every key sent before has
// been handled. Leaves the text selected.
bool TestE2e::wait_for_editor_text(const QByteArray& text)
{
    return xdo({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}) &&
           wait_until([&] { return clipboard_is(text); });
}

bool TestE2e::wait_for_content(const QString& path, const QByteArray& expected)
{
    if (wait_until([&] { return read_file(path) == expected; }))
        return true;
    qWarning("%s holds %s; the folder holds %s", qPrintable(path),
             read_file(path).value_or("(nothing)").left(200).constData(),
             qPrintable(txt_files().join(QStringLiteral(", "))));
    return false;
}

// The mapped windows that meet xdotool's search `criteria`.
QStringList TestE2e::find_windows(const QStringList& criteria)
{
    QByteArray out;
    // xdotool fails when it finds nothing, which is an answer here too.
    tool(QStringLiteral("xdotool"),
         QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria, &out);
    return QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts);
}

// tavri's mapped windows: the main window, and a popup while one is open.
int TestE2e::visible_windows()
{
    return static_cast<int>(
        find_windows({QStringLiteral("--all"), QStringLiteral("--pid"),
                      QString::number(tavri_->processId()), QStringLiteral(".*")})
            .size());
}

QJsonObject TestE2e::read_session() const
{
    return QJsonDocument::fromJson(read_file(session_path()).value_or(QByteArray())).object();
}

// Runs a tavri that is expected to end by itself (a later start, --help):
// its exit code, or -1 when it crashed or had to be killed.
int TestE2e::run_tavri_once(const QStringList& args, QByteArray* out, const QString& working_dir,
                            bool with_display)
{
    QProcessEnvironment env = child_env();
    if (!with_display) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    if (!working_dir.isEmpty())
        p.setWorkingDirectory(working_dir);
    p.start(QStringLiteral(TAVRI_BINARY), args);
    if (!p.waitForFinished(WAIT_MS)) {
        qWarning("tavri %s did not end", qPrintable(args.join(u' ')));
        p.kill();
        p.waitForFinished(STOP_TIMEOUT_MS);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        qWarning("tavri said: %s", p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Main windows of every tavri on the display.
QStringList TestE2e::visible_tavri_windows()
{
    return find_windows({QStringLiteral("--name"), WINDOW_NAME_PATTERN});
}

// Where the window draws its tabs' close buttons, found as a user finds
// them: by looking, with the pointer out of the way.
QList<QPoint> TestE2e::close_buttons_on_screen()
{
    QByteArray png;
    if (!xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window_,
              QString::number(POINTER_REST_X), QString::number(POINTER_REST_Y)}) ||
        !tool(QStringLiteral("import"),
              {QStringLiteral("-window"), window_, QStringLiteral("png:-")}, &png))
        return {};
    return close_buttons_in(QImage::fromData(png, "PNG"));
}

// A session of the given files, the first one current, written before tavri starts.
bool TestE2e::write_session(const QStringList& open_files) const
{
    QJsonObject session;
    session.insert(QStringLiteral("open_files"), QJsonArray::fromStringList(open_files));
    session.insert(QStringLiteral("active_index"), 0);
    session.insert(QStringLiteral("recent_files"), QJsonArray{});
    return QDir().mkpath(QFileInfo(session_path()).path()) &&
           tavri_test::write_bytes(session_path(), QJsonDocument(session).toJson());
}

// Copies the whole memo until its text is as `done` wants it: a text that
// changes from outside (a file taken in) is seen once it has arrived.
// Leaves the text selected.
bool TestE2e::editor_comes_to(const std::function<bool(const QByteArray&)>& done)
{
    return wait_until([&] {
        QByteArray out;
        return xdo({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")}) &&
               wait_until(
                   [&] {
                       return tool(QStringLiteral("xclip"),
                                   {QStringLiteral("-o"), QStringLiteral("-selection"),
                                    QStringLiteral("clipboard")},
                                   &out) &&
                              done(out);
                   },
                   KEY_RETRY_MS);
    });
}

// Closes every box tavri shows above its window with its default button.
bool TestE2e::answer_boxes()
{
    return wait_until([this] {
        const QStringList shown = find_windows({QStringLiteral("--all"), QStringLiteral("--pid"),
                                                QString::number(tavri_->processId()),
                                                QStringLiteral("--name"), QStringLiteral(".*")});
        const auto box = std::find_if(shown.begin(), shown.end(),
                                      [this](const QString& w) { return w != window_; });
        if (box == shown.end())
            return true;
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *box});
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        return false;
    });
}

// ------------------------------------------------------------------ tests

void TestE2e::first_start_shows_titled_window_and_save_folder()
{
    QVERIFY(!QFileInfo::exists(save_dir()));
    QVERIFY(start_tavri());

    QByteArray name;
    QVERIFY(tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window_}, &name));
    QCOMPARE(QString::fromUtf8(name.trimmed()), QStringLiteral("tavri @ ~/Documents/tavri"));
    // The class the desktop entry's StartupWMClass names.
    QByteArray wm_class;
    QVERIFY(tool(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), window_, QStringLiteral("WM_CLASS")}, &wm_class));
    QVERIFY2(wm_class.trimmed().endsWith("\"tavri\""), wm_class.constData());
    QVERIFY(QFileInfo(save_dir()).isDir());
    QVERIFY(txt_files().isEmpty());
}

void TestE2e::typed_memo_is_saved_then_renamed_with_its_first_line()
{
    QVERIFY(write_settings(SHORT_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Shopping list")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(type_text(QStringLiteral("milk")));

    // Saved only because the 1 s idle delay came from the settings file.
    const QString first = memo_path(QStringLiteral("Shopping list"));
    QVERIFY(wait_for_content(first, "Shopping list\nmilk"));
    QCOMPARE(txt_files(), QStringList{QFileInfo(first).fileName()});

    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+End")}));
    QVERIFY(type_text(QStringLiteral("Groceries")));

    const QString second = memo_path(QStringLiteral("Groceries"));
    QVERIFY(wait_for_content(second, "Groceries\nmilk"));
    QVERIFY(!QFileInfo::exists(first));
    QCOMPARE(txt_files(), QStringList{QFileInfo(second).fileName()});
}

void TestE2e::clipboard_watch_appends_only_new_text()
{
    QVERIFY(write_settings(SHORT_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(own_clipboard("before"));
    QVERIFY(click_tool(TOOL_WATCH));

    // Save-now writes the empty memo; once it is on disk, the click before
    // it has been handled too, and the watch has taken in "before".
    QVERIFY(press_then_wait(QStringLiteral("super+s"), [this] { return !txt_files().isEmpty(); }));
    QCOMPARE(content(save_dir() + u'/' + txt_files().constFirst()), QByteArray());

    QVERIFY(own_clipboard("captured text"));
    const QString memo = memo_path(QStringLiteral("captured text"));
    QVERIFY(wait_for_content(memo, "captured text\n"));
    QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
}

void TestE2e::quit_saves_all_and_next_start_restores_tabs()
{
    QVERIFY(write_settings(SHORT_IDLE_SEC));
    QVERIFY(start_tavri());
    const QStringList titles{QStringLiteral("Alpha"), QStringLiteral("Bravo"),
                             QStringLiteral("Charlie")};
    QVERIFY(type_memos(titles));
    // Back to the middle tab, so the current tab is not just the last one.
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+Tab")}));

    QVERIFY(quit_with_meta_q());
    QCOMPARE(tavri_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavri_->exitCode(), 0);

    QStringList paths;
    for (const QString& title : titles) {
        paths.append(memo_path(title));
        QCOMPARE(content(paths.constLast()), title.toUtf8());
    }
    const QStringList names = txt_files();
    const QJsonObject first = read_session();
    QCOMPARE(json_strings(first.value(QStringLiteral("open_files"))), paths);
    QCOMPARE(first.value(QStringLiteral("active_index")).toInt(-1), 1);

    // The second run reopens the same memos with the same current tab, so
    // its own close records the same session and makes no new memo.
    QVERIFY(start_tavri());
    QVERIFY(quit_with_meta_q());
    QCOMPARE(tavri_->exitCode(), 0);
    const QJsonObject second = read_session();
    QCOMPARE(json_strings(second.value(QStringLiteral("open_files"))), paths);
    QCOMPARE(second.value(QStringLiteral("active_index")).toInt(-1), 1);
    QCOMPARE(txt_files(), names);
    for (const QString& title : titles)
        QCOMPARE(content(memo_path(title)), title.toUtf8());
}

// Typing starts at once, with no click, and the usual Ctrl keys of a Linux
// desktop work beside the Meta ones.
void TestE2e::ctrl_keys_save_open_and_quit()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Typed first")));
    const QString first = memo_path(QStringLiteral("Typed first"));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"),
                            [&] { return read_file(first) == QByteArray("Typed first"); }));

    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+n")}));
    QVERIFY(type_text(QStringLiteral("Second")));
    const QString second = memo_path(QStringLiteral("Second"));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"),
                            [&] { return read_file(second) == QByteArray("Second"); }));
    QCOMPARE(content(first), QByteArray("Typed first"));

    QVERIFY(press_then_wait(QStringLiteral("ctrl+q"),
                            [this] { return tavri_->state() == QProcess::NotRunning; }));
    QCOMPARE(tavri_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavri_->exitCode(), 0);
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))),
             (QStringList{first, second}));
}

void TestE2e::shutdown_signal_saves_before_exit_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int{SIGTERM};
    QTest::newRow("SIGINT") << int{SIGINT};
    QTest::newRow("SIGHUP") << int{SIGHUP};
}

void TestE2e::shutdown_signal_saves_before_exit()
{
    QFETCH(int, signal_number);
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Signal memo")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(type_text(QStringLiteral("body")));

    const QByteArray text = "Signal memo\nbody";
    QVERIFY(wait_for_editor_text(text));
    QVERIFY(txt_files().isEmpty());

    QCOMPARE(::kill(static_cast<pid_t>(tavri_->processId()), signal_number), 0);
    QVERIFY(tavri_->waitForFinished(WAIT_MS));
    QCOMPARE(tavri_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavri_->exitCode(), 0);

    const QString memo = memo_path(QStringLiteral("Signal memo"));
    QCOMPARE(content(memo), text);
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))), QStringList{memo});
}

void TestE2e::kill_during_saves_leaves_whole_files()
{
    QVERIFY(write_settings(SHORT_IDLE_SEC));
    QVERIFY(start_tavri());
    const QByteArray big = big_memo_text("Big memo", BIG_MEMO_BYTES);
    QVERIFY(own_clipboard(big));
    QVERIFY(click_tool(TOOL_CLIP_NEWTAB));

    const QString memo = memo_path(QStringLiteral("Big memo"));
    QVERIFY(wait_for_content(memo, big));
    QVERIFY(wait_until([&] {
        return json_strings(read_session().value(QStringLiteral("open_files"))) ==
               QStringList{memo};
    }));
    tavri_->kill();
    QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));

    QByteArray on_disk = big;
    int rounds_saved = 0;
    for (int round = 0; round < CRASH_ROUNDS; ++round) {
        QVERIFY(start_tavri());
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
        QVERIFY(type_text(QStringLiteral("x")));
        const int delay =
            static_cast<int>(QRandomGenerator::global()->bounded(MAX_KILL_DELAY_MS + 1));
        QTest::qWait(delay);
        tavri_->kill();
        QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));

        // Each file is one whole version; QSaveFile's leftovers do not end in .txt.
        QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
        const std::optional<QByteArray> now = read_file(memo);
        QVERIFY(now.has_value());
        const QByteArray grown = on_disk + 'x';
        QVERIFY2(
            *now == on_disk || *now == grown,
            qPrintable(QStringLiteral("round %1, killed after %2 ms: %3 bytes, expected %4 or %5")
                           .arg(round)
                           .arg(delay)
                           .arg(now->size())
                           .arg(on_disk.size())
                           .arg(grown.size())));
        if (*now == grown)
            ++rounds_saved;
        on_disk = *now;

        QJsonParseError error{};
        QJsonDocument::fromJson(read_file(session_path()).value_or(QByteArray()), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))),
                 QStringList{memo});
    }
    qInfo("%d of %d killed runs had saved their change", rounds_saved, CRASH_ROUNDS);
}

// A big memo reopened from the session, behind another tab: keys typed near
// its top reach its file at the next save-now, whole and in order.
void TestE2e::typing_into_restored_big_memo_reaches_its_file()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(QDir().mkpath(save_dir()));
    const QString small = memo_path(QStringLiteral("Small memo"));
    const QString big = memo_path(QStringLiteral("Big memo"));
    const QByteArray big_text = big_memo_text("Big memo", BIG_MEMO_BYTES);
    QVERIFY(tavri_test::write_bytes(small, "Small memo"));
    QVERIFY(tavri_test::write_bytes(big, big_text));
    QVERIFY(write_session({small, big}));

    QVERIFY(start_tavri());
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+Tab")}));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("End")}));
    QVERIFY(type_text(QStringLiteral(" edited")));

    const QString renamed = memo_path(QStringLiteral("Big memo edited"));
    QVERIFY(press_then_wait(QStringLiteral("super+s"), [&] { return QFileInfo::exists(renamed); }));
    QVERIFY(wait_for_content(renamed, "Big memo edited" + big_text.mid(big_text.indexOf('\n'))));
    QVERIFY(!QFileInfo::exists(big));
    QCOMPARE(content(small), QByteArray("Small memo"));
}

// A click on a tab's ×, where it is drawn, saves that memo and closes its
// tab, whether the tab is the current one or not.
void TestE2e::close_button_saves_and_closes_its_tab()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    const QStringList titles{QStringLiteral("Alpha"), QStringLiteral("Bravo"),
                             QStringLiteral("Charlie")};
    QVERIFY(type_memos(titles));
    QVERIFY(wait_for_editor_text("Charlie"));
    QList<QPoint> buttons;
    const auto buttons_shown = [&](int n) {
        return wait_until([&] {
            buttons = close_buttons_on_screen();
            return buttons.size() == n;
        });
    };
    QVERIFY2(buttons_shown(3), qPrintable(QStringLiteral("%1 found").arg(buttons.size())));

    // The current tab, the last one.
    QVERIFY(click_at(buttons.at(2).x(), buttons.at(2).y()));
    QVERIFY(wait_for_content(memo_path(titles.at(2)), "Charlie"));
    QVERIFY(buttons_shown(2));
    // Bravo is current now; Alpha is not.
    QVERIFY(click_at(buttons.at(0).x(), buttons.at(0).y()));
    QVERIFY(wait_for_content(memo_path(titles.at(0)), "Alpha"));
    QVERIFY(buttons_shown(1));
    QCOMPARE(json_strings(read_session().value(QStringLiteral("recent_files"))),
             (QStringList{memo_path(titles.at(0)), memo_path(titles.at(2))}));

    // Quitting saves every open memo: Bravo alone is left open.
    QVERIFY(quit_with_meta_q());
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))),
             QStringList{memo_path(titles.at(1))});
    QCOMPARE(content(memo_path(titles.at(1))), QByteArray("Bravo"));
}

void TestE2e::screenshot_of_window()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Screenshot")));
    QVERIFY(wait_for_editor_text("Screenshot"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("End")}));

    const QString dir = QStringLiteral(TAVRI_E2E_ARTIFACTS);
    QVERIFY(QDir().mkpath(dir));
    const QString png = dir + QStringLiteral("/tavri.png");
    QFile::remove(png);
    QVERIFY(tool(QStringLiteral("import"),
                 {QStringLiteral("-window"), window_, QStringLiteral("png:") + png}));

    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(WINDOW_WIDTH, WINDOW_HEIGHT));
    // A blank or single-colour capture would mean the window was not drawn.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() >= MIN_SCREENSHOT_COLOURS);
    qInfo("screenshot: %s", qPrintable(png));
}

void TestE2e::search_opens_one_memo_among_a_thousand()
{
    constexpr int MEMOS = 1000;
    constexpr int TARGET = 637;
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(QDir().mkpath(save_dir()));
    QString target;
    for (int i = 0; i < MEMOS; ++i) {
        const QString number = QString::number(i).rightJustified(4, u'0');
        const QString path = memo_path(QStringLiteral("Memo ") + number);
        QByteArray body = "Memo " + number.toUtf8() + "\nnotes for the week, nothing special\n";
        if (i == TARGET) {
            body += "remember the zephyrine blue paint\n";
            target = path;
        }
        QVERIFY(tavri_test::write_bytes(path, body));
    }
    QVERIFY(start_tavri());
    const int windows = visible_windows();
    QVERIFY(press_then_wait(QStringLiteral("ctrl+shift+f"),
                            [&] { return visible_windows() > windows; }));
    QVERIFY(type_text(QStringLiteral("Zephyrine")));
    // Only the target holds the word: until it is read the list is empty
    // and Return does nothing.
    QVERIFY(press_then_wait(QStringLiteral("Return"), [&] {
        return json_strings(read_session().value(QStringLiteral("open_files"))).contains(target);
    }));
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))), QStringList{target});
    QCOMPARE(json_strings(read_session().value(QStringLiteral("recent_files"))),
             QStringList{target});
    QVERIFY(wait_until([&] { return visible_windows() == windows; }));
}

void TestE2e::second_start_exits_and_leaves_one_window()
{
    QVERIFY(start_tavri());
    QCOMPARE(run_tavri_once({}), 0);
    QCOMPARE(tavri_->state(), QProcess::Running);
    QCOMPARE(visible_tavri_windows(), QStringList{window_});
}

void TestE2e::file_argument_opens_in_running_window()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString notes = home() + QStringLiteral("/notes");
    QVERIFY(QDir().mkpath(notes));
    const QString path = notes + QStringLiteral("/2025-03-14_cli.txt");
    const QByteArray text = "From the command line\nsecond line";
    QVERIFY(tavri_test::write_bytes(path, text));
    QVERIFY(start_tavri());

    // A relative path means the later start's own working folder.
    QCOMPARE(run_tavri_once({QFileInfo(path).fileName()}, nullptr, notes), 0);
    QVERIFY(wait_until([&] {
        return json_strings(read_session().value(QStringLiteral("open_files"))) ==
               QStringList{path};
    }));
    QVERIFY(wait_for_editor_text(text));
    QCOMPARE(visible_tavri_windows(), QStringList{window_});
}

void TestE2e::start_after_kill_shows_window()
{
    QVERIFY(start_tavri());
    tavri_->kill();
    QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));
    QVERIFY(start_tavri());
    QCOMPARE(visible_tavri_windows(), QStringList{window_});
}

// Typed, a pause, a kill: the next start has the text, and quitting writes it.
void TestE2e::killed_after_typing_brings_the_text_back()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Draft survives")));
    QVERIFY(wait_for_editor_text("Draft survives"));
    QTest::qWait(DRAFT_WAIT_MS);
    tavri_->kill();
    QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));
    QVERIFY(txt_files().isEmpty());

    QVERIFY(start_tavri());
    QVERIFY(wait_for_editor_text("Draft survives"));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(content(memo_path(QStringLiteral("Draft survives"))), QByteArray("Draft survives"));
}

// "すべてクリア", Ctrl+S, Ctrl+Shift+H, Return, Ctrl+S: the file holds the
// earlier text again.
void TestE2e::cleared_memo_comes_back_from_its_versions()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Earlier text")));
    const QString memo = memo_path(QStringLiteral("Earlier text"));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"),
                            [&] { return read_file(memo) == QByteArray("Earlier text"); }));

    QVERIFY(click_tool(TOOL_CLEAR_ALL));
    // The save renames the file first and writes the text after it: the
    // emptied text, not the new name alone, is the save's effect.
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] {
        const QStringList files = txt_files();
        return files.size() == 1 && !QFileInfo::exists(memo) &&
               read_file(save_dir() + u'/' + files[0]) == QByteArray();
    }));

    QVERIFY(
        press_then_wait(QStringLiteral("ctrl+shift+h"), [this] { return visible_windows() == 2; }));
    QVERIFY(press_then_wait(QStringLiteral("Return"), [this] { return visible_windows() == 1; }));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] { return QFileInfo::exists(memo); }));
    QVERIFY(wait_for_content(memo, "Earlier text"));
    QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
}

// Words typed without a pause for 4 s, a kill 0.3 s after the last: every
// word typed up to 1.5 s before the kill is back at the next start.
void TestE2e::steady_typing_is_drafted_while_it_goes_on()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QElapsedTimer clock;
    clock.start();
    QList<std::pair<QByteArray, qint64>> typed; // each word, when its last key went
    for (int i = 0; clock.elapsed() < STEADY_TYPING_MS; ++i) {
        const QByteArray word = 'w' + QByteArray::number(i).rightJustified(3, '0') + ' ';
        QVERIFY(type_text(QString::fromLatin1(word)));
        typed.append({word, clock.elapsed()});
    }
    QTest::qWait(KILL_AFTER_LAST_KEY_MS);
    const qint64 killed_at = clock.elapsed();
    tavri_->kill();
    QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));

    QByteArray drafted;
    for (const auto& [word, at] : typed) {
        if (at <= killed_at - DRAFTED_BEFORE_KILL_MS)
            drafted += word;
    }
    QVERIFY(!drafted.isEmpty());
    QVERIFY(start_tavri());
    QVERIFY2(editor_comes_to([&](const QByteArray& text) { return text.startsWith(drafted); }),
             drafted.constData());
}

// A 20 MB memo edited and saved, a kill 50 ms after its file changed: after
// the restart the text the save replaced is on disk, or comes back through
// "以前の版…", Return and Ctrl+S.
void TestE2e::kill_after_a_big_save_keeps_the_replaced_text()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(QDir().mkpath(save_dir()));
    const QString memo = memo_path(QStringLiteral("Huge memo"));
    const QByteArray before = big_memo_text("Huge memo", HUGE_MEMO_BYTES);
    QVERIFY(tavri_test::write_bytes(memo, before));
    QVERIFY(write_session({memo}));
    const auto look = [&memo] {
        const QFileInfo info(memo);
        return std::make_pair(info.size(), info.lastModified());
    };
    const auto unchanged = look();

    QVERIFY(start_tavri());
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    QVERIFY(type_text(QStringLiteral("edited")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    // Looked at closely: the kill goes 50 ms after the change, not after a poll.
    const QDeadlineTimer deadline(WAIT_MS);
    while (look() == unchanged && !deadline.hasExpired())
        QTest::qWait(1);
    QVERIFY(look() != unchanged);
    QTest::qWait(KILL_AFTER_SAVE_MS);
    tavri_->kill();
    QVERIFY(tavri_->waitForFinished(STOP_TIMEOUT_MS));

    QVERIFY(start_tavri());
    if (content(memo) == before)
        return;
    // Two texts of 20 MB each to list and compare: the list takes its time.
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+h")}));
    QVERIFY(wait_until([this] { return visible_windows() == 2; }, HUGE_LIST_WAIT_MS));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(wait_until([this] { return visible_windows() == 1; }, HUGE_LIST_WAIT_MS));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    const bool restored = wait_until([&] { return read_file(memo) == before; }, HUGE_LIST_WAIT_MS);
    QVERIFY2(restored, qPrintable(QStringLiteral("%1 bytes, files %2")
                                      .arg(content(memo).size())
                                      .arg(txt_files().join(u' '))));
}

void TestE2e::unanswering_first_start_is_reported()
{
    QVERIFY(write_settings(SHORT_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Kept")));
    const QString memo = memo_path(QStringLiteral("Kept"));
    QVERIFY(wait_for_content(memo, "Kept"));
    QVERIFY(wait_until([&] {
        return json_strings(read_session().value(QStringLiteral("open_files"))) ==
               QStringList{memo};
    }));
    const QByteArray session = content(session_path());
    const QStringList names = txt_files();

    // A first start that holds the lock but does not answer.
    const auto first = static_cast<pid_t>(tavri_->processId());
    QCOMPARE(::kill(first, SIGSTOP), 0);
    QProcess* later = spawn(QStringLiteral(TAVRI_BINARY), {memo});
    QVERIFY(later);
    QString box;
    QVERIFY(wait_until([&] {
        box = find_windows({QStringLiteral("--pid"), QString::number(later->processId()),
                            QStringLiteral("--name"), QStringLiteral("^tavri$")})
                  .value(0);
        return !box.isEmpty();
    }));
    QVERIFY(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box}));
    QVERIFY(press_then_wait(QStringLiteral("Return"),
                            [&] { return later->state() == QProcess::NotRunning; }));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QVERIFY(later->exitCode() != 0);
    QCOMPARE(::kill(first, SIGCONT), 0);

    QCOMPARE(content(session_path()), session);
    QCOMPARE(txt_files(), names);
    QCOMPARE(content(memo), QByteArray("Kept"));
    QCOMPARE(visible_tavri_windows(), QStringList{window_});
}

void TestE2e::help_and_version_need_no_display_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("starts_with");
    QTest::newRow("--version") << QStringLiteral("--version") << QByteArray("tavri ");
    QTest::newRow("--help") << QStringLiteral("--help") << QByteArray("Usage: tavri ");
}

void TestE2e::help_and_version_need_no_display()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, starts_with);
    const auto tree = [this] {
        QStringList entries;
        QDirIterator it(home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries.append(it.next());
        entries.sort();
        return entries;
    };
    const QStringList before = tree();
    QByteArray out;
    QCOMPARE(run_tavri_once({option}, &out, {}, false), 0);
    QVERIFY2(out.startsWith(starts_with), out.constData());
    QCOMPARE(tree(), before);
}

void TestE2e::save_key_racing_another_writer_loses_none_of_its_versions_data()
{
    QTest::addColumn<bool>("dirty");
    QTest::newRow("clean tab") << false;
    QTest::newRow("dirty tab") << true;
}

// Another program replaces the memo's file again and again while Ctrl+S is
// pressed again and again. None of its versions may be lost: a version is
// lost when tavri put other bytes in its place without having taken that
// version in first. A clean tab only ever takes versions in; a dirty one
// writes its text on top of the version it took in, or beside the file.
void TestE2e::save_key_racing_another_writer_loses_none_of_its_versions()
{
    QFETCH(bool, dirty);
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(QDir().mkpath(save_dir()));
    const QString memo = memo_path(QStringLiteral("Race memo"));
    RaceWriter writer(memo, RaceWriter::version(0));
    QVERIFY(tavri_test::write_bytes(memo, writer.versions().front()));
    QVERIFY(write_session({memo}));
    QVERIFY(start_tavri());
    QVERIFY(
        editor_comes_to([&](const QByteArray& text) { return text == writer.versions().front(); }));

    const QByteArray typed = "typed while the other program writes";
    if (dirty) {
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
        QVERIFY(type_text(QString::fromUtf8(typed)));
        QVERIFY(wait_for_editor_text(writer.versions().front() + typed));
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    }

    writer.start();
    QProcess keys;
    keys.setProcessEnvironment(child_env());
    keys.start(QStringLiteral("xdotool"),
               {QStringLiteral("key"), QStringLiteral("--repeat"), QString::number(RACE_KEYS),
                QStringLiteral("--repeat-delay"), QString::number(RACE_KEY_MS),
                QStringLiteral("ctrl+s")});
    QVERIFY(keys.waitForFinished(RACE_TIMEOUT_MS));
    writer.stop();
    QVERIFY2(writer.error().isEmpty(), qPrintable(writer.error()));
    // A dirty tab's text went beside the file in a box's company.
    QVERIFY(answer_boxes());

    const QByteArray last = writer.versions().back();
    qInfo("%zu versions written, %zu replaced by tavri", writer.versions().size() - 1,
          writer.replaced().size());
    // A version is told by its second line.
    const auto label = [](const QByteArray& text) {
        return QString::fromUtf8(text.split('\n').value(1));
    };
    for (const auto& [version, by] : writer.replaced()) {
        QVERIFY2(
            dirty && by.startsWith(version) && by.endsWith(typed),
            qPrintable(QStringLiteral("%1 lost under tavri's %2").arg(label(version), label(by))));
    }
    const QByteArray now = content(memo);
    QVERIFY2(now == last || (dirty && now.startsWith(last)), qPrintable(label(now)));
    const QStringList temps =
        QDir(save_dir()).entryList({QStringLiteral(".*.tavri-*")}, QDir::Files | QDir::Hidden);
    QVERIFY2(temps.isEmpty(), qPrintable(temps.join(u' ')));
    if (!dirty) {
        QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
        // The tab follows the file to its last version.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
        QVERIFY(editor_comes_to([&](const QByteArray& text) { return text == last; }));
        return;
    }
    // The typed words are on disk: in the memo's file, beside it, or in a
    // version of tavri's the other program replaced, which it alone answers for.
    const bool taken_by_writer =
        std::any_of(writer.replaced().begin(), writer.replaced().end(),
                    [&](const auto& r) { return r.second.endsWith(typed); });
    bool in_folder = false;
    for (const QString& name : txt_files())
        in_folder = in_folder || content(save_dir() + u'/' + name).endsWith(typed);
    QVERIFY2(in_folder || taken_by_writer, qPrintable(txt_files().join(u' ')));
}

void TestE2e::unknown_option_needs_no_display()
{
    QProcessEnvironment env = child_env();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TAVRI_BINARY), {QStringLiteral("--bogus")});
    QVERIFY(p.waitForFinished(WAIT_MS));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray said = p.readAllStandardError();
    QVERIFY2(said.contains("bogus") && said.contains("Usage: tavri"), said.constData());
    QVERIFY(!QFileInfo::exists(save_dir()));
}

void TestE2e::caret_left_at_the_end_is_there_after_a_restart()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Notes")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(type_text(QStringLiteral("first line")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("ctrl+End")}));
    QVERIFY(quit_with_meta_q());
    const QString memo = memo_path(QStringLiteral("Notes"));
    QCOMPARE(content(memo), QByteArray("Notes\nfirst line"));

    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("Z")));
    QVERIFY(quit_with_meta_q());
    // At the end, not in the title: the memo keeps its name.
    QCOMPARE(content(memo), QByteArray("Notes\nfirst lineZ"));
    QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
}

void TestE2e::alt_f_then_escape_leaves_typing_to_the_memo()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(visible_windows() == 1);
    QVERIFY(press_then_wait(QStringLiteral("alt+f"), [this] { return visible_windows() == 2; }));
    QVERIFY(press_then_wait(QStringLiteral("Escape"), [this] { return visible_windows() == 1; }));
    QVERIFY(type_text(QStringLiteral("typed")));
    const QString memo = memo_path(QStringLiteral("typed"));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] { return QFileInfo::exists(memo); }));
    QCOMPARE(content(memo), QByteArray("typed"));
    QCOMPARE(txt_files(), QStringList{QFileInfo(memo).fileName()});
}

void TestE2e::new_memo_request_reaches_the_running_window()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("first")));
    QCOMPARE(run_tavri_once({QStringLiteral("--new-memo")}), 0);
    QVERIFY(type_text(QStringLiteral("second")));
    // In a tab of its own, not after the first memo's text.
    QVERIFY(wait_for_editor_text("second"));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [this] {
        return QFileInfo::exists(memo_path(QStringLiteral("second")));
    }));
    QCOMPARE(content(memo_path(QStringLiteral("first"))), QByteArray("first"));
    QCOMPARE(content(memo_path(QStringLiteral("second"))), QByteArray("second"));
    QCOMPARE(visible_tavri_windows(), QStringList{window_});
}

void TestE2e::files_named_on_a_first_start_stay_as_they_are()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work));
    const QByteArray script = "import sys\nprint(sys.argv)\n";
    const QByteArray notes = "Shopping\nmilk\n";
    QVERIFY(tavri_test::write_bytes(work + QStringLiteral("/hello.py"), script));
    QVERIFY(tavri_test::write_bytes(work + QStringLiteral("/notes.txt"), notes));

    QVERIFY(start_tavri({QStringLiteral("hello.py"), QStringLiteral("notes.txt")}, work));
    QVERIFY(wait_for_editor_text(notes));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(tavri_->exitCode(), 0);

    QCOMPARE(QDir(work).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("hello.py"), QStringLiteral("notes.txt")}));
    QCOMPARE(content(work + QStringLiteral("/hello.py")), script);
    QCOMPARE(content(work + QStringLiteral("/notes.txt")), notes);
    QVERIFY(txt_files().isEmpty());
}

void TestE2e::edit_in_a_named_file_is_written_to_it()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work));
    const QString notes = work + QStringLiteral("/notes.txt");
    QVERIFY(tavri_test::write_bytes(notes, "Shopping\nmilk\n"));

    QVERIFY(start_tavri({notes}));
    QVERIFY(wait_for_editor_text("Shopping\nmilk\n"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    QVERIFY(type_text(QStringLiteral("eggs")));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] {
        return read_file(notes) == QByteArray("Shopping\nmilk\neggs");
    }));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(content(notes), QByteArray("Shopping\nmilk\neggs"));
    QCOMPARE(QDir(work).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
    QVERIFY(txt_files().isEmpty());
}

// A file from a Windows colleague: Shift_JIS with CR LF, a line added at
// its end, saved with Ctrl+S, is Shift_JIS with CR LF still.
void TestE2e::shift_jis_file_with_crlf_goes_back_as_it_came()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work));
    const QString list = work + QStringLiteral("/list.txt");
    QStringEncoder sjis("Shift_JIS");
    const QByteArray before = sjis.encode(QStringLiteral("買い物リスト\r\n牛乳\r\nたまご\r\n"));
    QVERIFY(tavri_test::write_bytes(list, before));

    QVERIFY(start_tavri({list}));
    QVERIFY(wait_for_editor_text(QStringLiteral("買い物リスト\n牛乳\nたまご\n").toUtf8()));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    QVERIFY(type_text(QStringLiteral("bread")));
    const QByteArray after = before + "bread";
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] { return read_file(list) == after; }));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(content(list), after);
    QCOMPARE(QDir(work).entryList(QDir::Files), QStringList{QStringLiteral("list.txt")});
}

// Text typed at the very top of a UTF-8 file with a byte-order mark goes
// after the mark.
void TestE2e::mark_of_a_utf8_file_stays_first()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work));
    const QString notes = work + QStringLiteral("/notes.txt");
    QVERIFY(tavri_test::write_bytes(notes, "\xEF\xBB\xBFsecond line\n"));

    QVERIFY(start_tavri({notes}));
    // The mark is no character of the text.
    QVERIFY(wait_for_editor_text("second line\n"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+Home")}));
    QVERIFY(type_text(QStringLiteral("first ")));
    const QByteArray after = "\xEF\xBB\xBF"
                             "first second line\n";
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] { return read_file(notes) == after; }));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(content(notes), after);
}

// Another program's atomic save, as a sync engine makes it.
static bool replace_from_outside(const QString& path, const QByteArray& bytes)
{
    QSaveFile other(path);
    return other.open(QIODevice::WriteOnly) && other.write(bytes) == bytes.size() && other.commit();
}

// A save that takes long and ends in a box: the keys typed meanwhile all
// reach the memo, none the box.
void TestE2e::keys_typed_during_a_slow_save_reach_the_memo()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    extra_env_.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVRI_SLOW_SYNC));
    extra_env_.insert(QStringLiteral("TAVRI_TEST_SYNC_DELAY_MS"), QStringLiteral("1500"));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("plan")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    const QString path = memo_path(QStringLiteral("plan"));
    QVERIFY(wait_for_content(path, "plan"));
    QVERIFY(type_text(QStringLiteral(" mine")));
    QVERIFY(wait_for_editor_text("plan mine"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")})); // keep the text
    // Another program rewrites the file, so the next save goes beside it and
    // ends in a box.
    QVERIFY(replace_from_outside(path, "theirs"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    QVERIFY(type_text(QStringLiteral(" DURINGSAVE")));
    QVERIFY(answer_boxes());
    QByteArray shown;
    const bool typed = editor_comes_to([&](const QByteArray& text) {
        shown = text;
        return text == "plan mine DURINGSAVE";
    });
    QVERIFY2(typed, shown.constData());
    QCOMPARE(content(path), QByteArray("theirs"));
}

// A logout while a memo's file was rewritten by another program: tavri
// asks nothing, keeps both texts and ends; the next start shows the words
// in that tab's place and says where they went.
void TestE2e::session_end_with_outside_change_asks_nothing()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("plan")));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    const QString path = memo_path(QStringLiteral("plan"));
    QVERIFY(wait_for_content(path, "plan"));
    QVERIFY(type_text(QStringLiteral(" mine")));
    QVERIFY(wait_for_editor_text("plan mine"));
    QVERIFY(replace_from_outside(path, "sync text"));
    QCOMPARE(::kill(static_cast<pid_t>(tavri_->processId()), SIGTERM), 0);
    QVERIFY(tavri_->waitForFinished(WAIT_MS));
    QCOMPARE(tavri_->exitCode(), 0);

    QCOMPARE(content(path), QByteArray("sync text"));
    const QStringList open = json_strings(read_session().value(QStringLiteral("open_files")));
    QCOMPARE(open.size(), 1);
    QVERIFY(open.constFirst() != path);
    QCOMPARE(content(open.constFirst()), QByteArray("plan mine"));
    const QByteArray kept = content(home() + QStringLiteral("/data/tavri/notices.json"));
    QVERIFY2(kept.contains(QFileInfo(open.constFirst()).fileName().toUtf8()), kept.constData());

    QVERIFY(start_tavri());
    QVERIFY(wait_for_editor_text("plan mine"));
}

// A box saying a save failed is open when the session ends: no second box,
// and tavri is gone at once, the words kept in their draft.
void TestE2e::session_end_while_a_save_failure_is_shown()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    QVERIFY(start_tavri());
    QVERIFY(type_text(QStringLiteral("unsaved words")));
    QVERIFY(wait_for_editor_text("unsaved words"));
    // The save folder turns into a file: nothing can be saved there.
    QVERIFY(QDir(save_dir()).removeRecursively());
    QVERIFY(replace_from_outside(save_dir(), "not a folder"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    const QString pid = QString::number(tavri_->processId());
    const auto windows = [&] {
        return static_cast<int>(find_windows({QStringLiteral("--all"), QStringLiteral("--pid"), pid,
                                              QStringLiteral("--name"), QStringLiteral(".*")})
                                    .size());
    };
    QVERIFY(wait_until([&] { return windows() == 2; }));

    QElapsedTimer since;
    since.start();
    QCOMPARE(::kill(static_cast<pid_t>(tavri_->processId()), SIGTERM), 0);
    int most = 0;
    QVERIFY(wait_until([&] {
        if (tavri_->state() == QProcess::NotRunning)
            return true;
        most = std::max(most, windows());
        return false;
    }));
    QCOMPARE(tavri_->state(), QProcess::NotRunning);
    QVERIFY(since.elapsed() < SESSION_END_MS);
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    const QString drafts = home() + QStringLiteral("/data/tavri/drafts");
    const QStringList kept = QDir(drafts).entryList(QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(content(drafts + u'/' + kept.constFirst()).contains("unsaved words"));
}

// A fresh start with one file that can be read and one that cannot: the
// readable one in the only tab, the other named in one box, and no memo that
// nobody asked for, neither behind the box nor written at the quit.
void TestE2e::start_with_an_unreadable_file_shows_one_tab_and_one_box()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work));
    const QString good = work + QStringLiteral("/good.txt");
    const QByteArray text = "Readable\nsecond line\n";
    QVERIFY(tavri_test::write_bytes(good, text));
    QVERIFY(tavri_test::write_bytes(work + QStringLiteral("/unreadable.bin"),
                                    QByteArray("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12)));

    QVERIFY(start_tavri({QStringLiteral("good.txt"), QStringLiteral("unreadable.bin")}, work));
    const QString pid = QString::number(tavri_->processId());
    const auto boxes = [&] {
        QStringList shown = find_windows({QStringLiteral("--all"), QStringLiteral("--pid"), pid,
                                          QStringLiteral("--name"), QStringLiteral(".*")});
        shown.removeAll(window_);
        return shown;
    };
    QStringList shown;
    QVERIFY(wait_until([&] {
        shown = boxes();
        return !shown.isEmpty();
    }));
    QCOMPARE(shown.size(), 1);
    QList<QPoint> buttons;
    QVERIFY2(wait_until([&] {
                 buttons = close_buttons_on_screen();
                 return buttons.size() == 1;
             }),
             qPrintable(QStringLiteral("%1 tabs behind the box").arg(buttons.size())));

    QVERIFY(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), shown.constFirst()}));
    QVERIFY(press_then_wait(QStringLiteral("Return"), [&] { return boxes().isEmpty(); }));
    QVERIFY(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_}));
    QVERIFY(wait_for_editor_text(text));
    QCOMPARE(close_buttons_on_screen().size(), 1);
    QVERIFY(boxes().isEmpty());

    QVERIFY(quit_with_meta_q());
    QCOMPARE(tavri_->exitCode(), 0);
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))), QStringList{good});
    QVERIFY(txt_files().isEmpty());
    QCOMPARE(content(good), text);
}
namespace
{

// Everything under `root` a group or other user may read, write or enter.
QStringList open_to_others(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths.append(it.next());
    for (const QString& path : paths) {
        struct stat st {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) &&
            !S_ISSOCK(st.st_mode) && (st.st_mode & 077) != 0)
            out.append(QStringLiteral("%1 %2").arg(path).arg(st.st_mode & 07777, 0, 8));
    }
    return out;
}

mode_t mode_of(const QString& path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

void TestE2e::private_document_changed_elsewhere_stays_private()
{
    const mode_t old_mask = ::umask(022);
    const auto restore = qScopeGuard([old_mask] { ::umask(old_mask); });
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/private");
    QVERIFY(QDir().mkpath(work));
    const QString doc = work + QStringLiteral("/private.txt");
    QVERIFY(tavri_test::write_bytes(doc, "pin 1234\n"));
    QVERIFY(::chmod(QFile::encodeName(doc).constData(), 0600) == 0);

    QVERIFY(start_tavri({doc}));
    QVERIFY(wait_for_editor_text("pin 1234\n"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    QVERIFY(type_text(QStringLiteral("secret")));
    // Another program rewrites the file while the tab is dirty.
    QVERIFY(tavri_test::replace_atomically(doc, "pin 9999\n"));
    QVERIFY(::chmod(QFile::encodeName(doc).constData(), 0600) == 0);
    const QString copy = work + QStringLiteral("/private (2).txt");
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"),
                            [&] { return read_file(copy) == QByteArray("pin 1234\nsecret"); }));
    QCOMPARE(mode_of(copy), mode_t{0600});
    // The box that says where the text went, then the quit.
    QVERIFY(wait_until([this] {
        return find_windows({QStringLiteral("--all"), QStringLiteral("--pid"),
                             QString::number(tavri_->processId()), QStringLiteral("--name"),
                             QStringLiteral(".*")})
                   .size() > 1;
    }));
    QVERIFY(answer_boxes());
    QVERIFY(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window_}));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(content(doc), QByteArray("pin 9999\n"));
    QCOMPARE(open_to_others(home() + QStringLiteral("/data/tavri")), QStringList());
    QCOMPARE(open_to_others(home() + QStringLiteral("/config/tavri")), QStringList());
}

void TestE2e::document_through_a_link_is_saved_into_its_target()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString work = home() + QStringLiteral("/project");
    QVERIFY(QDir().mkpath(work + QStringLiteral("/real")));
    const QString target = work + QStringLiteral("/real/target.txt");
    const QString link = work + QStringLiteral("/link.txt");
    QVERIFY(tavri_test::write_bytes(target, "Shopping\nmilk\n"));
    QVERIFY(QFile::link(QStringLiteral("real/target.txt"), link));

    QVERIFY(start_tavri({link}));
    QVERIFY(wait_for_editor_text("Shopping\nmilk\n"));
    QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+End")}));
    QVERIFY(type_text(QStringLiteral("eggs")));
    QVERIFY(press_then_wait(QStringLiteral("ctrl+s"), [&] {
        return read_file(target) == QByteArray("Shopping\nmilk\neggs");
    }));
    QVERIFY(quit_with_meta_q());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("link.txt")});
    QVERIFY(txt_files().isEmpty());
}

void TestE2e::session_naming_files_outside_leaves_them_as_they_were()
{
    QVERIFY(write_settings(LONG_IDLE_SEC));
    const QString elsewhere = home() + QStringLiteral("/elsewhere");
    const QString outside = home() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(outside));
    const QString victim = elsewhere + QStringLiteral("/victim.conf");
    const QString relative = outside + QStringLiteral("/rel.txt");
    QVERIFY(tavri_test::write_bytes(victim, "secret = 1\n"));
    QVERIFY(tavri_test::write_bytes(relative, "relative one\n"));
    QVERIFY(tavri_test::set_age(victim, 3600));
    const QDateTime modified = QFileInfo(victim).lastModified();
    // One file named three times, and a relative path that would reach the
    // other file from the working folder.
    QVERIFY(write_session({victim, victim, QStringLiteral("../outside/rel.txt"), victim}));

    QVERIFY(start_tavri({}, elsewhere));
    QVERIFY(wait_for_editor_text("secret = 1\n"));
    QVERIFY(quit_with_meta_q());
    QCOMPARE(tavri_->exitCode(), 0);

    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("victim.conf")});
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("rel.txt")});
    QCOMPARE(content(victim), QByteArray("secret = 1\n"));
    QCOMPARE(QFileInfo(victim).lastModified(), modified);
    QCOMPARE(content(relative), QByteArray("relative one\n"));
    QCOMPARE(json_strings(read_session().value(QStringLiteral("open_files"))), QStringList{victim});
}

void TestE2e::second_account_receives_no_hand_over()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run tavri as a second account");
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (runuser.isEmpty())
        QSKIP("runuser is not installed");
    // The second account's home, which this test's tavri is then pointed at
    // too: the one place both would meet.
    const QString other_home = home() + QStringLiteral("/nobody");
    QVERIFY(QDir().mkpath(other_home));
    QVERIFY(::chmod(QFile::encodeName(home()).constData(), 0755) == 0);
    QVERIFY(tool(QStringLiteral("chown"), {QStringLiteral("nobody"), other_home}));
    QProcessEnvironment env = child_env();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), other_home);
    auto other = std::make_unique<QProcess>();
    other->setProcessEnvironment(env);
    other->setProcessChannelMode(QProcess::MergedChannels);
    // runuser sets the account's own home; the shared one is given again.
    other->start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                           QStringLiteral("env"), QStringLiteral("HOME=") + other_home,
                           QStringLiteral(TAVRI_BINARY)});
    QVERIFY(other->waitForStarted(STOP_TIMEOUT_MS));
    QProcess* nobody = other.get();
    children_.push_back(std::move(other));
    QVERIFY2(wait_until([&] { return !visible_tavri_windows().isEmpty(); }),
             nobody->readAll().constData());
    const QString plan = home() + QStringLiteral("/plan.txt");
    QVERIFY(tavri_test::write_bytes(plan, "plan\n"));

    // This account's later start, with the same home and no runtime folder.
    QProcess later;
    later.setProcessEnvironment(env);
    later.setProcessChannelMode(QProcess::MergedChannels);
    later.start(QStringLiteral(TAVRI_BINARY), {plan});
    QVERIFY(later.waitForStarted(STOP_TIMEOUT_MS));
    // It hands nothing over: it stays, with a window and a box of its own
    // saying why, where a hand-over would have ended it at once.
    QVERIFY(wait_until([&] {
        return find_windows({QStringLiteral("--all"), QStringLiteral("--pid"),
                             QString::number(later.processId()), QStringLiteral("--name"),
                             QStringLiteral(".*")})
                       .size() > 1 ||
               later.state() == QProcess::NotRunning;
    }));
    const QByteArray said = later.readAll();
    QVERIFY2(later.state() == QProcess::Running, said.constData());
    QVERIFY2(said.contains("belongs to another user"), said.constData());
    later.kill();
    later.waitForFinished(STOP_TIMEOUT_MS);
    ::kill(static_cast<pid_t>(nobody->processId()), SIGTERM);
    QVERIFY(nobody->waitForFinished(WAIT_MS));
}

TAVRI_TEST_MAIN(TestE2e)

#include "test_e2e.moc"
