#pragma once

// A document's raw text (QTextDocument::toRawText) taken a slice per turn of
// the event loop, so a memo of any size holds the window's thread no longer
// than a fraction of a frame. A change to the document while it copies is
// taken into the copy, which gives the text as it is when the copy ends, so
// steady typing never keeps a large memo's copy from ending.

#include <QObject>
#include <QString>

class QTextDocument;
class QTimer;

class SlicedCopy : public QObject
{
    Q_OBJECT

public:
    // The document's own copier, made on first use (`made` says so); it
    // goes with the document, which has a layout (as an editor's has), so
    // that it tells its edits.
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
    // The document's edit (as contentsChange tells it) applied to the copy.
    void take_change(int at, int removed, int added);

    QTextDocument* document_;
    QTimer* next_; // the next turn's slices
    QString text_;
    int end_ = 0; // the raw text's length
    bool running_ = false;
};
