#pragma once

// Search across memos: every memo's text held in memory as the UTF-8 bytes
// it has on disk, read on a worker thread, and the query that narrows it.
// QtCore only.
//
// Matching is case-insensitive: ASCII letters match either case by a byte
// scan over the stored UTF-8; a word holding other cased letters (Ä, Ж, ß)
// is matched with the toolkit's one-to-one case folding, which is slower.
// Characters outside ASCII that fold to an ASCII letter (the Kelvin sign,
// long s) are not matched by that letter.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

// Files larger than this are searched by their name only.
inline constexpr qint64 MEMO_INDEX_MAX_TEXT_BYTES = 50LL * 1024 * 1024;

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, and nothing cut off at the end.
bool is_valid_utf8(QByteArrayView bytes);

// A memo open in the window, searched in its current text, not its file's.
struct OpenMemo {
    QString path; // empty for a memo that has no file yet
    QString stem; // what its tab shows
    QString text;
    quintptr tag = 0; // the window's own name for it
};

// A range in code units of the string it marks.
struct MatchRange {
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const MatchRange&) const = default;
};

struct MemoHit {
    QString path;     // empty for an open memo without a file
    quintptr tag = 0; // non-zero for an open memo
    QString stem;
    QList<MatchRange> stem_marks;
    QByteArray text; // shared with the index, not copied
    // Byte offset in text of the earliest match of a word that is not in
    // the stem; -1 when there is none.
    qsizetype first_match = -1;
};

// What a hit's row shows under its stem.
struct HitLine {
    QString text;
    QList<MatchRange> marks;
};

class MemoQuery
{
public:
    // Words are separated by any white space, the ideographic space too.
    explicit MemoQuery(const QString& query = {});

    [[nodiscard]] bool is_empty() const { return words_.empty(); }
    // Fills the hit's marks and first match; false when some word is in
    // neither the stem nor the text.
    bool match(const QString& stem, QByteArrayView text, MemoHit& hit) const;
    // The first line holding a match (the first non-blank line when only the
    // name matched or the query is empty), cut around the match when long,
    // with every occurrence of every word marked.
    [[nodiscard]] HitLine line_for(const MemoHit& hit) const;

private:
    struct Word {
        QString text;
        QByteArray needle; // ASCII letters lower-cased
        QByteArray fold;   // 0x20 where the needle has an ASCII letter
        bool bytewise = true;

        [[nodiscard]] qsizetype find_in(QByteArrayView hay) const;
    };
    std::vector<Word> words_;
};

// The memos in a folder, a list of further files and the open memos. Files
// are read again only when their size or modification time changed.
class MemoIndex : public QObject
{
    Q_OBJECT

public:
    explicit MemoIndex(QObject* parent = nullptr);
    ~MemoIndex() override;
    MemoIndex(const MemoIndex&) = delete;
    MemoIndex& operator=(const MemoIndex&) = delete;

    // Starts bringing the index up to date with the `.txt` files in `folder`
    // and `extra_files` (regular files only) and returns at once; files no
    // longer there are dropped when it is done.
    void refresh(const QString& folder, const QStringList& extra_files);
    // Replaces the open memos; a file with the same path is searched in
    // the open memo's text instead.
    void set_open_memos(const std::vector<OpenMemo>& memos);

    [[nodiscard]] bool is_loading() const { return running_; }
    // Open memos first, in the order given, then files newest first.
    [[nodiscard]] std::vector<MemoHit> search(const MemoQuery& query) const;

    // Files read from disk since construction.
    [[nodiscard]] quint64 files_read() const { return files_read_; }
    // Bytes of text held, open memos included.
    [[nodiscard]] qint64 text_bytes() const;

signals:
    void updated(); // more memos are searchable
    void loaded();  // the last refresh is complete

private:
    enum class Kind : quint8 { text, name_only, excluded };
    struct FileEntry {
        QString path;
        QString stem;
        QByteArray text;
        qint64 size = 0;
        qint64 mtime_ns = 0;
        quintptr tag = 0;
        Kind kind = Kind::text;
    };
    struct PathHash {
        size_t operator()(const QString& s) const noexcept;
    };
    struct Request {
        QString folder;
        QStringList extra_files;
    };
    struct FileKey {
        qint64 size = 0;
        qint64 mtime_ns = 0;
    };
    using KnownFiles = std::unordered_map<QString, FileKey, PathHash>;

    void start(const Request& request);
    // Runs on the worker thread.
    void scan(const Request& request, const KnownFiles& known);
    void merge(std::vector<FileEntry>& batch);
    void finish(const QStringList& seen);
    void rebuild_order();

    std::unordered_map<QString, FileEntry, PathHash> files_;
    std::vector<const FileEntry*> order_; // newest first
    std::vector<FileEntry> open_;
    quint64 files_read_ = 0;
    bool running_ = false;
    std::unique_ptr<Request> pending_;
    std::atomic<bool> cancel_{false};
    QThreadPool pool_;
};
