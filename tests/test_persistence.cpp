/*
 * Pins down the persistence functions with exact expected results: path shortening, date and time
 * stamps, settings, folder creation, memo files in several encodings, and the session file.
 * Settings tests plant raw values through raw_store() and read them back through a fresh
 * PrefStore, while file tests plant and compare bytes with put_bytes() and get_bytes(). The
 * settings and the session file are shared by the whole run, so init() clears both before each
 * row. Tests that change HOME, the default locale or folder permissions put them back themselves,
 * before a failed check can leave the function or through a destructor.
 */
#include "support/test_files.h"
#include "test_support.h"

#include "storage/persistence.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString FAKE_HOME = QStringLiteral("/home/ann");

// Points HOME elsewhere for one test and puts the old value back.
class HomeOverride
{
public:
    // The old value is read in the initializer list, before the body overwrites HOME.
    explicit HomeOverride(const QString& home) : saved_(qgetenv("HOME"))
    {
        qputenv("HOME", home.toUtf8());
    }
    // Runs on every way out of the test, including the early return of a failed QCOMPARE, so later
    // tests see the real HOME again.
    ~HomeOverride() { qputenv("HOME", saved_); }
    // A copy would restore HOME a second time, at the end of its own life, and could undo an
    // override still in use.
    HomeOverride(const HomeOverride&) = delete;
    HomeOverride& operator=(const HomeOverride&) = delete;

private:
    QByteArray saved_;
};

// The braced return builds the QSettings in the caller's place, since it can't be copied. A
// temporary one writes pending changes out when it is destroyed, so a value set through
// raw_store().setValue() is stored by the end of that statement, before a PrefStore is made.
QSettings raw_store()
{
    return {QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(ORG_NAME),
            QString::fromLatin1(APP_NAME)};
}

// WriteOnly truncates, so a name used again by the next row keeps nothing of the last one. A short
// write counts as failure.
bool put_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that can't be opened gives the same empty result as an empty file; where the difference
// matters, the test has to check it separately.
QByteArray get_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One code point but two UTF-16 units, so a length taken with QString::size() differs from one
// counted in characters.
const QString EMOJI = QStringLiteral("\U0001F600");

} // namespace

// QtTest pairs the slots by name: X_data() fills a table and X() then runs once for each row,
// fetching the columns by the names given to addColumn. A renamed column has to change in both
// places, as the names are matched only at run time.
class Test_persistence : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void abbreviate_path_data();
    void abbreviate_path();
    void default_save_dir_follows_home();
    void stamps_are_ascii_whatever_the_locale();

    void prefs_empty_store_gives_defaults();
    void prefs_round_trip();
    void prefs_bad_key_leaves_others();
    void prefs_int_conversion_data();
    void prefs_int_conversion();
    void prefs_save_dir_data();
    void prefs_save_dir();
    void prefs_text_from_disk();
    void prefs_timer_intervals_data();
    void prefs_timer_intervals();

    void ensure_dir_data();
    void ensure_dir();

    void read_memo_data();
    void read_memo();
    void read_memo_missing_names_path();
    void read_memo_in_a_chosen_encoding_data();
    void read_memo_in_a_chosen_encoding();
    void read_memo_refuses_non_memos_data();
    void read_memo_refuses_non_memos();
    void write_memo_round_trip_data();
    void write_memo_round_trip();
    void write_memo_parent_is_file();
    void write_memo_readonly_folder_keeps_old();

    void session_layout_data();
    void session_layout();
    void load_session_bad_files_data();
    void load_session_bad_files();
    void load_session_never_opens_a_non_file_data();
    void load_session_never_opens_a_non_file();
    void session_round_trip();
    void save_session_unwritable();

private:
    // Lives as long as the test object, so its files outlast a single row. Tests either overwrite
    // their file or remove it again.
    QTemporaryDir tmp_;
};

// QtTest calls this before each test function and before each row of a table, so one row's stored
// values can't leak into the next.
void Test_persistence::init()
{
    QSettings store = raw_store();
    store.clear();
    // Writes the cleared state to disk at once instead of waiting for the event loop or the
    // destructor.
    store.sync();
    QFile::remove(session_file_path());
}

// --- Path helpers ---

