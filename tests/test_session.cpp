#include "test_support.h"
#include "user_keys.h"
#include "window_support.h"

#include "storage/draft_store.h"
#include "storage/memo_state.h"
#include "storage/persistence.h"
#include "ui/ui_main.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTime>

#include <memory>
#include <sys/stat.h>

using namespace tavri_test;

namespace
{

constexpr int NO_ACTIVE_INDEX = -1000; // leaves "active_index" out
constexpr int NONE_DELETED = -1;
constexpr int REOPEN_TABS = 3;
constexpr int REOPEN_CURRENT = 1;

const QString DIRTY_MARKER = QStringLiteral(" \u2022");

bool write_session_text(const QByteArray& json)
{
    return QDir().mkpath(app_support_dir()) && write_bytes(session_file_path(), json);
}

// A JSON array of strings, written by hand so tests control the whole text.
QByteArray json_strings(const QStringList& items)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '"' + items[i].toUtf8() + '"';
    }
    return out + ']';
}

QByteArray session_json(const QStringList& open, int active, const QStringList& recent)
{
    QByteArray out = "{\"open_files\": " + json_strings(open);
    if (active != NO_ACTIVE_INDEX)
        out += ", \"active_index\": " + QByteArray::number(active);
    return out + ", \"recent_files\": " + json_strings(recent) + '}';
}

QStringList open_paths(const TavriMainWindow& window)
{
    QStringList out;
    for (int i = 0; i < tabs_of(window)->count(); ++i)
        out.append(memo_of(window.tab_at(i)).file_path);
    return out;
}

bool has_dirty_tab(const TavriMainWindow& window)
{
    for (int i = 0; i < tabs_of(window)->count(); ++i) {
        if (memo_of(window.tab_at(i)).dirty || tabs_of(window)->tabText(i).endsWith(DIRTY_MARKER))
            return true;
    }
    return false;
}

bool only_one_empty_memo(const TavriMainWindow& window)
{
    const EditorTab* tab = window.current_tab();
    return tabs_of(window)->count() == 1 && tab && memo_of(tab).file_path.isEmpty() &&
           tab->text().isEmpty() && !memo_of(tab).dirty;
}

} // namespace

class Test_session : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void first_start();
    void layout_written_by_window();
    void restore_data();
    void restore();
    void invalid_utf8_opens_unchanged_data();
    void invalid_utf8_opens_unchanged();
    void bom_kept();
    void empty_open_files_keeps_recent();
    void members_of_other_types_data();
    void members_of_other_types();
    void created_time_from_modification_time_data();
    void created_time_from_modification_time();
    void closed_window_reopens_the_same();
    void background_tabs_load_on_use();
    void unread_memo_changed_on_disk_data();
    void unread_memo_changed_on_disk();
    void unshown_memo_reads_as_shown();
    void non_memo_paths_skipped_data();
    void non_memo_paths_skipped();
    void close_rewrites_session_changed_elsewhere();
    void stored_paths_are_data();
    void draft_of_a_file_elsewhere_becomes_a_memo();
    void bad_own_file_left_alone_data();
    void bad_own_file_left_alone();

private:
    std::unique_ptr<WindowTestRoot> root_;
};

void Test_session::init()
{
    root_ = std::make_unique<WindowTestRoot>();
    QVERIFY(QDir().mkpath(root_->save_dir()));
}

void Test_session::cleanup()
{
    const QString strays = root_->stray_boxes();
    root_.reset();
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
}

void Test_session::first_start()
{
    TavriMainWindow window;
    QVERIFY(only_one_empty_memo(window));
    QVERIFY(!timer_of(window, "autosave_timer")->isActive());
}

