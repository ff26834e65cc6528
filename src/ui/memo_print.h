#pragma once

// Printing a memo: the text as its editor holds it, in the editor's font,
// on the printer the user picks, under the memo's name. A selection within
// the memo can be printed alone.

#include <QString>

class QPlainTextEdit;
class QWidget;

// Asks for a printer in the platform's dialog and prints; nothing when the
// user cancels.
void print_memo(QWidget* parent, const QPlainTextEdit& editor, const QString& name);

// Shows the pages as they would print, with a button to print them.
void preview_memo(QWidget* parent, const QPlainTextEdit& editor, const QString& name);
