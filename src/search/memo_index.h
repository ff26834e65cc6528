#pragma once

// Search across memos. One thread of the index's own reads and folds every
// memo once (memo_reading) and answers every query (memo_matching), so the
// window's thread only asks and shows (memo_results). A query overtaken by
// the next one is dropped where it stands; a folder watched (folder_watch)
// is followed memo by memo.
//
// What the index holds is immutable and shared (memo_records): an answer
// carries the memos it was made from, so the window shows it while the
// index goes on. QtCore only.

#include "search/memo_reading.h"
#include "search/memo_records.h"
#include "search/memo_results.h"
#include "storage/version_store.h"
#include "text/searchable_text.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class FolderWatch;

class MemoIndex : public QObject
{
    Q_OBJECT

public:
    explicit MemoIndex(QObject* parent = nullptr);
    ~MemoIndex() override;
    MemoIndex(const MemoIndex&) = delete;
    MemoIndex& operator=(const MemoIndex&) = delete;

    // Brings the index up to date with the `.txt` files in `folder` and
    // `extra_files` (regular files only), in the background; a file whose
    // size, times, inode and chosen encoding are unchanged is not read
    // again. A file is read in the encoding `encodings` names for it while
    // that fits its bytes, as the window reads it.
    void refresh(const QString& folder, const QStringList& extra_files,
                 const ChosenEncodings& encodings = {});
    // Replaces the open memos; a file with the same path is searched in the
    // open memo's text instead.
    void set_open_memos(const std::vector<OpenMemo>& memos);
    // Replaces the deleted memos whose last texts are kept: each is listed,
    // its name marked, only when a query's words match it.
    void set_deleted_memos(const QList<DeletedMemoText>& memos);
    // The last text of the deleted memo with this id, if it is one.
    [[nodiscard]] std::optional<QString> deleted_text(const QString& memo_id) const;
    // Asks for the answer to `query`; `answered` brings it.
    void ask(const QString& query);
    // Follows every change to the last folder's memos, while on: each memo
    // changed is read again behind the answers, and a refresh of the same
    // folder and files is answered from what is kept.
    void set_watching(bool on);
    // How texts and queries are folded; changed, every memo is read again.
    void set_fold_rules(const FoldRules& rules);

    [[nodiscard]] bool is_loading() const { return loading_; }
    // Every name is known; texts may still be coming.
    [[nodiscard]] bool is_listed() const { return listed_; }
    // The last answer (for the last query asked, or an earlier one).
    [[nodiscard]] std::shared_ptr<const MemoResults> results() const { return results_; }
    // The memos as they stand, for a search on the caller's thread.
    [[nodiscard]] std::shared_ptr<const MemoSnapshot> snapshot() const;

    // Files read from disk since construction.
    [[nodiscard]] quint64 files_read() const;
    // Bytes held for the memos' names and texts.
    [[nodiscard]] qint64 held_bytes() const;

signals:
    void answered(); // results() has a new answer
    void loaded();   // the last refresh is complete

private:
    struct Worker;
    void on_answer(const std::shared_ptr<const MemoResults>& results, quint64 generation,
                   quint64 listed, quint64 finished);
    // Hands the worker the open memos and the deleted ones together.
    void offer_memos();

    std::shared_ptr<Worker> worker_;
    FoldRules rules_;
    std::shared_ptr<const MemoResults> results_ = std::make_shared<MemoResults>();
    bool loading_ = false;
    bool listed_ = true;
    quint64 refresh_asked_ = 0;
    // Watches `folder` alone, on the watcher's thread.
    void watch(const QString& folder);
    // Hands the memos changed since the last time to the index's thread.
    void follow_changes();

    class QThread* watch_thread_ = nullptr;
    FolderWatch* watcher_ = nullptr; // lives on watch_thread_
    class QTimer* watch_timer_ = nullptr;
    QString folder_;
    QStringList extra_files_;
    ChosenEncodings encodings_;
    QList<QByteArray> changed_;   // names the watcher told of, not yet handed on
    bool changed_all_ = false;    // the watcher lost track: list the folder again
    bool watched_folder_ = false; // the folder was there when its watch began
    std::vector<OpenMemo> open_;
    QList<DeletedMemoText> deleted_;
};
