#pragma once

// The line under the memo: where the caret is (line and column), how many
// characters the memo and the selection hold, and the form its file is
// written in (encoding, line ends), with a word when the encoding was
// guessed or the file had mixed line ends.

#include "text/text_encoding.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

class StatusLine : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent);

    // The memo shown: its editor (followed as the caret moves) and its form.
    void show_memo(QPlainTextEdit* editor, const TextForm& form);
    // The caret's place and the counts, read again from the editor.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QPlainTextEdit> editor_;
    QMetaObject::Connection moved_;
    QMetaObject::Connection changed_;
    QMetaObject::Connection selected_;
    QLabel* position_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* form_ = nullptr;
};
