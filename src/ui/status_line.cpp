/*
 * Follows one editor at a time and turns its cursor and document into label text. show_memo()
 * moves the signal connections to a new editor and writes the file's form; caret, text and
 * selection changes then lead to refresh(), which rewrites position and counts. While the line is
 * hidden refresh() does no work, and showEvent() catches up.
 */
#include "ui/status_line.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace
{

constexpr int LABEL_SPACING = 16;

QLabel* make_label(QWidget* parent, QHBoxLayout* row, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    row->addWidget(label);
    return label;
}

} // namespace

StatusLine::StatusLine(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("status_line"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(LABEL_SPACING);
    position_ = make_label(this, row, "status_position");
    counts_ = make_label(this, row, "status_counts");
    // The stretch separates the labels: position and counts stay at the left, the file's form at
    // the right.
    row->addStretch(1);
    form_ = make_label(this, row, "status_form");
}

void StatusLine::show_memo(QPlainTextEdit* editor, const TextForm& form)
{
    // The same editor may come again with a new form, and its connections are then kept, since
    // connecting twice would run refresh() twice per signal. On the first call the stored
    // connections are empty and disconnecting them does nothing.
    if (editor != editor_) {
        disconnect(moved_);
        disconnect(changed_);
        disconnect(selected_);
        editor_ = editor;
        if (editor) {
            moved_ =
                connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &StatusLine::refresh);
            changed_ = connect(editor, &QPlainTextEdit::textChanged, this, &StatusLine::refresh);
            selected_ =
                connect(editor, &QPlainTextEdit::selectionChanged, this, &StatusLine::refresh);
        }
    }
    QString text = encoding_label(form);
    if (form.guessed)
        text += QStringLiteral(" (推定)");
    text += QStringLiteral("  ") + line_end_label(form.line_end);
    if (form.mixed_line_ends)
        text += QStringLiteral(" (混在していました)");
    form_->setText(text);
    refresh();
}

void StatusLine::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh(); // nothing is counted while hidden
}

void StatusLine::refresh()
{
    // editor_ turns null by itself when the editor is destroyed, and the old numbers are then
    // cleared. A line that is merely hidden keeps its text until shown.
    if (!editor_ || !isVisible()) {
        if (!editor_) {
            position_->clear();
            counts_->clear();
        }
        return;
    }
    const QTextCursor cursor = editor_->textCursor();
    // Both numbers count from zero in Qt, so a caret at the very start reads 1, 1. A line is a
    // whole paragraph, however many rows it wraps into.
    const int line = cursor.blockNumber() + 1;
    const int column = cursor.positionInBlock() + 1;
    position_->setText(QStringLiteral("%1 行、%2 列").arg(line).arg(column));
    // The document counts its characters without a pass over the text; the
    // last paragraph's end is none of them.
    const int total = std::max(editor_->document()->characterCount() - 1, 0);
    QString counts = QStringLiteral("%1 文字").arg(total);
    // The start is the smaller position whichever way the user selected: 3 to 8 or 8 to 3 both
    // give 5. A paragraph break inside counts as one.
    if (cursor.hasSelection())
        counts +=
            QStringLiteral(" (選択 %1 文字)").arg(cursor.selectionEnd() - cursor.selectionStart());
    counts_->setText(counts);
}
