/*
 * Drives a real main window with key presses and compares what it does with the drafts, versions
 * and memo files on disk. A test first seeds memo files, a session or drafts in a fresh root, then
 * constructs the window, which picks them up as it is built. Disk checks open stores of their own
 * on the default folders, so a test flushes the window's stores or polls before it looks. An
 * answer to a box or dialog is armed before the key press or call that opens it.
 */
#include "support/test_files.h"
#include "test_support.h"
#include "window_support.h"

#include "storage/draft_store.h"
#include "storage/version_store.h"
#include "ui/ui_main.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>

using namespace tavri_test;
using namespace Qt::StringLiterals;

namespace
{

// The longest a poll may take. The QTRY macros return as soon as their condition holds, so a
// passing run seldom waits this long.
constexpr int DRAFT_WAIT_MS = 5000;

// Opens a new store on each call, so a test sees what has reached the folder and not what the
// window still holds in memory.
QList<Draft> drafts_on_disk()
{
    return DraftStore(default_draft_dir()).recover().drafts;
}

bool write_session(const QStringList& open)
{
    SessionData session;
    session.open_files = open;
    // The first file is the one to show, unless a draft says otherwise:
    // drafts_come_back_in_their_places ends on tab 2 in spite of this 0.
    session.active_index = 0;
    return save_session(session);
}

// The tab is looked up at the time of the call, so after new_tab() the keys go to the new memo.
void type_into(TavriMainWindow& window, const QString& text)
{
    QTest::keyClicks(window.current_tab()->editor(), text);
}

void press(TavriMainWindow& window, QKeyCombination keys)
{
    QTest::keyClick(window.current_tab()->editor(), keys.key(), keys.keyboardModifiers());
}

// The memo's versions, oldest last, as their texts.
QStringList version_texts(TavriMainWindow& window, EditorTab* tab)
{
    // The store below reads from disk on its own; without the flush a version still waiting to be
    // written would be missing.
    stores_of(window)->flush();
    const VersionStore store(default_version_dir());
    QStringList out;
    // A version that can't be read keeps its place in the list as a marker, so a comparison fails
    // showing which one it was.
    for (const VersionEntry& v : store.versions(memo_of(tab).memo_id))
        out.append(QString::fromUtf8(store.read(v).value_or("<unreadable>")));
    return out;
}

} // namespace

class Test_memo_history : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void draft_follows_typing_and_goes_with_the_save();
    void drafts_come_back_in_their_places();
    void draft_of_a_changed_file_is_kept_beside_it();
    void unreadable_draft_is_set_aside_and_named();
    void earlier_version_comes_back_as_an_undoable_edit();
    void versions_follow_reload_and_rename();
    void failing_draft_folder_is_named_once();
    void trashed_memo_is_found_by_its_last_text();

private:
    // Held by pointer so that init() and cleanup() can make and destroy it around each test, while
    // the test object itself lives for the whole run.
    std::unique_ptr<WindowTestRoot> root_;
};

void Test_memo_history::init()
{
    root_ = std::make_unique<WindowTestRoot>();
    // Tests write memos straight into this folder before any window exists, so it has to be there
    // first.
    QVERIFY(QDir().mkpath(root_->save_dir()));
}

void Test_memo_history::cleanup()
{
    // Read before the reset, which destroys the root that knows them. The check comes last because
    // a failing QVERIFY2 returns at once and would skip the reset.
    const QString strays = root_->stray_boxes();
    root_.reset();
    QVERIFY2(strays.isEmpty(), qPrintable(strays));
}

void Test_memo_history::draft_follows_typing_and_goes_with_the_save()
{
    TavriMainWindow window;
    QVERIFY(show_active(window));
    type_into(window, QStringLiteral("kept apart"));
    // Nothing here asks for the draft: it is written some time after the typing, so the test polls
    // for it.
    QTRY_COMPARE_WITH_TIMEOUT(drafts_on_disk().size(), 1, DRAFT_WAIT_MS);
    QCOMPARE(drafts_on_disk()[0].text, QStringLiteral("kept apart"));
    QVERIFY(QDir(root_->save_dir())
                .entryList({QStringLiteral("*.txt")}, QDir::Files)
                .isEmpty()); // the memo's file waits for its own rules

    press(window, Qt::ControlModifier | Qt::Key_S);
    // The save may leave the removal of the draft queued; the flush carries it out before the
    // folder is read.
    stores_of(window)->flush();
    QVERIFY(drafts_on_disk().isEmpty());

    // A closed memo takes its draft along.
    window.new_tab();
    type_into(window, QStringLiteral("second"));
    // The first memo's draft is known to be gone by now, so a count of 1 can only be the second
    // memo's.
    QTRY_COMPARE_WITH_TIMEOUT(drafts_on_disk().size(), 1, DRAFT_WAIT_MS);
    press(window, Qt::ControlModifier | Qt::Key_W);
    stores_of(window)->flush();
    QVERIFY(drafts_on_disk().isEmpty());
}

