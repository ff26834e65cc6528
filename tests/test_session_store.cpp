/*
 * Exercises the session store, the memo save pass and the session parser against real files in
 * temporary folders, to pin down when a save may skip the disk. The store tests save once, alter
 * the file behind the store's back, save again, then compare the returned state and the bytes on
 * disk. The pass tests add memos, probe them and read the verdict by index, in that order. The
 * parser tests feed raw JSON and count the refused paths. Row-driven slots take their inputs from
 * the slot of the same name ending in _data.
 */
#include "support/test_files.h"
#include "test_support.h"

#include "storage/memo_file.h"
#include "storage/save_pass.h"
#include "storage/session_store.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tavri_test;

namespace
{

// Active index 1 and a non-empty recent list leave room for a change: index 0 is another valid
// tab, and clearing the list gives a different session. None of these paths is created on disk, so
// they matter only as text.
const SessionData WRITTEN{
    {QStringLiteral("/m/a.txt"), QStringLiteral("/m/b.txt")}, 1, {QStringLiteral("/m/r.txt")}};
// Valid JSON that differs from what WRITTEN serialises to, so a comparison of bytes notices it.
const QByteArray OTHERS = QByteArrayLiteral("{\"open_files\": []}");

// What happens to the session file after tavri wrote it.
enum class File {
    as_written,
    touched,  // the same bytes, another time
    replaced, // other bytes
    removed,
    folder, // a folder in its place
};

// How the next save hands the session over.
enum class Call {
    same,                 // the session last written, in full
    other,                // another active tab
    open_files_matched,   // a pass matched the open files; the rest is the same
    matched_other_recent, // ... with other recent files
};

// Runs between two saves, so the store's memory of the file no longer has to agree with the disk.
// A QVERIFY that fails here returns from this helper, not from the test that called it.
void change_file(const QString& path, File how)
{
    switch (how) {
    case File::as_written:
        break;
    case File::touched:
        // The contents stay equal while the time differs, which forces a decision between trusting
        // the time and comparing the bytes.
        QVERIFY(move_mtime(path, -60));
        break;
    case File::replaced:
        QVERIFY(replace_atomically(path, OTHERS));
        break;
    case File::removed:
        QVERIFY(QFile::remove(path));
        break;
    case File::folder:
        // mkpath() fails while a regular file holds the name, so the file has to go first.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        break;
    }
}

// A memo whose file holds its text under the name the text gives: its save
// is nothing while the file is as left.
MemoFile settled_memo(const QString& dir, const QString& title)
{
    // Name, heading and request agree: "Title" gives 2025-03-14_Title.txt holding "# Title" and a
    // newline, with the same date in the request. Were they to differ, the save below could have a
    // reason to rename.
    const QString path = dir + QStringLiteral("/2025-03-14_") + title + QStringLiteral(".txt");
    const QString text = QStringLiteral("# ") + title + u'\n';
    DiskStamp stamp;
    if (!write_memo_file(path, text, nullptr, &stamp))
        return {};
    // The stamp comes from the write just made, so the object starts out in step with the file.
    MemoFile file(path, stamp);
    SaveRequest request;
    request.text = text;
    request.force = true;
    request.created_date = QStringLiteral("2025-03-14");
    request.created_time = QStringLiteral("093015");
    (void)file.save(request);
    // The save above is what settles the memo. One built from path and stamp alone is not left as
    // is by a pass, which the "undecided" row relies on.
    return file;
}

} // namespace

// Qt Test runs the private slots one after another. A _data slot fills the table first, and its
// partner then runs once per row with fresh local state.
class Test_session_store : public QObject
{
    Q_OBJECT

private slots:
    void writes_only_what_changed_data();
    void writes_only_what_changed();
    void a_failed_write_is_forgotten();
    void open_files_compared_in_place();

    void pass_leaves_only_memos_as_left_data();
    void pass_leaves_only_memos_as_left();

    void session_read_from_its_members_data();
    void session_read_from_its_members();
};

