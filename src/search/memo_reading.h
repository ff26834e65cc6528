#pragma once

// The reading of memo files, on the index's thread. A refresh lists the
// folder (and the files asked for besides), and every name is known before
// any text is read, so the memos stand in their final order at once; then
// the texts are read and folded newest first. Both go in steps short enough
// for the thread to answer a query between two, each shared with a second
// thread. A file a watch saw change is read again alone. The reader keeps
// the memos as they stand, the open memos with them. QtCore only; Linux
// system calls.

#include "search/index_threads.h"
#include "search/memo_records.h"
#include "text/searchable_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// Files larger than this are searched by their name only.
inline constexpr qint64 MEMO_INDEX_MAX_TEXT_BYTES = 50LL * 1024 * 1024;

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, and nothing cut off at the end.
bool is_valid_utf8(QByteArrayView bytes);

// What one thread reads in a step, kept until it is placed: mapped pages
// that go back to the system as the step's memos are placed. Each read's
// own buffers are let go on the thread that made them, so a thread's
// allocator never holds more than one file (its unused memory is not
// handed back as the main thread's is).
class StepBytes
{
public:
    QByteArrayView keep(QByteArrayView bytes);
    void clear() { pages_.clear(); }

private:
    std::vector<std::unique_ptr<MemoPage>> pages_;
};

// A memo read and folded, waiting to be placed in its order.
struct ReadMemo {
    MemoRecord listed; // keeps the page its name lies in
    MemoRecord::Kind kind = MemoRecord::Kind::excluded;
    QByteArrayView form; // in the step's bytes
    QByteArrayView patches;
    MemoMeta meta;
};

// The encodings the user chose for files (names QStringDecoder knows), by
// clean absolute path.
using ChosenEncodings = QHash<QString, QByteArray>;

// Reads the file `listed` names in the folder `dir` and folds it into
// `kept`, in the encoding `chosen` for it while that fits its bytes (empty:
// the one its bytes show); touches nothing but its arguments, so two
// threads can read at once.
ReadMemo read_memo(const MemoRecord& listed, int dir, StepBytes& kept,
                   std::atomic<quint64>& files_read, const FoldRules& rules,
                   const QByteArray& chosen = {});

// A refresh asked for: the folder and the files besides, numbered, and the
// encodings chosen for files.
struct ReadRequest {
    QString folder;
    QStringList extra_files;
    quint64 number = 0;
    ChosenEncodings encodings;
};

// The files a reading step put in place: [from, to) of the memos.
struct ReadStep {
    qsizetype from = 0;
    qsizetype to = 0;
    bool excluded = false; // one of them turned out not to be text
};

// Where the files went as the ones touched were read again.
struct FilesMoved {
    qsizetype old_count = 0;      // files before
    qsizetype count = 0;          // files now
    std::vector<qint64> moved_to; // each old file's place now, or -1 when it left
    std::vector<qint64> fresh_at; // the places of the files read anew
};

// Lives on the index's thread; nothing here is asked from another but
// files_read().
class MemoReader
{
public:
    MemoReader();
    ~MemoReader();
    MemoReader(const MemoReader&) = delete;
    MemoReader& operator=(const MemoReader&) = delete;

    // The memos as they stand: files newest first, then the open memos.
    [[nodiscard]] const MemoSnapshot& memos() const { return work_; }
    [[nodiscard]] const FoldRules& rules() const { return rules_; }
    [[nodiscard]] bool is_listing() const { return listing_ != nullptr; }
    [[nodiscard]] bool is_reading() const { return reading_; }
    // Every memo listed is read.
    [[nodiscard]] bool is_complete() const { return !listing_ && !reading_; }
    [[nodiscard]] bool has_touched() const { return !touched_.empty(); }
    // The number of the last refresh whose names are all known.
    [[nodiscard]] quint64 listed_number() const { return listed_number_; }
    // The number of the last refresh wholly read.
    [[nodiscard]] quint64 finished_number() const { return finished_number_; }
    // Files read from disk since construction; asked from any thread.
    [[nodiscard]] quint64 files_read() const { return files_read_.load(); }

    // Replaces the open memos; a file with the same path is searched in
    // the open memo's text instead.
    void set_open_memos(const std::vector<OpenMemo>& memos);
    // Forgets every memo read: each is folded again by the new rules.
    void set_rules(const FoldRules& rules);
    // Begins a listing, in place of one under way. A file whose chosen
    // encoding changed is read again.
    void start_listing(ReadRequest request);
    // Lists on; true when every name is known and the memos are the
    // listing's, their texts still to be read.
    bool list_step();
    // Reads on, newest first.
    ReadStep read_step();
    // Names in the main folder a watch saw change, to read again once the
    // reading ends.
    void add_touched(std::vector<QByteArray>&& names);
    // Reads the touched files again and puts them in place, keeping every
    // other memo; nothing when no memo changed.
    std::optional<FilesMoved> read_touched();

private:
    struct Listing;
    void finish_listing();
    // Places the memos read in the last step; true when one is not text.
    bool place_pending();
    [[nodiscard]] int folder_fd(quint32 folder);
    void close_folders();
    void update_shadowed();
    // The encoding chosen for the file `name` in folder `folder` of the
    // memos, by `encodings`; empty for none.
    [[nodiscard]] static QByteArray chosen_for(const ChosenEncodings& encodings,
                                               const QString& folder, QByteArrayView name);

    FoldRules rules_;
    ChosenEncodings encodings_; // those the memos were read in
    MemoSnapshot work_;
    MemoArena arena_;             // where texts read go, one after another
    std::vector<int> folder_fds_; // the snapshot's folders, opened as read
    StepHelper helper_;
    std::unique_ptr<Listing> listing_;
    quint64 listed_number_ = 0;   // the last refresh whose names are all known
    quint64 finished_number_ = 0; // the last refresh wholly read
    quint64 reading_number_ = 0;
    bool reading_ = false;
    qsizetype read_cursor_ = 0;
    // Memos read and not yet placed, from the file pending_from_ on.
    std::vector<ReadMemo> pending_;
    std::vector<qsizetype> pending_at_;
    std::array<StepBytes, 2> pending_bytes_; // what pending_ holds
    qsizetype pending_from_ = 0;
    std::vector<QByteArray> touched_; // waiting for the reading to end
    std::atomic<quint64> files_read_{0};
};
