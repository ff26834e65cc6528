#pragma once

// Every open memo, by id. The window shows them in tabs; whatever decides
// about a memo (saving, drafting, naming) reads and changes it here.

#include "model/memo.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <unordered_map>
#include <optional>

class Workspace
{
public:
    // Takes the memo in; it must have an id no open memo has.
    Memo& add(Memo memo);
    void remove(const QString& memo_id);
    // Gives a memo another id (one no open memo has); false when it cannot.
    bool change_id(const QString& from, const QString& to);

    [[nodiscard]] bool contains(const QString& memo_id) const;
    [[nodiscard]] Memo* find(const QString& memo_id);
    [[nodiscard]] const Memo* find(const QString& memo_id) const;
    // The memo with this id, which must be open.
    [[nodiscard]] Memo& at(const QString& memo_id);
    [[nodiscard]] const Memo& at(const QString& memo_id) const;
    [[nodiscard]] qsizetype size() const { return static_cast<qsizetype>(memos_.size()); }

    // The user changed the memo's text.
    void mark_changed(const QString& memo_id);
    // The memo's text is now its file's (saved, or taken from the disk)
    // as of `revision`: clean unless it changed since.
    void mark_saved(const QString& memo_id, quint64 revision);

    // Gives the memo another file (or its first); the only way a memo's
    // path changes, so the counts below stay true.
    void set_path(const QString& memo_id, const QString& path);
    // Cleaned paths of every other memo's file. A memo never takes one of
    // them, even while no file stands there (its write failed, or it was
    // deleted).
    [[nodiscard]] QSet<QString> paths_of_others(const QString& memo_id) const;
    // How many open memos show each cleaned file path: a file shown twice
    // is never taken as unchanged by one of them alone. Counted once per
    // change of the open files, since a quit asks for every memo.
    [[nodiscard]] const QHash<QString, int>& path_counts() const;
    // Whether any file is shown by more than one memo.
    [[nodiscard]] bool shares_paths() const;
    // Whether another open memo shows the memo's file too.
    [[nodiscard]] bool shares_file(const QString& memo_id) const;

private:
    std::unordered_map<QString, Memo> memos_;
    mutable std::optional<QHash<QString, int>> path_counts_;
    mutable bool shared_ = false;
};
