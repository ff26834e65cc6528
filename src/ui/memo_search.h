#pragma once

// The search across memos: the index over the saved memos, the recent
// files, the open memos as their tabs hold them and the deleted memos'
// last texts, and the popup that shows its answers. Made once the start is
// over, so the first search only shows it.

#include "text/folding.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class MemoIndex;
class MemoStates;
class MemoTabs;
class QWidget;
class SearchPopup;
class StoreWorker;

class MemoSearch : public QObject
{
    Q_OBJECT

public:
    // `memo_states` names the encodings the user chose for files: the index
    // reads them so.
    MemoSearch(MemoTabs& memos, StoreWorker& stores, const MemoStates& memo_states,
               QWidget* window);

    // Makes the index and the popup, once.
    void prepare(const FoldRules& rules);
    // Shows the popup over the window, searching the memos as they stand.
    void open(const QString& save_dir, const QStringList& recent_files);
    // The last text of a deleted memo the search listed.
    [[nodiscard]] std::optional<QString> deleted_text(const QString& memo_id) const;
    void set_fold_rules(const FoldRules& rules);

signals:
    // `memo_id` names an open or deleted memo (empty for none).
    void memo_chosen(const QString& path, const QString& memo_id, const QString& query);
    // Nothing matched, and the user asked for a new memo with the query.
    void create_requested(const QString& query);

private:
    MemoTabs& memos_;
    StoreWorker& stores_;
    const MemoStates& memo_states_;
    QWidget* window_;
    MemoIndex* index_ = nullptr;
    SearchPopup* popup_ = nullptr;
};
