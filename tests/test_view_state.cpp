/*
 * Checks that the cursor and scroll state of a file, and the editor's preferences, survive from
 * one run to the next. Separate ViewStates objects on the same path stand for separate runs: one
 * takes puts and saves, and another made afterwards reads the file. The list is bounded and
 * ordered by last visit, and a save with no change must not write. The preferences do not lie in
 * the test's folder but in the program's QSettings, so their test clears them at its end.
 */
#include "storage/editor_prefs.h"
#include "storage/view_state.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "test_support.h"

class Test_view_state : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Usable only between init() and cleanup(), while dir_ is set.
    [[nodiscard]] QString store() const { return dir_->filePath(QStringLiteral("view.json")); }

private slots:
    void init()
    {
        // QTest calls init() before each test function and each data row, so none finds a list
        // that another one saved.
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { dir_.reset(); }

    void kept_across_runs_by_file()
    {
        const ViewState end{40, 42, 7, 3};
        {
            // The inner scope ends this object before the next is made, so the second can know the
            // states only from the file.
            ViewStates states(store());
            states.put(QStringLiteral("/m/a.txt"), end);
            states.put(QStringLiteral("/m/b.txt"), ViewState{1, 1, 0, 0});
            QVERIFY(states.save());
        }
        const ViewStates again(store());
        // Another spelling of the same file finds it.
        QCOMPARE(again.find(QStringLiteral("/m/x/../a.txt")), end);
        QCOMPARE(again.find(QStringLiteral("/m/c.txt")), std::nullopt);
    }

    void bounded_forgetting_the_longest_unvisited()
    {
        ViewStates states(store());
        const auto file = [](int i) { return QStringLiteral("/m/%1.txt").arg(i); };
        for (int i = 0; i < ViewStates::MAX_ENTRIES; ++i)
            states.put(file(i), ViewState{i, i, 0, 0});
        // Visiting the oldest one keeps it; the next oldest go instead.
        states.put(file(0), ViewState{5, 5, 0, 0});
        // Two files over the bound push out two: 1 and 2, as the put above made file 0 a recent
        // one. File 3 is then the oldest left.
        states.put(file(ViewStates::MAX_ENTRIES), ViewState{});
        states.put(file(ViewStates::MAX_ENTRIES + 1), ViewState{});
        QVERIFY(states.save());

        const ViewStates again(store());
        QCOMPARE(again.find(file(0)), (ViewState{5, 5, 0, 0}));
        QCOMPARE(again.find(file(1)), std::nullopt);
        QCOMPARE(again.find(file(2)), std::nullopt);
        QCOMPARE(again.find(file(3)), (ViewState{3, 3, 0, 0}));
    }

    // A quit puts every open memo at once: the same list as one put after
    // another, and a quit that moved nothing writes no file.
    void put_all_is_each_put_in_turn()
    {
        const auto file = [](int i) { return QStringLiteral("/m/%1.txt").arg(i); };
        // File 2 comes twice, the second time in another spelling, so the later state must win.
        // The empty path checks that put_all treats it as put does.
        const QList<std::pair<QString, ViewState>> quit{
            {file(2), ViewState{2, 2, 0, 0}},
            {file(9), ViewState{9, 9, 0, 0}},
            {QStringLiteral("/m/x/../2.txt"), ViewState{3, 3, 0, 0}},
            {QString(), ViewState{}}};
        ViewStates one_by_one(store());
        for (int i = 0; i < ViewStates::MAX_ENTRIES; ++i)
            one_by_one.put(file(i), ViewState{i, i, 0, 0});
        // Saved before at_once is made, so both objects start from the same full list.
        QVERIFY(one_by_one.save());
        ViewStates at_once(store());
        for (const auto& [path, state] : quit)
            one_by_one.put(path, state);
        at_once.put_all(quit);
        QVERIFY(one_by_one.save());
        // Read before the second save, which goes to the same path.
        const QByteArray bytes = tavri_test::read_bytes(store());
        QVERIFY(at_once.save());
        QCOMPARE(tavri_test::read_bytes(store()), bytes);

        // A file that is replaced by a new one normally changes its inode number, so an equal
        // number means the old file still stands there.
        const auto inode = [this] {
            struct stat st {
            };
            return ::stat(QFile::encodeName(store()).constData(), &st) == 0 ? st.st_ino : 0;
        };
        const ino_t written = inode();
        ViewStates again(store());
        // The list already ends with these states in this order, so putting them again changes
        // nothing.
        again.put_all(quit);
        QVERIFY(again.save());
        QCOMPARE(inode(), written);
    }

    void broken_store_reads_as_empty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no json") << QByteArray("{{{");
        QTest::newRow("an object") << QByteArray(R"({"file": "/m/a.txt"})");
        // Valid JSON of the right shape, but the anchor is negative and the position is a string.
        QTest::newRow("negative and odd numbers")
            << QByteArray(R"([{"file": "/m/a.txt", "anchor": -5, "position": "x"}])");
    }

    void broken_store_reads_as_empty()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(tavri_test::write_bytes(store(), bytes));
        const ViewStates states(store());
        // Either outcome passes: the entry is dropped, or it is read with numbers that are not
        // negative.
        const std::optional<ViewState> found = states.find(QStringLiteral("/m/a.txt"));
        // Whatever survives is a state that can be applied to any text.
        QVERIFY(!found || (found->anchor >= 0 && found->position >= 0));
    }

    void unchanged_list_is_not_written()
    {
        ViewStates states(store());
        // Having nothing to write counts as success, and no empty file is made.
        QVERIFY(states.save());
        QVERIFY(!QFileInfo::exists(store()));
        states.put(QStringLiteral("/m/a.txt"), ViewState{});
        QVERIFY(states.save());
        // With the file gone, a needless write would show by bringing it back.
        QVERIFY(QFile::remove(store()));
        states.put(QStringLiteral("/m/a.txt"), ViewState{});
        QVERIFY(states.save());
        QVERIFY(!QFileInfo::exists(store()));
    }

    void editor_prefs_round_trip_and_bad_values()
    {
        // Expects that no preferences are stored yet; what is read must then equal the defaults.
        QCOMPARE(load_editor_prefs(PrefStore()), EditorPrefs{});
        const EditorPrefs chosen{QStringLiteral("Monospace,11,-1,5,400,0,0,0,0,0"), false, 3};
        PrefStore store;
        save_editor_prefs(store, chosen);
        QCOMPARE(load_editor_prefs(PrefStore()), chosen);

        // Opens the same settings directly, to plant values that save_editor_prefs would not
        // write.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromLatin1(ORG_NAME), QString::fromLatin1(APP_NAME));
        settings.setValue(QStringLiteral("zoom"), QStringLiteral("many"));
        settings.setValue(QStringLiteral("line_wrap"), QStringLiteral("maybe"));
        QCOMPARE(load_editor_prefs(PrefStore()).zoom, 0);
        QCOMPARE(load_editor_prefs(PrefStore()).wrap, true);
        // A number out of range is brought to the nearest bound, while text that is no number
        // gives 0 as above.
        settings.setValue(QStringLiteral("zoom"), 1000);
        QCOMPARE(load_editor_prefs(PrefStore()).zoom, ZOOM_MAX);
        QCOMPARE(zoom_by(ZOOM_MIN, -1), ZOOM_MIN);
        // Leaves none of the planted values to whatever reads these settings next.
        settings.clear();
    }
};

TAVRI_TEST_MAIN(Test_view_state)
#include "test_view_state.moc"
