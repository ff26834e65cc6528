#pragma once

// Drafts: the unsaved text of dirty memos, kept apart from their files so a
// crash, a kill or a power cut loses nothing typed. One file per memo, named
// by its memo id, replaced atomically and synced, so a kill at any instant
// leaves the previous draft or the new one whole. Each draft carries a
// checksum; one that fails it is moved aside, never deleted or shown.
// QtCore only. A store's calls may run on any one thread at a time.

#include "storage/disk_check.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a draft needs besides its text to bring the memo back.
struct DraftMeta {
    QString file_path;      // empty for a memo that never had a file
    DiskStamp based_on;     // the file the unsaved text was made from
    int session_index = -1; // the memo's tab among all tabs when drafted
    QString created_date;
    QString created_time;
    bool current = false; // its tab was the current one

    bool operator==(const DraftMeta&) const = default;
};

struct Draft {
    QString memo_id;
    DraftMeta meta;
    QString text;
};

struct DraftRecovery {
    QList<Draft> drafts;   // by session_index, then memo id
    QStringList set_aside; // where unreadable drafts were moved
    QString error;         // the first failure to read or move, naming the path
};

// A memo id is a file name in the store: letters, digits, '-' and '_'.
bool is_valid_memo_id(const QString& memo_id);

class DraftStore
{
public:
    // `dir` is made on the first write.
    explicit DraftStore(QString dir);

    [[nodiscard]] const QString& dir() const { return dir_; }

    // Replaces the memo's draft with `text`.
    bool write(const QString& memo_id, const DraftMeta& meta, const QString& text,
               QString* error = nullptr);
    // No draft afterwards; a memo without one is fine.
    bool remove(const QString& memo_id, QString* error = nullptr);
    // Every readable draft. Unreadable ones go to the "unreadable" folder
    // inside the store; temp files a killed write left long ago are removed,
    // while a write under way on another thread is let be.
    DraftRecovery recover();

    // The bytes a draft file holds, and the draft they hold; nullopt when
    // they are cut short, altered or of another form (a file path that is
    // not absolute and clean, a date not YYYY-MM-DD, a time not HHMMSS).
    static QByteArray encode(const QString& memo_id, const DraftMeta& meta, const QString& text);
    static std::optional<Draft> decode(const QByteArray& bytes);

private:
    [[nodiscard]] QString path_of(const QString& memo_id) const;

    QString dir_;
};

QString default_draft_dir(); // app_support_dir()/drafts
