#include "editor_tab.h"

#include "naming.h"
#include "plain_text.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------- DocMeta

QString DocMeta::tab_title() const
{
    if (!file_path.isEmpty())
        return file_stem(file_path);
    return created_date + u'_' + created_time;
}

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
    QPlainTextEdit::keyPressEvent(event);
}

// --------------------------------------------------------------- EditorTab

EditorTab::EditorTab(const DocMeta& meta_, QWidget* parent) : QWidget(parent), meta(meta_)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TavriTextEdit* EditorTab::editor()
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
    }
    if (pending_text_) {
        // Loading is not an edit: the window must not see a text change.
        const QSignalBlocker block(editor_);
        editor_->setPlainText(*pending_text_);
        pending_text_.reset();
    }
    return editor_;
}

QString EditorTab::text() const
{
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
    if (pending_text_)
        return *pending_text_;
    return editor_ ? editor_->document()->toRawText() : QString();
}

void EditorTab::set_text(const QString& s)
{
    pending_text_.reset();
    editor()->setPlainText(s);
}

void EditorTab::set_text_later(const QString& s)
{
    // Read now as the editor will read it once it takes the text, so a memo
    // never shown is saved exactly as a shown one would be.
    pending_text_ = editor_form(s);
    if (isVisible())
        ensure_loaded();
}

void EditorTab::ensure_loaded()
{
    (void)editor();
}

void EditorTab::reload_text(const QString& s)
{
    if (pending_text_ || !editor_) {
        pending_text_ = editor_form(s);
        return;
    }
    // Plain numbers: a cursor would follow the text as it is replaced.
    const int anchor = editor_->textCursor().anchor();
    const int position = editor_->textCursor().position();
    const int h_scroll = editor_->horizontalScrollBar()->value();
    const int v_scroll = editor_->verticalScrollBar()->value();
    {
        const QSignalBlocker block(editor_);
        editor_->setPlainText(s);
        const int end = editor_->document()->characterCount() - 1;
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(std::min(anchor, end));
        cursor.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
    }
    // The scroll range follows the layout, so lay out before scrolling back.
    (void)editor_->document()->documentLayout()->documentSize();
    editor_->horizontalScrollBar()->setValue(h_scroll);
    editor_->verticalScrollBar()->setValue(v_scroll);
}

void EditorTab::showEvent(QShowEvent* event)
{
    ensure_loaded();
    QWidget::showEvent(event);
}
