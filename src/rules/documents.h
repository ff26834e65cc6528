#pragma once

// Files the user names from outside tavri (the command line, a later start
// handing over, the desktop's "Open With", a drop, the open dialog) are
// documents: they keep their name and folder, are written only when their
// text changed, and their tab shows the whole file name. Every other file
// is a memo. Which files are documents is remembered across starts. QtCore
// only.

#include <QString>

// True when `path` already is a memo: a file in `save_dir` named in the memo
// form (YYYY-MM-DD_<title>.txt). Such a file stays a memo whoever names it.
[[nodiscard]] bool is_memo_file(const QString& path, const QString& save_dir);

// Whether a file tavri opens from its own records (the session, the
// history, a closed tab, a search) is a document: one known as such
// (`listed`), or one outside `save_dir` that tavri did not make as a memo:
// without a memo id, or without a memo's name. A memo tavri made in an
// earlier save folder keeps its id and its name, and stays a memo.
[[nodiscard]] bool opens_as_document(const QString& path, const QString& save_dir, bool listed,
                                     bool has_memo_id);
