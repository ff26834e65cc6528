#pragma once

// Drafts and versions written off the window's thread: each call queues its
// work on one background thread, in order, and returns at once. A store that
// cannot be written is reported once through `failed`, naming its folder and
// the cause; the work goes on without it. QtCore only.

#include "draft_store.h"
#include "version_store.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QThreadPool>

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

    // Before tavri replaces or renames the file at `file_path`: links the
    // file into the store, costing the caller no read, and keeps it from
    // there on the worker. A file that cannot be linked is read here.
    void keep_file(const QString& memo_id, const QString& file_path, const QString& new_path);
    // Keeps a text no file holds any more (a clean memo taking another
    // program's text, a memo about to be emptied).
    void keep_text(const QString& memo_id, const QString& path, const QString& text);
    void prune_versions(const QSet<QString>& open_ids);

    // Returns once everything queued so far is done.
    void flush();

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
