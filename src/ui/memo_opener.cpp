#include "ui/memo_opener.h"

#include "model/memo.h"
#include "rules/documents.h"
#include "rules/naming.h"
#include "storage/persistence.h"
#include "storage/session_store.h"
#include "ui/draft_keeper.h"
#include "ui/editor_tab.h"
#include "ui/memo_tabs.h"
#include "ui/notices.h"
#include "ui/tab_bar.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace
{

// How long one turn of the event loop reads restored memos: well inside a
// frame, so the window answers while the rest come in.
constexpr qint64 READ_SLICE_MS = 5;

const QString TIME_STAMP_FORMAT = QStringLiteral("HHmmss");

} // namespace

MemoOpener::MemoOpener(MemoTabs& memos, MemoStates& memo_states, DraftKeeper& drafts,
                       DiskWatch& disk_watch, Notices& notices, Window window, QObject* parent)
    : QObject(parent), memos_(memos), memo_states_(memo_states), drafts_(drafts),
      disk_watch_(disk_watch), notices_(notices), window_(std::move(window))
{
}

bool MemoOpener::restore_session(QString* problem)
{
    int dropped = 0;
    const SessionData session = session_from_json(load_session(problem), &dropped);
    if (dropped > 0)
        qWarning("tavri: %s: %d paths not absolute and clean, ignored",
                 qUtf8Printable(session_file_path()), dropped);
    *window_.recent_files = session.recent_files;
    const int active = session.active_index;
    // exists() is false for a path that cannot be examined, too.
    QStringList listed;
    for (const QString& path : session.open_files) {
        if (QFileInfo::exists(path))
            listed.append(path);
    }
    // Only the current memo is read before the window shows: the others
    // are read after the first frame, or as soon as something needs one.
    // One that cannot be read goes, and the next in its place is current.
    int current = -1;
    std::optional<QString> current_text;
    DiskStamp current_stamp;
    TextForm current_form;
    while (!listed.isEmpty() && !current_text) {
        current = active >= 0 && active < listed.size() ? active : int(listed.size()) - 1;
        current_text = read_memo_file(listed[current], nullptr, &current_stamp, &current_form,
                                      memo_states_.chosen_encoding(listed[current]));
        if (!current_text)
            listed.removeAt(current);
    }
    if (listed.isEmpty())
        return false;
    memos_.begin_restore();
    for (int i = 0; i < listed.size(); ++i) {
        EditorTab* tab = add_file_tab(listed[i]);
        if (i == current)
            take_file_text(tab, *current_text, current_stamp, current_form);
        else
            tab->read_later([this, tab] { return read_restored(tab); });
        restore_view(tab);
        if (i != current)
            waiting_.append(tab);
    }
    memos_.end_restore();
    // The others are watched as they are read: until then, their reading
    // takes the file as it is.
    disk_watch_.watch(listed[current]);
    memos_.widget()->setCurrentIndex(current);
    memos_.bar()->measure_later(window_.widget->screen()->availableGeometry().width());
    // The memos behind the current one are read once the first frame is
    // painted, a slice per turn of the event loop.
    window_.widget->installEventFilter(this);
    return true;
}

bool MemoOpener::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_.widget && event->type() == QEvent::Paint) {
        window_.widget->removeEventFilter(this);
        QTimer::singleShot(0, this, &MemoOpener::read_waiting_memos);
    }
    return QObject::eventFilter(watched, event);
}

void MemoOpener::read_waiting_memos()
{
    QElapsedTimer slice;
    slice.start();
    while (!waiting_.isEmpty() && slice.elapsed() < READ_SLICE_MS) {
        if (const QPointer<EditorTab> tab = waiting_.takeFirst())
            tab->read_now();
    }
    // Then the tabs' titles out of view are measured.
    const bool settling =
        !waiting_.isEmpty() ||
        !memos_.bar()->measure_rest(std::max<qint64>(0, READ_SLICE_MS - slice.elapsed()));
    if (settling)
        QTimer::singleShot(0, this, &MemoOpener::read_waiting_memos);
}

EditorTab* MemoOpener::open_stored_file(const QString& path, QString* error)
{
    DiskStamp stamp;
    TextForm form;
    const std::optional<QString> text =
        read_memo_file(path, error, &stamp, &form, memo_states_.chosen_encoding(path));
    if (!text)
        return nullptr;
    EditorTab* tab = add_file_tab(path);
    take_file_text(tab, *text, stamp, form);
    restore_view(tab);
    if (!memos_.restoring())
        disk_watch_.watch(path); // a restore watches all its files at once
    return tab;
}

EditorTab* MemoOpener::add_file_tab(const QString& path)
{
    Memo added;
    added.created_date = parse_created_date_from_filename(file_stem(path)).value_or(now_datestr());
    // The time of day comes with the file's text; until then no save runs.
    added.created_time = now_timestr();
    added.file_path = path;
    // Asked before the memo gets an id, which makes the file known.
    const bool made_as_memo = memo_states_.knows(path);
    added.memo_id = memo_states_.id_for(path);
    added.document = opens_as_document(path, window_.prefs->save_dir,
                                       memo_states_.is_document(path), made_as_memo);
    if (added.document)
        memo_states_.add_document(path);
    return memos_.add(added);
}

