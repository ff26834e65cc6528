#pragma once

// One open memo as tavri knows it: who it is, where it lives, whether the
// user's words are on disk yet. Editors show memos; this record is the memo.

#include "storage/memo_file.h"

#include <QString>

#include <optional>

struct Memo {
    QString memo_id;      // stable through renames and restarts (memo_state.h)
    QString created_date; // YYYY-MM-DD
    QString created_time; // HHMMSS
    QString file_path;    // empty until the first save attempt
    // A file named from outside: never renamed, written only when changed.
    bool document = false;
    bool dirty = false;
    // Its file may not be written (shown in the tab); asked about once.
    bool read_only = false;
    bool read_only_asked = false;
    bool read_only_copy = false; // the user chose a copy beside it
    // Text its file's encoding cannot hold: asked about once.
    bool unencodable_asked = false;
    Unencodable unencodable = Unencodable::refuse;

    // Bumped on every text change, so a save can tell whether the text it
    // wrote is still the editor's text.
    quint64 revision = 0;
    // The revision the memo's draft holds; none while it has none.
    std::optional<quint64> drafted_revision;
    // The memo's file on disk and what tavri last read from or wrote to it;
    // its path is file_path's.
    MemoFile file;

    // The file's stem (a document's whole file name), or "<date>_<time>"
    // while there is no file.
    [[nodiscard]] QString tab_title() const;
    // Dirty with words that no draft holds yet.
    [[nodiscard]] bool needs_draft() const { return dirty && drafted_revision != revision; }
};
