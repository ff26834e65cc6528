#include "ui/find_bar.h"

#include "text/plain_text.h"
#include "ui/editor_tab.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>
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
// A memo up to this long is counted whole at each key, well within a frame.
constexpr int WHOLE_COUNT_MAX_CHARS = 256 * 1024;
// A longer one is counted in slices, this much of the window's thread a
// turn, this many characters copied, folded or scanned a slice.
constexpr qint64 COUNT_TURN_NS = 4'000'000;
// The first slice waits until the frame showing the first answer is drawn.
constexpr int COUNT_FIRST_DELAY_MS = 10;
constexpr qsizetype COUNT_SLICE_CHARS = qsizetype{32} * 1024;
// How far from the caret a match is looked for before the count is done.
constexpr qsizetype NEAR_CARET_CHARS = qsizetype{64} * 1024;
// A match can be longer in the text than its query (decomposed accents,
// half-width kana): the stretch searched on screen reaches this many times
// the query's length beyond its edges.
constexpr qsizetype MATCH_REACH = 4;
// Characters around a stretch, so that it can grow to whole characters.
constexpr qsizetype CLUSTER_REACH = 16;

const QString NO_MATCH = QStringLiteral("見つかりません");
const QString COUNTING = QStringLiteral("\u2026");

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

// The raw text of [from, to) of `doc`, read block by block: a cursor would
// lay out the blocks it is put into.
QString text_between(const QTextDocument* doc, qsizetype from, qsizetype to)
{
    QString out;
    for (QTextBlock block = doc->findBlock(static_cast<int>(from));
         block.isValid() && block.position() < to; block = block.next()) {
        const qsizetype at = block.position();
        const QString text = block.text() + QChar(QChar::ParagraphSeparator);
        const qsizetype begin = std::max(from, at) - at;
        const qsizetype end = std::min(to - at, text.size());
        if (end > begin)
            out += QStringView(text).sliced(begin, end - begin);
    }
    return out;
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

    prepare_ = std::jthread([] {
        prepare_folding(FoldRules{});
        prepare_folding(FoldRules{.kana = true});
    });
    count_timer_ = new QTimer(this);
    count_timer_->setSingleShot(true);
    connect(count_timer_, &QTimer::timeout, this, [this] { count_some(COUNT_TURN_NS); });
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
    folded_stale_ = true;
    drop_count();
    refresh_timer_->stop();
    if (editor_) {
        connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
            folded_stale_ = true;
            drop_count();
            if (isHidden())
                return;
            refresh_timer_->start();
            // The highlights come from the text on screen, counted or not.
            QMetaObject::invokeMethod(this, &FindBar::highlight_visible, Qt::QueuedConnection);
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
    folded_stale_ = true;
    drop_count();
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
    drop_count();
    // The copy and its fold are as large as the memo; a closed bar keeps
    // neither.
    raw_ = QString();
    next_block_ = QTextBlock();
    folded_ = FoldedText();
    folded_stale_ = true;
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
    select_from_ = -1;
    if (matches_stale_ && !counting_)
        start_count();
    if (!matches_stale_ && matches_.empty()) {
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
    if (counting_) {
        // The next match is most often near: no need to wait for the count.
        const std::vector<TextMatch> near = matches_within(from, from + NEAR_CARET_CHARS);
        const auto after = std::partition_point(
            near.begin(), near.end(), [from](const TextMatch& m) { return m.start < from; });
        if (after != near.end()) {
            select(*after);
            return;
        }
        update_matches();
        if (matches_.empty()) {
            refresh();
            return;
        }
    }
    const auto after = std::partition_point(matches_.begin(), matches_.end(),
                                            [from](const TextMatch& m) { return m.start < from; });
    go_to(after == matches_.end() ? 0 : after - matches_.begin());
}

void FindBar::find_previous()
{
    if (!ready_to_step())
        return;
    const qsizetype before = editor_->textCursor().selectionStart();
    if (counting_) {
        const std::vector<TextMatch> near = matches_within(before - NEAR_CARET_CHARS, before);
        const auto after = std::partition_point(
            near.begin(), near.end(), [before](const TextMatch& m) { return m.start < before; });
        if (after != near.begin()) {
            select(*(after - 1));
            return;
        }
        update_matches();
        if (matches_.empty()) {
            refresh();
            return;
        }
    }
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
    drop_count();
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
    const qsizetype from = editor_ ? editor_->textCursor().selectionStart() : 0;
    start_count();
    if (!matches_stale_) {
        if (matches_.empty()) {
            // What an earlier query selected must not stay selected, or the
            // next key typed in the memo would replace it.
            drop_selection();
            refresh();
            return;
        }
        const auto at = std::partition_point(matches_.begin(), matches_.end(),
                                             [from](const TextMatch& m) { return m.start < from; });
        go_to(at == matches_.end() ? 0 : at - matches_.begin());
        return;
    }
    // Still counting: the first match near the caret, from the text there.
    const std::vector<TextMatch> near = matches_within(from, from + NEAR_CARET_CHARS);
    const auto at = std::partition_point(near.begin(), near.end(),
                                         [from](const TextMatch& m) { return m.start < from; });
    if (at != near.end()) {
        select(*at);
        return;
    }
    drop_selection();
    select_from_ = editor_->textCursor().position();
    highlight_visible();
    update_status();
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
    if (matches_stale_ && !counting_)
        start_count();
    current_ = matches_stale_ ? -1 : match_at_selection();
    highlight_visible();
    update_status();
}

void FindBar::start_count()
{
    drop_count();
    matches_stale_ = false;
    const QString needle = query_->text();
    if (!editor_ || needle.isEmpty())
        return;
    const QTextDocument* doc = editor_->document();
    if (folded_stale_) {
        raw_ = QString();
        raw_.reserve(doc->characterCount());
        next_block_ = doc->begin();
        folded_ = FoldedText(rules_);
        folded_stale_ = false;
    }
    scan_ = MatchScan(needle, rules_);
    matches_stale_ = true;
    counting_ = true;
    if (doc->characterCount() <= WHOLE_COUNT_MAX_CHARS)
        count_some(std::numeric_limits<qint64>::max());
    else
        count_timer_->start(COUNT_FIRST_DELAY_MS);
}

void FindBar::count_some(qint64 budget_ns)
{
    if (!counting_)
        return;
    if (!editor_) { // gone with its document
        drop_count();
        return;
    }
    QElapsedTimer turn;
    turn.start();
    bool done = false;
    while (!done && turn.nsecsElapsed() < budget_ns) {
        if (next_block_.isValid()) {
            copy_some();
            continue;
        }
        folded_.fold_more(raw_, COUNT_SLICE_CHARS);
        done = scan_.scan_more(folded_, COUNT_SLICE_CHARS);
    }
    if (done)
        counted();
    else
        count_timer_->start(0);
}

void FindBar::copy_some()
{
    qsizetype copied = 0;
    while (next_block_.isValid() && copied < COUNT_SLICE_CHARS) {
        const QString text = next_block_.text();
        raw_ += text;
        copied += text.size() + 1;
        next_block_ = next_block_.next();
        // The raw text has a paragraph separator between blocks, none after
        // the last.
        if (next_block_.isValid())
            raw_ += QChar(QChar::ParagraphSeparator);
    }
}

void FindBar::counted()
{
    count_timer_->stop();
    counting_ = false;
    matches_ = scan_.take_matches();
    matches_stale_ = false;
    const qsizetype from = std::exchange(select_from_, -1);
    // Nothing matched near the caret: the first match after it is selected
    // now, unless the user has moved the caret since.
    if (from >= 0 && !matches_.empty() && editor_ && !editor_->textCursor().hasSelection() &&
        editor_->textCursor().position() == from) {
        const auto at = std::partition_point(matches_.begin(), matches_.end(),
                                             [from](const TextMatch& m) { return m.start < from; });
        go_to(at == matches_.end() ? 0 : at - matches_.begin());
        return;
    }
    current_ = match_at_selection();
    update_status();
}

void FindBar::drop_count()
{
    count_timer_->stop();
    counting_ = false;
    scan_ = MatchScan();
    matches_.clear();
    matches_stale_ = true;
    current_ = -1;
    select_from_ = -1;
}

void FindBar::update_matches()
{
    if (!matches_stale_)
        return;
    if (!counting_)
        start_count();
    count_some(std::numeric_limits<qint64>::max());
}

std::vector<TextMatch> FindBar::matches_within(qsizetype from, qsizetype to) const
{
    const QString needle = query_->text();
    if (!editor_ || needle.isEmpty())
        return {};
    const qsizetype size = std::max(editor_->document()->characterCount() - 1, 0);
    from = std::clamp<qsizetype>(from, 0, size);
    to = std::clamp<qsizetype>(to, from, size);
    // A little more on either side, so the stretch can grow to whole
    // characters.
    const qsizetype begin = std::max<qsizetype>(from - CLUSTER_REACH, 0);
    const qsizetype end = std::min(to + CLUSTER_REACH, size);
    const bool copied = !folded_stale_ && !next_block_.isValid() && raw_.size() == size;
    const QString read = copied ? QString() : text_between(editor_->document(), begin, end);
    const QStringView piece = copied ? QStringView(raw_).sliced(begin, end - begin) : read;
    std::vector<TextMatch> matches =
        find_matches_within(piece, from - begin, to - begin, needle, rules_);
    for (TextMatch& match : matches)
        match.start += begin;
    return matches;
}

void FindBar::select(const TextMatch& match)
{
    // Selecting scrolls the match into view; the editor keeps the selection
    // when the bar closes.
    editor_->setTextCursor(cursor_over(editor_->document(), match));
    current_ = matches_stale_ ? -1 : match_at_selection();
    highlight_visible();
    update_status();
}

void FindBar::go_to(qsizetype index)
{
    select(matches_[index]);
}

void FindBar::highlight_visible()
{
    if (!editor_ || isHidden())
        return;
    std::vector<TextMatch> marks;
    if (!query_->text().isEmpty()) {
        // Points in the document's margin hit wrong positions while a long
        // memo is still being laid out, so both corners lie inside it.
        const int margin = static_cast<int>(std::ceil(editor_->document()->documentMargin()));
        const QRect area = editor_->viewport()->rect().adjusted(margin, margin, -margin, -margin);
        qsizetype first = editor_->cursorForPosition(area.topLeft()).position();
        qsizetype last = editor_->cursorForPosition(area.bottomRight()).position();
        if (last < first)
            std::swap(first, last);
        const qsizetype reach = MATCH_REACH * query_->text().size();
        for (const TextMatch& match : matches_within(first - reach, last + reach)) {
            if (match.start + match.length >= first && match.start <= last &&
                qsizetype(marks.size()) < MAX_HIGHLIGHTS)
                marks.push_back(match);
        }
    }
    editor_->set_find_marks(std::move(marks));
}

void FindBar::clear_highlights()
{
    if (editor_)
        editor_->set_find_marks({});
}

void FindBar::update_status()
{
    if (query_->text().isEmpty())
        status_->clear();
    else if (matches_stale_)
        status_->setText(COUNTING);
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
