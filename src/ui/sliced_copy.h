#pragma once

// A document's raw text (QTextDocument::toRawText) taken a slice per turn of
// the event loop, so a memo of any size holds the window's thread no longer
// than a fraction of a frame. A change to the document while it copies
// drops the copy: the text it would give is the document's no longer.

#include <QObject>
#include <QString>

class QTextDocument;
class QTimer;

class SlicedCopy : public QObject
{
    Q_OBJECT

public:
    // The document's own copier, made on first use (`made` says so); it
    // goes with the document.
    static SlicedCopy* of(QTextDocument* document, bool* made = nullptr);

    // Starts a copy unless one is under way; a document of up to a few
    // megabytes is copied at once, `done` coming before start() returns.
    void start();
    [[nodiscard]] bool running() const { return running_; }

signals:
    // The whole raw text, as toRawText() gives it.
    void done(const QString& raw_text);

private:
    explicit SlicedCopy(QTextDocument* document);
    void take_slice();
    void drop();

    QTextDocument* document_;
    QTimer* next_; // the next turn's slices
    QString text_;
    int end_ = 0; // the raw text's length
    bool running_ = false;
};
