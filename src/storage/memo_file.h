#pragma once

// One memo's file: where it lives, what tavri last read from or wrote to
// it, and the one call that saves the memo there. The call decides and does
// everything a save needs on disk (folder, name, rename, conflict copy,
// write) and says what happened; it shows nothing, so the window reports
// the outcome once the disk is settled. QtCore only.
//
// Rules:
// - A memo nobody changed is not written: a forced save of a clean memo
//   whose file still holds what tavri knows writes nothing (a rename aside),
//   and neither is a dirty one whose text gives the very bytes it holds.
// - A file reached through a symbolic link is written into the file the
//   link names; the link stays. A copy beside a file takes its mode, owner
//   and group, so a private file's text never becomes readable by others.
// - A file is replaced only while it still is what tavri last read or wrote
//   (safe_write proves it at the swap). A file changed meanwhile is settled:
//   a clean memo takes its text; a dirty one goes to a free name beside it.
// - A file the user may not write is never replaced: a save says so
//   (read_only), and writes a copy beside it only when asked to.
// - A new file (first save, rename, conflict copy) never replaces one that
//   appeared meanwhile; the next free " (n)" name is tried instead.
// - A clean memo whose file vanished follows a file in the same folder
//   holding exactly its bytes (the same file moved, or a copy made just
//   now, as a sync engine's rename from another home arrives).
// - A file is written in the form it was read in (encoding, byte-order mark,
//   line ends); a memo tavri makes is UTF-8 with LF. Text the form's
//   encoding cannot hold is never written as a stand-in: the save says so
//   (unencodable), and writes UTF-8, in place or beside, only when asked to.

#include "storage/disk_check.h"
#include "text/text_encoding.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// What a save does with text its file's encoding cannot hold.
enum class Unencodable {
    refuse,     // write nothing (unencodable): the user is asked
    write_utf8, // the file becomes UTF-8, keeping its line ends
    utf8_copy,  // the file stays; the text goes to a UTF-8 copy beside it
};

struct SaveRequest {
    // The memo's text, LF line ends. May be left null for a clean memo when
    // knows_name() (its name was decided from the same text before); then
    // text_source gives it if something has to be written after all.
    QString text;
    std::function<QString()> text_source;
    bool dirty = false;
    bool force = false;
    QString created_date; // YYYY-MM-DD
    QString created_time; // HHMMSS
    // The folder of a memo that has no file yet.
    QString save_dir;
    // Whether another open memo shows this memo's file too; then this one
    // starts a file of its own.
    bool shares_file = false;
    // Cleaned paths of the other open memos: names this memo never takes.
    // Asked for only when the save needs a name, so a pass over many memos
    // that need none costs no list of them.
    std::function<QSet<QString>()> held;
    // A file named from outside (documents.h): it keeps its name, is written
    // only when its text changed, and a copy beside it keeps its extension.
    bool document = false;
    // What to do with a file the user may not write (is_read_only_file):
    // nothing (read_only), or, once the user agreed, a copy beside it.
    bool copy_if_read_only = false;
    Unencodable unencodable = Unencodable::refuse;
    // The encoding the user chose for the file, tried first when a clean
    // memo takes what another program wrote there; asked only then.
    std::function<QByteArray()> chosen_encoding;

    [[nodiscard]] QSet<QString> held_paths() const { return held ? held() : QSet<QString>(); }
};

enum class SaveResult {
    nothing,           // nothing needed writing
    written,           // the text is in the memo's file (after a rename, if any)
    renamed,           // a clean memo's file moved to its new name, unchanged
    written_elsewhere, // the file had changed and stays; the text went beside it
    took_disk_text,    // a clean memo's file changed; the memo shows its text now
    followed,          // a clean memo's file vanished; the memo follows its copy
    read_only,         // the file may not be written; nothing was (the user is asked)
    copied,            // the file may not be written, or its encoding cannot hold the
                       // text; the text went to a copy beside it
    unencodable,       // the file's encoding cannot hold the text; nothing was written
    failed,            // see error
};

