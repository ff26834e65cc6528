/*
 * Holds the open memos by id and tells which of them share a file. Path counts are built on first
 * use and kept until add(), remove() or set_path() drops them, so a path must be changed through
 * set_path(), not through a reference from find() or at().
 */
#include "model/workspace.h"

#include "rules/naming.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

QString Memo::tab_title() const
{
    if (document)
        return QFileInfo(file_path).fileName();
    if (!file_path.isEmpty())
        return file_stem(file_path);
    return created_date + u'_' + created_time;
}

Memo& Workspace::add(Memo memo)
{
    // Copied first, because memo is moved from below.
    const QString id = memo.memo_id;
    Q_ASSERT(!id.isEmpty() && !contains(id));
    path_counts_.reset();
    return memos_.insert_or_assign(id, std::move(memo)).first->second;
}

void Workspace::remove(const QString& memo_id)
{
    memos_.erase(memo_id);
    path_counts_.reset();
}

// Moves the memo out and back in under the new key, so pointers to it from find() no longer hold.
// Returns false if the new id is taken, which includes an unchanged id. The path counts stay
// valid, as no path changes.
bool Workspace::change_id(const QString& from, const QString& to)
{
    const auto it = memos_.find(from);
    if (it == memos_.end() || to.isEmpty() || contains(to))
        return false;
    Memo memo = std::move(it->second);
    memos_.erase(it);
    memo.memo_id = to;
    memos_.emplace(to, std::move(memo));
    return true;
}

bool Workspace::contains(const QString& memo_id) const
{
    return memos_.find(memo_id) != memos_.end();
}

Memo* Workspace::find(const QString& memo_id)
{
    const auto it = memos_.find(memo_id);
    return it == memos_.end() ? nullptr : &it->second;
}

const Memo* Workspace::find(const QString& memo_id) const
{
    const auto it = memos_.find(memo_id);
    return it == memos_.end() ? nullptr : &it->second;
}

Memo& Workspace::at(const QString& memo_id)
{
    return memos_.at(memo_id);
}

const Memo& Workspace::at(const QString& memo_id) const
{
    return memos_.at(memo_id);
}

void Workspace::mark_changed(const QString& memo_id)
{
    Memo& memo = at(memo_id);
    ++memo.revision;
    memo.dirty = true;
}

void Workspace::mark_saved(const QString& memo_id, quint64 revision)
{
    Memo& memo = at(memo_id);
    // If revision 4 was written while typing made it 5, the memo stays dirty.
    if (memo.revision == revision)
        memo.dirty = false;
}

void Workspace::set_path(const QString& memo_id, const QString& path)
{
    at(memo_id).file_path = path;
    path_counts_.reset();
}

// Paths are cleaned, so a caller must clean its own path before looking it up here.
QSet<QString> Workspace::paths_of_others(const QString& memo_id) const
{
    QSet<QString> out;
    for (const auto& [id, memo] : memos_) {
        if (id != memo_id && !memo.file_path.isEmpty())
            out.insert(QDir::cleanPath(memo.file_path));
    }
    return out;
}

const QHash<QString, int>& Workspace::path_counts() const
{
    if (!path_counts_) {
        QHash<QString, int> counts;
        shared_ = false;
        for (const auto& [id, memo] : memos_) {
            // The increment stands left of || so that it runs for each path; after it,
            // short-circuiting would stop the counting at the first shared file. Paths a, b, a
            // count 1, 1, 2 and set shared_.
            if (!memo.file_path.isEmpty())
                shared_ = ++counts[QDir::cleanPath(memo.file_path)] > 1 || shared_;
        }
        path_counts_ = std::move(counts);
    }
    return *path_counts_;
}

bool Workspace::shares_paths() const
{
    // shared_ is only meaningful once path_counts() has run.
    static_cast<void>(path_counts()); // counts, and finds whether any is shared
    return shared_;
}

bool Workspace::shares_file(const QString& memo_id) const
{
    if (!shares_paths())
        return false; // most sessions show no file twice: no path to clean
    const Memo& memo = at(memo_id);
    return !memo.file_path.isEmpty() && path_counts().value(QDir::cleanPath(memo.file_path)) > 1;
}
