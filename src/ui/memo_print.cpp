/*
 * Renders a plain text editor's contents through QPlainTextEdit::print, onto a printer picked in
 * the print dialog or into the pages of a preview.
 */
#include "ui/memo_print.h"

#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace
{

// Wide enough to show a page at a readable size.
constexpr QSize PREVIEW_SIZE(720, 900);

} // namespace

void print_memo(QWidget* parent, const QPlainTextEdit& editor, const QString& name)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(name);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("印刷"));
    // The dialog offers printing the selection only with this option; the choice lands in the
    // printer's print range, which print() reads.
    if (editor.textCursor().hasSelection())
        dialog.setOption(QAbstractPrintDialog::PrintSelection);
    if (dialog.exec() != QDialog::Accepted)
        return;
    editor.print(&printer);
}

void preview_memo(QWidget* parent, const QPlainTextEdit& editor, const QString& name)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(name);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("印刷プレビュー"));
    dialog.resize(PREVIEW_SIZE);
    // Emitted each time the preview has to build its pages anew, such as after a change of paper
    // or orientation.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&editor](QPrinter* target) { editor.print(target); });
    dialog.exec();
}