void Test_session_store::writes_only_what_changed_data()
{
    using Check = SessionStore::Check;
    using Saved = SessionStore::Saved;
    // Values in the rows below are streamed in this column order and must have exactly these
    // types, since Qt Test checks each one against its column.
    QTest::addColumn<File>("file");
    QTest::addColumn<Call>("call");
    QTest::addColumn<Check>("check");
    QTest::addColumn<Saved>("saved");
    QTest::addColumn<bool>("made");          // whether the whole session was asked for
    QTest::addColumn<bool>("holds_written"); // the file afterwards: the session, or what was there

    QTest::newRow("same, as written")
        << File::as_written << Call::same << Check::as_written << Saved::unchanged << false << true;
    // A changed time alone is no reason to write: the bytes still equal the session, so the result
    // is unchanged.
    QTest::newRow("same, touched, by its bytes")
        << File::touched << Call::same << Check::as_written << Saved::unchanged << false << true;
    // The session equals the last one written, but the stricter check sees foreign bytes and puts
    // the session back.
    QTest::newRow("same, replaced, at close")
        << File::replaced << Call::same << Check::as_written << Saved::written << false << true;
    // Between passes only its presence is looked at.
    QTest::newRow("same, replaced, a pass")
        << File::replaced << Call::same << Check::present << Saved::unchanged << false << false;
    QTest::newRow("same, removed, a pass")
        << File::removed << Call::same << Check::present << Saved::written << false << true;
    // Index 0 against the remembered 1 is a difference in the session itself, so the file is
    // written although nothing happened to it.
    QTest::newRow("other, as written")
        << File::as_written << Call::other << Check::present << Saved::written << false << true;
    QTest::newRow("matched, as written") << File::as_written << Call::open_files_matched
                                         << Check::as_written << Saved::unchanged << false << true;
    // The file must be written again, yet the callback stays unused: the last written session
    // already holds everything needed.
    QTest::newRow("matched, removed") << File::removed << Call::open_files_matched << Check::present
                                      << Saved::written << false << true;
    QTest::newRow("matched, replaced, at close")
        << File::replaced << Call::open_files_matched << Check::as_written << Saved::written
        << false << true;
    // The one row that needs the callback. The open files match but the recent list does not, so
    // the remembered session cannot be reused.
    QTest::newRow("matched, other recent") << File::as_written << Call::matched_other_recent
                                           << Check::present << Saved::written << true << true;
    // Never opened or replaced: anything but a regular file or nothing.
    QTest::newRow("same, a folder, at close")
        << File::folder << Call::same << Check::as_written << Saved::failed << false << false;
    QTest::newRow("other, a folder")
        << File::folder << Call::other << Check::present << Saved::failed << false << false;
}

void Test_session_store::writes_only_what_changed()
{
    QFETCH(File, file);
    QFETCH(Call, call);
    QFETCH(SessionStore::Check, check);
    QFETCH(SessionStore::Saved, saved);
    QFETCH(bool, made);
    QFETCH(bool, holds_written);

    const QTemporaryDir home;
    // Its folder is made on the way.
    SessionStore store(home.filePath(QStringLiteral("data/session.json")));
    // Nothing has been written by this store yet, so the first save has to write. Every row starts
    // from this state.
    QCOMPARE(store.save(WRITTEN, SessionStore::Check::present), SessionStore::Saved::written);
    QCOMPARE(read_bytes(store.path()), session_to_json(WRITTEN));
    change_file(store.path(), file);
    // Taken after the change, so rows that expect no write compare with the altered file and not
    // with the first save.
    const QByteArray before = read_bytes(store.path());

    SessionData expected = WRITTEN;
    if (call == Call::other)
        expected.active_index = 0;
    if (call == Call::matched_other_recent)
        expected.recent_files.clear();
    // Passed by address below, so it has to live until the call returns.
    const QStringList no_recent;
    bool asked = false;
    // Records that the store asked for the whole session, which the caller would otherwise have
    // had to build for nothing.
    const auto make = [&] {
        asked = true;
        return expected;
    };
    SessionStore::Saved got{};
    switch (call) {
    case Call::same:
    case Call::other:
        got = store.save(expected, check);
        break;
    case Call::open_files_matched:
    case Call::matched_other_recent:
        // Only the active index and the recent list are handed over; the open files count as
        // already matched. Anything more has to come through the callback.
        got = store.save_open_files_as_written(
            {WRITTEN.active_index,
             call == Call::matched_other_recent ? &no_recent : &WRITTEN.recent_files},
            make, check);
        break;
    }
    QCOMPARE(got, saved);
    QCOMPARE(asked, made);
    if (holds_written) {
        QCOMPARE(read_bytes(store.path()), session_to_json(expected));
        QCOMPARE(store.last_written(), std::optional<SessionData>(expected));
    } else {
        QCOMPARE(read_bytes(store.path()), before);
    }
    // Comparing bytes says little about a folder, so its survival is checked directly.
    if (file == File::folder)
        QVERIFY(QFileInfo(store.path()).isDir());
}