void Test_persistence::abbreviate_path_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString ell = QStringLiteral("\u2026");
    const QString sixty_a = QStringLiteral("a").repeated(60);

    QTest::newRow("home folder") << FAKE_HOME << QStringLiteral("~");
    QTest::newRow("under home") << QStringLiteral("/home/ann/Documents/tavri")
                                << QStringLiteral("~/Documents/tavri");
    QTest::newRow("plain prefix test")
        << QStringLiteral("/home/annette/x") << QStringLiteral("~ette/x");
    // With ~ for the home folder the path still has 64 characters, over the limit of 60, so only
    // the last three parts stay, behind a tilde and an ellipsis.
    QTest::newRow("long under home")
        << QStringLiteral(
               "/home/ann/Documents/archive/2025/projects/customer-visits/minutes/weekly")
        << QStringLiteral("~\u2026/customer-visits/minutes/weekly");
    // 68 characters and not under home: the same last three parts rule, but with the ellipsis
    // alone in front.
    QTest::newRow("long outside home")
        << QStringLiteral("/srv/shared/team-notes/archive/2025/projects/customer-visits/minutes")
        << ell + QStringLiteral("/projects/customer-visits/minutes");
    // 5 characters of "/srv/" and 55 letters make exactly 60, the longest path left alone.
    QTest::newRow("exactly 60 kept") << QStringLiteral("/srv/") + QStringLiteral("a").repeated(55)
                                     << QStringLiteral("/srv/") + QStringLiteral("a").repeated(55);
    // The limit applies after the home folder is replaced: 68 characters as given, but 2 + 58 = 60
    // once it starts with ~.
    QTest::newRow("60 only after ~ kept")
        << QStringLiteral("/home/ann/") + QStringLiteral("b").repeated(58)
        << QStringLiteral("~/") + QStringLiteral("b").repeated(58);
    // Splitting "/srv/aaa…" at the slashes gives an empty part, "srv" and the letters. These are
    // the last three parts, so joining them brings the leading slash back after the one that
    // follows the ellipsis, hence the double slash.
    QTest::newRow("61 rewritten") << QStringLiteral("/srv/") + QStringLiteral("a").repeated(56)
                                  << ell + QStringLiteral("//srv/") +
                                         QStringLiteral("a").repeated(56);
    // Only two parts exist, the empty one and the letters, so nothing can be dropped and the
    // result grows from 61 to 63 characters.
    QTest::newRow("fewer than three parts grows")
        << QStringLiteral("/") + sixty_a << ell + QStringLiteral("//") + sixty_a;
    // 3 + 57 = 60 code points but 3 + 114 = 117 UTF-16 units: the limit counts code points, or
    // this row would be shortened.
    QTest::newRow("60 code points, 117 UTF-16 units kept")
        << QStringLiteral("/x/") + EMOJI.repeated(57) << QStringLiteral("/x/") + EMOJI.repeated(57);
    QTest::newRow("61 code points rewritten") << QStringLiteral("/x/") + EMOJI.repeated(58)
                                              << ell + QStringLiteral("//x/") + EMOJI.repeated(58);
}

void Test_persistence::abbreviate_path()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const HomeOverride home(FAKE_HOME);
    // The leading :: is needed, as the test method of the same name hides the free function inside
    // the class.
    QCOMPARE(::abbreviate_path(path), expected);
}

void Test_persistence::default_save_dir_follows_home()
{
    const HomeOverride home(FAKE_HOME);
    QCOMPARE(default_save_dir(), QStringLiteral("/home/ann/Documents/tavri"));
}

void Test_persistence::stamps_are_ascii_whatever_the_locale()
{
    // A default-constructed QLocale is a copy of the current default, kept here to be put back
    // below.
    const QLocale saved;
    // This locale writes numbers with Arabic-Indic digits, so a stamp formatted through the
    // default locale would not be ASCII.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // Taken before and after the stamps, as midnight may pass between the calls; the stamp has to
    // match one of the two days.
    const QDate day_before = QDate::currentDate();
    const QString date = now_datestr();
    const QString time = now_timestr();
    const QDate day_after = QDate::currentDate();
    // Put back before the first check, because a failing QVERIFY returns from the function at
    // once.
    QLocale::setDefault(saved);

    // Latin-1 and UTF-8 bytes agree only for pure ASCII text, so the second condition refuses
    // other digits even if the pattern let them through.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(date).hasMatch() &&
                 date.toLatin1() == date.toUtf8(),
             qPrintable(date));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^[0-2]\\d[0-5]\\d[0-5]\\d$")).match(time).hasMatch() &&
            time.toLatin1() == time.toUtf8(),
        qPrintable(time));
    const QDate parsed = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    QVERIFY(parsed == day_before || parsed == day_after);
    QVERIFY(QTime::fromString(time, QStringLiteral("HHmmss")).isValid());
}

