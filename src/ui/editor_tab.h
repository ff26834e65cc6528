#pragma once

// One memo's page: its editor and the text it holds until the editor is
// first needed. The memo itself (its file, its state) is the workspace's.

#include "storage/memo_state.h"
#include "text/text_find.h"
#include "ui/editor_look.h"

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// The plain-text editor with its one key of its own: Ctrl+K kills to the end
// of the displayed line. A plain-text editor lays out only the blocks it
// shows, so a memo of many megabytes types as fast as a short one.
class TavriTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TavriTextEdit(QWidget* parent);

    // Stretches of the text marked as found, in text order: the find bar's
    // matches on screen, painted over the text (not over the selection).
    void set_find_marks(std::vector<TextMatch> marks);
    [[nodiscard]] const std::vector<TextMatch>& find_marks() const { return find_marks_; }

signals:
    // Ctrl with the wheel: zoom every memo, not just this one.
    void zoom_requested(int steps);
    // Files dropped on the text: opened, not inserted as their URLs.
    void files_dropped(const QStringList& paths);
    // A new size, a first show or a new font: the editor may have scrolled
    // without its scroll bars saying so.
    void view_moved();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paint_find_marks(const QRect& area);

    int wheel_rest_ = 0; // a high-resolution wheel's turn short of a step
    std::vector<TextMatch> find_marks_;
};

// One memo's page. Its editor is made when the page is first shown or the
// editor is first asked for, so a restored session of many memos builds
// only the editors the user looks at.
class EditorTab : public QWidget
{
    Q_OBJECT

public:
    EditorTab(const QString& memo_id, QWidget* parent);

    // The memo this page shows (model/workspace).
    [[nodiscard]] const QString& memo_id() const { return memo_id_; }
    // A memo recovered from its draft takes the draft's identity.
    void set_memo_id(const QString& memo_id) { memo_id_ = memo_id; }

    // The memo's editor, made on first use; it takes any pending text first.
    [[nodiscard]] TavriTextEdit* editor();
    // The text exactly as it stands in the editor: paragraph breaks as LF,
    // every other character (U+00A0, U+2028, ...) kept.
    [[nodiscard]] QString text() const;
    // The same before its paragraph breaks become LF (from_document_raw):
    // a copy alone, for work that converts it elsewhere.
    [[nodiscard]] QString raw_text() const;
    // The editor's document once it holds the text; null while the text
    // waits for the editor (raw_text() is then a copy that costs nothing).
    [[nodiscard]] QTextDocument* loaded_document() const;
    // Replaces the whole content; also empties the undo history.
    void set_text(const QString& s);
    // The same, but the editor takes the text only when the page is first
    // shown or editor() is asked for, so memos restored behind other tabs
    // cost no editor and no layout. text() sees the new text at once, as the
    // editor will hold it.
    void set_text_later(const QString& s);
    // Makes the editor take any pending text, for code that needs no editor.
    void ensure_loaded();
    // A memo restored behind the current one: its file is read by `read`
    // only when something first needs the memo (its page shown, its text,
    // its editor, a save) or when the window settles it after the first
    // frame. `read` says whether the file could be read.
    void read_later(std::function<bool()> read);
    // Reads the file now if it waits; the same as a first use.
    void read_now() const;
    // Whether the memo's file was read (or it never had one to wait for).
    [[nodiscard]] bool is_read() const { return !read_; }
    // Whether its file could not be read when it was: the memo holds
    // nothing and is to be dropped, never saved.
    [[nodiscard]] bool unreadable() const { return unreadable_; }
    // Gives the editor the focus. A page not yet shown takes its text only
    // when it is shown, at its real size, so a long line is laid out once.
    void focus_editor();
    // Takes a new text from the memo's file: not an edit, so the memo stays
    // clean; the caret, selection and scroll position stay where they were,
    // as far as the new text reaches.
    void reload_text(const QString& s);

    // Where the user left off: taken now, or as soon as the editor holds
    // the text. A state that reaches past the text is cut to it.
    void set_view_state(const ViewState& state);
    // The caret, selection and scroll as they stand, or as they will be
    // once the editor is made; nothing when the memo was never shown.
    [[nodiscard]] std::optional<ViewState> view_state() const;
    // The same, read again only when the caret, the text, the scroll or the
    // editor's size or look may have changed since the last call: a quit
    // over many memos reads only those the user touched.
    [[nodiscard]] std::optional<ViewState> kept_view_state()
    {
        if (view_moved_)
            read_kept_view();
        return kept_view_;
    }
    void set_look(const EditorLook& look);
    // The name a screen reader gives the editor.
    void set_reader_name(const QString& name);

private:
    // view_state() as kept_view_state() last read it, and whether it may
    // have changed since.
    std::optional<ViewState> kept_view_;
    bool view_moved_ = true;

signals:
    // The user (or the program) changed the text; loading a text is no change.
    void text_changed();
    void zoom_requested(int steps);
    void files_dropped(const QStringList& paths);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The editor widget, empty until it takes the pending text.
    void make_editor();
    void apply_view_state(const ViewState& state);
    void mark_view_moved() { view_moved_ = true; }
    void read_kept_view();

    QString memo_id_;
    TavriTextEdit* editor_ = nullptr;
    // Read on first use, even from a const look at the text.
    mutable std::function<bool()> read_;
    mutable bool unreadable_ = false;
    std::optional<QString> pending_text_;
    std::optional<ViewState> pending_view_;
    std::optional<EditorLook> look_;
    QString reader_name_;
};
