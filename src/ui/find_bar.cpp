#include "ui/find_bar.h"

#include "text/plain_text.h"
#include "ui/editor_tab.h"

#include <QColor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

// Long enough that typing in the memo does not search at every key.
constexpr int REFRESH_DELAY_MS = 150;
// Only what is on screen is highlighted; the cap keeps a screen full of
// one-letter matches cheap.
constexpr qsizetype MAX_HIGHLIGHTS = 1000;
// A selection longer than this is not what the user wants to find.
constexpr qsizetype MAX_QUERY_FROM_SELECTION = 200;
constexpr int STATUS_MIN_WIDTH = 72;

constexpr QRgb MATCH_BACKGROUND = 0xffe57a;
constexpr QRgb CURRENT_MATCH_BACKGROUND = 0xff9e3d;
constexpr QRgb MATCH_FOREGROUND = 0x000000;

const QString NO_MATCH = QStringLiteral("見つかりません");

bool is_single_line(const QString& text)
{
    return !text.contains(QChar::ParagraphSeparator) && !text.contains(QChar::LineSeparator) &&
           !text.contains(u'\n');
}

QTextCursor cursor_over(QTextDocument* doc, const TextMatch& match)
{
    QTextCursor cursor(doc);
    cursor.setPosition(static_cast<int>(match.start));
    cursor.setPosition(static_cast<int>(match.start + match.length), QTextCursor::KeepAnchor);
    return cursor;
}

} // namespace

FindBar::FindBar(QWidget* parent)
    : QWidget(parent), query_(new QLineEdit(this)), status_(new QLabel(this)),
      btn_previous_(new QToolButton(this)), btn_next_(new QToolButton(this)),
      btn_close_(new QToolButton(this)), refresh_timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("find_bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    query_->setObjectName(QStringLiteral("find_query"));
    query_->setPlaceholderText(QStringLiteral("検索"));
    query_->setAccessibleName(QStringLiteral("メモ内を検索"));
    query_->installEventFilter(this);
    row->addWidget(query_, 1);

    status_->setObjectName(QStringLiteral("find_status"));
    status_->setMinimumWidth(STATUS_MIN_WIDTH);
    status_->setAlignment(Qt::AlignCenter);
    row->addWidget(status_);

    const auto setup = [row](QToolButton* button, const char* name, const QString& text,
                             const QString& tooltip) {
        button->setObjectName(QString::fromLatin1(name));
        button->setText(text);
        button->setToolTip(tooltip);
        row->addWidget(button);
    };
    setup(btn_previous_, "find_previous", QStringLiteral("前へ"),
          QStringLiteral("前を検索 (Shift+Enter, Shift+F3)"));
    setup(btn_next_, "find_next", QStringLiteral("次へ"), QStringLiteral("次を検索 (Enter, F3)"));
    replacement_ = new QLineEdit(this);
    replacement_->setObjectName(QStringLiteral("find_replacement"));
    replacement_->setPlaceholderText(QStringLiteral("置換後"));
    replacement_->setAccessibleName(QStringLiteral("置換後の文字列"));
    row->addWidget(replacement_, 1);
    btn_replace_ = new QToolButton(this);
    btn_replace_all_ = new QToolButton(this);
    setup(btn_replace_, "find_replace", QStringLiteral("置換"),
          QStringLiteral("この一致を置換して次へ"));
    setup(btn_replace_all_, "find_replace_all", QStringLiteral("すべて置換"),
          QStringLiteral("すべての一致を置換"));
    connect(btn_replace_, &QToolButton::clicked, this, &FindBar::replace_current);
    connect(btn_replace_all_, &QToolButton::clicked, this, &FindBar::replace_all);
    connect(replacement_, &QLineEdit::returnPressed, this, &FindBar::replace_current);
    for (QWidget* part :
         std::initializer_list<QWidget*>{replacement_, btn_replace_, btn_replace_all_})
        part->hide();
    setup(btn_close_, "find_close", QStringLiteral("閉じる"), QStringLiteral("閉じる (Esc)"));
    connect(btn_previous_, &QToolButton::clicked, this, &FindBar::find_previous);
    connect(btn_next_, &QToolButton::clicked, this, &FindBar::find_next);
    connect(btn_close_, &QToolButton::clicked, this, &FindBar::close_bar);

    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(REFRESH_DELAY_MS);
    connect(refresh_timer_, &QTimer::timeout, this, &FindBar::refresh);
    connect(query_, &QLineEdit::textChanged, this, &FindBar::search_incrementally);

    hide();
}