// --- Preferences ---

void Test_persistence::prefs_empty_store_gives_defaults()
{
    // The numbers are written out instead of using the DEFAULT_ constants, so changing a default
    // fails here until this test is changed as well.
    const AppPrefs prefs = PrefStore().load();
    QCOMPARE(prefs.save_dir, default_save_dir());
    QCOMPARE(prefs.autosave_idle_sec, 60);
    QCOMPARE(prefs.clip_poll_ms, 500);
    QCOMPARE(prefs.recent_max, 20);
}

void Test_persistence::prefs_round_trip()
{
    // Values at the edges: a non-ASCII folder, the smallest usable idle time, and a recent list of
    // 0, which has to come back as 0 and not as the default.
    const AppPrefs written{QStringLiteral("/srv/メモ"), 1, 2500, 0};
    PrefStore().save(written);
    // Saving and loading go through two separate PrefStore objects, so the values have to pass
    // through the store, not through a member.
    QVERIFY(PrefStore().load() == written);
}

void Test_persistence::prefs_bad_key_leaves_others()
{
    PrefStore().save({QStringLiteral("/srv/memos"), 30, 800, 5});
    // Spoils one key after a valid save. The three others have to keep their stored values, so a
    // bad key can't reset the whole set.
    raw_store().setValue(QStringLiteral("clip_poll_ms"), QStringLiteral("abc"));
    const AppPrefs prefs = PrefStore().load();
    QCOMPARE(prefs.save_dir, QStringLiteral("/srv/memos"));
    QCOMPARE(prefs.autosave_idle_sec, 30);
    QCOMPARE(prefs.clip_poll_ms, DEFAULT_CLIP_POLL_MS);
    QCOMPARE(prefs.recent_max, 5);
}

void Test_persistence::prefs_int_conversion_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");

    constexpr int fallback = DEFAULT_RECENT_MAX;
    QTest::newRow("int") << QVariant(7) << 7;
    // 0 or less keeps the list empty, as 0 does.
    QTest::newRow("negative int") << QVariant(-4) << 0;
    QTest::newRow("long long") << QVariant(qlonglong(12)) << 12;
    // 2 to the power of 40 doesn't fit an int. Cutting it to the low 32 bits would give 0, a valid
    // length, so the fallback shows that the range is checked first.
    QTest::newRow("long long too big") << QVariant(qlonglong(1) << 40) << fallback;
    QTest::newRow("double cut") << QVariant(2.9) << 2;
    // Cut toward zero this is -2, which the lower bound then raises to 0.
    QTest::newRow("negative double toward zero") << QVariant(-2.9) << 0;
    QTest::newRow("float") << QVariant(3.5f) << 3;
    QTest::newRow("double too big") << QVariant(1e12) << fallback;
    QTest::newRow("true") << QVariant(true) << 1;
    QTest::newRow("false") << QVariant(false) << 0;
    QTest::newRow("spaced text") << QVariant(QStringLiteral(" 42 ")) << 42;
    QTest::newRow("signed text") << QVariant(QStringLiteral("-3")) << 0;
    // A number that is readable but too large is cut to the longest length kept; the fallback is
    // for values that can't be read as an int.
    QTest::newRow("longer than any use") << QVariant(5000) << RECENT_MAX_RANGE.kept_most;
    QTest::newRow("plus text") << QVariant(QStringLiteral("+8")) << 8;
    // Text has to be a whole number, so "1.5" falls back, while the double 2.9 above is cut to 2.
    QTest::newRow("text with fraction") << QVariant(QStringLiteral("1.5")) << fallback;
    QTest::newRow("word") << QVariant(QStringLiteral("abc")) << fallback;
    QTest::newRow("empty text") << QVariant(QString()) << fallback;
    QTest::newRow("sign alone") << QVariant(QStringLiteral("-")) << fallback;
    // Spaces around the number are ignored, as in " 42 ", but one between the digits makes the
    // text unreadable.
    QTest::newRow("inner space") << QVariant(QStringLiteral("4 2")) << fallback;
    QTest::newRow("text beyond int") << QVariant(QStringLiteral("99999999999")) << fallback;
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("1")}) << fallback;
    // QVariant itself would convert these bytes to 5, so the accepted types have to be checked
    // before converting.
    QTest::newRow("byte array") << QVariant(QByteArray("5")) << fallback;
}

