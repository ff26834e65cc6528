/*
 * Keeps a tab widget and a workspace of memos in step: a tab knows its memo by id and memo() looks
 * the rest up, so the memo must stay in the workspace for as long as its tab is asked about it.
 * add() and remove() change both sides, and refresh_title() carries a memo's state over to its
 * tab. Between begin_restore() and end_restore() the restoring_ flag holds titles back and leaves
 * the current tab to the caller.
 */
#include "ui/memo_tabs.h"

#include "rules/app_identity.h"
#include "storage/memo_state.h"
#include "ui/tab_bar.h"
#include "ui/tab_list_button.h"

#include <QDir>

namespace
{

const QString DIRTY_MARKER = QStringLiteral(" \u2022");
const QString READ_ONLY_MARK = QStringLiteral(" (読み取り専用)");

} // namespace

MemoTabs::MemoTabs(QWidget* parent, const EditorLook& look)
    : QObject(parent), tabs_(new TavriTabWidget(parent)), look_(look)
{
    setObjectName(QStringLiteral("memo_tabs"));
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setMovable(true); // closable: the bar draws its own close buttons
    tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    tabs_->setCornerWidget(new TabListButton(tabs_, tabs_), Qt::TopRightCorner);
}

TavriTabBar* MemoTabs::bar() const
{
    return static_cast<TavriTabBar*>(tabs_->tabBar());
}

int MemoTabs::count() const
{
    return tabs_->count();
}

EditorTab* MemoTabs::at(int index) const
{
    // Null for an index out of range or a page that is no EditorTab, so loops over the tabs test
    // the result.
    return qobject_cast<EditorTab*>(tabs_->widget(index));
}

EditorTab* MemoTabs::current() const
{
    return qobject_cast<EditorTab*>(tabs_->currentWidget());
}

int MemoTabs::current_index() const
{
    return tabs_->currentIndex();
}

int MemoTabs::index_of(const EditorTab* tab) const
{
    return tabs_->indexOf(tab);
}

EditorTab* MemoTabs::of_memo(const QString& memo_id) const
{
    const int n = count();
    for (int i = 0; i < n; ++i) {
        EditorTab* tab = at(i);
        if (tab && tab->memo_id() == memo_id)
            return tab;
    }
    return nullptr;
}

int MemoTabs::index_of_file(const QString& path) const
{
    // cleanPath() works on the text alone: "/a/./b.txt" matches "/a/b.txt", but a link to the file
    // or another letter case does not.
    const QString wanted = QDir::cleanPath(path);
    const int n = count();
    for (int i = 0; i < n; ++i) {
        const EditorTab* tab = at(i);
        if (tab && !memo(tab).file_path.isEmpty() && QDir::cleanPath(memo(tab).file_path) == wanted)
            return i;
    }
    return -1;
}

EditorTab* MemoTabs::add(Memo memo, const QString& text)
{
    // A file opened twice (under two spellings of its path) is two memos.
    if (memo.memo_id.isEmpty() || workspace_.contains(memo.memo_id))
        memo.memo_id = new_memo_id();
    // The memo joins the workspace before its tab exists, so memo(tab) finds it from the first
    // signal on.
    const QString id = workspace_.add(memo).memo_id;

    auto* tab = new EditorTab(id, tabs_);
    tab->set_look(look_);
    tab->set_reader_name(memo.tab_title());
    if (restoring_)
        tab->set_text_later(text);
    else
        tab->set_text(text);
    // Only now, so loading the text is not a change.
    connect(tab, &EditorTab::text_changed, this, [this, tab] { emit text_changed(tab); });
    connect(tab, &EditorTab::zoom_requested, this, &MemoTabs::zoom_requested);
    connect(tab, &EditorTab::files_dropped, this, &MemoTabs::files_dropped);

    const int index = tabs_->addTab(tab, restoring_ ? QString() : mnemonic_safe(memo.tab_title()));
    if (!restoring_) {
        if (!memo.file_path.isEmpty())
            tabs_->setTabToolTip(index, memo.file_path);
        // While restoring, only the tab that ends up current is switched to:
        // each switch hides and shows pages.
        tabs_->setCurrentIndex(index);
    }
    return tab;
}

void MemoTabs::remove(EditorTab* tab)
{
    // The workspace entry goes after the page, so slots run by the switch to another tab can still
    // look this memo up. removeTab() does not delete the page; deleteLater() does, once a signal
    // of the tab still being delivered has returned.
    tabs_->removeTab(tabs_->indexOf(tab));
    workspace_.remove(tab->memo_id());
    tab->deleteLater();
}

void MemoTabs::refresh_title(EditorTab* tab)
{
    if (restoring_)
        return; // every title is set once the restore is done
    // Tested before memo(tab) is called: null, or a tab already taken out, gives -1.
    const int index = tabs_->indexOf(tab);
    if (index < 0)
        return;
    const Memo& shown = memo(tab);
    QString title = mnemonic_safe(shown.tab_title());
    if (shown.read_only)
        title += READ_ONLY_MARK;
    if (shown.dirty)
        title += DIRTY_MARKER;
    tabs_->setTabText(index, title);
    tabs_->setTabToolTip(index, shown.file_path);
    tab->set_reader_name(shown.tab_title());
}

void MemoTabs::set_look(const EditorLook& look)
{
    look_ = look;
    const int n = count();
    for (int i = 0; i < n; ++i) {
        if (EditorTab* tab = at(i))
            tab->set_look(look_);
    }
}

void MemoTabs::begin_restore()
{
    restoring_ = true;
    bar()->hold_layout(true);
}

void MemoTabs::end_restore()
{
    // Cleared first, as refresh_title() does nothing while it is set. The bar's layout is released
    // last, when all titles are in.
    restoring_ = false;
    const int n = count();
    for (int i = 0; i < n; ++i)
        refresh_title(at(i));
    bar()->hold_layout(false);
}

void MemoTabs::focus_current()
{
    if (EditorTab* tab = current())
        tab->focus_editor();
}

void MemoTabs::step(int step)
{
    const int n = count();
    // Adding n keeps the sum from going negative: with 4 tabs, a step of -1 from index 0 gives (0
    // - 1 + 4) % 4 = 3. This holds for steps down to -n.
    if (n > 1)
        tabs_->setCurrentIndex((tabs_->currentIndex() + step + n) % n);
}
