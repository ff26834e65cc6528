#pragma once

// The bar under the tabs that finds text in the current memo: incremental,
// regardless of case (text_find), every match on screen highlighted, the
// position shown as "n / m", Enter and F3 forward, Shift with either
// backward, both wrapping. A query that stops matching (or is emptied)
// leaves nothing selected, the caret where the last match began. Esc closes
// the bar and hands the editor its focus back with the current match
// selected, if there is one. The bar changes the memo's text only when
// asked to replace: the current match, or every match as one undo step.
//
// A long memo is never searched whole at a key: the match near the caret is
// selected and those on screen highlighted from the text there alone, and
// the matches are counted a slice per turn of the event loop, "…" shown
// until they are.

#include "text/text_find.h"

#include <QPointer>
#include <QTextBlock>
#include <QWidget>

#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class TavriTextEdit;

class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget* parent);

    // The editor searched from now on; nullptr for none. The editor left
    // loses its highlights.
    void set_editor(TavriTextEdit* editor);
    [[nodiscard]] TavriTextEdit* editor() const { return editor_; }
    // How the memo and the query are folded, as in the memo search.
    void set_fold_rules(const FoldRules& rules);

    // Shows the bar and puts the focus in its query, all of it selected. A
    // selection within one line of the memo becomes the query.
    void open();
    // The same with the replacement shown beside the query.
    void open_replace();
    // Replaces the match the editor's selection is on and goes to the next.
    void replace_current();
    // Replaces every match, as one step the editor undoes at once.
    void replace_all();
    void set_replacement(const QString& text);
    // Hides the bar, drops the highlights and focuses the editor.
    void close_bar();
    // The next or previous match after the editor's selection, wrapping
    // around; shows the bar if it was hidden.
    void find_next();
    void find_previous();

    [[nodiscard]] QString query() const;
    // The query the bar opens with next, even over a selection it finds.
    void set_query(const QString& query);
    // What the bar shows about the matches: "n / m", "? / m" while the
    // editor's selection is on none of them, "…" while they are counted, a
    // notice when there is none, empty for an empty query.
    [[nodiscard]] QString status() const;
    [[nodiscard]] qsizetype match_count() const { return static_cast<qsizetype>(matches_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Searches from the editor's selection after the query changed, and
    // selects the first match there or after it.
    void search_incrementally();
    // Collapses the editor's selection to its start.
    void drop_selection();
    // Counts the matches for the memo's current text again without moving
    // the editor's selection.
    void refresh();
    // Starts counting the query's matches, and ends at once for a short
    // memo; a long one goes on a slice per turn.
    void start_count();
    // Counts on for about `budget_ns` of the window's thread.
    void count_some(qint64 budget_ns);
    void copy_some();
    void counted();
    // Forgets the matches and any count under way.
    void drop_count();
    // Brings the matches up to date now, however long the memo.
    void update_matches();
    // Shows the bar and makes sure the matches are or are being counted;
    // false when there is nothing to step to.
    bool ready_to_step();
    // The matches within [from, to) of the memo, from its text there alone.
    [[nodiscard]] std::vector<TextMatch> matches_within(qsizetype from, qsizetype to) const;
    void select(const TextMatch& match);
    void go_to(qsizetype index);
    void highlight_visible();
    void clear_highlights();
    void update_status();
    [[nodiscard]] qsizetype match_at_selection() const;

    QPointer<TavriTextEdit> editor_;
    // Compared only: its events may come while the editor is half destroyed.
    QPointer<QObject> viewport_;
    QLineEdit* query_ = nullptr;
    QLineEdit* replacement_ = nullptr;
    QToolButton* btn_replace_ = nullptr;
    QToolButton* btn_replace_all_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* btn_previous_ = nullptr;
    QToolButton* btn_next_ = nullptr;
    QToolButton* btn_close_ = nullptr;
    // Edits to the memo refresh the matches once typing pauses.
    QTimer* refresh_timer_ = nullptr;
    // The next slice of a count under way.
    QTimer* count_timer_ = nullptr;

    FoldRules rules_;
    // The memo's raw text, copied a block at a time, and its fold, kept for
    // every query until the memo changes.
    QString raw_;
    QTextBlock next_block_; // the next to copy; invalid once all are
    FoldedText folded_;
    bool folded_stale_ = true; // the memo changed since it was copied
    MatchScan scan_;
    bool counting_ = false;
    std::vector<TextMatch> matches_;
    bool matches_stale_ = true; // for another text, or dropped on closing
    qsizetype current_ = -1;
    // Where the caret was left when nothing matched near it: the first match
    // after it is selected once counted, unless the caret moved. -1 for none.
    qsizetype select_from_ = -1;
    // Builds the fold tables beside the window's thread, before the first
    // key typed in the bar needs them.
    std::jthread prepare_;
};
