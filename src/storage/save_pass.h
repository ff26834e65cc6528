#pragma once

// The bookkeeping of one pass that saves every open memo at once (a quit,
// "今すぐ保存"): which memos it may leave alone without another look, and
// whether the open files it met are those of the session last written.
// QtCore only.
//
// Rules:
// - The clean memos' status calls are made in one run (probe()), apart from
//   the rest of the pass: work done between two calls finds its data gone
//   cold after each one.
// - While every memo is as its file holds it, no save shows a box or moves
//   a tab, so what the pass noted of each memo at its place still holds.
//   Once a save had something to do, every later memo is looked at anew,
//   and the open files the pass met prove nothing.

#include "storage/memo_file.h"
#include "storage/persistence.h"

#include <vector>

class SavePass
{
public:
    // `session` compares the open files with those of the session last
    // written (SessionStore::open_files_match); `memos` is how many the pass
    // will meet.
    SavePass(OpenFilesMatch session, qsizetype memos);

    // The memo at the pass's next place: the path the session lists it by,
    // its file, and whether it is clean and shows a file no other open memo
    // shows (only then may its file's status alone say its save is nothing).
    // The file must stay as it is until probe().
    void add(const QString& path, const MemoFile& file, bool clean_alone);
    // The status calls of the memos added, in one run; once per pass.
    void probe();

    // Whether the memo at `place` (counted from 0 in the order added) needs
    // no save and no other look: the pass is quiet and its file's status is
    // as tavri left it.
    [[nodiscard]] bool left_as_is(qsizetype place) const
    {
        return quiet_ && place < static_cast<qsizetype>(probes_.size()) &&
               probes_[static_cast<size_t>(place)].unchanged;
    }
    // A memo's save had something to do.
    void note_save() { quiet_ = false; }
    [[nodiscard]] bool quiet() const { return quiet_; }
    // Whether the open files are those of the session last written, as the
    // pass met them with nothing moved since.
    [[nodiscard]] bool open_files_as_written() const { return quiet_ && session_.matches(); }

private:
    OpenFilesMatch session_;
    // One per place; a memo not to be probed has no name, which costs no
    // call. The names are the memos' files' own until probe() copies them.
    std::vector<StatusProbe> probes_;
    // The probes' names, copied side by side for the calls, each ending in NUL.
    std::vector<char> names_;
    qsizetype names_size_ = 0;
    bool quiet_ = true;
};
