/*
 * Builds the window's tool buttons and menus, and runs two popup menus. The buttons have to be
 * made first: add_menus takes the filled ToolButtons, reads names and labels from them and ties
 * Edit entries to them. Menu actions and the window's own key actions go through one helper; most
 * are handed back in MenuActions without a connection, for the caller to give them their work. The
 * two popups live on the stack, block until closed and report the choice through the caller's
 * callbacks.
 */
#include "ui/main_menus.h"

#include "ui/desktop_integration.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace
{

// WATCH_OFF serves both the button's creation and show_watch_state, so the first label matches the
// later ones.
const QString WATCH_ON = QStringLiteral("クリップボード監視: ON");
const QString WATCH_OFF = QStringLiteral("クリップボード監視: OFF");

QKeySequence keys(const char* text)
{
    return QKeySequence(QString::fromLatin1(text));
}

// The Meta keys stay first and show in the menu; on most Linux desktops the
// shell takes Meta, so the platform's usual keys work beside them.
QList<QKeySequence> with_platform(const char* own, QKeySequence::StandardKey standard,
                                  const char* fallback)
{
    return shortcuts_with_platform_keys(keys(own), standard, keys(fallback));
}

// `parent` owns the action, while `owner` is only the widget that lists it: QWidget::addAction
// takes no ownership. A menu entry is thus listed by its menu and owned by the window. With the
// window as both, the action is in no menu, yet its keys work there. An empty `shortcuts` leaves
// it without keys.
QAction* add(QWidget* owner, QObject* parent, const char* name, const QString& label,
             const QList<QKeySequence>& shortcuts)
{
    auto* action = new QAction(label, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(shortcuts);
    owner->addAction(action);
    return action;
}

} // namespace

ToolButtons add_tool_buttons(QWidget* parent, QBoxLayout* row)
{
    // The order of the calls is the order of the buttons in the row, since each one is appended as
    // it is made.
    const auto make = [parent, row](const char* name, const QString& tooltip,
                                    QStyle::StandardPixmap icon) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(tooltip);
        // An icon alone says nothing to a screen reader.
        button->setAccessibleName(tooltip);
        button->setIcon(parent->style()->standardIcon(icon));
        row->addWidget(button);
        return button;
    };
    ToolButtons buttons;
    buttons.clip_newtab = make("btn_clip_newtab", QStringLiteral("クリップボードを新規タブへ"),
                               QStyle::SP_DialogOpenButton);
    buttons.copy_all =
        make("btn_copy_all", QStringLiteral("すべてコピー"), QStyle::SP_DialogSaveButton);
    buttons.clear_all = make("btn_clear_all", QStringLiteral("すべてクリア"), QStyle::SP_TrashIcon);
    // A new checkable button is unchecked, so it starts with the OFF label and the stop icon, as
    // show_watch_state would set them.
    buttons.watch = make("btn_watch", WATCH_OFF, QStyle::SP_MediaStop);
    buttons.watch->setCheckable(true);
    // The stretch takes the spare width: the four buttons before it stay at the start of the row,
    // the two after it sit at the end.
    row->addStretch(1);
    buttons.history =
        make("btn_history", QStringLiteral("履歴"), QStyle::SP_FileDialogDetailedView);
    buttons.settings =
        make("btn_settings", QStringLiteral("設定"), QStyle::SP_FileDialogContentsView);
    return buttons;
}

// Changes only the look, not the checked state, so a handler of toggled can call it without
// setting off another toggle. The tooltip is set first because the accessible name is read back
// from it.
void show_watch_state(QToolButton* watch, bool on)
{
    watch->setToolTip(on ? WATCH_ON : WATCH_OFF);
    watch->setAccessibleName(watch->toolTip());
    watch->setIcon(watch->style()->standardIcon(on ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop));
}

