/*
 * Keeps a popup list of the open tabs in step with the tab widget and switches to the entry
 * picked. show_list() builds the popup at its first call, then refills the list from the tab
 * widget on each later one, so the rows never have to follow tabs opened or closed in between.
 * Typing runs apply_filter(), which hides rows but keeps each one's stored tab index. Enter or a
 * click runs choose_current(), which reads that index back. The keyboard focus stays in the
 * filter, and eventFilter() hands the moving keys on to the list.
 */
#include "ui/tab_list_button.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{

constexpr int POPUP_MIN_WIDTH = 320;
constexpr int POPUP_MAX_ROWS = 20;
constexpr int POPUP_MARGIN = 4;
// Each row carries its tab's index as of the last fill(); choose_current() reads it back, so
// hidden rows do not disturb the match between row and tab.
constexpr int TAB_INDEX_ROLE = Qt::UserRole;

// A tab's text as shown: the bar's text has "&&" for each "&".
QString shown_text(const QString& tab_text)
{
    // Pairs are replaced from left to right without overlap: "a && b" becomes "a & b", and "&&&&"
    // becomes "&&".
    QString out = tab_text;
    out.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return out;
}

} // namespace

// The tab widget is only pointed to, not owned, and it is asked anew at each showing. The popup is
// left unmade until show_list() needs it.
TabListButton::TabListButton(QTabWidget* tabs, QWidget* parent) : QToolButton(parent), tabs_(tabs)
{
    setObjectName(QStringLiteral("btn_tab_list"));
    setToolTip(QStringLiteral("タブの一覧"));
    setAccessibleName(toolTip());
    setAutoRaise(true);
    setArrowType(Qt::DownArrow);
    connect(this, &QToolButton::clicked, this, &TabListButton::show_list);
}

void TabListButton::show_list()
{
    // The popup is a child of this button, so it goes with it, and the same widgets serve each
    // showing. The signals must be connected only here, or a choice would run once per showing.
    if (!popup_) {
        popup_ = new QWidget(this, Qt::Popup);
        popup_->setObjectName(QStringLiteral("tab_list_popup"));
        auto* layout = new QVBoxLayout(popup_);
        layout->setContentsMargins(POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN);
        filter_ = new QLineEdit(popup_);
        filter_->setObjectName(QStringLiteral("tab_list_filter"));
        filter_->setAccessibleName(QStringLiteral("タブを絞り込む"));
        filter_->installEventFilter(this);
        layout->addWidget(filter_);
        list_ = new QListWidget(popup_);
        list_->setObjectName(QStringLiteral("tab_list"));
        list_->setAccessibleName(toolTip());
        layout->addWidget(list_);
        connect(filter_, &QLineEdit::textChanged, this, &TabListButton::apply_filter);
        connect(filter_, &QLineEdit::returnPressed, this, &TabListButton::choose_current);
        connect(list_, &QListWidget::itemActivated, this, &TabListButton::choose_current);
        connect(list_, &QListWidget::itemClicked, this, &TabListButton::choose_current);
    }
    // The rows are new and all visible after fill(). Clearing a filter left from the last time may
    // run apply_filter() with an empty text, which matches every row.
    fill();
    filter_->clear();
    // The list asks for the height of its rows up to the limit: 3 tabs give 3 rows, 50 tabs give
    // 20 and a scroll bar.
    const int rows = std::min(list_->count(), POPUP_MAX_ROWS);
    list_->setMinimumHeight(list_->sizeHintForRow(0) * std::max(rows, 1) + 2 * list_->frameWidth());
    popup_->resize(std::max(POPUP_MIN_WIDTH, popup_->sizeHint().width()),
                   popup_->sizeHint().height());
    // Right-aligned under the button, kept on the screen.
    QPoint at = mapToGlobal(QPoint(width() - popup_->width(), height()));
    // The inner std::max keeps the upper bound from falling below the lower, which std::clamp does
    // not allow, when the popup is larger than the screen. With an area from 0 to 1919 and a popup
    // 320 wide, x stays within 0 to 1599.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(
            std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup_->width())));
        at.setY(
            std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - popup_->height())));
    }
    popup_->move(at);
    popup_->show();
    filter_->setFocus(Qt::PopupFocusReason);
}

void TabListButton::fill()
{
    list_->clear();
    const int current = tabs_->currentIndex();
    for (int i = 0; i < tabs_->count(); ++i) {
        auto* item = new QListWidgetItem(shown_text(tabs_->tabText(i)), list_);
        item->setData(TAB_INDEX_ROLE, i);
        item->setToolTip(tabs_->tabToolTip(i));
        if (i == current) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            item->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
            // Starting on the current tab's row means the arrow keys move from there, and Enter
            // with nothing typed stays on that tab.
            list_->setCurrentItem(item);
        }
    }
}

void TabListButton::apply_filter(const QString& text)
{
    QListWidgetItem* first_shown = nullptr;
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const bool shown = item->text().contains(text, Qt::CaseInsensitive);
        item->setHidden(!shown);
        if (shown && !first_shown)
            first_shown = item;
    }
    // The selection stays where it is while its row still matches, and otherwise moves to the
    // first match. Without a match it becomes null, and choose_current() then leaves the popup
    // open.
    QListWidgetItem* current = list_->currentItem();
    if (!current || current->isHidden())
        list_->setCurrentItem(first_shown);
}

void TabListButton::choose_current()
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item || item->isHidden())
        return;
    const int index = item->data(TAB_INDEX_ROLE).toInt();
    // The popup goes first, so that the focus set below lands in the page. The index is checked
    // against the present count, as tabs may have gone since fill().
    popup_->hide();
    if (index >= 0 && index < tabs_->count()) {
        tabs_->setCurrentIndex(index);
        if (QWidget* page = tabs_->currentWidget())
            page->setFocus(Qt::OtherFocusReason);
    }
}

bool TabListButton::eventFilter(QObject* watched, QEvent* event)
{
    // Up and down move through the list while the filter keeps the typing.
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
            key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) {
            // The list gets the key although it has no focus. Returning true keeps the filter from
            // handling the same key as well.
            QApplication::sendEvent(list_, event);
            return true;
        }
    }
    return QToolButton::eventFilter(watched, event);
}
