#pragma once

// Drafts: the unsaved text of each dirty memo, written beside the memos
// about a second after a change, also while the user keeps typing, so a
// crash or a kill loses at most that second. A large memo's text is taken
// a slice per turn of the event loop, so the window never waits on it.

#include "model/draft_clock.h"
#include "storage/draft_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class EditorTab;
class MemoTabs;
class Notices;
class QTimer;
class StoreWorker;

class DraftKeeper : public QObject
{
    Q_OBJECT

public:
    DraftKeeper(MemoTabs& memos, StoreWorker& stores, QObject* parent);

    // A memo changed: the next draft pass is armed unless one is due.
    void changed();
    // Drafts each dirty memo whose text changed since its last draft.
    void draft_dirty_memos();
    // The session ends: each dirty memo not drafted as it stands is drafted
    // now, whole.
    void draft_unsaved_now();
    // The memo's text is in its file again: its draft goes.
    void forget_draft(EditorTab* tab);

    // What a start brought back from the drafts an earlier run left.
    struct Recovered {
        QList<QPointer<EditorTab>> memos; // in the drafts' order
        QStringList set_aside;            // drafts that could not be read
    };
    // Each draft's memo comes back with its text, dirty: in the tab of its
    // file when that is open, else in a tab `open_tab` makes for the path
    // (empty for a new memo), placed where it was. Only a file open now or
    // one in `save_dir` is written again. The memo that was current when
    // the drafts were taken is current again.
    Recovered
    recover(const QString& save_dir,
            const std::function<EditorTab*(const QString& path, const DraftMeta& meta)>& open_tab);

    // Tells in the notice bar what recover() brought back, naming the first
    // few memos, each with a button that shows it, and what it set aside.
    void tell_recovered(const Recovered& found, Notices& notices);

private:
    // The memo's draft from `raw_text`, unless the memo was saved meanwhile.
    void write(EditorTab* tab, const QString& raw_text);

    MemoTabs& memos_;
    StoreWorker& stores_;
    QTimer* timer_;
    DraftClock clock_;
};
