#pragma once

// A memo's stable identity: an id that stays the memo's own through renames,
// conflict copies and restarts, so what is kept about a memo beside its file
// (drafts, versions) can be keyed on it. QtCore only.
//
// A memo without a file gets a fresh id when it is made (new_memo_id). Memos
// with a file are remembered by path in a small registry in the application
// data folder (memo_ids.json), so the session file keeps its layout. The
// window asks the registry for the id of every file it opens, tells it of
// every path a memo takes (first save, rename, conflict copy, a file
// followed after another program moved it), and saves it with the session.
//
//     QString id = ids.id_for(path);   // opening a file: known id or a new one
//     ids.assign(new_path, id);        // the memo with `id` now lives at new_path
//     ids.save();                      // writes only when something changed

#include "storage/memo_state.h" // new_memo_id, IdUsers

#include <QHash>
#include <QString>
#include <QStringList>

class MemoIds
{
public:
    // Reads the registry at `registry_path` (absent, unreadable or malformed
    // reads as empty: the ids of files then start afresh). Paths that are
    // not absolute and clean are ignored, and told once in the log.
    explicit MemoIds(QString registry_path);

    // app_support_dir()/memo_ids.json
    static QString default_path();

    // Whether an id is remembered for the file at `path`.
    [[nodiscard]] bool knows(const QString& path) const;
    // The id remembered for the file at `path`; a new one, remembered from
    // now on, when there is none.
    QString id_for(const QString& path);
    // The memo `id` now lives at `path`: a path it left no longer names it.
    void assign(const QString& path, const QString& id);
    // The file at `path` is no memo's any more (closed and deleted is not
    // this: a closed memo keeps its id for the next time it is opened).
    void forget(const QString& path);

    // Drops the ids of memos that are gone: nothing stands at the path (an
    // unreadable folder is no proof), no open memo shows it, and `users`
    // keep nothing on the id. Looks at up to `max_paths` remembered paths,
    // going on where the last step stopped, so a long registry is pruned a
    // little at a time; false once every path was looked at.
    bool prune_step(const IdUsers& users, int max_paths);
    // All of it at once; returns how many ids went.
    int prune(const IdUsers& users);

    // Writes the registry when it changed since it was read or last saved.
    bool save(QString* error = nullptr);

    [[nodiscard]] const QString& registry_path() const { return path_; }

private:
    QString path_;
    QHash<QString, QString> by_path_; // cleaned path -> id
    QHash<QString, QString> by_id_;   // id -> cleaned path
    bool changed_ = false;
    QStringList pruning_; // the paths a prune has yet to look at
    bool prune_started_ = false;
};
