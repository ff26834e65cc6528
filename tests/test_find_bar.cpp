/*
 * Drives a main window with key presses and clicks and checks what the find bar shows, selects,
 * marks and replaces, and how closed tabs come back. window_with builds the window around one
 * memo, find opens the bar and types a query, and the tests then compare the status text, the
 * editor's selection and its find marks, which have to agree with each other. The window and its
 * save directory are members that cleanup drops after each test and data row, so no test starts
 * from another's state. In long memos the count lags behind the typing, and those tests wait for
 * it.
 */
#include "ui/find_bar.h"
#include "ui/ui_main.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>
#include <memory>

#include "test_support.h"
#include "window_support.h"

using tavri_test::memo_of;
using tavri_test::tabs_of;
#include "user_keys.h"

namespace
{

// Enough lines to tell marking every match from marking a screenful. The lines are short, about
// 229,000 characters in all, and the count is expected at once, without waiting.
constexpr int MANY_LINES = 20000;
// About half a megabyte: more than the bar counts at a key.
constexpr int LONG_MEMO_LINES = 20000;
const QString COUNTING = QStringLiteral("\u2026");
constexpr QRgb MARK_COLOR = 0xffe57a;

// "apple" three times, at 0, 11 and 23 (paragraph breaks count one).
const QString FRUIT = QStringLiteral("Apple pie, apple tart.\nAPPLE juice\nbanana");
// Start positions in the whole document: "Apple pie, " is 11 characters long, and the first
// paragraph's 22 plus its break put the third match at 23. The 1-based number in the status is one
// more than the index here.
const QList<int> APPLE_AT{0, 11, 23};
const QString NO_MATCH = QStringLiteral("見つかりません");

// Null until a key first opens the bar, as incremental_search checks, so look the bar up after
// opening it; status needs it to be there.
FindBar* bar_of(const TavriMainWindow& window)
{
    return window.findChild<FindBar*>(QStringLiteral("find_bar"));
}

QLineEdit* query_of(const TavriMainWindow& window)
{
    return window.findChild<QLineEdit*>(QStringLiteral("find_query"));
}

TavriTextEdit* editor_of(const TavriMainWindow& window)
{
    return window.current_tab()->editor();
}

// The cursor is a separate object, so the editor's caret moves only at setTextCursor. With no
// anchor kept, an earlier selection goes too.
void place_caret(TavriTextEdit* editor, int position)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    editor->setTextCursor(cursor);
}

void press_find(const TavriMainWindow& window)
{
    QTest::keyClick(editor_of(window), Qt::Key_F, Qt::ControlModifier);
}

} // namespace

class Test_find_bar : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> save_root_;
    std::unique_ptr<TavriMainWindow> window_;

    // A shown, active window whose only memo holds `text`.
    TavriMainWindow& window_with(const QString& text)
    {
        // Replacing the pointer destroys the window of an earlier call, so a reference returned
        // before is dead after a second call in the same test.
        window_ = std::make_unique<TavriMainWindow>();
        window_->current_tab()->set_text(text);
        // The focus checks need an active window, since hasFocus is false in any other. QVERIFY
        // expands to a plain return, which a function returning a reference can't use, so a
        // failure here ends the run.
        if (!tavri_test::show_active(*window_))
            qFatal("window not active");
        return *window_;
    }

    // Opens the bar with Ctrl+F and types `query` into it.
    static void find(const TavriMainWindow& window, const QString& query)
    {
        press_find(window);
        QLineEdit* line = query_of(window);
        if (!line)
            qFatal("no find bar");
        QTest::keyClicks(line, query);
    }

    static QString status(const TavriMainWindow& window) { return bar_of(window)->status(); }