void Test_session::layout_written_by_window()
{
    const QString elsewhere = QStringLiteral("/elsewhere/say \"hi\"\\back.txt");
    tavri_test::earlier_history({elsewhere});
    TavriMainWindow window;
    window.current_tab()->editor()->insertPlainText(QStringLiteral("メモ一"));
    window.new_tab()->editor()->insertPlainText(QStringLiteral("second"));
    QCOMPARE(tabs_of(window)->currentIndex(), 1);

    QVERIFY(window.save_now_all());
    const QByteArray p0 = memo_of(window.tab_at(0)).file_path.toUtf8();
    const QByteArray p1 = memo_of(window.tab_at(1)).file_path.toUtf8();
    QVERIFY(p0.endsWith("_メモ一.txt"));
    const QByteArray expected = "{\n"
                                "  \"open_files\": [\n"
                                "    \"" +
                                p0 +
                                "\",\n"
                                "    \"" +
                                p1 +
                                "\"\n"
                                "  ],\n"
                                "  \"active_index\": 1,\n"
                                "  \"recent_files\": [\n"
                                "    \"" +
                                p1 +
                                "\",\n"
                                "    \"" +
                                p0 +
                                "\",\n"
                                "    \"/elsewhere/say \\\"hi\\\"\\\\back.txt\"\n"
                                "  ]\n"
                                "}";
    QCOMPARE(read_bytes(session_file_path()), expected);
}

