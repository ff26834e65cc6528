#pragma once

// The writes that put a file in place: each proves at the moment it acts
// that it replaces only what it was told is there, and none ever replaces a
// file that appeared meanwhile. QtCore only; Linux system calls.
//
// Every write goes through a hidden temp file beside the target, named
// ".<name>.tavri-XXXXXX", so a crash leaves nothing a user sees and the
// next start can tell its own leftovers from anyone else's files.
//
// Replacing a file (a new inode takes the name) breaks its hard links.

#include "storage/disk_check.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <chrono>

enum class WriteStatus {
    done,       // the file holds the bytes
    name_taken, // a file stands at the new name; nothing was written
    changed,    // the file is no longer what was expected; it was left alone
    gone,       // nothing stands at the path any more; nothing was written
    failed,     // see the error
};

struct WriteResult {
    WriteStatus status = WriteStatus::failed;
    DiskStamp stamp; // what was written (done)
    QString error;   // names the path and the cause (failed)
};

// Whether a folder entry's name is one of tavri's temp files.
bool is_temp_name(QStringView name);

// Removes tavri's temp files older than `age` from `dir`; returns how many.
int remove_stale_temp_files(const QString& dir, std::chrono::seconds age);

// Creates the file at `path`; never replaces anything standing there (a
// link, even one to nothing, counts as standing there). Given `like`, the
// file a copy is made of, the new file takes its mode, owner and group as
// far as the user may set them (and is never wider meanwhile).
WriteResult create_file(const QString& path, const QByteArray& bytes, const QString& like = {});

// Replaces the file at `path` only while it still is `expected` (status,
// or else bytes): the new file is swapped in, what was swapped out is
// compared with `expected`, and swapped back when it is something else.
// The new file keeps the old one's owner, group and mode as far as the
// user may set them. A link at `path` is replaced itself, not followed.
WriteResult replace_file(const QString& path, const QByteArray& bytes, const DiskStamp& expected);

// Renames the file at `from` to `to` while it still is `expected`; never
// replaces a file at `to`. When the file turns out to be another one, it is
// put back (status changed).
WriteResult rename_file(const QString& from, const QString& to, const DiskStamp& expected);

// For tavri's own files (settings, session, memo state): replaces the regular
// file at `path`, or the regular file a link there points to, or creates it
// when nothing stands there; the file is 0600 afterwards. Anything else (a pipe, a device, a
// folder, a link to one of them or to nothing) is refused and left alone. `written` gets the stamp
// of the file as written.
bool write_over(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                DiskStamp* written = nullptr);

// Why tavri may not read or write its own file at `path`; empty when a
// regular file (or a link to one) or nothing stands there.
QString own_file_problem(const QString& path);