void FindBar::set_editor(TavriTextEdit* editor)
{
    if (editor == editor_)
        return;
    if (editor_) {
        clear_highlights();
        editor_->document()->disconnect(this);
        editor_->verticalScrollBar()->disconnect(this);
        editor_->viewport()->removeEventFilter(this);
    }
    editor_ = editor;
    viewport_ = editor ? editor->viewport() : nullptr;
    folded_ = FoldedText();
    folded_stale_ = true;
    matches_.clear();
    matches_stale_ = true;
    current_ = -1;
    refresh_timer_->stop();
    if (editor_) {
        connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
            folded_stale_ = true;
            matches_stale_ = true;
            if (!isHidden())
                refresh_timer_->start();
        });
        connect(editor_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &FindBar::highlight_visible);
        editor_->viewport()->installEventFilter(this);
    }
    if (!isHidden())
        refresh();
}

void FindBar::set_fold_rules(const FoldRules& rules)
{
    if (rules == rules_)
        return;
    rules_ = rules;
    folded_ = FoldedText();
    folded_stale_ = true;
    matches_stale_ = true;
    if (!isHidden())
        refresh();
}

void FindBar::open()
{
    show();
    bool searched = false;
    if (editor_) {
        const QString selected = editor_->textCursor().selectedText();
        if (!selected.isEmpty() && selected.size() <= MAX_QUERY_FROM_SELECTION &&
            is_single_line(selected) && !finds_whole(selected, query_->text(), rules_)) {
            query_->setText(selected); // searches from the selection, so finds it
            searched = true;
        }
    }
    if (!searched)
        refresh();
    query_->setFocus(Qt::ShortcutFocusReason);
    query_->selectAll();
}

void FindBar::open_replace()
{
    for (QWidget* part :
         std::initializer_list<QWidget*>{replacement_, btn_replace_, btn_replace_all_})
        part->show();
    open();
}

void FindBar::set_replacement(const QString& text)
{
    replacement_->setText(text);
}

void FindBar::replace_current()
{
    if (!editor_ || query_->text().isEmpty())
        return;
    update_matches();
    if (match_at_selection() >= 0)
        editor_->textCursor().insertText(replacement_->text());
    find_next();
}

void FindBar::replace_all()
{
    if (!editor_ || query_->text().isEmpty())
        return;
    update_matches();
    if (matches_.empty())
        return;
    QTextDocument* doc = editor_->document();
    // Built in one pass and put in as one edit: one undo step, and no
    // layout per match.
    const QString replaced =
        from_document_raw(replace_matches(doc->toRawText(), matches_, replacement_->text()));
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(replaced);
    cursor.endEditBlock();
    refresh();
}

void FindBar::close_bar()
{
    for (QWidget* part :
         std::initializer_list<QWidget*>{replacement_, btn_replace_, btn_replace_all_})
        part->hide();
    hide();
    refresh_timer_->stop();
    clear_highlights();
    // The folded copy is as large as the memo; a closed bar does not keep it.
    folded_ = FoldedText();
    folded_stale_ = true;
    matches_.clear();
    matches_stale_ = true;
    current_ = -1;
    if (editor_)
        editor_->setFocus(Qt::OtherFocusReason);
}

bool FindBar::ready_to_step()
{
    if (!editor_)
        return false;
    // F3 with the bar closed reopens it on the last query, or asks for one.
    if (isHidden()) {
        if (query_->text().isEmpty()) {
            open();
            return false;
        }
        show();
    }
    update_matches();
    if (matches_.empty()) {
        refresh();
        return false;
    }
    return true;
}

void FindBar::find_next()
{
    if (!ready_to_step())
        return;
    const qsizetype from = editor_->textCursor().selectionEnd();
    const auto after = std::partition_point(matches_.begin(), matches_.end(),
                                            [from](const TextMatch& m) { return m.start < from; });
    go_to(after == matches_.end() ? 0 : after - matches_.begin());
}

void FindBar::find_previous()
{
    if (!ready_to_step())
        return;
    const qsizetype before = editor_->textCursor().selectionStart();
    const auto after =
        std::partition_point(matches_.begin(), matches_.end(),
                             [before](const TextMatch& m) { return m.start < before; });
    const qsizetype index = after - matches_.begin();
    go_to(index == 0 ? match_count() - 1 : index - 1);
}

QString FindBar::query() const
{
    return query_->text();
}

void FindBar::set_query(const QString& query)
{
    const QSignalBlocker quiet(query_);
    query_->setText(query);
    matches_stale_ = true;
    if (isVisible())
        refresh();
}

