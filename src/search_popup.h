#pragma once

// The search across memos as the user sees it: a line edit over the list of
// memos that hold every word typed, each row the memo's stem and its first
// matching line with the matches marked. Up/Down move, Return chooses, Esc
// closes. The popup only shows what the index has; it never waits for it.

#include "memo_index.h"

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
    // `tag` is the open memo's, 0 for a file.
    void memo_chosen(const QString& path, quintptr tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `keep_row`: stay on the memo the user moved to, as more memos arrive.
    void run_query(bool keep_row);
    void choose(int row);

    MemoIndex& index_;
    QLineEdit* edit_ = nullptr;
    QLabel* status_ = nullptr;
    QListView* list_ = nullptr;
    SearchResultModel* model_ = nullptr;
};