void MemoOpener::restore_view(EditorTab* tab)
{
    if (const std::optional<ViewState> state = memo_states_.view(memos_.memo(tab).file_path))
        tab->set_view_state(*state);
}

void MemoOpener::take_file_text(EditorTab* tab, const QString& text, const DiskStamp& stamp,
                                const TextForm& form)
{
    Memo& memo = memos_.memo(tab);
    const QString path = memo.file_path;
    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.isValid())
        memo.created_time = modified.toLocalTime().toString(TIME_STAMP_FORMAT);
    tab->set_text_later(text);
    memo.read_only = is_read_only_file(path);
    memo.file = MemoFile(path, stamp, form);
    if (memo.read_only)
        memos_.refresh_title(tab);
}

bool MemoOpener::read_restored(EditorTab* tab)
{
    const QString path = memos_.memo(tab).file_path;
    // Watched first, so a change made just after the read is reported.
    disk_watch_.watch(path);
    DiskStamp stamp;
    TextForm form;
    const std::optional<QString> text =
        read_memo_file(path, nullptr, &stamp, &form, memo_states_.chosen_encoding(path));
    if (!text) {
        // Gone or no text since the session listed it: dropped as a restore
        // drops it, once whoever asked for the memo is done with it.
        QTimer::singleShot(0, this, [this, held = QPointer<EditorTab>(tab)] {
            if (held && memos_.index_of(held) >= 0)
                window_.remove_tab(held);
        });
        return false;
    }
    take_file_text(tab, *text, stamp, form);
    return true;
}

MemoOpener::FileShown MemoOpener::show_file(const QString& path, QString* error)
{
    if (const int index = memos_.index_of_file(path); index >= 0) {
        memos_.widget()->setCurrentIndex(index);
        return FileShown::switched;
    }
    return open_stored_file(path, error) ? FileShown::opened : FileShown::failed;
}

void MemoOpener::open_file_in_tab(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        window_.recent_files->removeAll(path);
        return;
    }
    if (show_file(path) != FileShown::opened)
        return;
    window_.add_recent(path);
    window_.save_session();
}

QStringList MemoOpener::open_files(const QStringList& paths)
{
    QStringList failures;
    bool opened_any = false;
    for (const QString& path : paths) {
        // Named from outside: a document, unless a memo or open already.
        if (memos_.index_of_file(path) < 0 && !is_memo_file(path, window_.prefs->save_dir))
            memo_states_.add_document(path);
        QString error;
        switch (show_file(path, &error)) {
        case FileShown::switched:
            break;
        case FileShown::opened:
            window_.add_recent(path);
            opened_any = true;
            break;
        case FileShown::failed:
            failures.append(error);
            break;
        }
    }
    if (opened_any)
        window_.save_session();
    return failures;
}

void MemoOpener::warn_unopened(const QStringList& failures)
{
    // Unlike a stale history entry, these were asked for by name: say why.
    if (!failures.isEmpty())
        notices_.tell({Notice::Level::warning, QStringLiteral("ファイルを開けません"),
                       QStringLiteral("次のファイルを開けませんでした:\n") + failures.join(u'\n')});
}

void MemoOpener::reopen_closed_tab()
{
    const auto is_open = [this](const QString& path) { return memos_.index_of_file(path) >= 0; };
    int index = -1;
    const std::optional<QString> path = memo_states_.take_closed(is_open, &index);
    if (!path || show_file(*path) != FileShown::opened) {
        window_.save_session(); // the closed list changed all the same
        return;
    }
    // Back at the place it had, as far as the bar still reaches.
    const int last = memos_.count() - 1;
    if (index >= 0 && index < last) {
        memos_.widget()->tabBar()->moveTab(last, index);
        memos_.bar()->show_current();
    }
    window_.add_recent(*path);
    window_.save_session();
}

void MemoOpener::reopen_with_encoding(EditorTab* tab, const QByteArray& encoding)
{
    Memo& memo = memos_.memo(tab);
    QString problem;
    const std::optional<QByteArray> bytes = read_own_file(memo.file_path, &problem);
    if (!bytes) {
        notices_.tell({Notice::Level::warning, QStringLiteral("開き直せません"),
                       problem.isEmpty() ? memo.file_path : problem});
        return;
    }
    const DecodedText decoded = decode_text_as(*bytes, encoding);
    memo.file.set_form(decoded.form);
    // The next start reads the file as the user chose, not as guessed.
    if (!decoded.lossy) {
        memo_states_.put_form(memo.file_path, decoded.form);
        window_.save_memo_states();
    }
    tab->reload_text(decoded.text);
    if (memo.dirty) {
        memo.dirty = false;
        drafts_.forget_draft(tab);
        memos_.refresh_title(tab);
    }
    if (decoded.lossy)
        notices_.tell({Notice::Level::warning, QStringLiteral("開き直す"),
                       QStringLiteral("%1 では読めないバイトがあり、「\uFFFD」で表示しています。")
                           .arg(QString::fromLatin1(encoding))});
}