void Test_session::restore_data()
{
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("active");
    QTest::addColumn<QStringList>("expected_open");
    QTest::addColumn<int>("expected_current");

    const QStringList all{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    QTest::newRow("second deleted, active out of range")
        << 1 << 2 << QStringList{all[0], all[2]} << 1;
    QTest::newRow("first deleted, active 1") << 0 << 1 << QStringList{all[1], all[2]} << 1;
    QTest::newRow("first deleted, active 0") << 0 << 0 << QStringList{all[1], all[2]} << 0;
    QTest::newRow("all there, active 1") << NONE_DELETED << 1 << all << 1;
    QTest::newRow("negative active") << NONE_DELETED << -1 << all << 2;
    QTest::newRow("active absent") << NONE_DELETED << NO_ACTIVE_INDEX << all << 0;
    QTest::newRow("active equal to count") << NONE_DELETED << 3 << all << 2;
}

void Test_session::restore()
{
    QFETCH(int, deleted);
    QFETCH(int, active);
    QFETCH(QStringList, expected_open);
    QFETCH(int, expected_current);

    const QStringList names{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    QStringList listed;
    for (const QString& name : names) {
        const QString path = root_->memo(QStringLiteral("2025-03-14_") + name);
        QVERIFY(write_bytes(path, name.toUtf8()));
        listed.append(path);
    }
    if (deleted != NONE_DELETED)
        QVERIFY(QFile::remove(listed[deleted]));
    const QStringList recent{listed[2], listed[0]};
    QVERIFY(write_session_text(session_json(listed, active, recent)));

    TavriMainWindow window;
    QStringList expected_paths;
    for (const QString& name : expected_open)
        expected_paths.append(root_->memo(QStringLiteral("2025-03-14_") + name));
    QCOMPARE(open_paths(window), expected_paths);
    QCOMPARE(tabs_of(window)->currentIndex(), expected_current);
    for (int i = 0; i < tabs_of(window)->count(); ++i) {
        QCOMPARE(window.tab_at(i)->text(), expected_open[i]);
        QCOMPARE(tabs_of(window)->tabText(i), QStringLiteral("2025-03-14_") + expected_open[i]);
        QCOMPARE(memo_of(window.tab_at(i)).created_date, QStringLiteral("2025-03-14"));
    }
    QVERIFY(!has_dirty_tab(window));
    QVERIFY(!timer_of(window, "autosave_timer")->isActive());

    // The history came back too: a file opened now goes in front of it.
    const QString extra = root_->memo(QStringLiteral("2025-03-14_extra"));
    QVERIFY(write_bytes(extra, "extra"));
    window.open_file_in_tab(extra);
    QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")), QStringList{extra} + recent);
}

void Test_session::invalid_utf8_opens_unchanged_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z");
    QTest::newRow("cut off at the end") << QByteArray("abc\xE3\x81");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("byte FF") << QByteArray("\xFF\xFE");
}

void Test_session::invalid_utf8_opens_unchanged()
{
    QFETCH(QByteArray, bad);
    const QStringList paths{root_->memo(QStringLiteral("good1")),
                            root_->memo(QStringLiteral("bad")),
                            root_->memo(QStringLiteral("good2"))};
    QVERIFY(write_bytes(paths[0], "one"));
    QVERIFY(write_bytes(paths[1], bad));
    QVERIFY(write_bytes(paths[2], "two"));
    QVERIFY(write_session_text(session_json(paths, 0, {})));

    // Bytes that are not UTF-8 are read in the encoding they fit, and the
    // file goes back as it came.
    TavriMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(open_paths(window), paths);
    QCOMPARE(window.tab_at(2)->text(), QStringLiteral("two"));
    QVERIFY(window.close());
    // Named after its first line like any memo, with its bytes as they came.
    QCOMPARE(read_bytes(memo_of(window.tab_at(1)).file_path), bad);
}

void Test_session::bom_kept()
{
    const QByteArray bytes = "\xEF\xBB\xBFhello\nworld";
    const QString path = root_->memo(QStringLiteral("bom"));
    QVERIFY(write_bytes(path, bytes));
    QVERIFY(write_session_text(session_json({path}, 0, {})));

    TavriMainWindow window;
    EditorTab* tab = window.current_tab();
    QCOMPARE(memo_of(tab).file_path, path);
    QCOMPARE(tab->text(), QStringLiteral("hello\nworld")); // the mark is the file's, not text
    QVERIFY(!has_dirty_tab(window));
    press_save(window, tab);
    QCOMPARE(read_bytes(memo_of(tab).file_path), bytes);
}

void Test_session::empty_open_files_keeps_recent()
{
    constexpr int small_max = 2;
    root_->save_prefs(WindowTestRoot::idle_never_sec, small_max);
    const QStringList recent{QStringLiteral("/m/a.txt"), QStringLiteral("/m/b.txt"),
                             QStringLiteral("/m/a.txt"), QStringLiteral("/m/c.txt")};
    QVERIFY(write_session_text(session_json({}, 1, recent)));

    TavriMainWindow window;
    QVERIFY(only_one_empty_memo(window));
    // Taken as stored: neither deduplicated nor cut to the limit.
    QCOMPARE(tavri_test::history_of(window), recent);
}

void Test_session::members_of_other_types_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected_open"); // "A", "B"; empty: one empty memo
    QTest::addColumn<int>("expected_current");
    QTest::addColumn<QStringList>("expected_recent");

    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    QTest::newRow("active_index a string")
        << QByteArray(R"({"open_files": ["A", "B"], "active_index": "1", "recent_files": ["A"]})")
        << QStringList{a, b} << 0 << QStringList{a};
    QTest::newRow("active_index a fraction")
        << QByteArray(R"({"open_files": ["A", "B"], "active_index": 1.5, "recent_files": []})")
        << QStringList{a, b} << 0 << QStringList{};
    QTest::newRow("active_index true")
        << QByteArray(R"({"open_files": ["A", "B"], "active_index": true, "recent_files": []})")
        << QStringList{a, b} << 0 << QStringList{};
    QTest::newRow("active_index beyond int")
        << QByteArray(R"({"open_files": ["A", "B"], "active_index": 4294967297})")
        << QStringList{a, b} << 0 << QStringList{};
    QTest::newRow("open_files a string")
        << QByteArray(R"({"open_files": "x", "active_index": 0, "recent_files": ["B"]})")
        << QStringList{} << 0 << QStringList{b};
    QTest::newRow("open_files with a number")
        << QByteArray(R"({"open_files": ["A", 5], "active_index": 0, "recent_files": ["B"]})")
        << QStringList{} << 0 << QStringList{b};
    QTest::newRow("recent_files numbers")
        << QByteArray(R"({"open_files": ["A", "B"], "active_index": 1, "recent_files": [1, 2]})")
        << QStringList{a, b} << 1 << QStringList{};
    QTest::newRow("recent_files an object")
        << QByteArray(R"({"open_files": ["B"], "active_index": 0, "recent_files": {"A": "B"}})")
        << QStringList{b} << 0 << QStringList{};
    QTest::newRow("recent_files null")
        << QByteArray(R"({"open_files": ["B"], "recent_files": null})") << QStringList{b} << 0
        << QStringList{};
    QTest::newRow("top level an array")
        << QByteArray(R"(["A", "B"])") << QStringList{} << 0 << QStringList{};
}

