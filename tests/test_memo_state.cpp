/*
 * Exercises the memo state store through its codec functions and its MemoStates class, on real
 * files in a temporary folder. The codec tests feed JSON to the decoder and compare what is kept
 * and how many parts were skipped. The store tests change a MemoStates, call save(), then open
 * another one on the same path, which plays the part of the next run of the program. A change that
 * is not saved stays in the object that made it, so the order of changing, saving and reopening is
 * what many of the tests rest on. Whether a save wrote at all is seen from the inode, the bytes or
 * the absence of the store file.
 */
#include "storage/memo_state.h"
#include "storage/persistence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "test_support.h"

using tavri_test::read_bytes;
using tavri_test::write_bytes;

namespace
{

// Both ids have the shape the decoder accepts, 32 lower-case hex digits. The bad-id rows below
// break that shape in one way at a time.
const QString ID_A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString ID_B = QStringLiteral("fedcba9876543210fedcba9876543210");

// lstat describes the name itself and not what a link points to, so the inode and mode compared in
// the tests belong to the store's own directory entry.
struct stat status_at(const QString& path)
{
    struct stat st {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Sets the four parts of a form that the store keeps. The parts learned while reading a file, such
// as guessed and confidence, stay at their defaults.
TextForm form_of(const char* encoding, bool bom, LineEnd end, bool final_newline)
{
    TextForm form;
    form.encoding = encoding;
    form.bom = bom;
    form.line_end = end;
    form.final_newline = final_newline;
    return form;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and runs a slot once per row
// when a slot of the same name with _data exists. The private helpers above the slots are not run
// as tests.
class Test_memo_state : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    // The name is the same throughout one test, so two MemoStates built from it share one file on
    // disk but nothing in memory.
    [[nodiscard]] QString store() const
    {
        return dir_->filePath(QStringLiteral("memo_state.json"));
    }
    [[nodiscard]] QString in_dir(const QString& name) const { return dir_->filePath(name); }
    // A file that stands, for what looks at the disk.
    QString file(const QString& name)
    {
        QString path = in_dir(name);
        // QVERIFY returns without a value and so cannot be used in a function returning QString.
        // qFatal ends the run instead of letting a test go on without its file.
        if (!write_bytes(path, "x"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // Runs before each test and each data row, so no row sees a store file left by another.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    // Destroying the QTemporaryDir removes the folder and what the test wrote in it.
    void cleanup() { dir_.reset(); }

    // --- The codec ---

    void codec_round_trip()
    {
        MemoStateData data;
        MemoFacts viewed{ID_A, QStringLiteral("/m/日本語 メモ.txt"), ViewState{40, 42, 7, 3}, false,
                         form_of("Shift_JIS", false, LineEnd::crlf, true)};
        // The quotes in the path need escaping in JSON, and the Japanese name above needs UTF-8,
        // so a codec that mangles either fails the comparison.
        MemoFacts document{ID_B, QStringLiteral("/home/u/notes \"q\".txt"), std::nullopt, true,
                           form_of("UTF-16LE", true, LineEnd::cr, false)};
        // A memo with nothing but an id and a path: the empty braces leave its form unset, which
        // must not come back as a default form.
        MemoFacts plain{new_memo_id(), QStringLiteral("/m/a.txt"), std::nullopt, false, {}};
        data.memos = {viewed, document, plain};
        // Closed tabs refer to memos by id, and both ids stand in the list above. An index of -1
        // is the lowest the decoder takes; -2 is refused in the rows below.
        data.closed = {{ID_B, 2}, {plain.id, -1}};

        // Starts at a value no count can have, so the 0 checked later must have been set by the
        // decoder.
        int skipped = -1;
        const QByteArray bytes = encode_memo_state(data);
        QCOMPARE(decode_memo_state(bytes, &skipped), data);
        QCOMPARE(skipped, 0);
        // A form differs in any of its kept parts.
        MemoStateData other = data;
        // Flips final_newline from true to false in the first memo. Without this check, an
        // equality that ignored the form would let the round trip pass for the wrong reason.
        other.memos[0].form->final_newline = false;
        QVERIFY(decode_memo_state(encode_memo_state(other)) != data);
    }

    void codec_skips_bad_entries_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("parts"); // views, documents and forms kept
        QTest::addColumn<int>("closed");
        // Counts refused entries and refused parts alike: a memo without a usable id adds one, and
        // so does a good memo whose view is bad.
        QTest::addColumn<int>("skipped");
        const QStringList a{ID_A};
        const QStringList ab{ID_A, ID_B};
        // Puts a valid memo for @A in front of the entry under test, so a row also shows that one
        // bad entry does not take its neighbours with it. The row test replaces @A and @B with the
        // real ids.
        const auto good = [](const char* entry) {
            return QByteArray(R"({"memos": [{"id": "@A", "path": "/m/a.txt"}, )") + entry + "]}";
        };
        // Input with no usable list at all gives an empty state and a skipped count of 0, since
        // there is no single entry to count.
        QTest::newRow("no json") << QByteArray("{{{") << QStringList() << 0 << 0 << 0;
        QTest::newRow("an array") << QByteArray("[1, 2]") << QStringList() << 0 << 0 << 0;
        QTest::newRow("memos no array")
            << QByteArray(R"({"memos": {"id": "@A"}})") << QStringList() << 0 << 0 << 0;
        QTest::newRow("entry no object") << good(R"("@B")") << a << 0 << 0 << 1;
        QTest::newRow("id short") << good(R"({"id": "fedcba", "path": "/m/b.txt"})") << a << 0 << 0
                                  << 1;
        QTest::newRow("id upper case")
            << good(R"({"id": "FEDCBA9876543210FEDCBA9876543210", "path": "/m/b.txt"})") << a << 0
            << 0 << 1;
        // The length is right, 32 characters, and just the last one, g, is outside the hex digits.
        // A check of length alone would let it pass.
        QTest::newRow("id not hex")
            << good(R"({"id": "fedcba9876543210fedcba987654321g", "path": "/m/b.txt"})") << a << 0
            << 0 << 1;
        QTest::newRow("id a number")
            << good(R"({"id": 12, "path": "/m/b.txt"})") << a << 0 << 0 << 1;
        QTest::newRow("path relative")
            << good(R"({"id": "@B", "path": "m/b.txt"})") << a << 0 << 0 << 1;
        // The path is absolute but holds a .. step, and the decoder refuses it rather than
        // resolving it to /b.txt. Paths given to the store by callers are treated differently:
        // there another spelling finds the same file.
        QTest::newRow("path climbing")
            << good(R"({"id": "@B", "path": "/m/../b.txt"})") << a << 0 << 0 << 1;
        QTest::newRow("path missing") << good(R"({"id": "@B"})") << a << 0 << 0 << 1;
        QTest::newRow("id twice") << good(R"({"id": "@A", "path": "/m/b.txt"})") << a << 0 << 0
                                  << 1;
        // The ids differ but the path is taken, and the expected list holds just ID_A: the entry
        // that came first keeps the path.
        QTest::newRow("path twice")
            << good(R"({"id": "@B", "path": "/m/a.txt"})") << a << 0 << 0 << 1;
        // A bad part goes alone: the memo keeps its id.
        QTest::newRow("negative caret")
            << good(R"({"id": "@B", "path": "/m/b.txt", "view": {"anchor": -5, "position": 1,
                        "v_scroll": 0, "h_scroll": 0}})")
            << ab << 0 << 0 << 1;
        QTest::newRow("caret a string")
            << good(R"({"id": "@B", "path": "/m/b.txt", "view": {"anchor": 1, "position": "x",
                        "v_scroll": 0, "h_scroll": 0}})")
            << ab << 0 << 0 << 1;
        // JSON has a single number type, so 0.5 is a valid number that is no valid scroll
        // position. The view is refused whole and not rounded, which leaves 0 parts and 1 skipped.
        QTest::newRow("scroll a fraction")
            << good(R"({"id": "@B", "path": "/m/b.txt", "view": {"anchor": 1, "position": 1,
                        "v_scroll": 0.5, "h_scroll": 0}})")
            << ab << 0 << 0 << 1;
        QTest::newRow("good view")
            << good(R"({"id": "@B", "path": "/m/b.txt", "view": {"anchor": 1, "position": 1,
                        "v_scroll": 3, "h_scroll": 0}})")
            << ab << 1 << 0 << 0;
        // The string is not turned into true. The memo stays, unmarked, and the bad flag counts as
        // one skipped part.
        QTest::newRow("document a string")
            << good(R"({"id": "@B", "path": "/m/b.txt", "document": "yes"})") << ab << 0 << 0 << 1;
        QTest::newRow("unknown encoding")
            << good(R"({"id": "@B", "path": "/m/b.txt", "form": {"encoding": "no-such-set",
                        "bom": false, "line_end": "lf", "final_newline": true}})")
            << ab << 0 << 0 << 1;
        QTest::newRow("unknown line end")
            << good(R"({"id": "@B", "path": "/m/b.txt", "form": {"encoding": "UTF-8",
                        "bom": false, "line_end": "crcr", "final_newline": true}})")
            << ab << 0 << 0 << 1;
        // A 1 is not accepted for the boolean bom, and one bad field drops the whole form,
        // although the other three are good.
        QTest::newRow("mark a number")
            << good(R"({"id": "@B", "path": "/m/b.txt", "form": {"encoding": "UTF-8",
                        "bom": 1, "line_end": "lf", "final_newline": true}})")
            << ab << 0 << 0 << 1;
        // Two parts are kept here, the document mark and the form. There is no view, and a missing
        // part is not counted as skipped.
        QTest::newRow("good form and document")
            << good(R"({"id": "@B", "path": "/m/b.txt", "document": true, "form":
                        {"encoding": "EUC-JP", "bom": false, "line_end": "cr",
                        "final_newline": false}})")
            << ab << 2 << 0 << 0;
        // The memo list holds @A alone, so a closed entry for @B refers to a memo that is not
        // there.
        const auto closed = [](const char* entries) {
            return QByteArray(R"({"memos": [{"id": "@A", "path": "/m/a.txt"}], "closed": [)") +
                   entries + "]}";
        };
        QTest::newRow("closed") << closed(R"({"id": "@A", "index": 3})") << a << 0 << 1 << 0;
        // The entry for @B is skipped because no memo has that id, while the one for @A survives
        // with the lowest index allowed: 1 closed, 1 skipped.
        QTest::newRow("closed of no memo")
            << closed(R"({"id": "@B", "index": 3}, {"id": "@A", "index": -1})") << a << 0 << 1 << 1;
        QTest::newRow("closed twice")
            << closed(R"({"id": "@A", "index": 3}, {"id": "@A", "index": 1})") << a << 0 << 1 << 1;
        QTest::newRow("closed at -2") << closed(R"({"id": "@A", "index": -2})") << a << 0 << 0 << 1;
        // No place is made up for a missing index. The closed entry is dropped, and the memo
        // itself stays.
        QTest::newRow("closed index missing") << closed(R"({"id": "@A"})") << a << 0 << 0 << 1;
    }

    void codec_skips_bad_entries()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, ids);
        QFETCH(int, parts);
        QFETCH(int, closed);
        QFETCH(int, skipped);
        // QFETCH made json a local copy, so the replacing leaves the row's own data as it was. A
        // row without the marks, such as "no json", passes through unchanged.
        json.replace("@A", ID_A.toLatin1()).replace("@B", ID_B.toLatin1());
        int bad = -1;
        const MemoStateData data = decode_memo_state(json, &bad);
        QStringList found;
        int kept_parts = 0;
        for (const MemoFacts& facts : data.memos) {
            found.append(facts.id);
            // Each memo adds 0 to 3. For "good form and document" the first memo adds 0 and the
            // second 0 + 1 + 1, which makes the 2 in the row.
            kept_parts +=
                int{facts.view.has_value()} + int{facts.document} + int{facts.form.has_value()};
        }
        QCOMPARE(found, ids);
        QCOMPARE(kept_parts, parts);
        QCOMPARE(data.closed.size(), closed);
        QCOMPARE(bad, skipped);

        // The store reads the same, and a broken file is left until a write.
        QVERIFY(write_bytes(store(), json));
        MemoStates states(store());
        QCOMPARE(states.data().memos.size(), ids.size());
        // Reading bad input does not count as a change, so save() succeeds without writing, and
        // the bytes on disk stay as they were, skipped entries included.
        QVERIFY(states.save());
        QCOMPARE(read_bytes(store()), json);
    }

    // --- Ids ---

    void ids_follow_renames_and_restarts()
    {
        // Neither file is ever created on disk. Ids are handed out and kept by path alone; whether
        // a file exists matters when pruning.
        const QString a = in_dir(QStringLiteral("a.txt"));
        const QString b = in_dir(QStringLiteral("b.txt"));
        QString id_a;
        const QString fresh = new_memo_id();
        QVERIFY(is_memo_id(fresh));
        {
            MemoStates states(store());
            // The first call makes an id for the unknown path, and the second must find that one
            // instead of making another.
            id_a = states.id_for(a);
            QCOMPARE(states.id_for(a), id_a);
            QVERIFY(fresh != id_a);
            states.assign(b, fresh); // a new memo's first file
            // Only what the file can give back is kept.
            states.assign(in_dir(QStringLiteral("x.txt")), QStringLiteral("gone"));
            QVERIFY(!states.knows(in_dir(QStringLiteral("x.txt"))));
            QVERIFY(states.save());
        }
        MemoStates states(store());
        QCOMPARE(states.id_for(a), id_a);
        QCOMPARE(states.id_for(b), fresh);
        // A rename takes the id along; the old name no longer has it.
        const QString c = in_dir(QStringLiteral("c.txt"));
        states.assign(c, id_a);
        QVERIFY(states.save());
        // Bytes and inode are taken after the save that recorded the rename. The inode staying the
        // same shows that the next save did not put a new file in place.
        const QByteArray saved = read_bytes(store());
        const ino_t written = status_at(store()).st_ino;
        QVERIFY(states.save()); // nothing new: not written
        QCOMPARE(status_at(store()).st_ino, written);
        MemoStates again(store());
        // Has to come before the id_for(a) below, because id_for gives an unknown path an id and a
        // would then be known.
        QVERIFY(!again.knows(a));
        QCOMPARE(again.id_for(c), id_a);
        QVERIFY(again.id_for(a) != id_a);
        QCOMPARE(again.path_of(id_a), c);
        // The new id for a lives just in the memory of this object, which was never saved, so the
        // file still holds the earlier bytes.
        QCOMPARE(read_bytes(store()), saved);
        // Private, in a private folder.
        QCOMPARE(status_at(store()).st_mode & 0777, 0600U);
    }

    // What is known about a memo goes with its id; a path another memo
    // takes loses what it had.
    void facts_follow_the_id()
    {
        const QString a = in_dir(QStringLiteral("a.txt"));
        const QString b = in_dir(QStringLiteral("b.txt"));
        const QString copy = in_dir(QStringLiteral("a (2).txt"));
        MemoStates states(store());
        const QString id = states.id_for(a);
        // The facts are put under the path, but they belong to the memo, so a change of path by
        // assign must carry the view, the document mark, the form and the closed tab along.
        states.put_view(a, ViewState{3, 4, 5, 6});
        states.add_document(a);
        states.put_form(a, form_of("Shift_JIS", false, LineEnd::crlf, true));
        states.push_closed(a, 1);
        states.put_view(b, ViewState{1, 1, 0, 0});
        states.add_document(b);

        states.assign(copy, id); // a conflict copy
        QCOMPARE(states.view(copy), (ViewState{3, 4, 5, 6}));
        QVERIFY(states.is_document(copy));
        QCOMPARE(states.form(copy)->encoding, QByteArray("Shift_JIS"));
        // The tab was pushed as a and is now listed as the copy, because the closed list follows
        // the memo and not the path it had when closed.
        QCOMPARE(states.closed_paths(), QStringList{copy});
        QVERIFY(!states.knows(a) && !states.view(a) && !states.is_document(a));

        // Here the target path already has a memo, with its own view and document mark. The
        // incoming memo replaces it and is not merged with it, so the view is 3, 4, 5, 6 and not
        // 1, 1, 0, 0.
        states.assign(b, id); // b's own memo is gone with its facts
        QCOMPARE(states.view(b), (ViewState{3, 4, 5, 6}));
        QCOMPARE(states.id_for(b), id);
        QVERIFY(!states.knows(copy));
        QVERIFY(states.save());
        const MemoStates again(store());
        QCOMPARE(again.data(), states.data());
        // Three paths were used and one memo is left. It also shows that asking for a's view or
        // document mark above did not create an entry for a.
        QCOMPARE(again.data().memos.size(), 1);
    }

    void ids_of_gone_memos_pruned_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("stays");
        // A memo stays when at least one of three things holds: its file exists, it is open, or
        // something else still uses its id. The rows try none of them and each of them alone.
        QTest::newRow("file stands") << true << false << false << true;
        QTest::newRow("gone, not open: goes") << false << false << false << false;
        QTest::newRow("gone, still open") << false << true << false << true;
        QTest::newRow("gone, kept by what is keyed on it") << false << false << true << true;
    }

    void ids_of_gone_memos_pruned()
    {
        QFETCH(bool, file);
        QFETCH(bool, open);
        QFETCH(bool, kept);
        QFETCH(bool, stays);
        // The fetched bool named file hides the helper method of that name, hence this->.
        const QString memo =
            file ? this->file(QStringLiteral("memo.txt")) : in_dir(QStringLiteral("memo.txt"));
        QString id;
        {
            MemoStates states(store());
            id = states.id_for(memo);
            states.put_view(memo, ViewState{1, 2, 0, 0});
            states.push_closed(memo, 0);
            // Gone, closed and kept by nothing: always goes.
            states.put_view(in_dir(QStringLiteral("gone.txt")), ViewState{});
            states.id_for(in_dir(QStringLiteral("no folder/gone.txt")));
            // The first callback is asked by path whether the memo is open, the second by id
            // whether something else depends on it.
            const IdUsers users{[&](const QString& path) { return open && path == memo; },
                                [&](const QString& asked) { return kept && asked == id; }};
            // A step at a time, as the window prunes.
            int steps = 1;
            // prune_step returns true while memos remain to be looked at. With three memos and one
            // a step, the calls give true, true, false; the last is not counted by the loop, so
            // steps starts at 1 and ends at 3. Removing memos on the way must not make the walk
            // skip or repeat one.
            while (states.prune_step(users, 1))
                ++steps;
            QCOMPARE(steps, 3);
            QVERIFY(states.save());
        }
        MemoStates states(store());
        // The other two memos go in every row, so what is left is the memo under test or nothing.
        QCOMPARE(states.data().memos.size(), stays ? 1 : 0);
        // What went with the memo: its view and its closed tab.
        QCOMPARE(states.view(memo).has_value(), stays);
        QCOMPARE(states.closed_paths().size(), stays ? 1 : 0);
        // Once nothing needs it any more, the next prune takes it.
        QCOMPARE(states.prune({}), stays && !file ? 1 : 0);
        // Where the memo was pruned, id_for makes a new id, so the old one comes back just in the
        // row whose file stands.
        QCOMPARE(states.id_for(memo) == id, file);
    }

    // --- Views ---

    void views_kept_across_runs_by_file()
    {
        const ViewState end{40, 42, 7, 3};
        {
            MemoStates states(store());
            states.put_view(QStringLiteral("/m/a.txt"), end);
            states.put_view(QStringLiteral("/m/b.txt"), ViewState{1, 1, 0, 0});
            states.put_view(QString(), ViewState{5, 5, 0, 0});
            QVERIFY(states.save());
        }
        MemoStates again(store());
        // Another spelling of the same file finds it.
        QCOMPARE(again.view(QStringLiteral("/m/x/../a.txt")), end);
        QCOMPARE(again.view(QStringLiteral("/m/c.txt")), std::nullopt);
        // Forgetting the view removes that one fact; the memo and its id remain, as the last check
        // shows.
        again.forget_view(QStringLiteral("/m/a.txt"));
        QCOMPARE(again.view(QStringLiteral("/m/a.txt")), std::nullopt);
        QVERIFY(again.knows(QStringLiteral("/m/a.txt"))); // its id stays
    }

    void views_bounded_forgetting_the_longest_unvisited()
    {
        MemoStates states(store());
        // Names in /m that are never created: views are kept without looking at the disk. The
        // lambda hides the helper method file within this test.
        const auto file = [](int i) { return QStringLiteral("/m/%1.txt").arg(i); };
        for (int i = 0; i < MAX_KEPT_VIEWS; ++i)
            states.put_view(file(i), ViewState{i, i, 0, 0});
        // Visiting the oldest one keeps it; the next oldest go instead.
        states.put_view(file(0), ViewState{5, 5, 0, 0});
        // The list was full, so two new files push out two views. With file(0) just refreshed, the
        // oldest are file(1) and file(2), and file(3) is the first to survive.
        states.put_view(file(MAX_KEPT_VIEWS), ViewState{});
        states.put_view(file(MAX_KEPT_VIEWS + 1), ViewState{});
        QVERIFY(states.save());

        const MemoStates again(store());
        QCOMPARE(again.view(file(0)), (ViewState{5, 5, 0, 0}));
        QCOMPARE(again.view(file(1)), std::nullopt);
        QCOMPARE(again.view(file(2)), std::nullopt);
        QCOMPARE(again.view(file(3)), (ViewState{3, 3, 0, 0}));
        QVERIFY(again.knows(file(1))); // only the view went
    }

    // A quit puts every open memo at once: the same as one put after
    // another, and a quit that moved nothing writes no file.
    void put_views_is_each_put_in_turn()
    {
        const auto file = [](int i) { return QStringLiteral("/m/%1.txt").arg(i); };
        // The third entry is file(2) spelled another way, the fourth has no path, and the last is
        // new to a list that is already full, so repeats, empty paths and the limit are all met in
        // one call.
        const std::vector<MemoStates::FileView> quit{
            {file(2), ViewState{2, 2, 0, 0}},
            {file(9), ViewState{9, 9, 0, 0}},
            {QStringLiteral("/m/x/../2.txt"), ViewState{3, 3, 0, 0}},
            {QString(), ViewState{}},
            {file(MAX_KEPT_VIEWS), ViewState{1, 0, 0, 0}}};
        {
            MemoStates before(store());
            for (int i = 0; i < MAX_KEPT_VIEWS; ++i)
                before.put_view(file(i), ViewState{i, i, 0, 0});
            QVERIFY(before.save());
        }
        MemoStates one_by_one(store());
        // Both stores must be opened before either is changed and saved, so that they start from
        // the same state.
        MemoStates at_once(store());
        for (const auto& [path, state] : quit)
            one_by_one.put_view(path, state);
        at_once.put_views(quit);
        // The file new to both got an id of its own in each.
        const auto views = [](const MemoStates& states) {
            QList<std::pair<QString, std::optional<ViewState>>> out;
            for (const MemoFacts& facts : states.data().memos)
                out.append({facts.path, facts.view});
            return out;
        };
        QCOMPARE(views(at_once), views(one_by_one));
        // For the same file the later entry wins: 2, 2 is put first and then replaced by 3, 3.
        QCOMPARE(at_once.view(file(2)), (ViewState{3, 3, 0, 0}));
        QVERIFY(at_once.save());

        const ino_t written = status_at(store()).st_ino;
        MemoStates again(store());
        // On the way file(2) goes back to 2, 2 and then to 3, 3 again. What counts is the state at
        // the end, which equals the saved one, so the inode must not change.
        again.put_views(quit);
        QVERIFY(again.save());
        QCOMPARE(status_at(store()).st_ino, written);
    }

    void unchanged_state_is_not_written()
    {
        MemoStates states(store());
        QVERIFY(states.save());
        QVERIFY(!QFileInfo::exists(store()));
        states.put_view(QStringLiteral("/m/a.txt"), ViewState{});
        QVERIFY(states.save());
        // With the file out of the way, any write by the next save would show as the file being
        // there again.
        QVERIFY(QFile::remove(store()));
        states.put_view(QStringLiteral("/m/a.txt"), ViewState{});
        // A form put and then forgotten leaves the memo as it was last saved, so the two calls
        // together are no change.
        states.put_form(QStringLiteral("/m/a.txt"), TextForm{});
        states.forget_form(QStringLiteral("/m/a.txt"));
        QVERIFY(states.save());
        QVERIFY(!QFileInfo::exists(store()));
    }

    // --- Closed tabs ---

    void closed_most_recent_first_without_repeats()
    {
        // These files have to exist, since take_closed passes over closed tabs whose file is gone.
        const QString a = file(QStringLiteral("a.txt"));
        const QString b = file(QStringLiteral("b.txt"));
        const QString c = file(QStringLiteral("c.txt"));
        MemoStates states(store());
        states.push_closed(a);
        states.push_closed(b);
        states.push_closed(c);
        // Closed again after a reopen: the same file, now the most recent.
        states.push_closed(dir_->path() + QStringLiteral("/./a.txt"));

        // Pushing a, b, c gives c, b, a. Pushing a again, spelled with /./, moves it to the front
        // and does not add a second entry: a, c, b.
        QCOMPARE(states.closed_paths(), (QStringList{a, c, b}));
        QCOMPARE(states.take_closed(), a);
        QCOMPARE(states.take_closed(), c);
        QCOMPARE(states.take_closed(), b);
        QCOMPARE(states.take_closed(), std::nullopt);
    }

    void closed_vanished_and_open_files_passed_over()
    {
        const QString a = file(QStringLiteral("a.txt"));
        const QString b = file(QStringLiteral("b.txt"));
        const QString c = file(QStringLiteral("c.txt"));
        const QString d = file(QStringLiteral("d.txt"));
        MemoStates states(store());
        for (const QString& path : {a, b, c, d})
            states.push_closed(path);
        QVERIFY(QFile::remove(c));
        const auto is_open = [&d](const QString& path) { return path == d; };

        // The list reads d, c, b, a. d is open and c is gone from the disk, so b is returned, and
        // the two passed over leave the list as well, which is why just a remains.
        QCOMPARE(states.take_closed(is_open), b);
        QCOMPARE(states.closed_paths(), QStringList{a});
        QVERIFY(QFile::remove(a));
        // When no entry qualifies the answer is empty, and the search has used up the list.
        QCOMPARE(states.take_closed(is_open), std::nullopt);
        QVERIFY(states.closed_paths().isEmpty());
    }

    void closed_places_kept_across_runs()
    {
        const QString a = file(QStringLiteral("a.txt"));
        const QString b = file(QStringLiteral("b.txt"));
        {
            MemoStates states(store());
            states.push_closed(a, 2);
            states.push_closed(b, 0);
            QVERIFY(states.save());
        }
        MemoStates again(store());
        int index = -1;
        // An empty predicate means no file counts as open. The place given to push_closed comes
        // back through the pointer.
        QCOMPARE(again.take_closed({}, &index), b);
        QCOMPARE(index, 0);
        // Taking a tab changes the state in memory, so without this save the next store would
        // offer b again.
        QVERIFY(again.save());
        // What was taken stays taken in the next run.
        MemoStates third(store());
        QCOMPARE(third.take_closed({}, &index), a);
        QCOMPARE(index, 2);
    }

    void closed_bounded()
    {
        const QString a = file(QStringLiteral("a.txt"));
        MemoStates states(store());
        // None of these files exist, and they still fill the list: neither push_closed nor
        // closed_paths looks at the disk. One more push must then keep the size at the limit, with
        // the newest in front.
        for (int i = 0; i < MAX_CLOSED_TABS; ++i)
            states.push_closed(in_dir(QStringLiteral("%1.txt").arg(i)));
        states.push_closed(a);
        QCOMPARE(states.closed_paths().size(), MAX_CLOSED_TABS);
        QCOMPARE(states.closed_paths().first(), a);
    }

    // --- Documents and forms ---

    void documents_and_forms_kept_across_runs()
    {
        const QString doc = QStringLiteral("/home/u/plan.txt");
        const QString memo = QStringLiteral("/m/2025-03-14_a.txt");
        TextForm chosen = form_of("EUC-JP", true, LineEnd::crlf, false);
        // Found at a read, never a choice: not kept.
        chosen.guessed = true;
        chosen.confidence = 40;
        chosen.mixed_line_ends = true;
        {
            MemoStates states(store());
            states.add_document(QStringLiteral("/home/u/./plan.txt"));
            states.put_form(doc, chosen);
            states.id_for(memo);
            QVERIFY(states.save());
        }
        MemoStates again(store());
        QVERIFY(again.is_document(doc));
        QVERIFY(!again.is_document(memo));
        QVERIFY(!again.is_document(QString()));
        const std::optional<TextForm> kept = again.form(doc);
        // writes_like tells whether both forms would write a file the same way. The marks from
        // reading are checked apart, since the store must bring them back at their defaults, with
        // confidence 100 and not 40.
        QVERIFY(kept && kept->writes_like(chosen));
        QVERIFY(!kept->final_newline && !kept->guessed && !kept->mixed_line_ends);
        QCOMPARE(kept->confidence, 100);
        QVERIFY(!again.form(memo));
        again.forget_form(doc);
        QVERIFY(again.save());
        QVERIFY(!MemoStates(store()).form(doc));
    }

    // --- The files of earlier versions ---

    void earlier_files_read_once()
    {
        const QString kept = file(QStringLiteral("kept.txt"));
        const QString viewed = file(QStringLiteral("viewed.txt"));
        const QString closed = file(QStringLiteral("closed.txt"));
        const QString doc = file(QStringLiteral("plan.txt"));
        const QString old_ids = in_dir(QStringLiteral("memo_ids.json"));
        const QString old_views = in_dir(QStringLiteral("view_state.json"));
        const QString old_closed = in_dir(QStringLiteral("closed_tabs.json"));
        const QString session = in_dir(QStringLiteral("session.json"));
        // The relative path has a well-formed id, so it can be refused for its path alone.
        QVERIFY(write_bytes(old_ids,
                            QJsonDocument(QJsonObject{{kept, ID_A},
                                                      {viewed, ID_B},
                                                      {QStringLiteral("rel.txt"), new_memo_id()}})
                                .toJson()));
        // The second entry has a climbing path and no numbers, and must not keep the first from
        // being read.
        QVERIFY(write_bytes(old_views,
                            QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("file"), viewed},
                                                                 {QStringLiteral("anchor"), 4},
                                                                 {QStringLiteral("position"), 9},
                                                                 {QStringLiteral("v_scroll"), 2},
                                                                 {QStringLiteral("h_scroll"), 0}},
                                                     QJsonObject{{QStringLiteral("file"),
                                                                  QStringLiteral("/a/../b")}}})
                                .toJson()));
        // The closed list is stored with the most recent first. closed.txt has no entry in the id
        // file, so it must be given an id for its tab to be kept.
        QVERIFY(write_bytes(old_closed,
                            QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("path"), closed},
                                                                 {QStringLiteral("index"), 3}},
                                                     QJsonObject{{QStringLiteral("path"), viewed},
                                                                 {QStringLiteral("index"), 0}}})
                                .toJson()));
        // kept.txt is among the recent files but not among the documents, so the check can tell
        // whether the right list was read.
        const QByteArray session_bytes =
            QJsonDocument(QJsonObject{{QStringLiteral("open_files"), QJsonArray{doc}},
                                      {QStringLiteral("active_index"), 0},
                                      {QStringLiteral("recent_files"), QJsonArray{doc, kept}},
                                      {QStringLiteral("documents"), QJsonArray{doc}}})
                .toJson();
        QVERIFY(write_bytes(session, session_bytes));

        // Used for the first start and for the second, so both must show the same state. A failed
        // comparison leaves just the lambda, but the test is still marked as failed.
        const auto check = [&](MemoStates& states) {
            QCOMPARE(states.id_for(kept), ID_A);
            QCOMPARE(states.id_for(viewed), ID_B);
            QCOMPARE(states.view(viewed), (ViewState{4, 9, 2, 0}));
            QCOMPARE(states.closed_paths(), (QStringList{closed, viewed}));
            QVERIFY(states.is_document(doc));
            QVERIFY(!states.is_document(kept));
            QVERIFY(!states.knows(QStringLiteral("rel.txt")));
        };
        {
            // No save() is called in this block: the constructor itself takes over the earlier
            // files and writes the new one.
            MemoStates states(store());
            check(states);
            // Written at once; only then are the earlier files gone.
            QVERIFY(QFileInfo::exists(store()));
            QVERIFY(!QFileInfo::exists(old_ids));
            QVERIFY(!QFileInfo::exists(old_views));
            QVERIFY(!QFileInfo::exists(old_closed));
            // The session is the session's: it drops its list when it next writes.
            QCOMPARE(read_bytes(session), session_bytes);
        }
        // The next start reads only the new file.
        QVERIFY(write_bytes(old_ids, QJsonDocument(QJsonObject{{doc, ID_A}}).toJson()));
        // The old id file now gives ID_A to plan.txt. If it were read again, kept.txt could lose
        // that id; its still being there also shows it was left alone.
        MemoStates second(store());
        check(second);
        QVERIFY(QFileInfo::exists(old_ids));
    }

    // A start with nothing from before writes nothing.
    void nothing_earlier_nothing_written()
    {
        MemoStates states(store());
        QVERIFY(states.data().memos.isEmpty());
        QVERIFY(!QFileInfo::exists(store()));
        // Compares the path alone; the tests keep their own stores in the temporary folder.
        QCOMPARE(MemoStates::default_path(),
                 app_support_dir() + QStringLiteral("/memo_state.json"));
    }

    // Something other than a file at the new name: read as empty, never
    // followed, and the earlier files are left for a later start.
    void link_at_the_name_is_not_followed()
    {
        // The target holds a valid state with one memo, so following the link would show as a list
        // that is not empty.
        const QString target = in_dir(QStringLiteral("elsewhere.json"));
        MemoStateData data;
        data.memos = {{ID_A, QStringLiteral("/m/a.txt"), std::nullopt, false, {}}};
        QVERIFY(write_bytes(target, encode_memo_state(data)));
        QVERIFY(QFile::link(target, store()));
        const QString old_ids = in_dir(QStringLiteral("memo_ids.json"));
        QVERIFY(write_bytes(old_ids, "{}"));
        const MemoStates states(store());
        QVERIFY(states.data().memos.isEmpty());
        QVERIFY(QFileInfo::exists(old_ids));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included here for its meta-object to be built.
TAVRI_TEST_MAIN(Test_memo_state)
#include "test_memo_state.moc"
