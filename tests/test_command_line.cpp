/*
 * Follows command-line arguments from raw strings to open tabs. early_request picks out help,
 * version and bad options before the toolkit starts, start_request turns the arguments into
 * absolute paths and flags, and the handover functions carry that request as a message and back.
 * The last tests give paths to a real window and look at its tabs, error box and saved session.
 * Preferences are saved before a window is built, and a guard collects message boxes that a test
 * did not expect, which cleanup turns into a failure.
 */
#include "app/command_line.h"
#include "ui/ui_main.h"

#include <QTabWidget>

#include "test_support.h"
#include "window_support.h"

using tavri_test::memo_of;
using tavri_test::tabs_of;

namespace
{

using tavri_test::session_list;
using tavri_test::StrayBoxGuard;

// One hour, far longer than a test takes, so this limit is not reached while one runs.
constexpr int IDLE_NEVER_SEC = 3600;
constexpr int RECENT_MAX = 20;

// Goes first in the argument lists, where the program's own name normally stands; the functions
// under test must not take it for a file.
const QString PROGRAM = QStringLiteral("tavri");

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<StrayBoxGuard> guard_;

    // Only builds the path and creates nothing, so it also serves for files that must be missing.
    [[nodiscard]] QString file(const QString& name) const { return tmp_->path() + u'/' + name; }
    [[nodiscard]] QString make_file(const QString& name, const QByteArray& bytes) const
    {
        const QString path = file(name);
        if (!tavri_test::write_bytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/cl-XXXXXX"));
        QVERIFY(tmp_->isValid());
        // The memo directory lies inside tmp_, so memos written there disappear with it. A test's
        // window is built after this, once the preferences are in place.
        PrefStore().save(AppPrefs{file(QStringLiteral("memos")), IDLE_NEVER_SEC,
                                  DEFAULT_CLIP_POLL_MS, RECENT_MAX});
        guard_ = std::make_unique<StrayBoxGuard>();
    }

    void cleanup()
    {
        // The titles are copied before the guard is destroyed, and the check comes last: QVERIFY2
        // returns on failure, which would skip the clean-up and leave state behind for the next
        // test.
        const QStringList strays = guard_->titles();
        guard_.reset();
        tavri_test::forget_app_state();
        tmp_.reset();
        QVERIFY2(strays.isEmpty(), qPrintable(QStringLiteral("unexpected box: ") +
                                              strays.join(QStringLiteral(", "))));
    }

    // ------------------------------------------------------ parsing

    void early_requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<EarlyRequest>("expected");
        const auto row = [](const char* name, const QStringList& args, EarlyRequest expected) {
            QTest::newRow(name) << (QStringList{PROGRAM} + args) << expected;
        };
        row("nothing", {}, EarlyRequest::none);
        row("files", {QStringLiteral("a.txt")}, EarlyRequest::none);
        row("--help", {QStringLiteral("--help")}, EarlyRequest::help);
        row("-h", {QStringLiteral("-h")}, EarlyRequest::help);
        row("--version", {QStringLiteral("--version")}, EarlyRequest::version);
        row("-v", {QStringLiteral("-v")}, EarlyRequest::version);
        // The toolkit's options around ours neither hide nor fake them.
        row("after toolkit options",
            {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-platform"),
             QStringLiteral("xcb"), QStringLiteral("--version")},
            EarlyRequest::version);
        // Read letter by letter these would hold -h and -v.
        row("toolkit words with h and v",
            {QStringLiteral("-stylesheet"), QStringLiteral("a.qss"), QStringLiteral("-reverse")},
            EarlyRequest::none);
        // After "--" everything is a file name, even a word that is otherwise an option.
        row("a file named --help", {QStringLiteral("--"), QStringLiteral("--help")},
            EarlyRequest::none);
        // These are known options but need the running application, so they are neither answered
        // early nor refused.
        row("requests", {QStringLiteral("--new-memo"), QStringLiteral("--search")},
            EarlyRequest::none);
        row("toolkit option with =", {QStringLiteral("-style=fusion"), QStringLiteral("a.txt")},
            EarlyRequest::none);
        row("toolkit option with two dashes",
            {QStringLiteral("--platform"), QStringLiteral("offscreen")}, EarlyRequest::none);
        // Refused before the toolkit, which would need a display to say so.
        row("unknown", {QStringLiteral("--bogus")}, EarlyRequest::usage_error);
        row("unknown single dash", {QStringLiteral("-q"), QStringLiteral("a.txt")},
            EarlyRequest::usage_error);
        // The unknown option comes first here, yet help is still the answer: the result does not
        // depend on which is met first.
        row("help wins over unknown", {QStringLiteral("--bogus"), QStringLiteral("--help")},
            EarlyRequest::help);
    }

    void early_requests()
    {
        QFETCH(QStringList, args);
        QFETCH(EarlyRequest, expected);
        QString error;
        QCOMPARE(early_request(args, &error), expected);
        // The error text is filled for a usage error and stays empty for every other outcome in
        // the table.
        QCOMPARE(error.isEmpty(), expected != EarlyRequest::usage_error);
    }

