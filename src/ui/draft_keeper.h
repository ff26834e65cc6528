#pragma once

// Drafts: the unsaved text of each dirty memo, written beside the memos
// about a second after a change, also while the user keeps typing, so a
// crash or a kill loses at most that second. A large memo's text is taken
// a slice per turn of the event loop, so the window never waits on it.

#include "model/draft_clock.h"

#include <QObject>
#include <QString>

class EditorTab;
class MemoTabs;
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

private:
    // The memo's draft from `raw_text`, unless the memo was saved meanwhile.
    void write(EditorTab* tab, const QString& raw_text);

    MemoTabs& memos_;
    StoreWorker& stores_;
    QTimer* timer_;
    DraftClock clock_;
};