void Test_session::members_of_other_types()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected_open);
    QFETCH(int, expected_current);
    QFETCH(QStringList, expected_recent);

    const QString a = root_->memo(QStringLiteral("2025-03-14_a"));
    const QString b = root_->memo(QStringLiteral("2025-03-14_b"));
    QVERIFY(write_bytes(a, "a"));
    QVERIFY(write_bytes(b, "b"));
    const auto real = [&](const QStringList& labels) {
        QStringList out;
        for (const QString& label : labels)
            out.append(label == QStringLiteral("A") ? a : b);
        return out;
    };
    json.replace("\"A\"", '"' + a.toUtf8() + '"');
    json.replace("\"B\"", '"' + b.toUtf8() + '"');
    QVERIFY(write_session_text(json));

    TavriMainWindow window;
    if (expected_open.isEmpty())
        QVERIFY(only_one_empty_memo(window));
    else
        QCOMPARE(open_paths(window), real(expected_open));
    QCOMPARE(tabs_of(window)->currentIndex(), expected_current);
    QCOMPARE(tavri_test::history_of(window), real(expected_recent));
}

void Test_session::created_time_from_modification_time_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("empty_it");
    QTest::addColumn<QString>("expected_date"); // empty: today
    QTest::addColumn<QString>("expected_stem"); // after "<date>_"

    QTest::newRow("name without date, emptied") << QStringLiteral("notes") << QByteArray("hello")
                                                << true << QString() << QStringLiteral("180509");
    QTest::newRow("named by its time, renamed at close")
        << QStringLiteral("2025-03-14_093015") << QByteArray() << false
        << QStringLiteral("2025-03-14") << QStringLiteral("180509");
}

void Test_session::created_time_from_modification_time()
{
    QFETCH(QString, stem);
    QFETCH(QByteArray, content);
    QFETCH(bool, empty_it);
    QFETCH(QString, expected_date);
    QFETCH(QString, expected_stem);

    const QString path = root_->memo(stem);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
        QVERIFY(f.flush()); // a later flush would move the time again
        const QDateTime modified(QDate::currentDate(), QTime(18, 5, 9));
        QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QVERIFY(write_session_text(session_json({path}, 0, {})));

    TavriMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EditorTab* tab = window.current_tab();
    QCOMPARE(memo_of(tab).file_path, path);
    const QString date = expected_date.isEmpty() ? now_datestr() : expected_date;
    QCOMPARE(memo_of(tab).created_date, date);
    QCOMPARE(memo_of(tab).created_time, QStringLiteral("180509"));

    if (empty_it)
        tab->editor()->clear();
    QVERIFY(window.close());
    const QString renamed = root_->memo(date + u'_' + expected_stem);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFileInfo::exists(renamed));
    QCOMPARE(QFileInfo(renamed).size(), 0);
}

void Test_session::closed_window_reopens_the_same()
{
    QStringList paths;
    const QStringList texts{QStringLiteral("first\nline"), QStringLiteral("二つ目"),
                            QStringLiteral("third")};
    {
        TavriMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.current_tab()->editor()->insertPlainText(texts[0]);
        for (int i = 1; i < REOPEN_TABS; ++i)
            window.new_tab()->editor()->insertPlainText(texts[i]);
        tabs_of(window)->setCurrentIndex(REOPEN_CURRENT);
        QVERIFY(window.close());
        for (int i = 0; i < REOPEN_TABS; ++i) {
            paths.append(memo_of(window.tab_at(i)).file_path);
            QCOMPARE(read_bytes(paths[i]), texts[i].toUtf8());
        }
        QVERIFY(!has_dirty_tab(window));
    }

    TavriMainWindow window;
    QCOMPARE(open_paths(window), paths);
    QCOMPARE(tabs_of(window)->currentIndex(), REOPEN_CURRENT);
    for (int i = 0; i < REOPEN_TABS; ++i)
        QCOMPARE(window.tab_at(i)->text(), texts[i]);
    QVERIFY(!has_dirty_tab(window));
    QCOMPARE(tavri_test::history_of(window).size(), REOPEN_TABS);
}

