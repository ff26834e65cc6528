#pragma once

// The window's controls: the six tool buttons, the menu bar and the window's
// own key actions, each named, labelled and given its keys here, and the
// context menus of a tab and of the history button. The window connects
// them to what they do.

#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QBoxLayout;
class QMainWindow;
class QMenu;
class QToolButton;
class QWidget;

struct ToolButtons {
    QToolButton* clip_newtab = nullptr;
    QToolButton* copy_all = nullptr;
    QToolButton* clear_all = nullptr;
    QToolButton* watch = nullptr;
    QToolButton* history = nullptr;
    QToolButton* settings = nullptr;
};

// The buttons, in `row` of `parent`, the watch's last with a stretch after it.
ToolButtons add_tool_buttons(QWidget* parent, QBoxLayout* row);
// Shows the watch button as on or off.
void show_watch_state(QToolButton* watch, bool on);

struct MenuActions {
    // File
    QAction* new_tab = nullptr;
    QAction* open = nullptr;
    QAction* close_tab = nullptr;
    QAction* reopen_closed_tab = nullptr;
    QAction* save_now = nullptr;
    QAction* search = nullptr;
    QAction* versions = nullptr;
    QAction* reopen_encoding = nullptr;
    QMenu* save_form = nullptr; // filled as it opens
    QAction* print = nullptr;
    QAction* print_preview = nullptr;
    QAction* settings = nullptr;
    QAction* quit = nullptr;
    // Edit
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* cut = nullptr;
    QAction* copy = nullptr;
    QAction* paste = nullptr;
    QAction* select_all = nullptr;
    QAction* find = nullptr;
    QAction* replace = nullptr;
    QAction* go_to_line = nullptr;
    // View
    QAction* status_line = nullptr; // checkable
    // The window's own keys, outside the menus.
    QAction* menu_bar = nullptr;
    QAction* zoom_in = nullptr;
    QAction* zoom_out = nullptr;
    QAction* zoom_reset = nullptr;
    QAction* next_tab = nullptr;
    QAction* previous_tab = nullptr;
    QAction* find_next = nullptr;
    QAction* find_previous = nullptr;
};

// The File, Edit and View menus in `window`'s menu bar. The Edit menu also
// reaches the tool buttons. `refocus` runs when a menu closes without an
// entry chosen, so the keys go back to the memo.
MenuActions add_menus(QMainWindow* window, const ToolButtons& buttons,
                      const std::function<void()>& refocus);

// A tab's context menu; each entry acts after the menu is gone.
struct TabMenuChoices {
    bool has_file = false;
    bool has_others = false;
    std::function<void()> close;
    std::function<void()> close_others;
    std::function<void()> copy_path;
    std::function<void()> show_folder;
    std::function<void()> trash;
};
void exec_tab_menu(QWidget* parent, const QPoint& global_pos, const TabMenuChoices& choices);

// The history button's menu: one entry per file, named by `titles`.
struct HistoryEntry {
    QString title;
    QString path;
};
void exec_history_menu(QToolButton* button, const std::vector<HistoryEntry>& entries,
                       const std::function<void(const QString& path)>& open);