// Session and drafts are merged by position. The session gives first, second at 0 and 1; the draft
// without a file goes in at 0 and moves them to 1 and 2, where the draft of second belongs.
void Test_memo_history::drafts_come_back_in_their_places()
{
    const QString first = root_->memo(QStringLiteral("2025-03-14_first"));
    const QString second = root_->memo(QStringLiteral("2025-03-14_second"));
    DiskStamp second_stamp;
    QVERIFY(write_memo_file(first, QStringLiteral("first")));
    // The stamp of this very write goes into the draft below, so the draft still fits its file and
    // is laid over it.
    QVERIFY(write_memo_file(second, QStringLiteral("second"), nullptr, &second_stamp));
    QVERIFY(write_session({first, second}));
    DraftStore drafts(default_draft_dir());
    QVERIFY(drafts.write(QStringLiteral("never-saved"),
                         {{}, {}, 0, QStringLiteral("2025-03-14"), QStringLiteral("101010")},
                         QStringLiteral("typed, never saved")));
    QVERIFY(drafts.write(QStringLiteral("of-second"),
                         {second, second_stamp, 2, u"2025-03-14"_s, u"101011"_s, true},
                         QStringLiteral("second, edited")));

    TavriMainWindow window;
    QCOMPARE(tabs_of(window)->count(), 3);
    const QStringList texts{window.tab_at(0)->text(), window.tab_at(1)->text(),
                            window.tab_at(2)->text()};
    QCOMPARE(texts, (QStringList{u"typed, never saved"_s, u"first"_s, u"second, edited"_s}));
    QVERIFY(memo_of(window.tab_at(0)).dirty);
    QVERIFY(memo_of(window.tab_at(0)).file_path.isEmpty());
    QVERIFY(!memo_of(window.tab_at(1)).dirty);
    QVERIFY(memo_of(window.tab_at(2)).dirty);
    const auto* notice = window.findChild<QLabel*>(QStringLiteral("notice_text"));
    // isVisibleTo, not isVisible: this window is never shown, and isVisible would be false for all
    // its children.
    QVERIFY(notice && notice->isVisibleTo(&window));
    QVERIFY(notice->text().contains(u'2'));
    // The memo typed in last is current, and the notice shows each memo.
    QCOMPARE(tabs_of(window)->currentIndex(), 2);
    QVERIFY2(notice->text().contains(memo_of(window.tab_at(0)).tab_title()) &&
                 notice->text().contains(memo_of(window.tab_at(2)).tab_title()),
             qPrintable(notice->text()));
    const QList<QToolButton*> offers =
        window.findChildren<QToolButton*>(QStringLiteral("notice_offer"));
    // One button for each memo brought back; first, which had no draft, gets none. The check also
    // keeps offers[0] in range.
    QCOMPARE(offers.size(), 2);
    offers[0]->click();
    // Tab 2 was current, so arriving at 0 shows that the click did it.
    QCOMPARE(tabs_of(window)->currentIndex(), 0);

    // Quitting writes them, and their drafts go.
    QVERIFY(window.close());
    QCOMPARE(read_bytes(memo_of(window.tab_at(2)).file_path), QByteArray("second, edited"));
    // The name is made from the draft's own date and the memo's first line: 2025-03-14 and "typed,
    // never saved", whatever day the test runs.
    QVERIFY(QFileInfo::exists(root_->memo(QStringLiteral("2025-03-14_typed, never saved"))));
    stores_of(window)->flush();
    QVERIFY(drafts_on_disk().isEmpty());
}