// A memo behind the current tab reads, and is saved, exactly as it would be
// once its page has been shown: the editor breaks lines at U+2029 too.
void Test_session::unshown_memo_reads_as_shown()
{
    const QString front = root_->memo(QStringLiteral("2025-03-14_front"));
    const QString back = root_->memo(QStringLiteral("2025-03-14_back"));
    QVERIFY(write_bytes(front, "front"));
    QVERIFY(write_bytes(back, QStringLiteral("back\u2029two\uFDD0three\u2028kept").toUtf8()));
    QVERIFY(write_session_text(session_json({front, back}, 0, {})));
    QString expected = QStringLiteral("back\ntwo\nthree\u2028kept");

    TavriMainWindow window;
    EditorTab* tab = window.tab_at(1);
    QCOMPARE(tab->text(), expected);
    // The same for a text another program puts in the file meanwhile.
    QVERIFY(write_bytes(back, QStringLiteral("new\u2029text\uFDD1").toUtf8()));
    window.on_disk_change(back);
    expected = QStringLiteral("new\ntext\n");
    QTRY_COMPARE(tab->text(), expected); // taken once the file has settled
    // Nobody changed the memo: its file is not rewritten.
    QVERIFY(window.save_now_all());
    QCOMPARE(read_bytes(memo_of(tab).file_path), QStringLiteral("new\u2029text\uFDD1").toUtf8());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tabs_of(window)->setCurrentIndex(1);
    QCOMPARE(tab->text(), expected);
    QVERIFY(!memo_of(tab).dirty);
}

void Test_session::bad_own_file_left_alone_data()
{
    QTest::addColumn<QString>("file"); // "settings" or "session"
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    for (const QString& file : {QStringLiteral("settings"), QStringLiteral("session")}) {
        QTest::addRow("%s pipe", qPrintable(file))
            << file << QStringLiteral("pipe") << QStringLiteral("名前付きパイプ");
        QTest::addRow("%s link to a device", qPrintable(file))
            << file << QStringLiteral("device") << QStringLiteral("デバイス");
        QTest::addRow("%s folder", qPrintable(file))
            << file << QStringLiteral("folder") << QStringLiteral("フォルダ");
    }
}