void Test_persistence::prefs_int_conversion()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    raw_store().setValue(QStringLiteral("recent_max"), stored);
    QCOMPARE(PrefStore().load().recent_max, expected);
}

void Test_persistence::prefs_save_dir_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");

    // The folder need not exist: loading returns the path as stored.
    QTest::newRow("missing folder used as is")
        << QVariant(QStringLiteral("/nowhere/yet")) << QStringLiteral("/nowhere/yet");
    QTest::newRow("empty") << QVariant(QString()) << QString();
    // QVariant could turn 5 into the text "5", which would then be taken for a relative folder; a
    // value that isn't text gives the default instead.
    QTest::newRow("number") << QVariant(5) << QString();
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("/a")}) << QString();
}

void Test_persistence::prefs_save_dir()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    raw_store().setValue(QStringLiteral("save_dir"), stored);
    // An empty expected text in the table stands for default_save_dir(), which is asked for here,
    // in the same environment that load() sees.
    QCOMPARE(PrefStore().load().save_dir, expected.isEmpty() ? default_save_dir() : expected);
}

// Values read back from disk arrive as text.
void Test_persistence::prefs_text_from_disk()
{
    const QString file = raw_store().fileName();
    // QSettings keeps keys without a group under [General] in its INI format. Here "true" is plain
    // text and no number, so recent_max falls back, while the bool true in the conversion table
    // gives 1.
    QVERIFY(put_bytes(file, "[General]\n"
                            "autosave_idle_sec=7\n"
                            "clip_poll_ms=abc\n"
                            "recent_max=true\n"
                            "save_dir=/srv/notes\n"));
    const AppPrefs prefs = PrefStore().load();
    QCOMPARE(prefs.autosave_idle_sec, 7);
    QCOMPARE(prefs.clip_poll_ms, DEFAULT_CLIP_POLL_MS);
    QCOMPARE(prefs.recent_max, DEFAULT_RECENT_MAX);
    QCOMPARE(prefs.save_dir, QStringLiteral("/srv/notes"));
}

// A timer interval of 0 or less would spin or never fire: each key falls
// back to its own default. One too long is cut to the longest kept.
void Test_persistence::prefs_timer_intervals_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");

    const struct {
        const char* key;
        int fallback;
    } keys[] = {{"clip_poll_ms", DEFAULT_CLIP_POLL_MS},
                {"autosave_idle_sec", DEFAULT_AUTOSAVE_IDLE_SEC}};
    // Five rows for each of the two keys. The key stays a C string because addRow takes a
    // printf-style format.
    for (const auto& [key, fallback] : keys) {
        const QString name = QString::fromLatin1(key);
        QTest::addRow("%s zero", key) << name << QVariant(0) << fallback;
        QTest::addRow("%s negative", key) << name << QVariant(-250) << fallback;
        QTest::addRow("%s zero as text", key) << name << QVariant(QStringLiteral("0")) << fallback;
        // 0.5 is cut to 0 before the range is checked, so it has to end at the fallback like a
        // stored 0.
        QTest::addRow("%s fraction cut to zero", key) << name << QVariant(0.5) << fallback;
        // Below anything the dialog offers, but usable: kept as stored.
        QTest::addRow("%s one", key) << name << QVariant(1) << 1;
    }
    // Too long is treated differently from too short: 365 days are cut to one day and not reset to
    // the default. The poll interval below goes from an hour to a minute in the same way.
    QTest::newRow("idle of a year") << QStringLiteral("autosave_idle_sec")
                                    << QVariant(365 * SECONDS_PER_DAY) << SECONDS_PER_DAY;
    QTest::newRow("poll of an hour")
        << QStringLiteral("clip_poll_ms") << QVariant(60 * MS_PER_MINUTE) << MS_PER_MINUTE;
}

void Test_persistence::prefs_timer_intervals()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    raw_store().setValue(key, stored);
    const AppPrefs prefs = PrefStore().load();
    // Every key other than clip_poll_ms is read from autosave_idle_sec, so a third key in the
    // table needs a choice of its own here.
    QCOMPARE(key == QStringLiteral("clip_poll_ms") ? prefs.clip_poll_ms : prefs.autosave_idle_sec,
             expected);
}

// --- Folders ---