// The draft carries the stamp of "shared", but the file is replaced before the window starts, so
// the two no longer fit. The draft's text is still shown, and saving it must not overwrite the
// other text.
void Test_memo_history::draft_of_a_changed_file_is_kept_beside_it()
{
    const QString path = root_->memo(QStringLiteral("2025-03-14_shared"));
    DiskStamp stamp;
    QVERIFY(write_memo_file(path, QStringLiteral("shared"), nullptr, &stamp));
    QVERIFY(write_session({path}));
    QVERIFY(DraftStore(default_draft_dir())
                .write(QStringLiteral("d"),
                       {path, stamp, 0, QStringLiteral("2025-03-14"), QStringLiteral("101010")},
                       QStringLiteral("shared, mine")));
    // A sync engine brings another text while tavri is not running.
    QVERIFY(replace_atomically(path, "shared, theirs"));

    TavriMainWindow window;
    QVERIFY(show_active(window));
    QCOMPARE(window.current_tab()->text(), QStringLiteral("shared, mine"));
    // Armed first, because the save asks its question while the key press is still being handled.
    answer_next_box(QMessageBox::Ok);
    press(window, Qt::ControlModifier | Qt::Key_S);
    QCOMPARE(read_bytes(path), QByteArray("shared, theirs"));
    // After the save the memo belongs to the copy, so its path is asked for again; the old path
    // keeps the other program's text.
    const QString copy = memo_of(window.current_tab()).file_path;
    QVERIFY(copy != path);
    QCOMPARE(read_bytes(copy), QByteArray("shared, mine"));
}

void Test_memo_history::unreadable_draft_is_set_aside_and_named()
{
    QVERIFY(QDir().mkpath(default_draft_dir()));
    const QString bad = default_draft_dir() + QStringLiteral("/broken.draft");
    QVERIFY(write_bytes(bad, "TAVRIDR1 cut short"));

    TavriMainWindow window;
    // The broken draft adds no tab; this is the one an empty start opens.
    QCOMPARE(tabs_of(window)->count(), 1);
    QVERIFY(!QFileInfo::exists(bad));
    // Moved aside with its bytes unchanged, so nothing in it is lost.
    QCOMPARE(read_bytes(default_draft_dir() + QStringLiteral("/unreadable/broken.draft")),
             QByteArray("TAVRIDR1 cut short"));
    const auto* notice = window.findChild<QLabel*>(QStringLiteral("notice_text"));
    QVERIFY(notice && notice->text().contains(default_draft_dir() + QStringLiteral("/unreadable")));
}

// "すべてクリア", save, the earlier version back, save: the file holds it again.
void Test_memo_history::earlier_version_comes_back_as_an_undoable_edit()
{
    const QString path = root_->memo(QStringLiteral("2025-03-14_earlier text"));
    QVERIFY(write_memo_file(path, QStringLiteral("earlier text\nsecond line")));
    QVERIFY(write_session({path}));
    TavriMainWindow window;
    QVERIFY(show_active(window));
    button_of(window, "btn_clear_all")->click();
    press(window, Qt::ControlModifier | Qt::Key_S);
    // Clearing the text also removes the first line, which names the file, so the path is taken
    // from the memo and not assumed to be the old one.
    const QString emptied = memo_of(window.current_tab()).file_path;
    QCOMPARE(read_bytes(emptied), QByteArray());

    // The handler picks no row itself: Return takes the one the dialog has already made current,
    // which must be the text from before the clearing.
    answer_next_modal(
        [](QWidget* w) {
            QTest::keyClick(w->findChild<QListWidget*>(QStringLiteral("version_rows")),
                            Qt::Key_Return);
        },
        DRAFT_WAIT_MS, this);
    press(window, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_H);
    EditorTab* tab = window.current_tab();
    QCOMPARE(tab->text(), QStringLiteral("earlier text\nsecond line"));
    QVERIFY(memo_of(tab).dirty);
    QVERIFY(show_active(window)); // offscreen, a closed dialog hands nothing back
    // A single undo must lead back to the empty text, so the version has to go in as one edit and
    // leave the earlier undo history in place.
    press(window, Qt::ControlModifier | Qt::Key_Z);
    QCOMPARE(tab->text(), QString());
    press(window, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z);
    QCOMPARE(tab->text(), QStringLiteral("earlier text\nsecond line"));
    press(window, Qt::ControlModifier | Qt::Key_S);
    QCOMPARE(read_bytes(memo_of(window.current_tab()).file_path),
             QByteArray("earlier text\nsecond line"));
}