// Something other than a regular file where tavri keeps its settings or its
// session: the window starts, says once what it does without, works, and
// quits without opening or replacing the thing.
void Test_session::bad_own_file_left_alone()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    const QString path =
        file == QStringLiteral("settings") ? PrefStore::file_path() : session_file_path();
    remove_path(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray name = QFile::encodeName(path);
    if (kind == QStringLiteral("pipe"))
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    else if (kind == QStringLiteral("device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    else
        QVERIFY(QDir().mkdir(path));
    // Gone before the next test's settings are written.
    const auto restore = qScopeGuard([path] { remove_path(path); });
    struct stat before {
    };
    QVERIFY(::lstat(name.constData(), &before) == 0);

    QString title;
    QString text;
    answer_next_box(QMessageBox::Ok, &title, &text);
    {
        TavriMainWindow window;
        window.show();
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, QStringLiteral("ファイルを使えません"));
        QVERIFY2(text.contains(path) && text.contains(cause), qPrintable(text));
        QTest::keyClicks(window.current_tab()->editor(), QStringLiteral("typed"));
        QVERIFY(window.close());
        QVERIFY(QFile::exists(memo_of(window.current_tab()).file_path));
    }
    struct stat after {
    };
    QVERIFY(::lstat(name.constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
}

TAVRI_TEST_MAIN(Test_session)
#include "test_session.moc"

// Restored tabs behind the current one get their text into the editor only
// when shown or edited; nothing may be lost or marked changed on the way.
void Test_session::background_tabs_load_on_use()
{
    const QStringList texts{QStringLiteral("front"), QStringLiteral("middle\u00A0line\n"),
                            QStringLiteral("back"), QStringLiteral("never\u2028shown\n")};
    QStringList paths;
    for (int i = 0; i < texts.size(); ++i) {
        paths.append(root_->memo(QStringLiteral("2025-03-14_m") + QString::number(i)));
        QVERIFY(write_bytes(paths[i], texts[i].toUtf8()));
    }
    QVERIFY(write_session_text(session_json(paths, 0, {})));

    TavriMainWindow window;
    // Hidden window: switching does not show the page, so the clipboard
    // append has to load the memo before adding to it.
    tabs_of(window)->setCurrentIndex(1);
    window.append_clip_text(QStringLiteral("clip"));
    EditorTab* middle = window.tab_at(1);
    QCOMPARE(middle->text(), texts[1] + QStringLiteral("clip\n"));
    QVERIFY(memo_of(middle).dirty);

    // Shown: the page the user switches to holds its file's text, clean.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tabs_of(window)->setCurrentIndex(2);
    EditorTab* back = window.tab_at(2);
    QCOMPARE(back->editor()->toPlainText(), texts[2]);
    QVERIFY(!memo_of(back).dirty);
    QCOMPARE(tabs_of(window)->tabText(2), QStringLiteral("2025-03-14_m2"));
    QVERIFY(!timer_of(window, "autosave_timer")->isActive() || memo_of(middle).dirty);

    // Closing writes every memo, the one never shown included, exactly.
    QVERIFY(window.close());
    for (int i = 0; i < texts.size(); ++i) {
        const QString expected = i == 1 ? texts[i] + QStringLiteral("clip\n") : texts[i];
        QCOMPARE(read_bytes(memo_of(window.tab_at(i)).file_path), expected.toUtf8());
    }
}

// A memo behind the current one is read only after the first frame. One
// whose file another program changed before that is read first by whatever
// comes first (a quit, its tab closed, a save, the reading after the first
// frame): the change is kept, and nothing the memo never held is written.
void Test_session::unread_memo_changed_on_disk_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("quit") << QStringLiteral("quit");
    QTest::newRow("its tab closed") << QStringLiteral("close");
    QTest::newRow("save now") << QStringLiteral("save");
    QTest::newRow("read after the first frame") << QStringLiteral("shown");
}

void Test_session::unread_memo_changed_on_disk()
{
    QFETCH(QString, first);
    const QString front = root_->memo(QStringLiteral("2025-03-14_front"));
    const QString back = root_->memo(QStringLiteral("2025-03-14_back"));
    QVERIFY(write_bytes(front, "front"));
    QVERIFY(write_bytes(back, "back"));
    QVERIFY(write_session_text(session_json({front, back}, 0, {})));

    TavriMainWindow window;
    const QPointer<EditorTab> tab = window.tab_at(1);
    QVERIFY(!tab->is_read());
    QCOMPARE(tabs_of(window)->tabText(1), QStringLiteral("2025-03-14_back"));
    const QByteArray changed = "back\nchanged elsewhere\n";
    QVERIFY(write_bytes(back, changed));

    if (first == QLatin1String("quit")) {
        QVERIFY(window.close());
    } else if (first == QLatin1String("close")) {
        QVERIFY(window.close_tab(1));
        QCOMPARE(tabs_of(window)->count(), 1);
    } else if (first == QLatin1String("save")) {
        QVERIFY(window.save_now_all());
    } else {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(tab->is_read());
        QVERIFY(window.close());
    }
    QCOMPARE(read_bytes(back), changed);
    QCOMPARE(read_bytes(front), QByteArray("front"));
    if (tab && tabs_of(window)->indexOf(tab) >= 0) {
        QCOMPARE(tab->text(), QString::fromUtf8(changed));
        QVERIFY(!memo_of(tab).dirty);
    }
    QCOMPARE(QDir(root_->save_dir()).entryList(QDir::Files).size(), 2);
}

// Before any was looked at, a pipe held the start forever and /dev/zero was
// read until memory ran out.
void Test_session::non_memo_paths_skipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("character device") << QStringLiteral("/dev/zero");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("oversized file") << QStringLiteral("oversized");
}

void Test_session::non_memo_paths_skipped()
{
    QFETCH(QString, kind);
    const QString first = root_->memo(QStringLiteral("2025-03-14_one"));
    const QString last = root_->memo(QStringLiteral("2025-03-14_two"));
    QVERIFY(write_bytes(first, "one"));
    QVERIFY(write_bytes(last, "two"));
    const QString bad =
        kind.startsWith(u'/') ? kind : root_->memo(QStringLiteral("2025-03-14_bad"));
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(bad));
    } else if (kind == QStringLiteral("oversized")) {
        QFile big(bad);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(MEMO_MAX_BYTES + 1)); // sparse
    }
    QVERIFY(write_session_text(session_json({first, bad, last}, 1, {bad})));

    TavriMainWindow window;
    QCOMPARE(open_paths(window), (QStringList{first, last}));
    QCOMPARE(tabs_of(window)->currentIndex(), 1);
    QVERIFY(!has_dirty_tab(window));

    // Chosen from the history it opens nothing, silently, as any unreadable file.
    window.open_file_in_tab(bad);
    QCOMPARE(open_paths(window), (QStringList{first, last}));
}

