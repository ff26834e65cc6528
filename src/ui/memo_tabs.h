#pragma once

// The memo tabs: the tab widget bound to the workspace of open memos. Each
// tab shows one memo, known by its id; its title, marks and tooltip follow
// the memo. Asked which memo a tab shows, and which tab shows a memo or a
// file.

#include "model/workspace.h"
#include "ui/editor_look.h"
#include "ui/editor_tab.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QTabWidget;
class QWidget;
class TavriTabBar;

class MemoTabs : public QObject
{
    Q_OBJECT

public:
    MemoTabs(QWidget* parent, const EditorLook& look);

    [[nodiscard]] QTabWidget* widget() const { return tabs_; }
    [[nodiscard]] TavriTabBar* bar() const;
    [[nodiscard]] Workspace& workspace() { return workspace_; }
    [[nodiscard]] const Workspace& workspace() const { return workspace_; }

    // The memo a tab shows.
    [[nodiscard]] Memo& memo(const EditorTab* tab) { return workspace_.at(tab->memo_id()); }
    [[nodiscard]] const Memo& memo(const EditorTab* tab) const
    {
        return workspace_.at(tab->memo_id());
    }

    [[nodiscard]] int count() const;
    [[nodiscard]] EditorTab* at(int index) const;
    [[nodiscard]] EditorTab* current() const;
    [[nodiscard]] int current_index() const;
    [[nodiscard]] int index_of(const EditorTab* tab) const;
    [[nodiscard]] EditorTab* of_memo(const QString& memo_id) const;
    // The index of the tab showing the file at `path`, or -1.
    [[nodiscard]] int index_of_file(const QString& path) const;

    // A tab for `memo`, which joins the workspace (under a new id when
    // another tab shows its id already), holding `text`. It becomes the
    // current tab unless a restore is under way.
    EditorTab* add(Memo memo, const QString& text = {});
    // Takes the tab and its memo away.
    void remove(EditorTab* tab);
    void refresh_title(EditorTab* tab);
    void set_look(const EditorLook& look);

    // A tab bar lays out (and shapes the text of) all its tabs at each
    // insertion, which makes a long restore quadratic: between these, tabs
    // go in untitled and unswitched, and their titles all come at the end.
    void begin_restore();
    void end_restore();
    [[nodiscard]] bool restoring() const { return restoring_; }

    // Keys typed into the window go to the current memo.
    void focus_current();
    // To the tab `step` places on, wrapping round at either end.
    void step(int step);

signals:
    void text_changed(EditorTab* tab);
    void zoom_requested(int steps);
    void files_dropped(const QStringList& paths);

private:
    QTabWidget* tabs_;
    Workspace workspace_;
    EditorLook look_;
    bool restoring_ = false;
};
