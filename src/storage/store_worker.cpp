/*
 * Runs draft and version work as closures on a pool of one thread, so jobs touch the two stores
 * one at a time and in the order they were posted. A failed write goes through report, which
 * speaks up once for each store. Setting the old file aside and the memo's save itself stay on the
 * caller's thread: the old bytes have to be held before the save, and only after it is a keep, a
 * relocate or a drop queued.
 */
#include "storage/store_worker.h"

#include "text/plain_text.h"

#include <QFile>

#include <utility>

StoreWorker::StoreWorker(const QString& draft_dir, const QString& version_dir, QObject* parent)
    : QObject(parent), drafts_(draft_dir), versions_(version_dir)
{
    // One thread, so the work runs in the order it was queued.
    pool_.setMaxThreadCount(1);
    // Texts a kill left staged become versions before anything else runs.
    post([this] {
        QString error;
        versions_.recover_staged(&error);
        report(error.isEmpty(), versions_.dir(), error, &versions_reported_);
    });
}

StoreWorker::~StoreWorker()
{
    // The jobs reach drafts_ and versions_ through this, and both are destroyed before pool_,
    // which is declared ahead of them. Waiting only in the pool's own destructor would come too
    // late.
    flush();
}

void StoreWorker::post(std::function<void()> work)
{
    pool_.start(std::move(work));
}

void StoreWorker::flush()
{
    pool_.waitForDone();
}

void StoreWorker::report(bool ok, const QString& folder, const QString& error, bool* reported)
{
    // The flag is read and set inside jobs alone, so the single thread is all the guarding it
    // needs. It is not cleared again: later failures of the same store stay silent.
    if (ok || *reported)
        return;
    *reported = true;
    // Queued to the receivers' thread: emitted on the worker.
    emit failed(folder, error);
}

void StoreWorker::write_draft(const QString& memo_id, const DraftMeta& meta,
                              const QString& raw_text)
{
    post([this, memo_id, meta, raw_text] {
        QString error;
        const bool ok = drafts_.write(memo_id, meta, from_document_raw(raw_text), &error);
        report(ok, drafts_.dir(), error, &drafts_reported_);
    });
}

void StoreWorker::remove_draft(const QString& memo_id)
{
    // Queued behind any earlier write of the same draft, so that write cannot bring the draft back
    // afterwards.
    post([this, memo_id] {
        QString error;
        const bool ok = drafts_.remove(memo_id, &error);
        report(ok, drafts_.dir(), error, &drafts_reported_);
    });
}

StoreWorker::Staged StoreWorker::stage(const QString& file_path, const QString& memo_id)
{
    Staged out;
    out.link = versions_.stage(file_path, memo_id);
    // Without a link the bytes are read now, before the save can replace them. An empty file gives
    // an empty array, while one that does not open leaves `bytes` unset; keep_staged tells the two
    // apart.
    if (out.link.isEmpty()) {
        QFile file(file_path);
        if (file.open(QIODevice::ReadOnly))
            out.bytes = file.readAll();
    }
    return out;
}

void StoreWorker::keep_staged(const QString& memo_id, const QString& path, Staged staged)
{
    // The time is taken as the job is queued, so a version carries the moment of its save even
    // when the jobs ahead of it are slow.
    post([this, memo_id, path, staged = std::move(staged), when = QDateTime::currentDateTime()] {
        QString error;
        bool ok = true;
        if (!staged.link.isEmpty())
            ok = versions_.keep_staged(memo_id, path, staged.link, when, &error);
        else if (staged.bytes)
            ok = versions_.keep(memo_id, path, *staged.bytes, when, &error);
        else
            ok = versions_.relocate(memo_id, path, &error);
        report(ok, versions_.dir(), error, &versions_reported_);
    });
}

void StoreWorker::drop_staged(const Staged& staged)
{
    if (!staged.link.isEmpty())
        post([this, link = staged.link] { versions_.drop_staged(link); });
}

SaveOutcome StoreWorker::save(MemoFile& file, const SaveRequest& request, const QString& memo_id)
{
    // What the save may replace, linked aside first: it costs no read. A
    // clean memo's save writes no text, and a memo without a stamp replaces
    // nothing of its own.
    Staged before;
    if (request.dirty && file.stamp().valid)
        before = stage(file.path(), memo_id);
    SaveOutcome outcome = file.save(request);
    switch (outcome.result) {
    // The staged text is moved away here, so these cases return before drop_staged is reached.
    case SaveResult::written:
    case SaveResult::renamed:
        keep_staged(memo_id, outcome.path, std::move(before));
        return outcome;
    // Only the recorded path changes; the break leads on to drop_staged, which lets the unused
    // link go.
    case SaveResult::written_elsewhere:
    case SaveResult::copied:
    case SaveResult::followed:
        relocate(memo_id, outcome.path);
        break;
    case SaveResult::nothing:
    case SaveResult::took_disk_text:
    case SaveResult::read_only:
    case SaveResult::unencodable:
    case SaveResult::failed:
        break;
    }
    drop_staged(before);
    return outcome;
}

void StoreWorker::relocate(const QString& memo_id, const QString& path)
{
    post([this, memo_id, path] {
        QString error;
        const bool ok = versions_.relocate(memo_id, path, &error);
        report(ok, versions_.dir(), error, &versions_reported_);
    });
}

void StoreWorker::keep_text(const QString& memo_id, const QString& path, const QString& text,
                            bool outside)
{
    post([this, memo_id, path, text, outside, when = QDateTime::currentDateTime()] {
        QString error;
        const bool ok = outside ? versions_.keep_outside(memo_id, path, text.toUtf8(), when, &error)
                                : versions_.keep(memo_id, path, text.toUtf8(), when, &error);
        report(ok, versions_.dir(), error, &versions_reported_);
    });
}

void StoreWorker::prune_versions(const QSet<QString>& open_ids)
{
    // The current time is read when the job runs, not when it is queued, so ages count from then.
    post([this, open_ids] {
        QString error;
        const bool ok = versions_.prune(QDateTime::currentDateTime(), open_ids, &error);
        report(ok, versions_.dir(), error, &versions_reported_);
    });
}

void StoreWorker::find_deleted(const QSet<QString>& open_ids, QObject* receiver,
                               std::function<void(const QList<DeletedMemoText>&)> done)
{
    post([this, open_ids, receiver, done = std::move(done)] {
        QList<DeletedMemoText> found = versions_.deleted_texts(open_ids);
        // Dropped by Qt when the receiver is gone before it runs.
        QMetaObject::invokeMethod(
            receiver, [done, found = std::move(found)] { done(found); }, Qt::QueuedConnection);
    });
}