void Test_persistence::ensure_dir_data()
{
    QTest::addColumn<QString>("file_at"); // relative; a regular file is put there first
    QTest::addColumn<QString>("dir_at");  // relative; made beforehand when not empty
    QTest::addColumn<QString>("target");  // relative
    QTest::addColumn<bool>("ok");

    QTest::newRow("new with parents")
        << QString() << QString() << QStringLiteral("n/a/b/c") << true;
    QTest::newRow("existing") << QString() << QStringLiteral("e/x") << QStringLiteral("e/x")
                              << true;
    QTest::newRow("file in its place")
        << QStringLiteral("f") << QString() << QStringLiteral("f") << false;
    // p is a regular file, so neither p/q nor p/q/r can be made below it.
    QTest::newRow("file on a parent")
        << QStringLiteral("p") << QString() << QStringLiteral("p/q/r") << false;
}

void Test_persistence::ensure_dir()
{
    QFETCH(QString, file_at);
    QFETCH(QString, dir_at);
    QFETCH(QString, target);
    QFETCH(bool, ok);

    // A new root for each row, so what one row creates can't stand in another's way.
    const QTemporaryDir root;
    if (!file_at.isEmpty())
        QVERIFY(put_bytes(root.filePath(file_at), "x"));
    if (!dir_at.isEmpty())
        QVERIFY(QDir(root.path()).mkpath(dir_at));

    const QString path = root.filePath(target);
    QString error;
    QCOMPARE(::ensure_dir(path, &error), ok);
    if (ok) {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(error.isEmpty());
    } else {
        // The message has to name the full target, even when the obstacle is one of its parents as
        // in p/q/r.
        QVERIFY2(error.contains(path), qPrintable(error));
        // The file in the way has to survive with its one byte: a failed call may not clear the
        // path for itself.
        QCOMPARE(get_bytes(root.filePath(file_at)), QByteArray("x"));
    }
}

// --- Memo files ---

void Test_persistence::read_memo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << true << QStringLiteral("");
    QTest::newRow("mark taken off") << QByteArray("\xEF\xBB\xBFhi") << true << QStringLiteral("hi");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << true << QStringLiteral("a\nb\n");
    QTest::newRow("lone cr") << QByteArray("a\rb\r") << true << QStringLiteral("a\nb\n");
    // The first CR stands alone and the CR LF pair counts once, so three characters become two
    // line feeds, not three or one.
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << true << QStringLiteral("a\n\nb");
    QTest::newRow("lf untouched") << QByteArray("a\n\nb") << true << QStringLiteral("a\n\nb");
    QTest::newRow("japanese") << QByteArray("\xE8\xB2\xB7\xE3\x81\x84\xE7\x89\xA9") << true
                              << QStringLiteral("買い物");
    // Not UTF-8: read in another encoding, never taken for UTF-8 (a null
    // text: not compared).
    QTest::newRow("bad byte") << QByteArray("ok\xFFok") << true << QString();
    // E3 81 are the first two bytes of a three-byte character, so the text ends in the middle of
    // it.
    QTest::newRow("cut at end") << QByteArray("ok\xE3\x81") << true << QString();
    // C0 AF is a two-byte spelling of the slash; UTF-8 allows only the shortest form.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << true << QString();
    // These bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << true << QString();
    QTest::newRow("latin-1") << QByteArray("caf\xE9") << true << QStringLiteral("café");
    // The length is passed because the data holds NUL bytes, where a plain C string would end.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\xFF", 18) << false
                            << QString();
}

void Test_persistence::read_memo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    const QString path = tmp_.filePath(QStringLiteral("read.txt"));
    QVERIFY(put_bytes(path, bytes));
    QString error;
    TextForm form;
    const std::optional<QString> text = read_memo_file(path, &error, nullptr, &form);
    // Rows come in three sorts: a refused file needs an error naming its path, a null expected
    // text only needs an encoding other than UTF-8, and the others have their text compared
    // exactly.
    QCOMPARE(text.has_value(), ok);
    if (!ok)
        QVERIFY2(error.contains(path), qPrintable(error));
    else if (expected.isNull())
        QVERIFY(form.encoding != "UTF-8");
    else
        QCOMPARE(*text, expected);
}

