#pragma once

// Files into tabs: the session's memos at start (the current one read
// before the window shows, the others after the first frame or when first
// needed), files asked for by name, history entries and closed tabs opened
// again. Each file is read in the encoding the user chose for it, if any,
// and its tab finds where the user left off.

#include "storage/disk_check.h"
#include "storage/memo_state.h"
#include "text/text_encoding.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class DraftKeeper;
class EditorTab;
class MemoTabs;
class Notices;
class QWidget;
struct AppPrefs;

class MemoOpener : public QObject
{
    Q_OBJECT

public:
    // What the window lends the opener.
    struct Window {
        QWidget* widget = nullptr; // the window whose first frame lets the rest be read
        const AppPrefs* prefs = nullptr;
        QStringList* recent_files = nullptr;
        std::function<void(const QString& path)> add_recent;
        // Takes a tab away whose file can no longer be read.
        std::function<void(EditorTab* tab)> remove_tab;
        std::function<void()> save_session;
        std::function<void()> save_memo_states;
    };

    MemoOpener(MemoTabs& memos, MemoStates& memo_states, DraftKeeper& drafts, DiskWatch& disk_watch,
               Notices& notices, Window window, QObject* parent);

    // The last session's memos and recent list. False when no memo of it
    // could be opened; `problem` names a session file that was not usable.
    bool restore_session(QString* problem);

    // Reads a memo file into a new, clean tab; nullptr, with `error` naming
    // the file and the reason, when it cannot be read.
    EditorTab* open_stored_file(const QString& path, QString* error = nullptr);

    // A history entry: the file's tab, opened if needed and put first in
    // the recent list; a file gone is dropped from the list.
    void open_file_in_tab(const QString& path);
    // Files asked for by name: each one already open is switched to, any
    // other opened (as a document unless it is a memo already) and added to
    // the recent list. The reasons for those that could not be opened.
    QStringList open_files(const QStringList& paths);
    // The one box that names the files asked for but not opened, if any.
    void warn_unopened(const QStringList& failures);
    // The file of the most recently closed tab that still exists and is not
    // open again, back at the place it had.
    void reopen_closed_tab();
    // The tab's file read again in `encoding`, its unsaved changes dropped.
    // Kept for the next start when the bytes read whole in it.
    void reopen_with_encoding(EditorTab* tab, const QByteArray& encoding);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class FileShown { switched, opened, failed };
    // Switches to the tab holding `path`, or reads it into a new one.
    FileShown show_file(const QString& path, QString* error = nullptr);
    // A tab for the file at `path`, named and placed, its text not read yet.
    EditorTab* add_file_tab(const QString& path);
    // Gives the tab the file's text as read, with what the file says of it.
    void take_file_text(EditorTab* tab, const QString& text, const DiskStamp& stamp,
                        const TextForm& form);
    // Where the user left off in the tab's file, as kept.
    void restore_view(EditorTab* tab);
    // Reads a restored memo's file when first needed; a file that cannot be
    // read any more drops its tab a moment later.
    bool read_restored(EditorTab* tab);
    // One slice of reading the restored memos that wait; the next slice
    // follows on the event loop.
    void read_waiting_memos();

    MemoTabs& memos_;
    MemoStates& memo_states_;
    DraftKeeper& drafts_;
    DiskWatch& disk_watch_;
    Notices& notices_;
    Window window_;
    // Restored memos whose files are read after the first frame.
    QList<QPointer<EditorTab>> waiting_;
};