void Test_memo_history::versions_follow_reload_and_rename()
{
    const QString path = root_->memo(QStringLiteral("2025-03-14_one"));
    QVERIFY(write_memo_file(path, QStringLiteral("one")));
    QVERIFY(write_session({path}));
    TavriMainWindow window;
    QVERIFY(show_active(window));
    EditorTab* tab = window.current_tab();

    // Another program's text taken into the clean memo.
    QVERIFY(replace_atomically(path, "one, theirs"));
    QTRY_COMPARE(tab->text(), QStringLiteral("one, theirs"));
    // A new first line renames the file at the save.
    QTest::keyClick(tab->editor(), Qt::Key_Home, Qt::ControlModifier);
    type_into(window, QStringLiteral("two"));
    press(window, Qt::Key_Return);
    press(window, Qt::ControlModifier | Qt::Key_S);
    QVERIFY(memo_of(tab).file_path != path);
    QCOMPARE(read_bytes(memo_of(tab).file_path), QByteArray("two\none, theirs"));
    // Newest first, and only texts that were replaced: the save replaced "one, theirs", the reload
    // before it "one". The present text, "two\none, theirs", is not among them.
    QCOMPARE(version_texts(window, tab), (QStringList{u"one, theirs"_s, u"one"_s}));

    // The history is found again from the renamed file at the next start.
    QVERIFY(window.close());
    // The first window is closed but not destroyed, so tab can still be asked for its path below.
    TavriMainWindow again;
    QCOMPARE(memo_of(again.current_tab()).file_path, memo_of(tab).file_path);
    answer_next_modal(
        [](QWidget* w) {
            auto* rows = w->findChild<QListWidget*>(QStringLiteral("version_rows"));
            QCOMPARE(rows->count(), 2);
            // Escape leaves without choosing, so the memo must stay clean, as checked after the
            // dialog.
            QTest::keyClick(rows, Qt::Key_Escape);
        },
        DRAFT_WAIT_MS, this);
    again.open_versions();
    QVERIFY(!memo_of(again.current_tab()).dirty);
}

void Test_memo_history::failing_draft_folder_is_named_once()
{
    QVERIFY(QDir().mkpath(app_support_dir()));
    // A plain file in the folder's place makes every attempt to write a draft fail, with no need
    // to change permissions.
    QVERIFY(write_bytes(default_draft_dir(), "a file where the folder should be"));
    TavriMainWindow window;
    QVERIFY(show_active(window));
    QString text;
    // The box's text is stored in text when it is answered, which is what the poll below waits
    // for.
    answer_next_box(QMessageBox::Ok, nullptr, &text);
    type_into(window, QStringLiteral("a"));
    QTRY_VERIFY_WITH_TIMEOUT(text.contains(default_draft_dir()), DRAFT_WAIT_MS);
    type_into(window, QStringLiteral("b"));
    // Asks for a draft now, without waiting for the delay after typing, so that a second failure
    // has surely happened before the test looks for a second box.
    window.draft_dirty_memos();
    stores_of(window)->flush();
    QTest::qWait(100); // a second box would be up by now; the guard would answer it
    QVERIFY(show_active(window));
    press(window, Qt::ControlModifier | Qt::Key_S);
    // Failing drafts must not get in the way of the memo itself: both letters reach its file.
    QCOMPARE(read_bytes(memo_of(window.current_tab()).file_path), QByteArray("ab"));
}

// Moved to the trash, the memo's last text is still found, and Return opens
// it as a new memo.
void Test_memo_history::trashed_memo_is_found_by_its_last_text()
{
    const QString path = root_->memo(QStringLiteral("2025-03-14_gone"));
    // The words searched for stand on the second line and not in the file name, so a hit has to
    // come from the kept text.
    QVERIFY(write_memo_file(path, QStringLiteral("gone\nfound by a rare word")));
    QVERIFY(write_session({path}));
    TavriMainWindow window;
    QVERIFY(show_active(window));
    QVERIFY(window.trash_tab_file(0));
    QVERIFY(!QFileInfo::exists(path));

    window.open_search();
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("search_edit"));
    auto* rows = window.findChild<QListView*>(QStringLiteral("search_list"))->model();
    QTest::keyClicks(edit, QStringLiteral("rare word"));
    // The row count is tested first, so row 0 is not read before it exists. Only the start of the
    // row is compared, since more may follow the name.
    QTRY_VERIFY_WITH_TIMEOUT(
        rows->rowCount() == 1 &&
            rows->index(0, 0).data().toString().startsWith(u"2025-03-14_gone"_s),
        DRAFT_WAIT_MS);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(window.current_tab()->text(), QStringLiteral("gone\nfound by a rare word"));
    // No path and dirty: the text is back in a tab, but no file is made until the memo is saved.
    QVERIFY(memo_of(window.current_tab()).file_path.isEmpty());
    QVERIFY(memo_of(window.current_tab()).dirty);
    QVERIFY(!QFileInfo::exists(path));
}

TAVRI_TEST_MAIN(Test_memo_history)
#include "test_memo_history.moc"
