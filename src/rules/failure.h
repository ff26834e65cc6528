#pragma once

// One way to say that something failed: what failed, on which path, and
// why, the cause in the words the user reads (Japanese). Every unit that
// can fail reports a Failure or a cause made here; the window's notices
// decide how the user hears of it. QtCore only.

#include <QString>

struct Failure {
    enum class What {
        save,     // a memo's text could not be written
        rename,   // a memo's file could not take its new name
        session,  // the session file could not be written
        store,    // drafts or versions could not be kept
        read,     // a file could not be opened
        own_file, // one of tavri's own files is unusable
        trash,    // a file could not go to the trash
        save_dir, // the save folder cannot be made
    };

    What what = What::save;
    QString path;
    QString cause; // Japanese, without the path

    // "<path>: <cause>", or the cause alone without a path.
    [[nodiscard]] QString text() const;
    bool operator==(const Failure&) const = default;
};

// What the user is to be told: a box's title and text (the notice bar shows
// the text alone).
struct Notice {
    enum class Level { info, warning, critical };

    Level level = Level::warning;
    QString title;
    QString text;

    bool operator==(const Notice&) const = default;
};

// The cause of a failed system call in Japanese (for the errors a desktop
// user meets: a full disk, no permission, a missing folder, ...); the C
// library's own text for any other.
[[nodiscard]] QString errno_cause(int err);

// Why a file of this kind (st_mode) is not read or written as a file:
// "フォルダです" and the like; empty for a regular file.
[[nodiscard]] QString file_kind_cause(unsigned mode);
