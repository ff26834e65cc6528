#pragma once

// Every request to save the memos goes through one coordinator: the idle
// autosave, "今すぐ保存", closing a tab, the trash entry, the window's close
// and the session's end. It runs one pass at a time; a request that arrives
// while a pass runs (from a signal, the session manager, a box's event loop)
// joins the next pass, merged with any others. A pass shows nothing: it ends
// in a report with one entry per memo that did something, and the report
// says what the user is to be told, once the disk and the session are
// settled. QtCore only.

#include "rules/failure.h"
#include "storage/memo_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class SaveTrigger {
    autosave,    // the idle timer: only changed memos
    save_now,    // "今すぐ保存": every memo
    close_tab,   // one memo, whose tab goes once it is saved
    trash,       // one memo, written before its file goes to the trash
    quit,        // every memo; the window closes unless some could not be saved
    session_end, // every memo; the process ends whatever the pass found
    retry,       // one memo again, after the user answered a box about it
};

// What one pass does, merged from every request it answers.
struct SavePlan {
    bool force = false;       // every memo, changed or not
    bool quit = false;        // the window closes after the pass
    bool session_end = false; // the process ends after the pass; nothing is asked
    QStringList memo_ids;     // the memos of a pass that does not save every one
    QStringList closing;      // memos whose tabs close once saved
    QStringList trashing;     // memos whose files go to the trash once saved

    // Whether the pass saves every memo, or only those it names.
    [[nodiscard]] bool every_memo() const { return force || memo_ids.isEmpty(); }
};

// One memo's part in a pass.
struct SaveEntry {
    QString memo_id;
    SaveResult result = SaveResult::nothing;
    QString path;     // the memo's file afterwards
    QString previous; // the changed file it left, for written_elsewhere
    std::optional<Failure> failure;
    std::optional<Failure> rename_failure;
    // Text typed while it was being written: the memo is still changed.
    bool changed_meanwhile = false;
    // Its file may not be replaced, and the user has not been asked yet
    // whether to save a copy beside it.
    bool ask_read_only = false;
    // Its file's encoding cannot hold the text, and the user has not been
    // asked yet whether to write UTF-8.
    bool ask_unencodable = false;
    // Left unwritten on purpose (a file the user may not replace).
    bool unwritten = false;
};

struct SaveReport {
    QList<SaveEntry> entries;

    // Whether every memo's text is on disk.
    [[nodiscard]] bool all_saved() const;
    [[nodiscard]] const SaveEntry* find(const QString& memo_id) const;
    // What the user is told of the pass: each failed save and rename, and
    // each memo saved beside a file another program changed.
    [[nodiscard]] QList<Notice> notices() const;
};

class SaveCoordinator
{
public:
    // The plan to run now; nothing while a pass runs, when the request
    // waits for the next one.
    std::optional<SavePlan> ask(SaveTrigger trigger, const QString& memo_id = {});
    // The pass that ask() or finish() gave has ended: the plan merged from
    // what was asked meanwhile, to run next, if anything was.
    std::optional<SavePlan> finish();

    [[nodiscard]] bool running() const { return running_; }

private:
    bool running_ = false;
    std::optional<SavePlan> waiting_;
};
