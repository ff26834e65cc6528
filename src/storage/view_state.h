#pragma once

// Where the user left off in each file: the caret, the selection and the
// scroll position, so a memo opened again (after a restart, from the
// history, a search or a reopened tab) continues there rather than at its
// title. Kept by file in a bounded list, most recently left first. QtCore
// only.

#include "storage/memo_state.h" // ViewState

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class ViewStates
{
public:
    // Files beyond this many are forgotten, the longest unvisited first.
    static constexpr int MAX_ENTRIES = 500;

    // Reads the list at `store_path` (app_support_dir()/view_state.json when
    // empty); a missing or broken file is an empty list.
    explicit ViewStates(const QString& store_path = {});

    [[nodiscard]] std::optional<ViewState> find(const QString& file) const;
    // Remembers the state as the file's latest.
    void put(const QString& file, const ViewState& state);
    // The same as put() for each in turn, in one pass over the entries: a
    // quit remembers every open memo at once.
    void put_all(const QList<std::pair<QString, ViewState>>& states);
    // A file with its state, as a quit gathers them.
    struct FileView {
        QString file;
        ViewState state;
    };
    // The same for views gathered elsewhere: a quit that moved nothing
    // copies nothing.
    void put_all(const std::vector<FileView>& views);
    void forget(const QString& file);

    // Writes the list when it changed since it was read or last written.
    bool save(QString* error = nullptr);

    [[nodiscard]] QString store_path() const { return store_path_; }

private:
    struct Entry {
        QString file; // cleaned path
        ViewState state;
        bool operator==(const Entry&) const = default;
    };
    QList<Entry> entries_; // most recent first
    // As the file holds them: a quit that puts every open memo's state
    // again in the same order writes nothing.
    QList<Entry> saved_;
    QString store_path_;
    bool changed_ = false;
};