// `buttons` must be filled by add_tool_buttons, as its pointers are used here without a check.
// `refocus` is copied into the connections, so the caller's object need not outlive the call.
MenuActions add_menus(QMainWindow* window, const ToolButtons& buttons,
                      const std::function<void()>& refocus)
{
    MenuActions a;
    QMenuBar* bar = window->menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menu_file"));
    a.new_tab = add(file, window, "act_new_tab", QStringLiteral("新規タブ"),
                    with_platform("Meta+N", QKeySequence::New, "Ctrl+N"));
    a.open = add(file, window, "act_open", QStringLiteral("開く\u2026"),
                 shortcuts_with_platform_keys(keys("Ctrl+O"), QKeySequence::Open));
    a.close_tab = add(file, window, "act_close_tab", QStringLiteral("タブを閉じる"),
                      with_platform("Meta+W", QKeySequence::Close, "Ctrl+W"));
    a.reopen_closed_tab = add(file, window, "act_reopen_closed_tab",
                              QStringLiteral("閉じたタブを開く"), {keys("Ctrl+Shift+T")});
    file->addSeparator();
    a.save_now = add(file, window, "act_save_now", QStringLiteral("今すぐ保存"),
                     with_platform("Meta+S", QKeySequence::Save, "Ctrl+S"));
    file->addSeparator();
    a.search =
        add(file, window, "act_search", QStringLiteral("メモを検索\u2026"), {keys("Ctrl+Shift+F")});
    a.versions =
        add(file, window, "act_versions", QStringLiteral("以前の版\u2026"), {keys("Ctrl+Shift+H")});
    file->addSeparator();
    a.reopen_encoding = add(file, window, "act_reopen_encoding",
                            QStringLiteral("エンコーディングを指定して開き直す\u2026"), {});
    // Parented to the File menu because addMenu with an existing menu takes no ownership. It is
    // empty at this point.
    a.save_form = new QMenu(QStringLiteral("保存する文字コードと改行"), file);
    a.save_form->setObjectName(QStringLiteral("menu_save_form"));
    file->addMenu(a.save_form);
    file->addSeparator();
    a.print = add(file, window, "act_print", QStringLiteral("印刷\u2026"), {keys("Ctrl+P")});
    a.print_preview =
        add(file, window, "act_print_preview", QStringLiteral("印刷プレビュー\u2026"), {});
    file->addSeparator();
    a.settings = add(file, window, "act_settings", QStringLiteral("設定\u2026"),
                     with_platform("Meta+,", QKeySequence::Preferences, "Ctrl+,"));
    file->addSeparator();
    a.quit = add(file, window, "act_quit", QStringLiteral("終了"),
                 with_platform("Meta+Q", QKeySequence::Quit, "Ctrl+Q"));

    // Not menu entries: the window holds them, so their keys work wherever
    // the focus is.
    a.menu_bar = add(window, window, "act_menu_bar", QStringLiteral("メニュー"), {keys("F10")});
    a.zoom_in = add(window, window, "act_zoom_in", QStringLiteral("拡大"),
                    shortcuts_with_platform_keys(keys("Ctrl+="), QKeySequence::ZoomIn));
    a.zoom_out = add(window, window, "act_zoom_out", QStringLiteral("縮小"),
                     shortcuts_with_platform_keys(keys("Ctrl+-"), QKeySequence::ZoomOut));
    a.zoom_reset =
        add(window, window, "act_zoom_reset", QStringLiteral("元の大きさ"), {keys("Ctrl+0")});
    a.next_tab =
        add(window, window, "act_next_tab", QStringLiteral("次のタブ"), {keys("Ctrl+PgDown")});
    a.previous_tab =
        add(window, window, "act_previous_tab", QStringLiteral("前のタブ"), {keys("Ctrl+PgUp")});
    a.find = add(window, window, "act_find", QStringLiteral("検索"),
                 QKeySequence::keyBindings(QKeySequence::Find));
    a.replace = add(window, window, "act_replace", QStringLiteral("置換"), {keys("Ctrl+H")});
    // Ctrl+G goes to a line; F3 finds the next match.
    QList<QKeySequence> next_keys = QKeySequence::keyBindings(QKeySequence::FindNext);
    // Where the platform binds F3 and Ctrl+G to this command, only F3 stays. Otherwise two actions
    // of one window would share Ctrl+G with the go-to-line entry below, and Qt triggers neither
    // when a shortcut is ambiguous.
    next_keys.removeAll(keys("Ctrl+G"));
    a.find_next = add(window, window, "act_find_next", QStringLiteral("次を検索"), next_keys);
    a.find_previous = add(window, window, "act_find_previous", QStringLiteral("前を検索"),
                          QKeySequence::keyBindings(QKeySequence::FindPrevious));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("menu_edit"));
    // A standard key in braces gives a list of one sequence, the platform's primary binding,
    // whereas keyBindings above gives all of them.
    a.undo = add(edit, window, "act_undo", QStringLiteral("Undo"), {QKeySequence::Undo});
    a.redo = add(edit, window, "act_redo", QStringLiteral("Redo"), {QKeySequence::Redo});
    edit->addSeparator();
    a.cut = add(edit, window, "act_cut", QStringLiteral("切り取り"), {QKeySequence::Cut});
    a.copy = add(edit, window, "act_copy", QStringLiteral("コピー"), {QKeySequence::Copy});
    a.paste = add(edit, window, "act_paste", QStringLiteral("貼り付け"), {QKeySequence::Paste});
    a.select_all = add(edit, window, "act_select_all", QStringLiteral("すべて選択"),
                       {QKeySequence::SelectAll});
    edit->addSeparator();
    // The same action objects as above, not new ones: a second action with the same keys would
    // make the shortcut ambiguous.
    edit->addAction(a.find);
    edit->addAction(a.replace);
    a.go_to_line =
        add(edit, window, "act_go_to_line", QStringLiteral("行へ移動\u2026"), {keys("Ctrl+G")});
    edit->addSeparator();
    // The toolbar's commands, reachable from the keyboard.
    for (QToolButton* button :
         {buttons.clip_newtab, buttons.copy_all, buttons.clear_all, buttons.history}) {
        // The name is built from the button's: btn_copy_all gives act_btn_copy_all. The label is
        // the button's tooltip at this moment and doesn't follow later changes.
        QAction* action =
            add(edit, window, qPrintable(QStringLiteral("act_") + button->objectName()),
                button->toolTip(), {});
        // Going through click() keeps one path for the command, and a disabled button ignores it.
        QObject::connect(action, &QAction::triggered, button, &QToolButton::click);
    }
    // Kept out of the loop because it holds a state and its button's tooltip changes with that
    // state.
    QAction* watch = add(edit, window, "act_btn_watch", QStringLiteral("クリップボード監視"), {});
    watch->setCheckable(true);
    // The two connections keep entry and button equal whichever is used. They don't circle: the
    // entry turned on checks the button, whose toggled signal checks the entry again, and setting
    // a state it already has emits nothing.
    QObject::connect(watch, &QAction::toggled, buttons.watch, &QToolButton::setChecked);
    QObject::connect(buttons.watch, &QToolButton::toggled, watch, &QAction::setChecked);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("menu_view"));
    a.status_line = add(view, window, "act_status_line", QStringLiteral("ステータスバー"), {});
    a.status_line->setCheckable(true);

    // The first action is the File menu, added first; value(0) would give a null action if the bar
    // were empty.
    QObject::connect(a.menu_bar, &QAction::triggered, bar,
                     [bar] { bar->setActiveAction(bar->actions().value(0)); });
    // A menu left with Escape would leave the bar holding the keys, so the
    // next letters typed would open menus instead of reaching the memo.
    for (QMenu* menu : {file, edit, view}) {
        // aboutToHide comes before the menu is hidden, so the test waits for the next turn of the
        // event loop. By then, moving from File to Edit shows as an active popup, and the focus is
        // left alone. The window as the timer's context drops the call if the window goes first.
        QObject::connect(menu, &QMenu::aboutToHide, window, [window, bar, refocus] {
            QTimer::singleShot(0, window, [bar, refocus] {
                if (bar->hasFocus() && !QApplication::activePopupWidget())
                    refocus();
            });
        });
    }
    return a;
}

