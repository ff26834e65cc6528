#pragma once

// What tavri knows about memos beside their text, in one file keyed by memo
// id: each memo's id and path, where the user left off in it, whether it is
// a document, the text form the user chose for it; and the tabs closed
// lately. QtCore only.
//
// A memo's id stays its own through renames, conflict copies and restarts,
// so what is kept about it (here, and drafts and versions elsewhere) is
// keyed on it. A memo without a file gets a fresh id when it is made
// (new_memo_id); a file gets one the first time it is opened (id_for).
//
//     MemoStates states;                   // reads memo_state.json
//     QString id = states.id_for(path);    // opening a file
//     states.assign(new_path, id);         // the memo now lives at new_path
//     states.put_view(path, view);         // where the user left off
//     states.save();                       // writes only when something changed
//
// Rules:
// - The file is read without following a link, up to a bound; a missing or
//   broken file reads as empty. An entry that is not what tavri writes (a
//   wrong type, a path not absolute and clean, an id not 32 hex digits, an
//   id or path listed before) is skipped alone, and told once in the log.
// - The facts follow the id: a memo that takes a new path keeps its view,
//   kind and form; a path that another memo takes loses its own.
// - Views are kept for the 500 memos left most recently, closed tabs for
//   the 50 closed most recently.
// - When the file does not exist yet, the files of earlier versions
//   (memo_ids.json, view_state.json, closed_tabs.json, and the documents
//   listed in session.json) are read once and merged; they are removed
//   only once the new file is written.

#include "text/text_encoding.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// A new random id: 32 lower-case hex digits.
[[nodiscard]] QString new_memo_id();
// Whether `id` has the form new_memo_id() gives.
[[nodiscard]] bool is_memo_id(const QString& id);

// Where the user left off in a file.
struct ViewState {
    int anchor = 0;   // the selection's fixed end
    int position = 0; // the caret
    int v_scroll = 0;
    int h_scroll = 0;

    bool operator==(const ViewState&) const = default;
};

// Who still needs a memo's entry besides its file.
struct IdUsers {
    // Whether an open memo shows the file at this cleaned path.
    std::function<bool(const QString& path)> open;
    // Whether something kept beside a memo (drafts, versions) is keyed on
    // this id; such an id stays even when its memo's file is gone.
    std::function<bool(const QString& id)> keeps;
};

// --- The file's contents, as the codec reads and writes them ---

struct MemoFacts {
    QString id;
    QString path; // absolute and clean
    std::optional<ViewState> view;
    bool document = false;
    // Only the encoding, mark, line end and final newline are kept.
    std::optional<TextForm> form;

    bool operator==(const MemoFacts& other) const;
};

struct ClosedTab {
    QString id;
    int index = -1; // the tab's place in the bar; -1 when unknown

    bool operator==(const ClosedTab&) const = default;
};

struct MemoStateData {
    // The memos with a view come first, the most recently left first.
    QList<MemoFacts> memos;
    QList<ClosedTab> closed; // the most recently closed first

    bool operator==(const MemoStateData&) const = default;
};

inline constexpr int MAX_KEPT_VIEWS = 500;
inline constexpr int MAX_CLOSED_TABS = 50;

[[nodiscard]] QByteArray encode_memo_state(const MemoStateData& data);
// `skipped` (when given) gets how many entries or parts of entries were not
// used. Views and closed tabs beyond their bounds are dropped silently.
[[nodiscard]] MemoStateData decode_memo_state(const QByteArray& bytes, int* skipped = nullptr);

// --- The store ---

class MemoStates
{
public:
    // Reads the file at `path` (see the rules above). The files of earlier
    // versions are looked for in the same folder.
    explicit MemoStates(QString path = default_path());

    // app_support_dir()/memo_state.json
    static QString default_path();
    [[nodiscard]] const QString& path() const { return path_; }

    // Ids. Paths are taken in any spelling and kept cleaned.

    [[nodiscard]] bool knows(const QString& path) const;
    // The id of the file at `path`; a new one, kept from now on, when there
    // is none.
    QString id_for(const QString& path);
    // The memo's path; empty when the id is unknown.
    [[nodiscard]] QString path_of(const QString& id) const;
    // The memo `id` now lives at `path`, with what is known about it. The
    // path it left names no memo; a memo that had `path` is forgotten. An
    // `id` not of new_memo_id()'s form is not kept.
    void assign(const QString& path, const QString& id);
    // The file at `path` is no memo's any more: its entry goes (a closed
    // memo is not this: it keeps its entry for the next time it is opened).
    void forget(const QString& path);
    // Drops the entries of memos that are gone: nothing stands at the path
    // (an unreadable folder is no proof), no open memo shows it, and `users`
    // keep nothing on the id. Looks at up to `max_paths` entries, going on
    // where the last step stopped, so a long list is pruned a little at a
    // time; false once every entry was looked at.
    bool prune_step(const IdUsers& users, int max_paths);
    // All of it at once; returns how many entries went.
    int prune(const IdUsers& users);

    // Where the user left off.

    [[nodiscard]] std::optional<ViewState> view(const QString& path) const;
    // Keeps the state as the file's latest; an empty path keeps nothing.
    void put_view(const QString& path, const ViewState& state);
    // A file with its state, as a quit gathers them.
    struct FileView {
        QString file;
        ViewState state;
    };
    // The same as put_view() for each in turn: a quit keeps every open
    // memo's at once, and one that moved nothing changes nothing.
    void put_views(const std::vector<FileView>& views);
    void forget_view(const QString& path);

    // Closed tabs.

    // Keeps the file of a tab just closed at `index` in the bar (-1 when
    // unknown). A file closed before moves to the front.
    void push_closed(const QString& path, int index = -1);
    // Takes the most recently closed file that still exists and that
    // `passed_over` (when given) does not claim, such as a file open again
    // by now; `index` receives the place its tab had. Entries that fail on
    // the way are dropped; nothing when none is left.
    std::optional<QString> take_closed(const std::function<bool(const QString&)>& passed_over = {},
                                       int* index = nullptr);
    [[nodiscard]] QStringList closed_paths() const;

    // Documents (see rules/documents.h).

    void add_document(const QString& path);
    [[nodiscard]] bool is_document(const QString& path) const;

    // The text form the user chose for a file, and its encoding (empty
    // when none was chosen).
    [[nodiscard]] std::optional<TextForm> form(const QString& path) const;
    [[nodiscard]] QByteArray chosen_encoding(const QString& path) const;
    // The encoding of every chosen form, by clean path.
    [[nodiscard]] QHash<QString, QByteArray> chosen_encodings() const;
    void put_form(const QString& path, const TextForm& form);
    void forget_form(const QString& path);

    // Writes the file when what it would hold changed since it was read or
    // last written.
    bool save(QString* error = nullptr);

    // Everything, as the file would hold it.
    [[nodiscard]] MemoStateData data() const;

private:
    void load(const MemoStateData& data);
    void migrate();
    MemoFacts& entry(const QString& clean_path);
    [[nodiscard]] const MemoFacts* find(const QString& path) const;
    void remove(QString id); // a copy: callers hold keys of the tables it edits
    void drop_views_beyond_bound();

    QString path_;
    QHash<QString, MemoFacts> by_id_;
    QHash<QString, QString> by_path_; // cleaned path -> id
    QStringList viewed_;              // ids with a view, the most recent first
    QList<ClosedTab> closed_;
    QByteArray saved_; // what the file holds, as far as tavri knows
    bool changed_ = false;
    bool migrated_ = false; // earlier files to remove once this one is written
    QStringList pruning_;   // the paths a prune has yet to look at
    bool prune_started_ = false;
};
