/*
 * Turns save triggers into plans and lets one plan run at a time. ask() either hands its plan out
 * and marks the coordinator busy, or folds it into the single waiting plan. The caller must answer
 * each plan it gets with finish(), which alone frees the coordinator or hands over the waiting
 * plan. The report functions only read the entries a pass left.
 */
#include "model/save_coordinator.h"

#include <utility>

namespace
{

SavePlan plan_for(SaveTrigger trigger, const QString& memo_id)
{
    SavePlan plan;
    switch (trigger) {
    // No names and no force: every_memo() is true, as an empty memo_ids stands for all memos.
    case SaveTrigger::autosave:
        break;
    case SaveTrigger::save_now:
        plan.force = true;
        break;
    case SaveTrigger::retry:
        plan.memo_ids = {memo_id};
        break;
    case SaveTrigger::close_tab:
        plan.memo_ids = {memo_id};
        plan.closing = {memo_id};
        break;
    case SaveTrigger::trash:
        plan.memo_ids = {memo_id};
        plan.trashing = {memo_id};
        break;
    case SaveTrigger::quit:
        plan.force = true;
        plan.quit = true;
        break;
    case SaveTrigger::session_end:
        plan.force = true;
        plan.session_end = true;
        break;
    }
    return plan;
}

// Keeps the order and skips duplicates: {a, b} with {b, c} becomes {a, b, c}.
void add_missing(QStringList& to, const QStringList& from)
{
    for (const QString& id : from) {
        if (!to.contains(id))
            to.append(id);
    }
}

// One plan that does what both do. A pass over only named memos and an
// autosave (which names none) together save every changed memo.
SavePlan merged(const SavePlan& a, const SavePlan& b)
{
    SavePlan plan;
    plan.force = a.force || b.force;
    plan.quit = a.quit || b.quit;
    plan.session_end = a.session_end || b.session_end;
    // Names survive only if both plans have them, since an empty list means all: retry of a with
    // close_tab of b gives {a, b}, but with autosave it gives an empty list.
    if (!a.memo_ids.isEmpty() && !b.memo_ids.isEmpty()) {
        plan.memo_ids = a.memo_ids;
        add_missing(plan.memo_ids, b.memo_ids);
    }
    // Here an empty list means no memo, so a plain union is right.
    plan.closing = a.closing;
    add_missing(plan.closing, b.closing);
    plan.trashing = a.trashing;
    add_missing(plan.trashing, b.trashing);
    return plan;
}

} // namespace

bool SaveReport::all_saved() const
{
    for (const SaveEntry& entry : entries) {
        // A failed rename does not count, and a report without entries counts as saved.
        if (entry.failure || entry.changed_meanwhile || entry.unwritten)
            return false;
    }
    return true;
}

const SaveEntry* SaveReport::find(const QString& memo_id) const
{
    for (const SaveEntry& entry : entries) {
        if (entry.memo_id == memo_id)
            return &entry;
    }
    return nullptr;
}

QList<Notice> SaveReport::notices() const
{
    QList<Notice> out;
    for (const SaveEntry& entry : entries) {
        // Stands apart from the chain below, so one entry can yield two notices.
        if (entry.rename_failure)
            out.append(
                {Notice::Level::warning, QStringLiteral("リネーム失敗"),
                 QStringLiteral("ファイル名変更に失敗しました:\n") + entry.rename_failure->text()});
        // Tested before the general failure, which would otherwise report it as a failed save.
        if (entry.failure && entry.failure->what == Failure::What::trash)
            out.append({Notice::Level::warning, QStringLiteral("ゴミ箱へ移動できません"),
                        QStringLiteral("ゴミ箱へ移動できませんでした:\n") + entry.failure->text()});
        else if (entry.failure)
            out.append({Notice::Level::critical, QStringLiteral("保存失敗"),
                        QStringLiteral("保存に失敗しました:\n") + entry.failure->text()});
        else if (entry.result == SaveResult::written_elsewhere)
            out.append({Notice::Level::warning, QStringLiteral("別名で保存"),
                        QStringLiteral("ほかのプログラムがファイルを変更していたため、"
                                       "上書きせずに別名で保存しました:\n") +
                            QStringLiteral("変更されたファイル: ") + entry.previous +
                            QStringLiteral("\nこのメモの保存先: ") + entry.path});
    }
    return out;
}

std::optional<SavePlan> SaveCoordinator::ask(SaveTrigger trigger, const QString& memo_id)
{
    const SavePlan plan = plan_for(trigger, memo_id);
    if (running_) {
        waiting_ = waiting_ ? merged(*waiting_, plan) : plan;
        return std::nullopt;
    }
    running_ = true;
    return plan;
}

std::optional<SavePlan> SaveCoordinator::finish()
{
    std::optional<SavePlan> next = std::exchange(waiting_, std::nullopt);
    // Stays true when a plan is handed over, so a request arriving before that pass begins waits
    // instead of starting a second one.
    running_ = next.has_value();
    return next;
}
