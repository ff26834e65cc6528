#include "ui/memo_search.h"

#include "search/memo_index.h"
#include "storage/memo_state.h"
#include "storage/store_worker.h"
#include "ui/memo_tabs.h"
#include "ui/search_popup.h"

#include <QSet>

#include <vector>

MemoSearch::MemoSearch(MemoTabs& memos, StoreWorker& stores, const MemoStates& memo_states,
                       QWidget* window)
    : QObject(window), memos_(memos), stores_(stores), memo_states_(memo_states), window_(window)
{
}

void MemoSearch::prepare(const FoldRules& rules)
{
    if (index_)
        return;
    // Children of the window, so they are found by name like its other parts.
    index_ = new MemoIndex(window_);
    index_->setObjectName(QStringLiteral("memo_index"));
    index_->set_fold_rules(rules);
    popup_ = new SearchPopup(*index_, window_);
    connect(popup_, &SearchPopup::memo_chosen, this, &MemoSearch::memo_chosen);
    connect(popup_, &SearchPopup::create_requested, this, &MemoSearch::create_requested);
}

void MemoSearch::open(const QString& save_dir, const QStringList& recent_files)
{
    // Every open memo is searched in what its tab holds, saved or not.
    std::vector<OpenMemo> open;
    QSet<QString> open_ids;
    const int count = memos_.count();
    for (int i = 0; i < count; ++i) {
        EditorTab* tab = memos_.at(i);
        if (!tab)
            continue;
        open_ids.insert(tab->memo_id());
        const Memo& memo = memos_.memo(tab);
        QString text = tab->text();
        if (!text.isEmpty() || !memo.file_path.isEmpty())
            open.push_back(
                {memo.file_path, memo.tab_title(), std::move(text), tab->memo_id(), memo.dirty});
    }
    index_->set_open_memos(open);
    // The deleted memos' texts come from the worker and join when they do.
    stores_.find_deleted(open_ids, this, [this](const QList<DeletedMemoText>& found) {
        index_->set_deleted_memos(found);
    });
    index_->refresh(save_dir, recent_files, memo_states_.chosen_encodings());
    popup_->popup_over(window_);
}

std::optional<QString> MemoSearch::deleted_text(const QString& memo_id) const
{
    return index_ ? index_->deleted_text(memo_id) : std::nullopt;
}

void MemoSearch::set_fold_rules(const FoldRules& rules)
{
    if (index_)
        index_->set_fold_rules(rules);
}
