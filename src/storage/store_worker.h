#pragma once

// Drafts and versions written off the window's thread: each call queues its
// work on one background thread, in order, and returns at once. A store that
// cannot be written is reported once through `failed`, naming its folder and
// the cause; the work goes on without it. QtCore only.

#include "storage/draft_store.h"
#include "storage/memo_file.h"
#include "storage/version_store.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <functional>
#include <optional>

class StoreWorker : public QObject
{
    Q_OBJECT

public:
    StoreWorker(const QString& draft_dir, const QString& version_dir, QObject* parent = nullptr);
    // Waits for the queued work: a draft asked for is on disk before exit.
    ~StoreWorker() override;

    // `text` as the editor's document holds it; its paragraph separators
    // become LF on the worker.
    void write_draft(const QString& memo_id, const DraftMeta& meta, const QString& raw_text);
    void remove_draft(const QString& memo_id);

    // The bytes of a file a save may replace: a link into the store, which
    // costs the caller no read, or the bytes read here when no link can be
    // made (another file system). Empty when nothing is there.
    struct Staged {
        QString link;
        std::optional<QByteArray> bytes;
    };
    Staged stage(const QString& file_path, const QString& memo_id);
    // Keeps what `stage` took as the memo's newest version (nothing when it
    // took nothing); the memo's file is `path` from now on.
    void keep_staged(const QString& memo_id, const QString& path, Staged staged);
    // The save replaced nothing: lets what `stage` took go.
    void drop_staged(const Staged& staged);
    // The memo's file is `path` now, its bytes unchanged.
    void relocate(const QString& memo_id, const QString& path);
    // Saves the memo through `file` (MemoFile::save) and keeps what the save
    // replaced: the bytes a write put aside become the memo's newest version;
    // a rename, a copy beside a changed file or a file followed moves the
    // memo's versions to its new path; a save that wrote nothing or took the
    // file's text keeps nothing.
    SaveOutcome save(MemoFile& file, const SaveRequest& request, const QString& memo_id);
    // Keeps a text no file holds any more (a clean memo taking another
    // program's text, a memo about to be emptied); `outside` when another
    // program wrote it (VersionStore::keep_outside).
    void keep_text(const QString& memo_id, const QString& path, const QString& text,
                   bool outside = false);
    void prune_versions(const QSet<QString>& open_ids);
    // Hands the deleted memos' last texts (VersionStore::deleted_texts) to
    // `done`, run on `receiver`'s thread unless it is gone by then. The
    // receiver outlives the worker (the worker waits for its work when it goes).
    void find_deleted(const QSet<QString>& open_ids, QObject* receiver,
                      std::function<void(const QList<DeletedMemoText>&)> done);

    // Returns once everything queued so far is done.
    void flush();

    // Whether versions of the memo are kept: one status call, no read, made
    // on the caller's thread (reading the store is safe beside its work).
    [[nodiscard]] bool has_versions(const QString& memo_id) const
    {
        return versions_.has_versions(memo_id);
    }

    [[nodiscard]] const QString& draft_dir() const { return drafts_.dir(); }
    [[nodiscard]] const QString& version_dir() const { return versions_.dir(); }

signals:
    void failed(const QString& folder, const QString& reason);

private:
    void post(std::function<void()> work);
    // Emits `failed` for the store at `folder` once per run.
    void report(bool ok, const QString& folder, const QString& error, bool* reported);

    QThreadPool pool_;
    DraftStore drafts_;     // touched on the worker only
    VersionStore versions_; // likewise
    bool drafts_reported_ = false;
    bool versions_reported_ = false;
};
