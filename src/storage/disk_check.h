#pragma once

// Files changed by another program: what tavri last read from or wrote to a
// memo's file, whether the file still holds exactly that, what a save does
// when it does not, and a watch that reports changes as they happen.
// QtCore only.
//
// A file counts as changed only when its bytes differ. The common case costs
// one status call; the file is read back only when its status differs from
// the stamp (touched, or rewritten, perhaps with the same bytes).

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct stat;

// The largest file read as a memo. Anything bigger is no memo a person typed,
// and reading it whole would hold the start or exhaust memory.
inline constexpr qint64 MEMO_MAX_BYTES = qint64{256} * 1024 * 1024;

// A file's status and a hash of its bytes, as tavri last read or wrote it.
// The hash comes from bytes tavri already holds, so stamping reads nothing.
struct DiskStamp {
    bool valid = false;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    quint64 inode = 0;
    quint64 device = 0;
    size_t hash = 0;

    bool operator==(const DiskStamp&) const = default;
};

// Up to `size` bytes of an open file with plain reads: fewer when it shrank
// meanwhile (its next status tells), nothing when a read fails.
std::optional<QByteArray> read_open_file(int fd, qint64 size);

// Whether two stamps describe the same file in the same state, by status
// alone (size, time, inode, device).
bool same_file_status(const DiskStamp& a, const DiskStamp& b);

// Whether the file at `name` still has the status `known` holds: one status
// call, all a file left as tavri last had it needs.
bool status_unchanged(const QByteArray& name, const DiskStamp& known);
bool status_unchanged(const char* name, const DiskStamp& known);

// A file to look at and the status that means it is as tavri left it. The
// name is held by whoever made the probe, and must outlive the call.
struct StatusProbe {
    const char* name = nullptr; // in the file system's encoding; none: not looked at
    DiskStamp known;
    qsizetype size = 0; // the name's length, so a caller may copy it
    // The answer, set by ask_statuses(): kept with the question, so the
    // calls touch no other memory.
    bool unchanged = false;
};

// Sets each probe's `unchanged` to status_unchanged() of it (false for one
// without a name), in one loop with nothing else between the calls: work
// done between status calls finds its data gone cold after each one, so a
// pass over many memos makes its calls apart from the rest.
void ask_statuses(std::vector<StatusProbe>& probes);

// The status a stat call gave (no hash yet).
DiskStamp status_of(const struct stat& st);

// The file's status alone (invalid when nothing is there), for telling a
// file another program is still writing from one at rest.
DiskStamp look_at(const QString& path);
// Whether two looks a moment apart found the file at rest: the same size,
// time and inode, or nothing there both times.
bool same_look(const DiskStamp& a, const DiskStamp& b);

// `status` completed for a file that holds exactly `bytes`.
DiskStamp stamped(DiskStamp status, const QByteArray& bytes);

enum class DiskState {
    unchanged, // still what tavri last read or wrote
    changed,   // other bytes, another kind of file, or a file tavri never had
    missing,   // nothing at the path (deleted or moved away)
};

struct DiskCheck {
    DiskState state = DiskState::missing;
    // The file as it is now, so a file found unchanged after a read-back is
    // one status call again next time. Invalid when it could not be read.
    DiskStamp stamp;
    // The file's bytes when it changed and could be read.
    std::optional<QByteArray> bytes;
};

// Compares the file at `path` with `known`. An invalid `known` means tavri
// has no version of its own there, so any file found counts as changed.
DiskCheck check_disk(const QString& path, const DiskStamp& known);
// The same for a path in the file system's encoding (QFile::encodeName), so
// a caller that looks often encodes it once.
DiskCheck check_disk(const QByteArray& name, const DiskStamp& known);

enum class DiskAction {
    write,           // go ahead and write the memo's file
    take_disk_text,  // the memo takes the file's text; nothing is written
    write_elsewhere, // keep the file; the memo goes to a free name beside it
};

// What a save does once the file has been checked. Only a memo whose text is
// the one last stamped (clean, with a valid stamp) may take the file's text;
// anything else would drop words the user typed.
DiskAction disk_action(const DiskCheck& check, bool memo_dirty, bool memo_stamped);

// Watches paths, not files: when a file is replaced (an atomic save, tavri's
// own or another program's, or a delete and create) the new file at the same
// path is watched again. Reports each path whose file may have changed; the
// receiver decides with check_disk whether it did.
//
// Each watch() is one holder (an open memo): a path stays watched until as
// many unwatch() calls have let it go, so two memos showing one file both
// keep hearing of it. Spellings of one file (a symlinked folder, "a/./b")
// share one watch, and a change is reported once under each spelling held,
// cleaned (QDir::cleanPath).
class DiskWatch : public QObject
{
    Q_OBJECT

public:
    explicit DiskWatch(QObject* parent = nullptr);

    // One more holder for each path; empty paths are ignored.
    void watch(const QStringList& paths);
    void watch(const QString& path) { watch(QStringList{path}); }
    // One holder fewer; the last one stops the watch.
    void unwatch(const QString& path);
    // After tavri replaced the file of a held path itself: watches the new
    // file, and drops what the old one still had to report.
    void rewatch(const QString& path);

signals:
    void file_changed(const QString& path);

private:
    struct Held {
        QString file; // the watched file this spelling resolves to
        int holders = 0;
    };

    void on_file_changed(const QString& file);
    void on_dir_changed(const QString& dir);
    void report(const QString& file);

    QFileSystemWatcher watcher_;
    // Cleaned spellings, as holders gave them.
    QHash<QString, Held> held_;
    // Each watched file (real folder and name) with the spellings held for it.
    QHash<QString, QStringList> files_;
    // The folders of the watched files, with how many files each holds; a
    // folder's change is how a file that went away is found again.
    QHash<QString, int> dirs_;
    QSet<QString> lost_;
};