void Test_session_store::a_failed_write_is_forgotten()
{
    const QTemporaryDir home;
    SessionStore store(home.filePath(QStringLiteral("session.json")));
    QCOMPARE(store.save(WRITTEN, SessionStore::Check::present), SessionStore::Saved::written);
    QVERIFY(QFile::remove(store.path()));
    // A FIFO is neither a regular file nor absent, so the save must refuse it. A plain open for
    // reading would also block with no writer, so a store that tried it would hang here.
    QVERIFY(::mkfifo(QFile::encodeName(store.path()).constData(), 0600) == 0);
    QString error;
    QCOMPARE(store.save(WRITTEN, SessionStore::Check::as_written, &error),
             SessionStore::Saved::failed);
    QVERIFY2(error.contains(store.path()), qPrintable(error));
    // After a failure the store no longer claims to know what the file holds.
    QVERIFY(!store.last_written());
    // The same session again is written, even with its bytes back in place.
    QVERIFY(QFile::remove(store.path()));
    QVERIFY(write_bytes(store.path(), session_to_json(WRITTEN)));
    // Presence check, same session, right bytes: with the old memory kept this would be unchanged.
    // Getting written proves that the failure cleared it.
    QCOMPARE(store.save(WRITTEN, SessionStore::Check::present), SessionStore::Saved::written);
}

void Test_session_store::open_files_compared_in_place()
{
    const QTemporaryDir home;
    SessionStore store(home.filePath(QStringLiteral("session.json")));
    // With no session written, the list to match is empty: zero paths match, and the first real
    // path breaks it.
    OpenFilesMatch nothing_written = store.open_files_match();
    nothing_written.next({}); // a memo without a file is not listed
    QVERIFY(nothing_written.matches());
    nothing_written.next(QStringLiteral("/m/a.txt"));
    QVERIFY(!nothing_written.matches());

    QCOMPARE(store.save(WRITTEN, SessionStore::Check::present), SessionStore::Saved::written);
    // In turn an equal walk, one that stops early, one in another order and one with a path too
    // many. Only the first may match.
    const QList<QStringList> walks{
        {QStringLiteral("/m/a.txt"), QStringLiteral("/m/b.txt")},
        {QStringLiteral("/m/a.txt")},
        {QStringLiteral("/m/b.txt"), QStringLiteral("/m/a.txt")},
        {QStringLiteral("/m/a.txt"), QStringLiteral("/m/b.txt"), QStringLiteral("/m/c.txt")}};
    for (const QStringList& walk : walks) {
        // A match carries its position along the list, so each walk needs a new one.
        OpenFilesMatch match = store.open_files_match();
        for (const QString& path : walk)
            match.next(path);
        // The early stop shows why the end has to be asked for: /m/a.txt agrees with the first
        // entry, but /m/b.txt was never reached.
        QCOMPARE(match.matches(), walk == WRITTEN.open_files);
    }
}

void Test_session_store::pass_leaves_only_memos_as_left_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<bool>("left");
    QTest::newRow("clean, as left") << QStringLiteral("clean") << true;
    // Sharing is no property of the memo or its file; it reaches the pass as the last argument of
    // add().
    QTest::newRow("clean, shares its file") << QStringLiteral("shared") << false;
    QTest::newRow("clean, file touched") << QStringLiteral("touched") << false;
    QTest::newRow("clean, file gone") << QStringLiteral("gone") << false;
    QTest::newRow("clean, name never decided") << QStringLiteral("undecided") << false;
    QTest::newRow("no file yet") << QStringLiteral("new") << false;
}

