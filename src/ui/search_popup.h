#pragma once

// The search across memos as the user sees it: a line edit over the list of
// memos that hold every word typed, each row the memo's stem and its first
// matching line with the matches marked, and the number of memos found.
// Up/Down move, Return chooses, Esc closes. When nothing matches, one row
// offers a new memo starting with the query. The popup only asks the index
// and shows its answers; it never blocks on them. Return typed while texts
// are still read opens the first row once they all are, and says so.

#include "search/memo_index.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QListView;
class SearchResultModel;

class SearchPopup : public QFrame
{
    Q_OBJECT

public:
    SearchPopup(MemoIndex& index, QWidget* parent);

    // Shows the popup across the top of `over` with an empty query.
    void popup_over(QWidget* over);

signals:
    // `memo_id` is an open or deleted memo's, empty for a file; `query` as typed.
    void memo_chosen(const QString& path, const QString& memo_id, const QString& query);
    // The row offering a new memo was chosen.
    void create_requested(const QString& query);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void show_answer();
    void choose(int row);
    void move_to(int row);
    void update_status();
    void keep_status_height();
    [[nodiscard]] bool answers_query() const;

    MemoIndex& index_;
    QLineEdit* edit_ = nullptr;
    QLabel* status_ = nullptr;
    QListView* list_ = nullptr;
    SearchResultModel* model_ = nullptr;
    // The user moved off the first row: answers keep that memo selected.
    bool moved_ = false;
    // Return came before the list answered what was typed, or before every
    // text was read: the row is chosen once it does.
    bool choose_pending_ = false;
    // Memos found by the last whole answer.
    int count_ = 0;
};