void Test_persistence::read_memo_missing_names_path()
{
    const QString path = tmp_.filePath(QStringLiteral("absent.txt"));
    QString error;
    QVERIFY(!read_memo_file(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

// None of these may be opened: a pipe without a writer would block forever,
// /dev/zero never ends, and the big file would be read whole.
void Test_persistence::read_memo_refuses_non_memos_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // The reason is a piece of the message itself, so rewording an error in read_memo_file breaks
    // the matching row.
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("フォルダ");
    QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral("名前付きパイプ");
    QTest::newRow("character device") << QStringLiteral("/dev/zero") << QStringLiteral("デバイス");
    QTest::newRow("one byte over the limit")
        << QStringLiteral("oversized") << QStringLiteral("too large");
}

void Test_persistence::read_memo_refuses_non_memos()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // The device is the system's own; everything else is made here and
    // removed again.
    const bool device = kind.startsWith(u'/');
    // kind serves twice: as the choice of what to create and as the entry's name in tmp_. Only a
    // kind starting with a slash is used as a path as it stands.
    const QString path = device ? kind : tmp_.path() + u'/' + kind;
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QStringLiteral("oversized")) {
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(MEMO_MAX_BYTES + 1)); // sparse: costs no disk
    }
    QString error;
    // The result is stored and the entry removed before the checks, since a failing QVERIFY
    // returns at once and would leave the pipe or the big file behind. The device is left out of
    // the removal.
    const bool read = read_memo_file(path, &error).has_value();
    if (!device)
        tavri_test::remove_path(path);
    QVERIFY(!read);
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void Test_persistence::write_memo_round_trip_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("bytes");

    // The byte literal is split because a hex escape takes every hex digit after it: "\xA0b" would
    // be read as one escape, not as a byte and the letter b.
    QTest::newRow("special spaces") << QStringLiteral("a\u00A0b\u2028c\n")
                                    << QByteArray("a\xC2\xA0"
                                                  "b\xE2\x80\xA8"
                                                  "c\n");
    // U+FEFF in the text is written like an ordinary character. Reading the file back would take
    // it off as a mark, so this row checks only the bytes.
    QTest::newRow("bom as text") << QStringLiteral("\uFEFFx") << QByteArray("\xEF\xBB\xBFx");
    // Writing leaves a CR as it is, although read_memo_file turns a lone one into a line feed.
    QTest::newRow("non-bmp and cr kept")
        << QStringLiteral("\U0001F600\r") << QByteArray("\xF0\x9F\x98\x80\r");
    QTest::newRow("empty") << QString() << QByteArray();
}

void Test_persistence::write_memo_round_trip()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, bytes);

    const QString path = tmp_.filePath(QStringLiteral("write.txt"));
    // The old content is longer than each new one, so a write that failed to shorten the file
    // would leave a tail and show up in the comparison.
    QVERIFY(put_bytes(path, "old content that is longer"));
    QString error;
    QVERIFY2(write_memo_file(path, content, &error), qPrintable(error));
    QCOMPARE(get_bytes(path), bytes);
}