    void requests_survive_the_handover_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<StartRequest>("expected");
        const QString a = QStringLiteral("/w/a.txt");
        // The fields are the files, then the new-memo flag, then the search flag. With "/w" as
        // working directory, "a.txt" becomes "/w/a.txt".
        QTest::newRow("files") << QStringList{QStringLiteral("a.txt")}
                               << StartRequest{{a}, false, false};
        QTest::newRow("new memo") << QStringList{QStringLiteral("--new-memo")}
                                  << StartRequest{{}, true, false};
        QTest::newRow("search and a file")
            << QStringList{QStringLiteral("--search"), QStringLiteral("a.txt")}
            << StartRequest{{a}, false, true};
        // A file whose name looks like a request stays a file.
        QTest::newRow("file named --search")
            << QStringList{QStringLiteral("--"), QStringLiteral("--search")}
            << StartRequest{{QStringLiteral("/w/--search")}, false, false};
    }

    void requests_survive_the_handover()
    {
        QFETCH(QStringList, args);
        QFETCH(StartRequest, expected);
        const std::optional<StartRequest> request =
            start_request(QStringList{PROGRAM} + args, QStringLiteral("/w"));
        QVERIFY(request);
        QCOMPARE(*request, expected);
        // Parsing and handover are checked against the same expected value, so a path or flag lost
        // in the message shows up here.
        QCOMPARE(request_from_handover(handover_message(*request)), expected);
    }

    void file_arguments_resolve_against_working_dir_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        // No files is a valid result, an empty list, unlike the empty optional that marks a
        // refused command line.
        QTest::newRow("none") << QStringList{} << QStringList{};
        // Relative names are joined to the working directory and tidied: "sub/../メモ b.txt" loses
        // its "sub/.." part, while the absolute path stays as given.
        QTest::newRow("relative and absolute")
            << QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/../メモ b.txt"),
                           QStringLiteral("/abs/c.txt")}
            << QStringList{QStringLiteral("/work/here/a.txt"),
                           QStringLiteral("/work/here/メモ b.txt"), QStringLiteral("/abs/c.txt")};
        QTest::newRow("after --") << QStringList{QStringLiteral("--"), QStringLiteral("-x.txt")}
                                  << QStringList{QStringLiteral("/work/here/-x.txt")};
    }

    void file_arguments_resolve_against_working_dir()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        const auto paths =
            file_arguments(QStringList{PROGRAM} + args, QStringLiteral("/work/here"));
        QVERIFY(paths);
        QCOMPARE(*paths, expected);
    }

    void unknown_option_is_refused()
    {
        QString error;
        // One bad option refuses the whole line, including the valid a.txt before it, and the
        // message must name the culprit.
        QVERIFY(!file_arguments({PROGRAM, QStringLiteral("a.txt"), QStringLiteral("--bogus")},
                                QStringLiteral("/w"), &error));
        QVERIFY2(error.contains(QStringLiteral("bogus")), qPrintable(error));
    }

    // ------------------------------------------- opening by name

    void requested_files_open_switch_or_are_named()
    {
        const QString open = make_file(QStringLiteral("2025-03-14_open.txt"), "open");
        // Windows line endings, to show below that the editor holds plain "\n" and that this
        // conversion does not mark the memo as changed.
        const QString fresh = make_file(QStringLiteral("2025-03-14_fresh.txt"), "fresh\r\ntext");
        const QString broken = // binary: NULs and bytes no UTF-8 has, an odd length no UTF-16 has
            make_file(QStringLiteral("broken.txt"), QByteArray("bad\0\xff\x80\0", 7));
        const QString missing = file(QStringLiteral("missing.txt"));

        tavri_test::earlier_history({open});
        TavriMainWindow window;
        EditorTab* open_tab = window.open_stored_file(open);
        QVERIFY(open_tab);
        // Unsaved text in the open memo must survive: it is switched to, not reread.
        open_tab->editor()->selectAll();
        QTest::keyClicks(open_tab->editor(), QStringLiteral("open, edited"));
        // Moves away from the open memo; otherwise the later check on the current tab could pass
        // without any switch.
        tabs_of(window)->setCurrentIndex(0);

        QString title;
        QString text;
        // Set up before the call, because the box waits for an answer and the call would not
        // return without one.
        tavri_test::answer_next_box(QMessageBox::Ok, &title, &text);
        // Good and bad paths are mixed so that a failure in the middle must not stop the rest.
        // Both failures have to be named in a single box, as only one answer is prepared.
        window.open_requested_files({fresh, missing, open, broken});

        QCOMPARE(title, QStringLiteral("ファイルを開けません"));
        QVERIFY2(text.contains(missing) && text.contains(broken), qPrintable(text));
        QVERIFY2(!text.contains(fresh) && !text.contains(open), qPrintable(text));

        // Three tabs: the one there from the start, the open memo and the fresh one. The missing
        // and broken files add none.
        QCOMPARE(tabs_of(window)->count(), 3);
        // The open memo is the last path that could be shown; the broken file after it does not
        // take the focus away.
        QCOMPARE(window.current_tab(), open_tab);
        QCOMPARE(open_tab->text(), QStringLiteral("open, edited"));
        const EditorTab* fresh_tab = window.tab_at(2);
        QCOMPARE(memo_of(fresh_tab).file_path, fresh);
        QCOMPARE(fresh_tab->text(), QStringLiteral("fresh\ntext"));
        QVERIFY(!memo_of(fresh_tab).dirty);

        // The recent list has the newest first. Switching to the memo already open does not move
        // it up, so fresh stays ahead, while the open files follow tab order.
        QCOMPARE(session_list(QStringLiteral("recent_files")), (QStringList{fresh, open}));
        QCOMPARE(session_list(QStringLiteral("open_files")), (QStringList{open, fresh}));
    }

    void bring_to_front_restores_a_minimised_window()
    {
        TavriMainWindow window;
        window.showMinimized();
        QVERIFY(window.isMinimized());
        // Must undo the minimised state as well as show the window, since a minimised window can
        // still count as visible.
        window.bring_to_front();
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
    }
};

TAVRI_TEST_MAIN(TestCommandLine)

#include "test_command_line.moc"