void exec_tab_menu(QWidget* parent, const QPoint& global_pos, const TabMenuChoices& choices)
{
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("tab_menu"));
    // With `after_menu` the callback runs from a timer bound to `parent`; without it, it runs
    // directly from the triggered signal. Either way it is copied, and it must be set if its entry
    // is enabled, since calling an empty std::function throws.
    const auto entry = [&menu, parent](const char* name, const QString& label, bool enabled,
                                       const std::function<void()>& act, bool after_menu) {
        QAction* action = menu.addAction(label);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        // So a box the entry opens has no menu above it.
        if (after_menu)
            QObject::connect(action, &QAction::triggered, &menu,
                             [parent, act] { QTimer::singleShot(0, parent, act); });
        else
            QObject::connect(action, &QAction::triggered, &menu, act);
    };
    // With neither a file nor other tabs, this is the one entry that stays enabled.
    entry("act_tab_close", QStringLiteral("閉じる"), true, choices.close, true);
    entry("act_tab_close_others", QStringLiteral("他のタブを閉じる"), choices.has_others,
          choices.close_others, true);
    menu.addSeparator();
    entry("act_tab_copy_path", QStringLiteral("パスをコピー"), choices.has_file, choices.copy_path,
          false);
    entry("act_tab_show_folder", QStringLiteral("フォルダを表示"), choices.has_file,
          choices.show_folder, false);
    menu.addSeparator();
    entry("act_tab_trash", QStringLiteral("ゴミ箱へ移動"), choices.has_file, choices.trash, true);
    menu.exec(global_pos);
}

void exec_history_menu(QToolButton* button, const std::vector<HistoryEntry>& entries,
                       const std::function<void(const QString& path)>& open)
{
    QMenu menu(button->window());
    menu.setObjectName(QStringLiteral("history_menu"));
    // QMenu hides its actions' tooltips by default; here they carry the path, which tells apart
    // entries with equal titles.
    menu.setToolTipsVisible(true);
    // An empty list still shows a menu, with one disabled line that can't be chosen.
    if (entries.empty())
        menu.addAction(QStringLiteral("履歴はありません"))->setEnabled(false);
    for (const HistoryEntry& entry : entries) {
        QAction* action = menu.addAction(entry.title);
        action->setToolTip(entry.path);
        // The path is copied, so what `open` receives doesn't depend on `entries` staying
        // unchanged.
        QObject::connect(action, &QAction::triggered, &menu,
                         [open, path = entry.path] { open(path); });
    }
    // Opens at the button's lower left corner: for a button 30 high at global (100, 50), that is
    // (100, 80).
    menu.exec(button->mapToGlobal(QPoint(0, button->height())));
}
