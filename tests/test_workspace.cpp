/*
 * Checks the bookkeeping of open memos: whether a memo has unsaved changes, told by revision
 * numbers, and how many memos have the same file open. Each test fills its own Workspace with
 * memos made from an id and a path. The paths are only compared, so no file has to exist.
 */
#include "test_support.h"

#include "model/workspace.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// An empty path makes a memo without a file; the other fields keep their defaults.
Memo memo_at(const QString& id, const QString& path)
{
    Memo memo;
    memo.memo_id = id;
    memo.file_path = path;
    return memo;
}

} // namespace

class TestWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void a_change_after_the_text_was_taken_keeps_the_memo_dirty();
    void shared_files_are_counted_by_their_clean_path();
    void counts_follow_every_change_of_the_open_files();
    void a_memo_takes_another_id_only_when_free();
};

void TestWorkspace::a_change_after_the_text_was_taken_keeps_the_memo_dirty()
{
    Workspace memos;
    memos.add(memo_at(u"a"_s, {}));
    memos.mark_changed(u"a"_s);
    const quint64 taken = memos.at(u"a"_s).revision;
    QVERIFY(memos.at(u"a"_s).needs_draft());
    memos.mark_changed(u"a"_s); // typed while the save wrote
    // The save took the text at revision `taken`, and a change came after it. Clearing the dirty
    // mark here would lose that change.
    memos.mark_saved(u"a"_s, taken);
    QVERIFY(memos.at(u"a"_s).dirty);
    memos.mark_saved(u"a"_s, memos.at(u"a"_s).revision);
    QVERIFY(!memos.at(u"a"_s).dirty);
    QVERIFY(!memos.at(u"a"_s).needs_draft());
}

void TestWorkspace::shared_files_are_counted_by_their_clean_path()
{
    Workspace memos;
    memos.add(memo_at(u"a"_s, u"/m/x.txt"_s));
    memos.add(memo_at(u"b"_s, u"/m/./x.txt"_s));
    memos.add(memo_at(u"c"_s, u"/m/y.txt"_s));
    memos.add(memo_at(u"d"_s, {}));
    QVERIFY(memos.shares_paths());
    QVERIFY(memos.shares_file(u"a"_s));
    QVERIFY(memos.shares_file(u"b"_s));
    QVERIFY(!memos.shares_file(u"c"_s));
    QVERIFY(!memos.shares_file(u"d"_s));
    // b's path is cleaned to /m/x.txt and d adds nothing, as it has no file. For c, the paths of a
    // and b fall together into one entry.
    QCOMPARE(memos.paths_of_others(u"a"_s), (QSet<QString>{u"/m/x.txt"_s, u"/m/y.txt"_s}));
    QCOMPARE(memos.paths_of_others(u"c"_s), QSet<QString>{u"/m/x.txt"_s});
}

void TestWorkspace::counts_follow_every_change_of_the_open_files()
{
    Workspace memos;
    memos.add(memo_at(u"a"_s, u"/m/x.txt"_s));
    memos.add(memo_at(u"b"_s, u"/m/y.txt"_s));
    QVERIFY(!memos.shares_paths());
    // x.txt is now counted twice; removing a brings it to one, and adding c to two again.
    memos.set_path(u"b"_s, u"/m/x.txt"_s);
    QVERIFY(memos.shares_paths());
    memos.remove(u"a"_s);
    QVERIFY(!memos.shares_paths());
    memos.add(memo_at(u"c"_s, u"/m/x.txt"_s));
    QCOMPARE(memos.path_counts().value(u"/m/x.txt"_s), 2);
}

void TestWorkspace::a_memo_takes_another_id_only_when_free()
{
    Workspace memos;
    memos.add(memo_at(u"a"_s, u"/m/x.txt"_s));
    memos.add(memo_at(u"b"_s, {}));
    // The refused change must leave memo a under its old id, which the next call relies on.
    QVERIFY(!memos.change_id(u"a"_s, u"b"_s));
    QVERIFY(memos.change_id(u"a"_s, u"z"_s));
    QVERIFY(!memos.contains(u"a"_s));
    QCOMPARE(memos.at(u"z"_s).memo_id, u"z"_s);
    QCOMPARE(memos.at(u"z"_s).file_path, u"/m/x.txt"_s);
}

TAVRI_TEST_MAIN(TestWorkspace)
#include "test_workspace.moc"
