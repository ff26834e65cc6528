#include "ui/editor_tab.h"

#include "text/plain_text.h"
#include "ui/desktop_integration.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{

// Wide enough that even a line of megabytes lays out in a few lines.
constexpr int UNSHOWN_WIDTH = 1 << 22;
// A paragraph longer than this keeps its shaping between paints: without
// it every paint, and every caret put into it, shapes it whole again (a
// tenth of a second for a line of a megabyte).
constexpr int LONG_PARAGRAPH_CHARS = 10'000;
// Multiplied over the text: dark text stays dark on it, light text on a
// dark background turns yellow.
constexpr QRgb FIND_MARK_COLOR = 0xffe57a;

// The line of `layout` that holds position `at` of its block.
int line_at(const QTextLayout& layout, int at)
{
    int low = 0;
    int high = layout.lineCount() - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (layout.lineAt(middle).textStart() <= at)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// A tab widget places its pages in its own show event, which comes after
// theirs. So a page shown for the first time asks every widget it sits in,
// outermost first, to lay out now, and learns its real size.
void settle_layouts_around(QWidget* page)
{
    std::vector<QWidget*> chain;
    for (QWidget* w = page; w; w = w->isWindow() ? nullptr : w->parentWidget())
        chain.push_back(w);
    std::reverse(chain.begin(), chain.end());
    for (QWidget* w : chain) {
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(w, &request);
    }
}

} // namespace

// ---------------------------------------------------------- TavriTextEdit

TavriTextEdit::TavriTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

void TavriTextEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->key() == Qt::Key_K && mods.testFlag(Qt::ControlModifier) &&
        !mods.testFlag(Qt::MetaModifier)) {
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setTextCursor(cursor);
        event->accept();
        return;
    }
    // Alt with a key is a command (a menu's mnemonic, or nothing at all),
    // never text. Ctrl+Alt is AltGr on some platforms and does type.
    if (mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::ControlModifier) &&
        !event->text().isEmpty()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TavriTextEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    emit view_moved();
}

void TavriTextEdit::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    emit view_moved();
}

void TavriTextEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    emit view_moved();
}

void TavriTextEdit::wheelEvent(QWheelEvent* event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    wheel_rest_ += event->angleDelta().y();
    const int steps = wheel_rest_ / QWheelEvent::DefaultDeltasPerStep;
    wheel_rest_ %= QWheelEvent::DefaultDeltasPerStep;
    if (steps != 0)
        emit zoom_requested(steps);
    event->accept();
}

void TavriTextEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (dropped_local_files(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragEnterEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void TavriTextEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (dropped_local_files(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void TavriTextEdit::dropEvent(QDropEvent* event)
{
    const QStringList files = dropped_local_files(event->mimeData());
    if (files.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit files_dropped(files);
}

void TavriTextEdit::set_find_marks(std::vector<TextMatch> marks)
{
    if (marks == find_marks_)
        return;
    find_marks_ = std::move(marks);
    viewport()->update();
}

void TavriTextEdit::paintEvent(QPaintEvent* event)
{
    const int bottom = viewport()->height();
    QTextBlock block = firstVisibleBlock();
    for (qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
         block.isValid() && top <= bottom; block = block.next()) {
        if (block.length() > LONG_PARAGRAPH_CHARS && !block.layout()->cacheEnabled())
            block.layout()->setCacheEnabled(true);
        top += blockBoundingRect(block).height();
    }
    QPlainTextEdit::paintEvent(event);
    if (!find_marks_.empty())
        paint_find_marks(event->rect());
}

void TavriTextEdit::paint_find_marks(const QRect& area)
{
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    const QColor color = QColor::fromRgb(FIND_MARK_COLOR);
    const QTextCursor cursor = textCursor();
    QTextBlock block = firstVisibleBlock();
    // Blocks lie one under the other from the first one shown.
    QPointF at = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    for (; block.isValid() && at.y() <= area.bottom(); block = block.next()) {
        const QTextLayout& layout = *block.layout();
        const qreal height = blockBoundingRect(block).height();
        const QPointF origin = at + layout.position();
        at.ry() += height;
        if (!block.isVisible() || origin.y() + height < area.top())
            continue;
        const qsizetype begin = block.position();
        const qsizetype end = begin + block.length() - 1; // before its break
        auto mark = std::partition_point(
            find_marks_.begin(), find_marks_.end(),
            [begin](const TextMatch& m) { return m.start + m.length <= begin; });
        for (; mark != find_marks_.end() && mark->start < end; ++mark) {
            // The selection shows the match it is on in its own colours.
            if (mark->start == cursor.selectionStart() &&
                mark->start + mark->length == cursor.selectionEnd())
                continue;
            const int from = static_cast<int>(std::max(mark->start, begin) - begin);
            const int to = static_cast<int>(std::min(mark->start + mark->length, end) - begin);
            for (int i = line_at(layout, from); i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                if (line.textStart() >= to)
                    break;
                const qreal left = line.cursorToX(std::max(from, line.textStart()));
                const qreal right =
                    line.cursorToX(std::min(to, line.textStart() + line.textLength()));
                const QRectF box(std::min(left, right), line.y(), std::abs(right - left),
                                 line.height());
                painter.fillRect(box.translated(origin), color);
            }
        }
    }
}

// --------------------------------------------------------------- EditorTab

EditorTab::EditorTab(const QString& memo_id, QWidget* parent) : QWidget(parent), memo_id_(memo_id)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void EditorTab::make_editor()
{
    if (!editor_) {
        editor_ = new TavriTextEdit(this);
        layout()->addWidget(editor_);
        // Made while the page is being shown, it would otherwise appear a
        // moment later and miss the focus given to it now.
        editor_->show();
        // Whatever gives the page the focus gives it to the memo's text.
        setFocusProxy(editor_);
        connect(editor_, &QPlainTextEdit::textChanged, this, &EditorTab::text_changed);
        connect(editor_, &TavriTextEdit::zoom_requested, this, &EditorTab::zoom_requested);
        connect(editor_, &TavriTextEdit::files_dropped, this, &EditorTab::files_dropped);
        // Whatever may move the caret or the scroll marks the view, so a
        // read of it can be skipped while nothing did. The editor sets its
        // scroll bars quietly when it lays out again, hence its layout's
        // and its size's own signals too.
        const auto moved = [this] { mark_view_moved(); };
        connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, moved);
        connect(editor_, &QPlainTextEdit::selectionChanged, this, moved);
        connect(editor_, &QPlainTextEdit::textChanged, this, moved);
        connect(editor_, &TavriTextEdit::view_moved, this, moved);
        for (const QScrollBar* bar :
             {editor_->verticalScrollBar(), editor_->horizontalScrollBar()}) {
            connect(bar, &QAbstractSlider::valueChanged, this, moved);
            connect(bar, &QAbstractSlider::rangeChanged, this, moved);
        }
        connect(editor_->document()->documentLayout(),
                &QAbstractTextDocumentLayout::documentSizeChanged, this, moved);
        mark_view_moved();
        if (look_)
            set_look(*look_);
        editor_->setAccessibleName(reader_name_);
    }
}

void EditorTab::read_later(std::function<bool()> read)
{
    read_ = std::move(read);
}

void EditorTab::read_now() const
{
    if (!read_)
        return;
    // Taken first: the read gives the memo its text through this same tab.
    const std::function<bool()> read = std::exchange(read_, {});
    unreadable_ = !read();
}

TavriTextEdit* EditorTab::editor()
{
    read_now();
    make_editor();
    if (pending_text_) {
        mark_view_moved();
        // The editor lays its text out at its width at once, so it takes the
        // text at the page's size. A hidden page has none yet: there it
        // takes the text very wide, which breaks a long line into a few
        // lines only, and lays it out properly once, when it is shown. At a
        // new editor's default width an unbroken line was broken into
        // thousands, each searched to its end for a word boundary.
        settle_layouts_around(this);
        if (!isVisible())
            editor_->resize(UNSHOWN_WIDTH, editor_->height());
        // Loading is not an edit: the window must not see a text change.
        const QSignalBlocker block(editor_);
        editor_->setPlainText(*pending_text_);
        pending_text_.reset();
    }
    if (pending_view_) {
        const ViewState state = *pending_view_;
        pending_view_.reset();
        apply_view_state(state);
    }
    return editor_;
}

QString EditorTab::text() const
{
    read_now();
    if (pending_text_)
        return *pending_text_;
    if (!editor_)
        return {};
    // toPlainText() would turn U+00A0 into spaces and U+2028 into LF; the raw
    // text keeps every character and only marks paragraphs specially.
    return from_document_raw(editor_->document()->toRawText());
}

QString EditorTab::raw_text() const
{
    read_now();
    if (pending_text_)
        return *pending_text_;
    return editor_ ? editor_->document()->toRawText() : QString();
}

QTextDocument* EditorTab::loaded_document() const
{
    read_now();
    return editor_ && !pending_text_ ? editor_->document() : nullptr;
}

void EditorTab::set_text(const QString& s)
{
    read_now();
    mark_view_moved();
    pending_text_.reset();
    editor()->setPlainText(s);
}

void EditorTab::set_text_later(const QString& s)
{
    // Read now as the editor will read it once it takes the text, so a memo
    // never shown is saved exactly as a shown one would be.
    mark_view_moved();
    pending_text_ = editor_form(s);
    if (isVisible())
        ensure_loaded();
}

void EditorTab::ensure_loaded()
{
    (void)editor();
}

void EditorTab::focus_editor()
{
    // A page not shown yet has no size of its own: its text goes in when it
    // is shown, before any key can reach it, and is laid out once.
    if (isVisible())
        ensure_loaded();
    else
        make_editor();
    editor_->setFocus(Qt::OtherFocusReason);
}

void EditorTab::reload_text(const QString& s)
{
    read_now();
    mark_view_moved();
    if (pending_text_ || !editor_) {
        pending_text_ = editor_form(s);
        return;
    }
    // Plain numbers: a cursor would follow the text as it is replaced.
    const ViewState state = *view_state();
    {
        const QSignalBlocker block(editor_);
        editor_->setPlainText(s);
    }
    apply_view_state(state);
}

void EditorTab::set_view_state(const ViewState& state)
{
    mark_view_moved();
    if (read_ || pending_text_ || !editor_) {
        pending_view_ = state;
        return;
    }
    apply_view_state(state);
}

std::optional<ViewState> EditorTab::view_state() const
{
    // Looked at without reading the file: a quit keeps the view of a memo
    // never shown as it was.
    if (read_ || pending_text_ || !editor_)
        return pending_view_;
    const QTextCursor cursor = editor_->textCursor();
    return ViewState{cursor.anchor(), cursor.position(), editor_->verticalScrollBar()->value(),
                     editor_->horizontalScrollBar()->value()};
}

void EditorTab::read_kept_view()
{
    kept_view_ = view_state();
    view_moved_ = false;
}

void EditorTab::apply_view_state(const ViewState& state)
{
    mark_view_moved();
    {
        // Moving the caret is no edit, and tells nobody anything.
        const QSignalBlocker block(editor_);
        const int end = editor_->document()->characterCount() - 1;
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(std::clamp(state.anchor, 0, end));
        cursor.setPosition(std::clamp(state.position, 0, end), QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
    }
    // The scroll range follows the layout, so lay out before scrolling back.
    (void)editor_->document()->documentLayout()->documentSize();
    editor_->horizontalScrollBar()->setValue(state.h_scroll);
    editor_->verticalScrollBar()->setValue(state.v_scroll);
}

void EditorTab::set_look(const EditorLook& look)
{
    mark_view_moved();
    look_ = look;
    if (!editor_)
        return;
    editor_->setFont(look.font);
    editor_->setLineWrapMode(look.wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void EditorTab::set_reader_name(const QString& name)
{
    reader_name_ = name;
    if (editor_)
        editor_->setAccessibleName(name);
}

void EditorTab::showEvent(QShowEvent* event)
{
    ensure_loaded();
    QWidget::showEvent(event);
}
