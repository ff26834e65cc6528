#pragma once

// Earlier versions of memos: the bytes a memo's file held before tavri
// replaced, renamed or reloaded it. Versions belong to a memo id, not to a
// file name, so a renamed memo keeps its history. QtCore only.
//
// Bytes are stored once by content (objects/<sha-256>, compressed) and each
// memo has an index (memos/<id>.json, newest first) replaced atomically, so a
// kill leaves the old index or the new one; at worst an object nobody lists,
// which the next prune removes. A corrupt index or object is skipped.
//
// Reading (versions, read, deleted_memos) only reads files, so it may run
// while another thread keeps and prunes; keep and prune run on one thread.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct VersionLimits {
    int per_memo = 100;
    qint64 max_age_days = 30;
    qint64 max_bytes = qint64{200} * 1024 * 1024; // stored (compressed) bytes in all
};

struct VersionEntry {
    QByteArray hash; // hex SHA-256 of the bytes
    QDateTime time;  // when they were replaced
    qint64 size = 0; // their length
    QString first_line;
    bool outside = false; // a text another program wrote, not tavri or its user

    bool operator==(const VersionEntry&) const = default;
};

// A memo with its last known file and its versions, newest first.
struct VersionedMemo {
    QString memo_id;
    QString path;
    QList<VersionEntry> versions;
};

// A deleted memo's last text, to be searched and opened again.
struct DeletedMemoText {
    QString memo_id;
    QString path;   // its last file
    QDateTime time; // when that text was kept
    QString text;
};

class VersionStore
{
public:
    explicit VersionStore(QString dir, VersionLimits limits = {});

    [[nodiscard]] const QString& dir() const { return dir_; }

    // Keeps `bytes` as the memo's newest version, taken at `when`, unless
    // they are its newest already. `path` is where the memo's file is from
    // now on (the new name after a rename). Applies the per-memo bound, and
    // prunes the whole store when it grew past its size.
    bool keep(const QString& memo_id, const QString& path, const QByteArray& bytes,
              const QDateTime& when, QString* error = nullptr);
    // keep() of a text another program wrote (a clean memo took the next
    // one). A burst of them is kept as one version a minute, the newest of
    // its minute; an empty one (between a truncate and a write) is not kept.
    // Under every bound these go before any text tavri wrote or its user
    // typed.
    bool keep_outside(const QString& memo_id, const QString& path, const QByteArray& bytes,
                      const QDateTime& when, QString* error = nullptr);

    // Links the file at `file_path` into this run's staging folder, so its
    // bytes stay as they are after the file is replaced; empty when it
    // cannot (another file system, no such file). Costs no read. The link is
    // named by the memo and noted with the file's path first, so a start
    // after a kill keeps it (recover_staged).
    [[nodiscard]] QString stage(const QString& file_path, const QString& memo_id) const;
    // keep() of the staged bytes, which are then let go either way.
    bool keep_staged(const QString& memo_id, const QString& path, const QString& staged,
                     const QDateTime& when, QString* error = nullptr);
    // Lets what stage() linked go unkept (the save replaced nothing).
    void drop_staged(const QString& staged) const;
    // What earlier runs left staged (a kill between a save and its keep)
    // becomes its memo's newest version; what cannot be read stays where it
    // is, never removed unread. Returns how many texts were kept.
    int recover_staged(QString* error = nullptr);

    // The memo's versions whose bytes are stored, newest first.
    [[nodiscard]] QList<VersionEntry> versions(const QString& memo_id) const;
    // Whether the memo has an index of versions: one status call, no read.
    [[nodiscard]] bool has_versions(const QString& memo_id) const;
    // The version's bytes; nullopt when missing or corrupt.
    [[nodiscard]] std::optional<QByteArray> read(const VersionEntry& entry) const;

    // The memo's file is at `path` now (renamed without new bytes, moved to
    // a conflict copy, followed after another program moved it).
    bool relocate(const QString& memo_id, const QString& path, QString* error = nullptr);

    // Memos whose last known file is gone and that are not open, with their
    // versions; the caller searches their newest.
    [[nodiscard]] QList<VersionedMemo> deleted_memos(const QSet<QString>& open_ids) const;
    // Each deleted memo with the text of its newest readable version.
    [[nodiscard]] QList<DeletedMemoText> deleted_texts(const QSet<QString>& open_ids) const;

    // Applies the bounds to every memo: more than per_memo (the oldest texts
    // from outside first, then the oldest of the rest), older than
    // max_age_days, and then, until the store fits max_bytes, the oldest
    // texts from outside in all and after them the oldest of the rest. The
    // newest version of a live memo (open, or its file still there) is never
    // dropped. Removes objects no index lists.
    bool prune(const QDateTime& now, const QSet<QString>& open_ids, QString* error = nullptr);

    // Stored bytes of every object, as the last prune or keep counted them;
    // -1 before the first prune.
    [[nodiscard]] qint64 stored_bytes() const { return stored_bytes_; }

private:
    [[nodiscard]] QString index_path(const QString& memo_id) const;
    [[nodiscard]] QString object_path(const QByteArray& hash) const;
    // nullopt for no index; `problem` names the path when something other
    // than an index of a sane size stands there (it is never replaced).
    [[nodiscard]] std::optional<VersionedMemo> load_memo(const QString& memo_id,
                                                         QString* problem = nullptr) const;
    bool save_memo(const VersionedMemo& memo, QString* error) const;
    [[nodiscard]] QList<VersionedMemo> load_all() const;
    bool keep_entry(const QString& memo_id, const QString& path, const QByteArray& bytes,
                    const QDateTime& when, bool outside, QString* error);

    QString dir_;
    QString staging_;         // this run's own
    QByteArray index_prefix_; // the indexes' folder with a final '/', encoded
    VersionLimits limits_;
    qint64 stored_bytes_ = -1;
};

// The first line with something on it, trimmed and cut to a row's width.
QString first_line_of(const QByteArray& bytes);

QString default_version_dir(); // app_support_dir()/versions
