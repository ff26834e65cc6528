#pragma once

// Search across memos. One thread of the index's own lists the folders,
// reads and folds every memo once (search_form) and answers every query, so
// the window's thread only asks and shows. A query overtaken by the next one
// is dropped where it stands.
//
// What the index holds is immutable and shared: an answer carries the
// memos it was made from, so the window shows it while the index goes on.
// Memos are read newest first, and every name is known before any text is
// read, so the empty query lists every memo in its final order at once.
// QtCore only.

#include "storage/version_store.h"
#include "text/search_form.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Files larger than this are searched by their name only.
inline constexpr qint64 MEMO_INDEX_MAX_TEXT_BYTES = 50LL * 1024 * 1024;

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, and nothing cut off at the end.
bool is_valid_utf8(QByteArrayView bytes);

// A memo open in the window: always searched in the text its tab holds.
struct OpenMemo {
    QString path; // empty for a memo that has no file yet
    QString stem; // what its tab shows
    QString text;
    QString memo_id;           // the memo's id, which names its result
    bool dirty = false;        // unsaved text: ranks before every file
    qint64 time_ns = 0;        // ranks as of this time; 0: its file's, or now
    bool matched_only = false; // listed only when a query's words match it
};

struct MemoPage;
class MemoArena;

// Tells of every change to the memos in one folder, a file written in place
// included (a directory watch of QFileSystemWatcher sees only names come
// and go). Lives on a thread with an event loop.
class FolderWatch : public QObject
{
public:
    FolderWatch() = default;
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` alone from now on; an empty one for none.
    void watch(const QString& folder);
    // Called on the watch's thread with the names of the memos created,
    // written, moved or removed; `overflow` when some changes were lost.
    std::function<void(const QList<QByteArray>& names, bool overflow)> on_change;

private:
    void read_events();

    int fd_ = -1;
    int wd_ = -1;
};

// One memo as the index holds it: its name, its text in its search form and
// its dates, in a page shared with other memos and never changed. The texts
// of memos stored one after another lie end to end in their page, a NUL
// between each, so a query scans many at once.
class MemoRecord
{
public:
    enum class Kind : quint8 { unread, text, name_only, excluded };

    MemoRecord() = default;
    MemoRecord(const MemoRecord& other);
    MemoRecord(MemoRecord&& other) noexcept;
    MemoRecord& operator=(const MemoRecord& other);
    MemoRecord& operator=(MemoRecord&& other) noexcept;
    ~MemoRecord();

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] QString name() const; // the file's name, or the stem without a file
    [[nodiscard]] QByteArrayView name_bytes() const;
    [[nodiscard]] QString stem() const;
    [[nodiscard]] qint64 mtime_ns() const;
    [[nodiscard]] QByteArrayView name_form() const;
    [[nodiscard]] QByteArrayView name_patches() const;
    [[nodiscard]] QByteArrayView text_form() const;
    [[nodiscard]] QByteArrayView text_patches() const;
    [[nodiscard]] qint64 held_bytes() const;
    // Asks the processor for its name and dates (and patches, when asked)
    // and for its text at `text_at`, ahead of a look at them.
    void prefetch(qsizetype text_at, bool with_patches) const;
    // Asks for its name and dates alone.
    void prefetch_meta() const;

    // Everything a query looks at, read at once.
    struct Parts {
        Kind kind = Kind::unread;
        QByteArrayView name_form;
        QByteArrayView name_patches;
        QByteArrayView text_form;
        QByteArrayView text_patches;
    };
    [[nodiscard]] Parts parts() const;
    // False when the name's form cannot hold a form with these byte_bits().
    [[nodiscard]] bool name_may_hold(quint64 bits) const { return (name_bits_ & bits) == bits; }
    // The page its text lies in; records in one page with adjacent texts
    // are scanned as one.
    [[nodiscard]] const MemoPage* page() const { return page_.data(); }
    // Where its text's form starts in its page.
    [[nodiscard]] quint32 text_offset() const { return text_; }

    struct Key {
        qint64 size = 0;
        qint64 mtime_ns = 0;
        qint64 ctime_ns = 0;
        quint64 inode = 0;

        bool operator==(const Key&) const = default;
    };
    [[nodiscard]] Key key() const;

    // A memo whose name is known and whose text is not read yet. Stored in
    // `arena` when given, else in a page of its own.
    static MemoRecord listed(QByteArrayView name, bool strip_extension, const Key& key,
                             MemoArena* arena = nullptr, const FoldRules& rules = {});
    // The memo with its text; `text` is not checked.
    static MemoRecord with_text(QByteArrayView name, bool strip_extension, const Key& key,
                                Kind kind, const QByteArray& text, MemoArena* arena = nullptr,
                                const FoldRules& rules = {});

private:
    friend class MemoArena;
    [[nodiscard]] const char* meta_bytes() const;
    // A pointer's size, as there are a hundred thousand records.
    QExplicitlySharedDataPointer<const MemoPage> page_;
    quint32 meta_ = 0; // where its name and dates start in the page
    quint32 text_ = 0; // where its text's form starts
    quint32 text_length_ = 0;

public:
    quint32 folder = 0; // in the snapshot's folders

private:
    quint64 name_bits_ = 0;
};

// A one-sided filter of the bytes `form` holds, ASCII letters in either
// case alike: a form holding another holds its bits.
[[nodiscard]] quint64 byte_bits(QByteArrayView form);

// What a query found in one memo.
struct MemoHit {
    quint32 memo = 0;        // in the answer's memos
    qint32 first_match = -1; // in the text's form; -1 when no word is in the text
    bool in_name = false;    // some word is in the name

    bool operator==(const MemoHit&) const = default;
};

// What a row shows under the memo's name.
struct HitLine {
    QString text;
    QList<MatchRange> marks;
};

// The memos at one moment: files newest first, then the open memos.
struct MemoSnapshot {
    QStringList folders;
    std::vector<std::shared_ptr<const std::vector<MemoRecord>>> chunks;
    qsizetype file_count = 0;
    struct Open {
        MemoRecord record;
        QString path;
        QString stem;
        QString memo_id;
        bool dirty = false;
        qint64 time_ns = 0; // its file's, or now when it has none or is dirty
        bool matched_only = false;
    };
    std::vector<Open> open;
    std::vector<bool> shadowed; // files searched in an open memo's text instead
    // File positions sorted by folder and name, to find a path; shared, as
    // every snapshot of one listing has the same.
    std::shared_ptr<const std::vector<quint32>> by_name =
        std::make_shared<const std::vector<quint32>>();

    [[nodiscard]] qsizetype size() const { return file_count + qsizetype(open.size()); }
    // Memo `i`: files first.
    [[nodiscard]] const MemoRecord& record(qsizetype i) const;
    [[nodiscard]] QString path(qsizetype i) const;
    [[nodiscard]] QString stem(qsizetype i) const;
    // The memo id of an open or deleted memo; empty for a file.
    [[nodiscard]] QString memo_id(qsizetype i) const;
    [[nodiscard]] qint64 time_ns(qsizetype i) const;
    [[nodiscard]] bool dirty(qsizetype i) const;
    // A deleted memo whose last text is kept (listed only when matched).
    [[nodiscard]] bool deleted(qsizetype i) const;
    // The file at `path`, or -1.
    [[nodiscard]] qsizetype find_file(const QString& path) const;
};

// The answer to one query.
class MemoResults
{
public:
    MemoResults() = default;
    // The memos must have been folded by `rules`. A `partial` answer holds
    // only the first hits, ranked as the whole answer will rank them.
    MemoResults(QString query, std::shared_ptr<const MemoSnapshot> memos, std::vector<MemoHit> hits,
                bool complete, const FoldRules& rules = {}, bool partial = false);

    [[nodiscard]] const QString& query() const { return query_; }
    [[nodiscard]] const std::vector<SearchWord>& words() const { return words_; }
    [[nodiscard]] const std::vector<MemoHit>& hits() const { return hits_; }
    [[nodiscard]] const MemoSnapshot& memos() const { return *memos_; }
    // Every memo was read when it was made.
    [[nodiscard]] bool complete() const { return complete_; }
    // Only the first rows: the whole answer follows.
    [[nodiscard]] bool partial() const { return partial_; }

    [[nodiscard]] QString path(const MemoHit& hit) const { return memos_->path(hit.memo); }
    [[nodiscard]] QString stem(const MemoHit& hit) const { return memos_->stem(hit.memo); }
    [[nodiscard]] QString memo_id(const MemoHit& hit) const { return memos_->memo_id(hit.memo); }
    [[nodiscard]] QList<MatchRange> stem_marks(const MemoHit& hit) const;
    // The first line holding a match (the first non-blank line when only
    // the name matched or the query is empty), cut around the match when
    // long, with every match of every word marked.
    [[nodiscard]] HitLine line(const MemoHit& hit) const;
    // Where the first match in the memo's text starts, in UTF-16 units of
    // the text; -1 when there is none.
    [[nodiscard]] qsizetype first_match_position(const MemoHit& hit) const;

private:
    QString query_;
    std::vector<SearchWord> words_;
    std::shared_ptr<const MemoSnapshot> memos_ = std::make_shared<MemoSnapshot>();
    std::vector<MemoHit> hits_;
    bool complete_ = false;
    bool partial_ = false;
};

// Runs `words` over memos [from, to) of `memos` and appends the hits in the
// memos' order. Stops early and returns false once `cancelled` says so.
bool find_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
               qsizetype to, std::vector<MemoHit>& out, const std::function<bool()>& cancelled);
// Puts hits in rank order: live memos before deleted ones; among each, a
// word in the name first, then newer first (an open memo with unsaved text
// first of all).
void rank_hits(const MemoSnapshot& memos, std::vector<MemoHit>& hits);
// `longer` finds only where `shorter` does, starting where it starts: what a
// key typed at a word's end gives.
[[nodiscard]] bool extends(const SearchWord& longer, const SearchWord& shorter);
// The hits of `word` among `hits`, the ranked hits of a word it extends,
// ranked. Stops early and returns false once `cancelled` says so.
bool extend_hits(const MemoSnapshot& memos, const SearchWord& word,
                 const std::vector<MemoHit>& hits, std::vector<MemoHit>& out,
                 const std::function<bool()>& cancelled);
// The first hits of `words` as the whole answer ranks them: every live memo
// with a word in its name, then the newest found in their text, read from
// the newest memos alone. False when the query has no words to look for.
bool first_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                std::vector<MemoHit>& out);
// One memo against the words; false when some word is in neither part.
bool match_memo(const MemoRecord& record, const std::vector<SearchWord>& words, MemoHit& hit);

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
    // size, times and inode are unchanged is not read again.
    void refresh(const QString& folder, const QStringList& extra_files);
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
    // Runs a query on the caller's thread over the memos as they stand.
    [[nodiscard]] MemoResults search_now(const QString& query) const;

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
    QList<QByteArray> changed_;   // names the watcher told of, not yet handed on
    bool changed_all_ = false;    // the watcher lost track: list the folder again
    bool watched_folder_ = false; // the folder was there when its watch began
    std::vector<OpenMemo> open_;
    QList<DeletedMemoText> deleted_;
};