QString FindBar::status() const
{
    return status_->text();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == query_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers().testFlag(Qt::ShiftModifier))
                find_previous();
            else
                find_next();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close_bar();
            return true;
        }
    } else if (event->type() == QEvent::Resize && watched == viewport_) {
        // The editor lays its text out for the new size only after this.
        QMetaObject::invokeMethod(this, &FindBar::highlight_visible, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close_bar();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindBar::search_incrementally()
{
    if (isHidden())
        return;
    matches_stale_ = true;
    update_matches();
    if (matches_.empty()) {
        // What an earlier query selected must not stay selected, or the
        // next key typed in the memo would replace it.
        drop_selection();
        refresh();
        return;
    }
    const qsizetype from = editor_->textCursor().selectionStart();
    const auto at = std::partition_point(matches_.begin(), matches_.end(),
                                         [from](const TextMatch& m) { return m.start < from; });
    go_to(at == matches_.end() ? 0 : at - matches_.begin());
}

void FindBar::drop_selection()
{
    if (!editor_)
        return;
    QTextCursor cursor = editor_->textCursor();
    if (!cursor.hasSelection())
        return;
    cursor.setPosition(cursor.selectionStart());
    editor_->setTextCursor(cursor);
}

void FindBar::refresh()
{
    refresh_timer_->stop();
    update_matches();
    current_ = match_at_selection();
    highlight_visible();
    update_status();
}

void FindBar::update_matches()
{
    if (!matches_stale_)
        return;
    refresh_timer_->stop();
    matches_.clear();
    matches_stale_ = false;
    const QString needle = query_->text();
    if (!editor_ || needle.isEmpty())
        return;
    if (folded_stale_) {
        // The raw text, whose positions are the document's: one unit per
        // paragraph break.
        folded_ = FoldedText(editor_->document()->toRawText(), rules_);
        folded_stale_ = false;
    }
    matches_ = folded_.find_all(needle);
}

void FindBar::go_to(qsizetype index)
{
    current_ = index;
    // Selecting scrolls the match into view; the editor keeps the selection
    // when the bar closes.
    editor_->setTextCursor(cursor_over(editor_->document(), matches_[index]));
    highlight_visible();
    update_status();
}

void FindBar::highlight_visible()
{
    if (!editor_ || isHidden())
        return;
    if (matches_stale_) {
        // The highlights follow the edit by themselves until the refresh.
        refresh_timer_->start();
        return;
    }
    QList<QTextEdit::ExtraSelection> selections;
    if (!matches_.empty()) {
        // Points in the document's margin hit wrong positions while a long
        // memo is still being laid out, so both corners lie inside it.
        const int margin = static_cast<int>(std::ceil(editor_->document()->documentMargin()));
        const QRect area = editor_->viewport()->rect().adjusted(margin, margin, -margin, -margin);
        qsizetype first = editor_->cursorForPosition(area.topLeft()).position();
        qsizetype last = editor_->cursorForPosition(area.bottomRight()).position();
        if (last < first)
            std::swap(first, last);
        auto it =
            std::partition_point(matches_.begin(), matches_.end(), [first](const TextMatch& m) {
                return m.start + m.length < first;
            });
        QTextDocument* doc = editor_->document();
        for (; it != matches_.end() && it->start <= last && selections.size() < MAX_HIGHLIGHTS;
             ++it) {
            const bool current = it - matches_.begin() == current_;
            QTextEdit::ExtraSelection selection;
            selection.cursor = cursor_over(doc, *it);
            selection.format.setBackground(
                QColor::fromRgb(current ? CURRENT_MATCH_BACKGROUND : MATCH_BACKGROUND));
            selection.format.setForeground(QColor::fromRgb(MATCH_FOREGROUND));
            selections.append(selection);
        }
    }
    editor_->setExtraSelections(selections);
}

void FindBar::clear_highlights()
{
    if (editor_)
        editor_->setExtraSelections({});
}

void FindBar::update_status()
{
    if (query_->text().isEmpty())
        status_->clear();
    else if (matches_.empty())
        status_->setText(NO_MATCH);
    else if (current_ < 0)
        status_->setText(QStringLiteral("? / %1").arg(match_count()));
    else
        status_->setText(QStringLiteral("%1 / %2").arg(current_ + 1).arg(match_count()));
}

qsizetype FindBar::match_at_selection() const
{
    if (!editor_)
        return -1;
    const QTextCursor cursor = editor_->textCursor();
    if (!cursor.hasSelection())
        return -1;
    const qsizetype start = cursor.selectionStart();
    const auto at = std::partition_point(matches_.begin(), matches_.end(),
                                         [start](const TextMatch& m) { return m.start < start; });
    if (at == matches_.end() || at->start != start ||
        at->start + at->length != cursor.selectionEnd())
        return -1;
    return at - matches_.begin();
}
