#pragma once

// The memos as the search index keeps them. Each memo is a small record
// that points into a page shared with other memos: its name, its text in
// its searchable text (searchable_text) and its dates, written once and never
// changed, so an answer can keep the memos it was made from while the index
// goes on. A snapshot is every memo at one moment: files newest first, then
// the open memos. QtCore only.

#include "text/searchable_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What the name of a memo file ends with.
inline constexpr QByteArrayView MEMO_FILE_ENDING = ".txt";

// A name is cut to this many bytes: folding can make its form a few times
// longer, and every length stays within 16 bits.
inline constexpr qsizetype MEMO_MAX_NAME_BYTES = 4096;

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

// Room for memos: texts fill a page from its front, names and dates from
// its back. A page from a size up is mapped, so one let go goes back to the
// system at once.
struct MemoPage : QSharedData {
    explicit MemoPage(qsizetype size);
    ~MemoPage();
    MemoPage(const MemoPage&) = delete;
    MemoPage& operator=(const MemoPage&) = delete;

    char* bytes = nullptr;
    qsizetype capacity = 0;
    qsizetype front = 0; // the texts end here
    qsizetype back = 0;  // the names and dates start here
    bool mapped = false;
};

// What one memo puts in a page besides its text's form.
struct MemoMeta {
    struct Header {
        MemoRecord::Key key;
        quint32 text_patch_length = 0;
        // A name is cut to MEMO_MAX_NAME_BYTES, so its lengths fit.
        quint16 name_length = 0;
        quint16 stem_length = 0;
        quint16 name_form_length = 0; // 0: the stem is its own form
        quint16 name_patch_length = 0;
        MemoRecord::Kind kind = MemoRecord::Kind::unread;
    };

    Header head;
    QByteArrayView name;
    SearchableText stem;
    QByteArrayView text_patches;

    [[nodiscard]] qsizetype size() const;
    // The memo `listed` names, read as `kind`: ranked by the time it was
    // listed with, its name's form the listing's. The views point into
    // `listed`'s page.
    static MemoMeta of_listed(const MemoRecord& listed, MemoRecord::Kind kind);
    void set_text_patches(QByteArrayView patches);
};

// Hands out room in pages; texts placed one after another lie end to end.
class MemoArena
{
public:
    MemoRecord place(const MemoMeta& meta, QByteArrayView text);
    // Room for one memo alone.
    static MemoRecord place_alone(const MemoMeta& meta, QByteArrayView text);

private:
    QExplicitlySharedDataPointer<MemoPage> page_;
};

// The memos at one moment: files newest first, then the open memos.
struct MemoSnapshot {
    // Files are kept in chunks this long, so a change copies one chunk.
    static constexpr qsizetype CHUNK_RECORDS = 1024;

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