private slots:
    // Qt Test runs this before each test function, and before each row of a data-driven one, so
    // every row gets a directory of its own.
    void init() { save_root_ = tavri_test::fresh_quiet_root(); }

    void cleanup()
    {
        // The window goes before the directory its memos lie in, which is deleted with the
        // QTemporaryDir. The stored state is forgotten last, so that this covers anything written
        // while the window closed.
        window_.reset();
        save_root_.reset();
        tavri_test::forget_app_state();
    }

    // Ctrl+H: every match, regardless of case as find has it, replaced at
    // once; one undo brings the memo back whole.
    void replace_all_is_one_undo_step()
    {
        TavriMainWindow& window = window_with(FRUIT);
        QTest::keyClick(editor_of(window), Qt::Key_H, Qt::ControlModifier);
        QLineEdit* line = query_of(window);
        auto* replacement = window.findChild<QLineEdit*>(QStringLiteral("find_replacement"));
        QVERIFY(line && replacement);
        QTRY_VERIFY(replacement->isVisible());
        QTest::keyClicks(line, QStringLiteral("apple"));
        replacement->setText(QStringLiteral("りんご"));
        auto* all = window.findChild<QToolButton*>(QStringLiteral("find_replace_all"));
        QVERIFY(all);
        all->click();
        QCOMPARE(window.current_tab()->text(),
                 QStringLiteral("りんご pie, りんご tart.\nりんご juice\nbanana"));
        QVERIFY(memo_of(window.current_tab()).dirty);
        editor_of(window)->undo();
        QCOMPARE(window.current_tab()->text(), FRUIT);
    }

    // The current match replaced, the next one selected.
    void replace_one_then_the_next()
    {
        TavriMainWindow& window = window_with(FRUIT);
        QTest::keyClick(editor_of(window), Qt::Key_H, Qt::ControlModifier);
        QTest::keyClicks(query_of(window), QStringLiteral("apple"));
        window.findChild<QLineEdit*>(QStringLiteral("find_replacement"))
            ->setText(QStringLiteral("pear"));
        // Typing the query has already selected the first match, so one click replaces it without
        // a step to find it first.
        window.findChild<QToolButton*>(QStringLiteral("find_replace"))->click();
        QCOMPARE(window.current_tab()->text(),
                 QStringLiteral("pear pie, apple tart.\nAPPLE juice\nbanana"));
        // Lower case tells which match is selected: the second one, now at 10 because "pear" is a
        // letter shorter than "Apple". Skipping on to the third would give "APPLE".
        QCOMPARE(editor_of(window)->textCursor().selectedText(), QStringLiteral("apple"));
    }

    void incremental_search()
    {
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* editor = editor_of(window);
        QVERIFY(!bar_of(window));
        // Searching starts where the caret is.
        place_caret(editor, 5);

        find(window, QStringLiteral("ap"));
        QVERIFY(bar_of(window)->isVisible());
        QVERIFY(query_of(window)->hasFocus());
        QCOMPARE(query_of(window)->placeholderText(), QStringLiteral("検索"));
        // Position 5 is just past the first "Apple", so the search takes the next match, at 11,
        // while the status still counts the one before it: 2 of 3.
        QCOMPARE(status(window), QStringLiteral("2 / 3"));
        QCOMPARE(editor->textCursor().selectionStart(), 11);
        QCOMPARE(editor->find_marks().size(), 3);

        // Only the match at 11 is followed by " t", so the count drops to 1 of 1 and the selection
        // grows from the same start instead of moving on.
        QTest::keyClicks(query_of(window), QStringLiteral("ple t"));
        QCOMPARE(status(window), QStringLiteral("1 / 1"));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("apple t"));
        QCOMPARE(editor->find_marks().size(), 1);

        QTest::keyClick(query_of(window), Qt::Key_X);
        QCOMPARE(status(window), NO_MATCH);
        QVERIFY(editor->find_marks().empty());
        // Nothing stays selected for the next key to replace.
        QVERIFY(!editor->textCursor().hasSelection());
        // The caret falls back to the start of the match that was lost, so a corrected query can
        // find the same place again.
        QCOMPARE(editor->textCursor().position(), 11);

        query_of(window)->clear();
        QCOMPARE(status(window), QString());
        QVERIFY(editor->find_marks().empty());
        // Finding never edits the memo.
        QCOMPARE(window.current_tab()->text(), FRUIT);
    }

    // A query that stops matching leaves nothing selected, so Esc and a key
    // typed in the memo only insert it.
    void a_query_that_stops_matching_leaves_the_memo_as_it_was_data()
    {
        // Both rows lose a match they had: "hello t" is the first prefix with none, and five
        // backspaces take away the five letters of "hello".
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("backspaces");
        QTest::newRow("no match") << QStringLiteral("hello there") << 0;
        QTest::newRow("emptied") << QStringLiteral("hello") << 5;
    }

    void a_query_that_stops_matching_leaves_the_memo_as_it_was()
    {
        QFETCH(QString, query);
        QFETCH(int, backspaces);
        const QString memo = QStringLiteral("hello world");
        TavriMainWindow& window = window_with(memo);
        TavriTextEdit* editor = editor_of(window);
        place_caret(editor, 0);
        find(window, query);
        for (int i = 0; i < backspaces; ++i)
            QTest::keyClick(query_of(window), Qt::Key_Backspace);
        QVERIFY(!editor->textCursor().hasSelection());

        QTest::keyClick(query_of(window), Qt::Key_Escape);
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(window.current_tab()->text(), memo);
        QVERIFY(!editor->textCursor().hasSelection());
        // The caret is back at 0, where the match began, so the X lands before the text. Had
        // "hello" still been selected, the X would have replaced it.
        QTest::keyClicks(editor, QStringLiteral("X"));
        QCOMPARE(window.current_tab()->text(), QStringLiteral("Xhello world"));
    }

    // The first match is already selected when the steps begin. Forwards that gives 2 and 3, then
    // wraps to 1; backwards it wraps at once to 3. The fourth step goes on past the wrap forwards
    // and wraps a second time backwards.
    void next_and_previous_wrap_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QList<int>>("visited"); // 1-based, after each step
        QTest::newRow("Enter") << "query" << false << QList<int>{2, 3, 1, 2};
        QTest::newRow("Shift+Enter") << "query" << true << QList<int>{3, 2, 1, 3};
        QTest::newRow("F3 in the memo") << "editor" << false << QList<int>{2, 3, 1, 2};
        QTest::newRow("Shift+F3 in the memo") << "editor" << true << QList<int>{3, 2, 1, 3};
        QTest::newRow("次へ") << "button" << false << QList<int>{2, 3, 1, 2};
        QTest::newRow("前へ") << "button" << true << QList<int>{3, 2, 1, 3};
    }

    void next_and_previous_wrap()
    {
        QFETCH(QString, how);
        QFETCH(bool, backwards);
        QFETCH(QList<int>, visited);
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("apple"));
        QCOMPARE(status(window), QStringLiteral("1 / 3"));
        if (how == QStringLiteral("editor"))
            editor->setFocus();

        for (const int expected : visited) {
            if (how == QStringLiteral("query")) {
                QTest::keyClick(query_of(window), Qt::Key_Return,
                                backwards ? Qt::ShiftModifier : Qt::NoModifier);
            } else if (how == QStringLiteral("editor")) {
                QTest::keyClick(editor, Qt::Key_F3, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            } else {
                const QString name =
                    backwards ? QStringLiteral("find_previous") : QStringLiteral("find_next");
                auto* button = window.findChild<QToolButton*>(name);
                QVERIFY(button);
                QCOMPARE(button->text(),
                         backwards ? QStringLiteral("前へ") : QStringLiteral("次へ"));
                QTest::mouseClick(button, Qt::LeftButton);
            }
            QCOMPARE(status(window), QStringLiteral("%1 / 3").arg(expected));
            const QTextCursor cursor = editor->textCursor();
            QCOMPARE(cursor.selectionStart(), APPLE_AT.at(expected - 1));
            QCOMPARE(cursor.selectedText().toLower(), QStringLiteral("apple"));
        }
    }

    void escape_gives_the_memo_its_focus_back()
    {
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("apple"));
        QTest::keyClick(query_of(window), Qt::Key_Return);
        QCOMPARE(status(window), QStringLiteral("2 / 3"));

        QTest::keyClick(query_of(window), Qt::Key_Escape);

        QVERIFY(bar_of(window)->isHidden());
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(editor->textCursor().selectionStart(), 11);
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("apple"));
        QVERIFY(editor->find_marks().empty());
        // Typing goes to the memo now, replacing the match.
        QTest::keyClicks(editor, QStringLiteral("pear"));
        QVERIFY(window.current_tab()->text().startsWith(QStringLiteral("Apple pie, pear tart.")));

        // F3 brings the bar back with the same query.
        QTest::keyClick(editor, Qt::Key_F3);
        QVERIFY(bar_of(window)->isVisible());
        // Replacing left two matches. The caret stands after "pear", at 15, so the next one is
        // "APPLE", now at 22 and the second of two.
        QCOMPARE(status(window), QStringLiteral("2 / 2"));
    }

    // The ranges index FRUIT: 29 to 34 is "juice", while 18 to 34 crosses the paragraph break at
    // 22 and so keeps the earlier query. In the last two rows the memo's caret or selection is not
    // on a match, so the status has a question mark for the number.
    void selection_as_query_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one line") << 29 << 34 << QStringLiteral("juice") << QStringLiteral("1 / 1");
        QTest::newRow("several lines")
            << 18 << 34 << QStringLiteral("apple") << QStringLiteral("? / 3");
        QTest::newRow("nothing") << 2 << 2 << QStringLiteral("apple") << QStringLiteral("? / 3");
    }

    void selection_as_query()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, query);
        QFETCH(QString, shown);
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("apple"));
        QTest::keyClick(query_of(window), Qt::Key_Escape);
        QTextCursor cursor(editor->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);

        press_find(window);

        QCOMPARE(query_of(window)->text(), query);
        QVERIFY(query_of(window)->hasFocus());
        QCOMPARE(query_of(window)->selectedText(), query);
        QCOMPARE(status(window), shown);
    }

    // Folding ß to ss makes the searched form longer than the memo, so positions must be mapped
    // back. Taken unmapped, the ß in "Maße" alone would shift the matches below by one, and the
    // seven letters of the query would select one character too many for "Straße", which has six.
    void matches_select_the_original_text()
    {
        TavriMainWindow& window = window_with(QStringLiteral("Maße\nSTRASSE und Straße"));
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("strasse"));
        QCOMPARE(status(window), QStringLiteral("1 / 2"));
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("STRASSE"));
        QTest::keyClick(query_of(window), Qt::Key_Return);
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("Straße"));
    }

    void edits_to_the_memo_update_the_matches()
    {
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("apple"));
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);

        QTest::keyClicks(editor, QStringLiteral(" apple"));

        // The caret is after the new word, not on a match, so the number is a question mark. Both
        // checks wait, as the matches need not be renewed within the key press.
        QTRY_COMPARE(status(window), QStringLiteral("? / 4"));
        QTRY_COMPARE(editor->find_marks().size(), 4);
        // With no match after the caret, F3 wraps to the first one, and Shift+F3 from there wraps
        // back to the last, the word just typed.
        QTest::keyClick(editor, Qt::Key_F3);
        QCOMPARE(status(window), QStringLiteral("1 / 4"));
        QTest::keyClick(editor, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(status(window), QStringLiteral("4 / 4"));
        QCOMPARE(editor->textCursor().selectionStart(), FRUIT.size() + 1);
    }

    void follows_the_current_tab()
    {
        TavriMainWindow& window = window_with(FRUIT);
        TavriTextEdit* first = editor_of(window);
        find(window, QStringLiteral("apple"));
        QCOMPARE(first->find_marks().size(), 3);

        window.new_tab(QStringLiteral("apple, apple"));
        TavriTextEdit* second = editor_of(window);
        QVERIFY(second != first);
        QVERIFY(first->find_marks().empty());
        QTRY_COMPARE(second->find_marks().size(), 2);
        QCOMPARE(status(window), QStringLiteral("? / 2"));
        QTest::keyClick(query_of(window), Qt::Key_Return);
        QCOMPARE(status(window), QStringLiteral("1 / 2"));

        tabs_of(window)->setCurrentIndex(0);
        QVERIFY(second->find_marks().empty());
        QCOMPARE(first->find_marks().size(), 3);
        QCOMPARE(status(window), QStringLiteral("1 / 3"));
    }

    // A memo with a match on every line: the count covers all of them, the
    // highlights only what is on screen, wherever the view is.
    void highlights_what_is_on_screen()
    {
        QString text;
        for (int i = 0; i < MANY_LINES; ++i)
            text += QStringLiteral("apple %1\n").arg(i);
        TavriMainWindow& window = window_with(text);
        TavriTextEdit* editor = editor_of(window);
        find(window, QStringLiteral("apple"));
        QCOMPARE(status(window), QStringLiteral("1 / %1").arg(MANY_LINES));
        const qsizetype shown = editor->find_marks().size();
        QVERIFY(shown > 1);
        // A loose bound, as the number of lines that fit depends on font and window: fewer than
        // 2000 marks for 20000 matches shows that they are limited to the view.
        QVERIFY(shown < MANY_LINES / 10);

        QTest::keyClick(query_of(window), Qt::Key_Return, Qt::ShiftModifier);

        // arg replaces both %1 markers at once, giving "20000 / 20000".
        QCOMPARE(status(window), QStringLiteral("%1 / %1").arg(MANY_LINES));
        const std::vector<TextMatch> after = editor->find_marks();
        QVERIFY(!after.empty());
        QVERIFY(after.size() < MANY_LINES / 10);
        QCOMPARE(after.back().start, editor->textCursor().selectionStart());
    }

    // A memo too long to count at a key: what is near the caret answers at
    // once, the count follows, and a query that stops matching leaves
    // nothing selected, before the count as after it.
    void a_long_memo_is_counted_after_the_key_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("selected_at_once");
        QTest::addColumn<QString>("counted");
        QTest::addColumn<QString>("selected_at_last");
        QTest::newRow("near the caret")
            << QStringLiteral("MEMO") << QStringLiteral("memo")
            << QStringLiteral("1 / %1").arg(LONG_MEMO_LINES) << QStringLiteral("memo");
        // The only "quokka" is at the very end, out of reach of the quick look around the caret,
        // so nothing is selected until the count gets there.
        QTest::newRow("only far away") << QStringLiteral("quokka") << QString()
                                       << QStringLiteral("1 / 1") << QStringLiteral("quokka");
        // The first four letters do match and select, so the x has to take that selection away
        // before the count has confirmed that nothing is left.
        QTest::newRow("stops matching")
            << QStringLiteral("memox") << QString() << NO_MATCH << QString();
    }

    void a_long_memo_is_counted_after_the_key()
    {
        QFETCH(QString, query);
        QFETCH(QString, selected_at_once);
        QFETCH(QString, counted);
        QFETCH(QString, selected_at_last);
        QString memo;
        for (int i = 0; i < LONG_MEMO_LINES; ++i)
            memo += QStringLiteral("line %1 of a long memo\n").arg(i);
        memo += QStringLiteral("quokka");
        TavriMainWindow& window = window_with(memo);
        TavriTextEdit* editor = editor_of(window);
        place_caret(editor, 0);

        find(window, query);
        // A plain compare, not a waiting one: these three checks are about the state before the
        // count ends, so nothing that lets the event loop run on may come between them and the
        // typing.
        QCOMPARE(status(window), COUNTING);
        QCOMPARE(editor->textCursor().selectedText(), selected_at_once);
        QCOMPARE(editor->find_marks().empty(), selected_at_once.isEmpty());

        QTRY_COMPARE(status(window), counted);
        QCOMPARE(editor->textCursor().selectedText(), selected_at_last);
        QTest::keyClick(query_of(window), Qt::Key_Escape);
        QCOMPARE(window.current_tab()->text(), memo);
    }

    // An edit while the count goes on is counted too.
    void an_edit_during_the_count_is_counted()
    {
        QString memo;
        for (int i = 0; i < LONG_MEMO_LINES; ++i)
            memo += QStringLiteral("line %1 of a long memo\n").arg(i);
        TavriMainWindow& window = window_with(memo);
        TavriTextEdit* editor = editor_of(window);
        place_caret(editor, 0);
        find(window, QStringLiteral("memo"));
        QCOMPARE(status(window), COUNTING);

        // A separate cursor makes the edit, so the editor's own selection stays on the first match
        // and the number remains 1.
        QTextCursor end(editor->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("one more memo"));

        QTRY_COMPARE(status(window), QStringLiteral("1 / %1").arg(LONG_MEMO_LINES + 1));
        QTest::keyClick(query_of(window), Qt::Key_Return, Qt::ShiftModifier);
        // The memo ends in a line break, so the added text starts at memo.size(), and its match
        // begins after the 9 characters of "one more ".
        QCOMPARE(editor->textCursor().selectionStart(), memo.size() + 9);
    }

    // The marks are painted over their text in every paragraph, on the line
    // of a wrapped one they lie on; the selected match keeps the selection's
    // colours.
    void marks_are_painted_over_their_text()
    {
        const QString memo = QStringLiteral("one apple\ntwo\nthree apple\n") + QString(200, u'x') +
                             QStringLiteral(" apple");
        TavriMainWindow& window = window_with(memo);
        TavriTextEdit* editor = editor_of(window);
        place_caret(editor, 0);
        find(window, QStringLiteral("apple"));
        QCOMPARE(status(window), QStringLiteral("1 / 3"));

        const QImage shown = editor->viewport()->grab().toImage();
        // Looks for the mark colour along nine pixels at mid-height, around the caret place two
        // characters past start. One hit is enough, because letters drawn over a mark hide some of
        // its pixels. cursorRect counts from the viewport's corner, which is why the viewport
        // alone was grabbed.
        const auto marked = [&](int start) {
            QTextCursor at(editor->document());
            at.setPosition(start + 2);
            const QRect caret = editor->cursorRect(at);
            for (int x = caret.left() - 4; x <= caret.left() + 4; ++x) {
                // MARK_COLOR has no alpha byte; fromRgb makes it opaque, as the image's pixels
                // are, so that the two values can be equal.
                if (shown.pixel(x, caret.center().y()) == QColor::fromRgb(MARK_COLOR).rgb())
                    return true;
            }
            return false;
        };
        QVERIFY(!marked(4)); // selected
        QVERIFY(marked(18));
        QVERIFY(marked(static_cast<int>(memo.size()) - 5));
        QVERIFY(!marked(14));
    }

    // A tab put back far from the end of a crowded bar is scrolled into view.
    void reopened_tab_is_scrolled_into_view()
    {
        constexpr int TABS = 30;
        constexpr int CLOSED = 15;
        TavriMainWindow& window = window_with(QString());
        window.resize(400, 300);
        const QString dir = save_root_->path() + QStringLiteral("/memos/");
        QStringList paths;
        for (int i = 0; i < TABS; ++i) {
            paths.append(dir + QStringLiteral("2025-03-14_memo %1.txt").arg(i));
            QVERIFY(tavri_test::write_bytes(
                paths.last(), QStringLiteral("a long first line for memo %1").arg(i).toUtf8()));
            window.open_file_in_tab(paths.last());
        }
        int index = -1;
        // Searched by path, since the window starts with a tab of its own and tab numbers need not
        // line up with paths.
        for (int i = 0; i < tabs_of(window)->count(); ++i) {
            if (memo_of(window.tab_at(i)).file_path == paths[CLOSED])
                index = i;
        }
        QVERIFY(tavri_test::press_close(window, index));
        tabs_of(window)->setCurrentIndex(tabs_of(window)->count() - 1);
        QTabBar* bar = tabs_of(window)->tabBar();
        // The tab now at index is the neighbour that moved into the gap. That place has to be out
        // of view first, or the last check would prove nothing.
        QTRY_VERIFY(!bar->rect().contains(bar->tabRect(index)));

        QTest::keyClick(window.current_tab()->editor(), Qt::Key_T,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.current_tab()->text(),
                 QStringLiteral("a long first line for memo %1").arg(CLOSED));
        // The tab returns to the place it was closed from, so index means the same tab again.
        QCOMPARE(tabs_of(window)->currentIndex(), index);
        QTRY_VERIFY(bar->rect().contains(bar->tabRect(index)));
    }

    void reopen_closed_tabs_in_order()
    {
        TavriMainWindow& window = window_with(QString());
        const QString dir = save_root_->path() + QStringLiteral("/memos/");
        QStringList paths;
        for (const char* title : {"a", "b", "c"}) {
            paths.append(dir + QStringLiteral("2025-03-14_%1.txt").arg(QLatin1String(title)));
            QVERIFY(tavri_test::write_bytes(paths.last(), title));
            window.open_file_in_tab(paths.last());
        }
        const auto close = [&window](const QString& path) {
            for (int i = 0; i < tabs_of(window)->count(); ++i) {
                if (memo_of(window.tab_at(i)).file_path == path)
                    return tavri_test::press_close(window, i);
            }
            return false;
        };
        const auto reopen = [&window] {
            QTest::keyClick(window.current_tab()->editor(), Qt::Key_T,
                            Qt::ControlModifier | Qt::ShiftModifier);
        };
        const auto current_file = [&window] { return memo_of(window.current_tab()).file_path; };
        // Closed in the order a, b, c, so reopening has to start with c, the last one closed.
        QVERIFY(close(paths[0]));
        QVERIFY(close(paths[1]));
        QVERIFY(close(paths[2]));
        QCOMPARE(tabs_of(window)->count(), 1);

        reopen();
        QCOMPARE(current_file(), paths[2]);
        QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")).first(), paths[2]);
        QCOMPARE(window.current_tab()->text(), QStringLiteral("c"));
        // A vanished file is skipped, and so is one open again by now.
        QVERIFY(QFile::remove(paths[1]));
        reopen();
        QCOMPARE(current_file(), paths[0]);
        QCOMPARE(tabs_of(window)->count(), 3);
        QVERIFY(close(paths[2]));
        window.open_file_in_tab(paths[2]);
        // Makes the first tab current, so that a jump to the tab already holding c would show up
        // as a changed index.
        tabs_of(window)->setCurrentIndex(0);
        reopen();
        QCOMPARE(tabs_of(window)->count(), 3);
        QCOMPARE(tabs_of(window)->currentIndex(), 0);

        const auto* action = window.findChild<QAction*>(QStringLiteral("act_reopen_closed_tab"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("閉じたタブを開く"));
    }
};

TAVRI_TEST_MAIN(Test_find_bar)
#include "test_find_bar.moc"