// A session is data: a relative path is ignored, a file listed thrice opens
// once, and a file outside the save folder that tavri never made as a memo
// is a document, left as it is by a start and a quit.
void Test_session::stored_paths_are_data()
{
    const QString elsewhere = root_->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    const QString victim = elsewhere + QStringLiteral("/victim.conf");
    const QString memo = root_->memo(QStringLiteral("2025-03-14_one"));
    QVERIFY(write_bytes(victim, "secret = 1\n"));
    QVERIFY(write_bytes(memo, "one"));
    QVERIFY(write_session_text(session_json({victim, QStringLiteral("elsewhere/victim.conf"),
                                             victim, memo, memo + QStringLiteral("/."), victim},
                                            0, {QStringLiteral("../x.txt"), memo})));

    {
        TavriMainWindow window;
        QCOMPARE(open_paths(window), (QStringList{victim, memo}));
        QVERIFY(memo_of(window.tab_at(0)).document);
        QVERIFY(!memo_of(window.tab_at(1)).document);
        QCOMPARE(tavri_test::history_of(window), QStringList{memo});
        QVERIFY(window.close());
    }
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("victim.conf")});
    QCOMPARE(read_bytes(victim), QByteArray("secret = 1\n"));
    QCOMPARE(session_list(QStringLiteral("open_files")), (QStringList{victim, memo}));
}

// A draft is data too: one naming a file outside the save folder, or in a
// folder that is missing, comes back as a new memo in the save folder.
void Test_session::draft_of_a_file_elsewhere_becomes_a_memo()
{
    const QString elsewhere = root_->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    DraftStore drafts(default_draft_dir());
    DraftMeta outside{elsewhere + QStringLiteral("/x.txt"),
                      {},
                      0,
                      QStringLiteral("2025-03-14"),
                      QStringLiteral("093015")};
    DraftMeta missing{root_->save_dir() + QStringLiteral("/newdir/sub/y.txt"),
                      {},
                      1,
                      QStringLiteral("2025-03-14"),
                      QStringLiteral("093016")};
    QVERIFY(drafts.write(new_memo_id(), outside, QStringLiteral("INJECTED TEXT")));
    QVERIFY(drafts.write(new_memo_id(), missing, QStringLiteral("second")));

    TavriMainWindow window;
    QCOMPARE(tabs_of(window)->count(), 2);
    for (int i = 0; i < 2; ++i)
        QVERIFY(memo_of(window.tab_at(i)).file_path.isEmpty());
    QVERIFY(window.save_now_all());
    QVERIFY(window.close());
    QVERIFY(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(!QFileInfo::exists(root_->save_dir() + QStringLiteral("/newdir")));
    QCOMPARE(QDir(root_->save_dir()).entryList(QDir::Files).size(), 2);
}

void Test_session::close_rewrites_session_changed_elsewhere()
{
    TavriMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.current_tab()->editor()->insertPlainText(QStringLiteral("kept"));
    QVERIFY(window.save_now_all());
    const QString path = memo_of(window.current_tab()).file_path;

    // Another program rewrites the session; nothing in the window changes.
    QVERIFY(write_session_text("{}"));
    QVERIFY(window.close());
    QCOMPARE(load_session().value(QStringLiteral("open_files")).toVariant().toStringList(),
             QStringList{path});
}