void Test_persistence::write_memo_parent_is_file()
{
    const QString blocker = tmp_.filePath(QStringLiteral("blocker"));
    QVERIFY(put_bytes(blocker, "x"));
    const QString path = blocker + QStringLiteral("/memo.txt");
    QString error;
    QVERIFY(!write_memo_file(path, QStringLiteral("text"), &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // The file standing where the parent folder should be has to come through the failed write
    // unchanged.
    QCOMPARE(get_bytes(blocker), QByteArray("x"));
}

void Test_persistence::write_memo_readonly_folder_keeps_old()
{
    const QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/memo.txt");
    QVERIFY(put_bytes(path, "old"));
    // The folder loses its write permission but the memo keeps its own, so the expected failure
    // rests on write_memo_file needing write access to the folder, not just to the file.
    QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // A user such as root passes this check in spite of the mode. The write is then not tried, and
    // the test is skipped further down.
    const bool writable = ::access(QFile::encodeName(dir).constData(), W_OK) == 0;

    QString error;
    const bool written = writable || write_memo_file(path, QStringLiteral("new"), &error);
    // Write permission comes back before QSKIP or a check can return; without it QTemporaryDir
    // could not delete the memo inside.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (writable)
        QSKIP("permissions are not enforced for this user");
    QVERIFY(!written);
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(get_bytes(path), QByteArray("old"));
}

// --- Session file ---

// An encoding the user chose reads the file while it fits its bytes;
// otherwise the file is read as if nothing had been chosen.
void Test_persistence::read_memo_in_a_chosen_encoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("bom");

    // "あいう" in Shift_JIS: bytes windows-1252 reads whole, too.
    QTest::newRow("a choice that fits")
        << QByteArray("\x82\xa0\x82\xa2\x82\xa4") << QByteArray("windows-1252")
        << QStringLiteral("\u201a\u00a0\u201a\u00a2\u201a\u00a4") << QByteArray("windows-1252")
        << false;
    // E3 81 82 is valid UTF-8 for U+3042, but 81 can't follow E3 in EUC-JP. The choice is dropped
    // and the usual detection finds UTF-8.
    QTest::newRow("a choice the bytes do not fit")
        << QByteArray("\xe3\x81\x82") << QByteArray("EUC-JP") << QStringLiteral("\u3042")
        << QByteArray("UTF-8") << false;
    // The byte order mark outranks the choice; it is taken off the text but reported through
    // form.bom.
    QTest::newRow("a mark decides") << QByteArray("\xef\xbb\xbfhello") << QByteArray("Shift_JIS")
                                    << QStringLiteral("hello") << QByteArray("UTF-8") << true;
    QTest::newRow("nothing chosen") << QByteArray("caf\xc3\xa9") << QByteArray()
                                    << QStringLiteral("caf\u00e9") << QByteArray("UTF-8") << false;
}

void Test_persistence::read_memo_in_a_chosen_encoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, chosen);
    QFETCH(QString, text);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, bom);

    const QString path = tmp_.filePath(QStringLiteral("chosen.txt"));
    QVERIFY(put_bytes(path, bytes));
    TextForm form;
    const std::optional<QString> read = read_memo_file(path, nullptr, nullptr, &form, chosen);
    // Has to come before the comparison below, which dereferences the optional.
    QVERIFY(read);
    QCOMPARE(*read, text);
    QCOMPARE(form.encoding, encoding);
    QCOMPARE(form.bom, bom);
    // Where the user's choice was followed, the encoding may not be marked as a guess. Only the
    // first row gets here; the others end in UTF-8 without having chosen it.
    if (!chosen.isEmpty() && encoding == chosen)
        QVERIFY(!form.guessed);
}

void Test_persistence::session_layout_data()
{
    QTest::addColumn<QStringList>("open_files");
    QTest::addColumn<int>("active_index");
    QTest::addColumn<QStringList>("recent_files");
    QTest::addColumn<QByteArray>("expected");

    // Fixes the bytes of the file: two-space indent, this key order, non-ASCII names as plain
    // UTF-8, slashes unescaped and no line feed at the end.
    QTest::newRow("two open, three recent")
        << QStringList{QStringLiteral("/m/a.txt"), QStringLiteral("/m/2025-03-14_買い物.txt")} << 1
        << QStringList{QStringLiteral("/m/2025-03-14_買い物.txt"), QStringLiteral("/m/a.txt"),
                       QStringLiteral("/m/old.txt")}
        << QByteArray("{\n"
                      "  \"open_files\": [\n"
                      "    \"/m/a.txt\",\n"
                      "    \"/m/2025-03-14_\xE8\xB2\xB7\xE3\x81\x84\xE7\x89\xA9.txt\"\n"
                      "  ],\n"
                      "  \"active_index\": 1,\n"
                      "  \"recent_files\": [\n"
                      "    \"/m/2025-03-14_\xE8\xB2\xB7\xE3\x81\x84\xE7\x89\xA9.txt\",\n"
                      "    \"/m/a.txt\",\n"
                      "    \"/m/old.txt\"\n"
                      "  ]\n"
                      "}");
    // With no file open the index is -1, and an empty list stays on one line.
    QTest::newRow("nothing open") << QStringList() << -1 << QStringList()
                                  << QByteArray("{\n"
                                                "  \"open_files\": [],\n"
                                                "  \"active_index\": -1,\n"
                                                "  \"recent_files\": []\n"
                                                "}");
    QTest::newRow("escapes")
        << QStringList{QStringLiteral("q\"b\\s\b\f\n\r\t\x01\x1f\x7f\u2028")} << 0 << QStringList()
        << QByteArray("{\n"
                      "  \"open_files\": [\n"
                      "    \"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xE2\x80\xA8\"\n"
                      "  ],\n"
                      "  \"active_index\": 0,\n"
                      "  \"recent_files\": []\n"
                      "}");
}