struct SaveOutcome {
    SaveResult result = SaveResult::nothing;
    QString path;      // the memo's file afterwards
    QString previous;  // the file before, when the memo moved (the changed one, for
                       // written_elsewhere)
    QString disk_text; // took_disk_text
    QString error;     // failed: the cause, naming the path
    // Set when a wanted rename could not be made; the memo kept its name.
    QString rename_error;

    // Whether the memo's text is on disk now (its dirty mark may go).
    [[nodiscard]] bool saved() const
    {
        return result != SaveResult::failed && result != SaveResult::took_disk_text &&
               result != SaveResult::read_only && result != SaveResult::unencodable;
    }
};

// Whether the file at `path` (through a link, the file it names) is one the
// user cannot write, or whose mode has no write bit: it is never replaced
// without asking, not even by root, who could.
[[nodiscard]] bool is_read_only_file(const QString& path);

class MemoFile
{
public:
    // How long before or after a memo's file vanished a copy of it may have
    // appeared to be taken as the same memo moved.
    static constexpr std::chrono::seconds FOLLOW_WINDOW{120};

    MemoFile() = default;
    MemoFile(QString path, const DiskStamp& stamp, TextForm form = {});

    [[nodiscard]] const QString& path() const { return path_; }
    // The form the next write gives the file: as it was read, or as chosen.
    [[nodiscard]] const TextForm& form() const { return form_; }
    void set_form(const TextForm& form) { form_ = form; }
    [[nodiscard]] const DiskStamp& stamp() const { return stamp_; }
    // Whether the base name of the memo's text is known from an earlier save
    // and still holds while the memo stays clean.
    [[nodiscard]] bool knows_name() const { return !base_.isEmpty(); }

    // Whether a forced save of the memo, clean and its text not given, has
    // nothing to do: the name its text gives is the file's, and the file is
    // as tavri left it. One status call, as a quit over many memos must
    // cost no more.
    bool clean_save_is_nothing();
    // The status call clean_save_is_nothing() starts with, for a pass that
    // makes many in a row: the file it looks at and the status that means
    // nothing to do. Without a name when that call alone would not settle
    // it; the name holds while the memo's file stays as it is.
    [[nodiscard]] StatusProbe clean_save_probe() const
    {
        return settled() ? StatusProbe{settled_name_.constData(), stamp_, settled_name_.size()}
                         : StatusProbe{};
    }

    // Saves the memo as the rules above say.
    SaveOutcome save(const SaveRequest& request);

    // For a clean memo whose file may have changed (a watch reported it):
    // took_disk_text, followed, or nothing (unchanged, or a change its next
    // save settles).
    // `chosen` is the encoding the user chose for the file, if any.
    SaveOutcome follow_disk(const QSet<QString>& held, const QByteArray& chosen = {});

private:
    // A file's name without and with its extension: the memo's, or a
    // document's own.
    struct Name {
        QString base;
        QString ext;
    };
    // `like`: the file a copy is made of, whose mode, owner and group it takes.
    SaveOutcome create_new(const QString& dir, const QString& first, const Name& name,
                           const QByteArray& bytes, QSet<QString> held, SaveResult result,
                           const QString& like = {});
    SaveOutcome settle_change(const DiskCheck& check, const SaveRequest& request,
                              const QString& dir, const Name& name, const QByteArray& bytes);
    bool follow_moved_copy(const QSet<QString>& held);
    // Whether the name of the memo's text is known and is its file's, as
    // the last save found.
    [[nodiscard]] bool settled() const
    {
        return !path_.isEmpty() && knows_name() && settled_path_ == path_;
    }
    // The file's changed text taken as the memo's, when it reads as a memo.
    std::optional<SaveOutcome> take_disk_text(const DiskCheck& check, const QByteArray& chosen);

    QString path_;
    DiskStamp stamp_;
    TextForm form_;
    QString base_; // the base name last decided; dropped when the text is replaced
    // The path last found to keep base_ as its name; while it is path_, a
    // clean save needs no look at the name.
    QString settled_path_;
    QByteArray settled_name_; // settled_path_ in the file system's encoding
};