void Test_session_store::pass_leaves_only_memos_as_left()
{
    QFETCH(QString, memo);
    QFETCH(bool, left);
    const QTemporaryDir dir;
    MemoFile file = settled_memo(dir.path(), QStringLiteral("Title"));
    // Checks the starting point: the memo has its name decided, so a row that expects false fails
    // for its own reason.
    QVERIFY(file.clean_save_probe().name);
    if (memo == QStringLiteral("touched"))
        QVERIFY(move_mtime(file.path(), -60));
    else if (memo == QStringLiteral("gone"))
        QVERIFY(QFile::remove(file.path()));
    else if (memo == QStringLiteral("undecided"))
        file = MemoFile(file.path(), file.stamp());
    else if (memo == QStringLiteral("new"))
        file = MemoFile();
    // Stays untouched in every row, to show that one memo needing a save does not spoil the
    // verdict on another. Its different title keeps the two files apart.
    const MemoFile neighbour = settled_memo(dir.path(), QStringLiteral("Other"));

    const QStringList session{file.path(), neighbour.path()};
    // The 2 is the number of memos added below. Verdicts are read by the order of adding: 0 for
    // the memo under test, 1 for the neighbour.
    SavePass pass(OpenFilesMatch(session), 2);
    pass.add(file.path(), file, memo != QStringLiteral("shared"));
    pass.add(neighbour.path(), neighbour, true);
    pass.probe();
    QCOMPARE(pass.left_as_is(0), left);
    QVERIFY(pass.left_as_is(1));
    QVERIFY(!pass.left_as_is(2)); // no memo there
    // The open file list is about paths, so a touched or missing file still matches. Only the memo
    // without a file does not.
    QCOMPARE(pass.open_files_as_written(), memo != QStringLiteral("new"));
    // Once a save had something to do, every memo is looked at anew.
    pass.note_save();
    // The neighbour passed a moment ago and its file has not changed since, so this flip comes
    // from note_save() alone.
    QVERIFY(!pass.left_as_is(1));
    QVERIFY(!pass.open_files_as_written());
}

// What another program or an older version may leave in the session file
// never opens a path it should not, nor loses the rest.
void Test_session_store::session_read_from_its_members_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("open_files");
    QTest::addColumn<int>("active_index");
    QTest::addColumn<QStringList>("recent_files");
    QTest::addColumn<int>("dropped");

    QTest::newRow("as written")
        << QByteArray(R"({"open_files": ["/m/a.txt", "/m/b.txt"], "active_index": 1,
                         "recent_files": ["/m/r.txt"]})")
        << QStringList{QStringLiteral("/m/a.txt"), QStringLiteral("/m/b.txt")} << 1
        << QStringList{QStringLiteral("/m/r.txt")} << 0;
    // Two refused in each list make the 4: "a.txt" and "/m/../etc/x" among the open files, "" and
    // "/m/./r.txt" among the recent ones. The missing active index reads as 0.
    QTest::newRow("relative and unclean paths dropped")
        << QByteArray(R"({"open_files": ["a.txt", "/m/../etc/x", "/m/a.txt"],
                         "recent_files": ["", "/m/./r.txt", "/m/r.txt"]})")
        << QStringList{QStringLiteral("/m/a.txt")} << 0 << QStringList{QStringLiteral("/m/r.txt")}
        << 4;
    // The repeat is removed without being counted, so dropped stays 0.
    QTest::newRow("a file listed twice opens once")
        << QByteArray(R"({"open_files": ["/m/a.txt", "/m/a.txt"], "active_index": 0})")
        << QStringList{QStringLiteral("/m/a.txt")} << 0 << QStringList() << 0;
    // One number among the recent files voids that whole list, not just the entry. Nothing here
    // counts as dropped, as no path was refused.
    QTest::newRow("members of another type read as absent")
        << QByteArray(R"({"open_files": "/m/a.txt", "active_index": "1",
                         "recent_files": ["/m/r.txt", 3]})")
        << QStringList() << 0 << QStringList() << 0;
    QTest::newRow("an active index that is no whole number")
        << QByteArray(R"({"open_files": ["/m/a.txt"], "active_index": 0.5})")
        << QStringList{QStringLiteral("/m/a.txt")} << 0 << QStringList() << 0;
    // Converting 1e300 straight to int is undefined in C++, so the range has to be checked before
    // the conversion. The index falls back to 0.
    QTest::newRow("an active index beyond an int")
        << QByteArray(R"({"open_files": ["/m/a.txt"], "active_index": 1e300})")
        << QStringList{QStringLiteral("/m/a.txt")} << 0 << QStringList() << 0;
}

void Test_session_store::session_read_from_its_members()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, open_files);
    QFETCH(int, active_index);
    QFETCH(QStringList, recent_files);
    QFETCH(int, dropped);

    // No valid count, so a parser that never set it could not pass for one that dropped nothing.
    int bad = -1;
    const SessionData session = session_from_json(QJsonDocument::fromJson(json).object(), &bad);
    QCOMPARE(session.open_files, open_files);
    QCOMPARE(session.active_index, active_index);
    QCOMPARE(session.recent_files, recent_files);
    QCOMPARE(bad, dropped);
}

// The class is declared in a source file, so the moc output has to be included after it for the
// slots to be found.
TAVRI_TEST_MAIN(Test_session_store)
#include "test_session_store.moc"