void Test_persistence::session_layout()
{
    QFETCH(QStringList, open_files);
    QFETCH(int, active_index);
    QFETCH(QStringList, recent_files);
    QFETCH(QByteArray, expected);

    const QByteArray json = session_to_json({open_files, active_index, recent_files});
    QCOMPARE(json, expected);

    // And a standard reader gets the same values back.
    QJsonParseError parse_error{};
    // QJsonObject sorts its keys, so this second reading checks the values only; the order is held
    // by the byte comparison above.
    const QJsonObject obj = QJsonDocument::fromJson(json, &parse_error).object();
    QCOMPARE(parse_error.error, QJsonParseError::NoError);
    QCOMPARE(obj.value(QStringLiteral("open_files")).toVariant().toStringList(), open_files);
    QCOMPARE(obj.value(QStringLiteral("active_index")).toInt(), active_index);
    QCOMPARE(obj.value(QStringLiteral("recent_files")).toVariant().toStringList(), recent_files);
}

void Test_persistence::load_session_bad_files_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("missing") << false << QByteArray();
    QTest::newRow("empty") << true << QByteArray();
    QTest::newRow("not json") << true << QByteArray("open_files = a");
    // The object after the mark is well formed, so the mark alone has to make the file count as
    // unreadable.
    QTest::newRow("bom before object") << true << QByteArray("\xEF\xBB\xBF{\"active_index\": 0}");
    // Valid JSON, but the top level has to be an object.
    QTest::newRow("array at top") << true << QByteArray("[\"/m/a.txt\"]");
    QTest::newRow("invalid utf-8") << true << QByteArray("{\"open_files\": [\"\xFF\"]}");
}

void Test_persistence::load_session_bad_files()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, bytes);
    if (present) {
        // init() removes only the session file, and other tests delete the whole folder, so it may
        // have to be made again.
        QVERIFY(::ensure_dir(app_support_dir()));
        QVERIFY(put_bytes(session_file_path(), bytes));
    }
    // A missing file and a damaged one give the same empty object; the return value doesn't tell
    // them apart.
    QCOMPARE(load_session(), QJsonObject());
}

void Test_persistence::load_session_never_opens_a_non_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("link to a device") << QStringLiteral("device");
    QTest::newRow("folder") << QStringLiteral("folder");
}

// A pipe would hold the start until something writes to it, a device
// until memory runs out.
void Test_persistence::load_session_never_opens_a_non_file()
{
    QFETCH(QString, kind);
    // The QFile::remove in init() can't remove a folder left at the session path, so the whole
    // support folder is cleared first.
    QDir(app_support_dir()).removeRecursively();
    QVERIFY(::ensure_dir(app_support_dir()));
    const QString path = session_file_path();
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QStringLiteral("device"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    else
        QVERIFY(QDir().mkpath(path));
    QCOMPARE(load_session(), QJsonObject());
    QDir(app_support_dir()).removeRecursively();
}

void Test_persistence::session_round_trip()
{
    QDir(app_support_dir()).removeRecursively(); // the folder is made on the way
    const SessionData data{{QStringLiteral("/m/メモ.txt")}, 0, {QStringLiteral("/m/a \"b\".txt")}};
    QString error;
    QVERIFY2(save_session(data, &error), qPrintable(error));
    // The file has to hold exactly what session_to_json() returns, so the layout rows above hold
    // for the saved file as well.
    QCOMPARE(get_bytes(session_file_path()), session_to_json(data));

    const QJsonObject obj = load_session();
    QCOMPARE(obj.keys().size(), 3);
    QCOMPARE(obj.value(QStringLiteral("open_files")).toVariant().toStringList(), data.open_files);
    // The default of -1 differs from the stored 0, so a missing key can't pass for a match.
    QCOMPARE(obj.value(QStringLiteral("active_index")).toInt(-1), 0);
    QCOMPARE(obj.value(QStringLiteral("recent_files")).toVariant().toStringList(),
             data.recent_files);
}

void Test_persistence::save_session_unwritable()
{
    const QString dir = app_support_dir();
    QDir(dir).removeRecursively();
    // A regular file now stands where the support folder belongs, so the folder can't be created.
    QVERIFY(put_bytes(dir, "not a folder"));
    QString error;
    const bool saved = save_session({}, &error);
    // Removed before the checks, since a failing one would return and leave the file blocking the
    // support folder for later tests.
    QFile::remove(dir);
    QVERIFY(!saved);
    QVERIFY2(error.contains(dir), qPrintable(error));
}

// Q_OBJECT is used in a source file, so moc's output has to be included here, after the class
// definition.
TAVRI_TEST_MAIN(Test_persistence)
#include "test_persistence.moc"
