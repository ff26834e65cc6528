/*
 * Drives a real main window with simulated keys and checks the rows, selection and status of the
 * search popup, and what Return and Esc do to the tabs. Each test writes its memos with fixed ages
 * into a fresh folder, and only then builds the window, triggers the search action and types into
 * the popup's edit. Indexing goes on while the event loop runs, so most results are awaited with
 * the QTRY macros instead of being read at once. Two tests skip the wait for loading on purpose,
 * to catch the popup while the index is still being filled.
 */
#include "search/memo_index.h"
#include "ui/editor_tab.h"
#include "ui/search_popup.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QTextLayout>
#include <memory>

#include "test_support.h"
#include "window_support.h"

using tavri_test::memo_index_of;
using tavri_test::memo_of;
using tavri_test::tabs_of;

namespace
{

constexpr int IDLE_SEC = 600;
constexpr int POLL_MS = 500;
constexpr int RECENT_MAX = 20;
// Bounds the wait for the index. It is longer than the five seconds the plain QTRY macros allow,
// which matters for the test with 5000 memos.
constexpr int LOAD_TIMEOUT_MS = 10000;

// Finds a descendant at any depth by type and object name. It aborts on a miss, so callers can
// dereference the result unchecked; QVERIFY would not compile here, as it returns without a value.
template <typename T> T* child(const QObject& parent, const char* name)
{
    auto* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("missing child %s", name);
    return w;
}

// Reads the paths from the saved session, not from the window, so a test sees what has really been
// stored. A missing key gives an empty list.
QStringList session_open_files()
{
    QStringList out;
    for (const QJsonValue& value : load_session().value(QStringLiteral("open_files")).toArray())
        out.append(value.toString());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it. The
// helpers stay out of the slots section so that they are not run as tests.
class Test_search_popup : public QObject
{
    Q_OBJECT

private:
    // Held by pointer because one object of this class serves all the tests: resetting it deletes
    // the folder, and init() makes a new one.
    std::unique_ptr<QTemporaryDir> dir_;

    QString memo_dir() const { return dir_->path() + QStringLiteral("/memos"); }

    // A memo in the save folder, modified `secs_ago`.
    QString make_memo(const QString& name, const QByteArray& bytes, int secs_ago) const
    {
        const QString path = memo_dir() + u'/' + name;
        if (!tavri_test::write_bytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        // The age is set after the write, since writing would stamp the file with the present
        // time. The expected row orders rest on these ages.
        if (!tavri_test::set_age(path, secs_ago))
            qFatal("cannot date %s", qPrintable(path));
        return path;
    }

    // Opens the popup through its menu entry and waits until every memo is in.
    static SearchPopup* open_search(TavriMainWindow& window)
    {
        child<QAction>(window, "act_search")->trigger();
        auto* popup = child<SearchPopup>(window, "search_popup");
        // Runs the event loop while it polls. Tests about the loading phase trigger the action
        // themselves, because here that phase is over on return.
        if (!QTest::qWaitFor([&] { return !memo_index_of(window)->is_loading(); }, LOAD_TIMEOUT_MS))
            qFatal("search index never loaded");
        return popup;
    }

    // Gives each row's display text: the title, a line break, then one line of the memo, as in
    // "2025-03-01_Shop\nmilk".
    static QStringList rows(const SearchPopup& popup)
    {
        const QAbstractItemModel* model = child<QListView>(popup, "search_list")->model();
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out.append(model->index(i, 0).data().toString());
        return out;
    }

    // Adds to what the edit already holds, so a test that wants a new query clears the edit first.
    static void type(SearchPopup& popup, const QString& text)
    {
        QTest::keyClicks(child<QLineEdit>(popup, "search_edit"), text);
    }

    // Sends even Up, Down, Return and Esc to the edit, so the tests also show that the popup acts
    // on them while the user is typing.
    static void key(SearchPopup& popup, Qt::Key k)
    {
        QTest::keyClick(child<QLineEdit>(popup, "search_edit"), k);
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/search-XXXXXX"));
        QVERIFY(dir_->isValid());
        QVERIFY(QDir().mkpath(memo_dir()));
        // Saved before the test builds its window, so that the window works on this test's folder.
        PrefStore().save(AppPrefs{memo_dir(), IDLE_SEC, POLL_MS, RECENT_MAX});
        // Keeps open files recorded by an earlier test from carrying over into this one.
        QFile::remove(session_file_path());
    }

    // Runs even after a failed check. The window is a local of the test, so it is already
    // destroyed when the folder goes away.
    void cleanup()
    {
        tavri_test::forget_app_state();
        dir_.reset();
    }

    // Newest first; each word narrows; Up/Down move; Esc closes.
    void typing_words_narrows_the_list()
    {
        // The ages put Shop first, Pie second and Fruit last.
        make_memo(QStringLiteral("2025-01-01_Fruit.txt"), "apple and banana\n", 300);
        make_memo(QStringLiteral("2025-02-01_Pie.txt"), "Title\nAPPLE pie\n", 200);
        make_memo(QStringLiteral("2025-03-01_Shop.txt"), "milk\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        QVERIFY(popup->isVisible());
        QTRY_COMPARE(rows(*popup),
                     (QStringList{QStringLiteral("2025-03-01_Shop\nmilk"),
                                  QStringLiteral("2025-02-01_Pie\nTitle"),
                                  QStringLiteral("2025-01-01_Fruit\napple and banana")}));

        type(*popup, QStringLiteral("apple"));
        // With a query, the second line of a row is the line that matched: Pie now shows "APPLE
        // pie" where it showed "Title" before.
        QTRY_COMPARE(rows(*popup),
                     (QStringList{QStringLiteral("2025-02-01_Pie\nAPPLE pie"),
                                  QStringLiteral("2025-01-01_Fruit\napple and banana")}));
        // The query is now "apple BANANA". Pie has only the first word and drops out.
        type(*popup, QStringLiteral(" BANANA"));
        QTRY_COMPARE(rows(*popup),
                     QStringList{QStringLiteral("2025-01-01_Fruit\napple and banana")});

        auto* list = child<QListView>(*popup, "search_list");
        child<QLineEdit>(*popup, "search_edit")->clear();
        QTRY_COMPARE(rows(*popup).size(), 3);
        QCOMPARE(list->currentIndex().row(), 0);
        // Three steps down from row 0 in a list of three: 1, 2, then still 2, as the selection
        // stops at the end and does not wrap round.
        key(*popup, Qt::Key_Down);
        key(*popup, Qt::Key_Down);
        key(*popup, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 2);
        key(*popup, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);

        // Counted before Esc, to show that closing the popup opens no memo.
        const int tabs_before = tabs_of(window)->count();
        key(*popup, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QCOMPARE(tabs_of(window)->count(), tabs_before);
    }

    // An open memo is found by what it holds now, not by its file.
    void open_memos_unsaved_text_is_found()
    {
        const QString path = make_memo(QStringLiteral("2025-01-01_Draft.txt"), "old words\n", 100);
        TavriMainWindow window;
        window.show();
        window.open_file_in_tab(path);
        EditorTab* draft = window.current_tab();
        QCOMPARE(memo_of(draft).file_path, path);
        // With everything selected, the first key typed replaces the old text, so the tab holds
        // only "fresh words".
        draft->editor()->selectAll();
        QTest::keyClicks(draft->editor(), QStringLiteral("fresh words"));
        EditorTab* unnamed = window.new_tab();
        QTest::keyClicks(unnamed->editor(), QStringLiteral("nameless thought"));
        // Puts another tab in front, so the last check passes only if Return really switches back
        // to the unnamed one.
        window.new_tab();

        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("fresh"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("2025-01-01_Draft\nfresh words")});
        child<QLineEdit>(*popup, "search_edit")->clear();
        // The tab holds "words" but not "old", so the memo fails the query although its file was
        // written with both. The one row left is the offer to create a memo.
        type(*popup, QStringLiteral("old words"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("新規メモ: old words")});

        // A memo with no file yet is reached through its tab.
        child<QLineEdit>(*popup, "search_edit")->clear();
        type(*popup, QStringLiteral("thought"));
        // The offer to create a memo would also be a single row; the check of the current tab
        // below tells the two apart.
        QTRY_COMPARE(rows(*popup).size(), 1);
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(window.current_tab(), unnamed);
    }

    // The first file has é as the single byte E9, which is not valid UTF-8 before a space; the
    // second has it as C3 A9. The query is plain ASCII, so both are found either way, and it is
    // the row text that proves the decoding.
    void non_utf8_file_is_found_decoded()
    {
        make_memo(QStringLiteral("2025-01-01_Latin.txt"), "caf\xe9 menu\n", 200);
        make_memo(QStringLiteral("2025-01-02_Utf8.txt"), "caf\xc3\xa9 menu\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("menu"));
        QTRY_COMPARE(rows(*popup),
                     (QStringList{QStringLiteral("2025-01-02_Utf8\ncaf\u00e9 menu"),
                                  QStringLiteral("2025-01-01_Latin\ncaf\u00e9 menu")}));
    }

    // Return opens the memo like a history entry; the next time it only
    // switches to its tab.
    void return_opens_the_memo_once()
    {
        const QString path = make_memo(QStringLiteral("2025-01-01_Target.txt"), "needle\n", 100);
        make_memo(QStringLiteral("2025-01-02_Other.txt"), "hay\n", 50);
        TavriMainWindow window;
        window.show();
        const int tabs_before = tabs_of(window)->count();

        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("needle"));
        // Sent without waiting for the rows to change. Other is newer and headed the list before
        // the query, so acting on the old list would open the wrong memo.
        key(*popup, Qt::Key_Return);
        QTRY_COMPARE(tabs_of(window)->count(), tabs_before + 1);
        QCOMPARE(memo_of(window.current_tab()).file_path, path);
        QCOMPARE(window.current_tab()->text(), QStringLiteral("needle\n"));
        QCOMPARE(tavri_test::history_of(window).value(0), path);
        QVERIFY(session_open_files().contains(path));

        tabs_of(window)->setCurrentIndex(0);
        popup = open_search(window);
        // Relies on the reopened popup not keeping the earlier query: "needleneedle" would match
        // no memo.
        type(*popup, QStringLiteral("needle"));
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        // Still one more than at the start, so the second Return made no second tab.
        QCOMPARE(tabs_of(window)->count(), tabs_before + 1);
        QCOMPARE(memo_of(window.current_tab()).file_path, path);
    }

    // The newest memo is the first row from the first moment: Return opens
    // it even while the folder is still being read.
    void return_on_the_empty_query_opens_the_newest_while_loading()
    {
        // Enough files for loading to be still under way at the check below. Their ages run from
        // 101 to 3100 seconds, all older than the newest memo's 10.
        constexpr int MEMOS = 3000;
        for (int i = 1; i <= MEMOS; ++i)
            make_memo(QStringLiteral("2025-01-01_m%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                      "older\n", 100 + i);
        const QString newest = make_memo(QStringLiteral("2025-01-01_Newest.txt"), "newest\n", 10);
        TavriMainWindow window;
        window.show();
        child<QAction>(window, "act_search")->trigger();
        auto* popup = child<SearchPopup>(window, "search_popup");
        // Guards the test itself: had loading already ended, the rest would pass without showing
        // anything.
        QVERIFY(memo_index_of(window)->is_loading());
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(memo_of(window.current_tab()).file_path, newest);
    }

    // Return typed while the texts are still read waits for them: the memo
    // holding the word, the oldest and so read last, is opened, and no new
    // memo is made from the query.
    void return_while_loading_opens_the_memo_read_last()
    {
        constexpr int MEMOS = 5000;
        const QString oldest = make_memo(QStringLiteral("2024-01-01_Oldest.txt"),
                                         "notes\nthe xylophonic one\n", 100 + MEMOS);
        for (int i = 1; i <= MEMOS; ++i)
            make_memo(QStringLiteral("2025-01-01_m%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                      "nothing here\n", 100 + i);
        TavriMainWindow window;
        window.show();
        child<QAction>(window, "act_search")->trigger();
        auto* popup = child<SearchPopup>(window, "search_popup");
        QVERIFY(memo_index_of(window)->is_loading());
        type(*popup, QStringLiteral("xylophonic"));
        key(*popup, Qt::Key_Return);
        // Sending keys can let events through, so loading may already have ended and the popup
        // closed. The notice is checked only while the popup is still up.
        if (popup->isVisible()) {
            QVERIFY(child<QLabel>(*popup, "search_status")
                        ->text()
                        .contains(QStringLiteral("読み終えたら開きます")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), LOAD_TIMEOUT_MS);
        QCOMPARE(memo_of(window.current_tab()).file_path, oldest);
        // The 5000 fillers and the oldest memo, so no file was added for the query.
        QCOMPARE(QDir(memo_dir()).entryList(QDir::Files).size(), MEMOS + 1);
    }

    // When nothing matches, one row offers a memo that starts with the query.
    void search_or_create()
    {
        make_memo(QStringLiteral("2025-01-01_Fruit.txt"), "apple\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        QTRY_COMPARE(child<QLabel>(*popup, "search_status")->text(), QStringLiteral("1 件"));
        type(*popup, QStringLiteral("plum jam"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("新規メモ: plum jam")});
        // The offer to create a memo is a row but not a match, so the count is 0 while the list
        // has one row.
        QCOMPARE(child<QLabel>(*popup, "search_status")->text(), QStringLiteral("0 件"));
        const int tabs_before = tabs_of(window)->count();
        key(*popup, Qt::Key_Return);
        QTRY_COMPARE(tabs_of(window)->count(), tabs_before + 1);
        // The query becomes the first line of the new memo, closed by a line break.
        QCOMPARE(window.current_tab()->text(), QStringLiteral("plum jam\n"));
    }

    // The first match is selected and in view; the find bar starts with the
    // query's first word, not with the selected text.
    void opening_a_result_selects_its_first_match()
    {
        QByteArray text = "Title\n";
        // Pushes the match far below the first screenful, so the viewport check holds only if the
        // editor has scrolled.
        for (int i = 0; i < 300; ++i)
            text += "filler line\n";
        text += "the Caf\xc3\xa9 opens at nine\n";
        make_memo(QStringLiteral("2025-01-01_Long.txt"), text, 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("cafe nine"));
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        TavriTextEdit* editor = window.current_tab()->editor();
        // The selection has the memo's own spelling, accent and capital included, though the query
        // was typed as "cafe". It is "Café" and not "nine" because it comes first in the text.
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("Caf\u00e9"));
        QVERIFY(editor->viewport()->rect().contains(editor->cursorRect().center()));
        child<QAction>(window, "act_find")->trigger();
        QCOMPARE(child<QLineEdit>(window, "find_query")->text(), QStringLiteral("cafe"));
    }

    // A row is as tall as its lines need in any script: Japanese fallback
    // fonts reach further down than Latin ones.
    void rows_are_drawn_whole()
    {
        make_memo(QStringLiteral("2025-01-01_買い物_gjpq.txt"), "議事録_gjpq\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        auto* list = child<QListView>(*popup, "search_list");
        QTRY_COMPARE(rows(*popup).size(), 1);
        // Lays the text out for real, since a line's height then takes in the fallback fonts its
        // characters need; the metrics of the list's font alone would miss them.
        const auto line_height = [](const QString& text, const QFont& font) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            return line.height();
        };
        QFont bold = list->font();
        bold.setBold(true);
        // The title is measured in bold and the memo's line in the plain font. Their sum is the
        // least a row can have; any spacing comes on top.
        const qreal needed = line_height(QStringLiteral("買い物_gjpq"), bold) +
                             line_height(QStringLiteral("議事録_gjpq"), list->font());
        QVERIFY2(list->sizeHintForRow(0) >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(list->sizeHintForRow(0)).arg(needed)));
    }
};

// The class is defined in a source file, so the moc output for it has to be included at the end.
TAVRI_TEST_MAIN(Test_search_popup)

#include "test_search_popup.moc"
