/*
 * Runs a TavriMainWindow on files in a throwaway folder and checks how it treats documents, files
 * kept outside the memos, as against memos. A document keeps its name when it is saved, while a
 * memo's file is renamed after its first line. The tests hand files in by a start request,
 * open_requested_files() or the open dialog, save, and then compare bytes, names and modes on disk
 * with what the tab says. init() lays out two files afresh for each test, and cleanup() takes the
 * window down before the folder. A restart is played by closing one window and building another
 * over the same folder.
 */
#include "rules/documents.h"
#include "storage/memo_state.h"
#include "ui/ui_main.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTextCursor>
#include <memory>
#include <sys/stat.h>

#include "test_support.h"
#include "window_support.h"

using tavri_test::memo_of;
using tavri_test::tabs_of;
#include "user_keys.h"

namespace
{

const QByteArray SCRIPT = "import sys\nprint(sys.argv)\n";
const QByteArray NOTES = "Shopping\nmilk\n";

// Hidden files are listed too, so a temp file left by a save would show up. Sorting by name lets
// the result be compared with a fixed list.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gives 0 when stat() fails. That cannot be mistaken for an existing file's mode, which carries
// the file type bits as well.
mode_t mode_of(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

void type_at_end(EditorTab* tab, const QString& text)
{
    tab->editor()->moveCursor(QTextCursor::End);
    tab->editor()->insertPlainText(text);
}

} // namespace

class Test_documents : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    // Declared after root_, so even without cleanup() it is destroyed before the folder it works
    // in.
    std::unique_ptr<TavriMainWindow> window_;
    // Its titles are read in cleanup(), where a single one fails the test.
    std::unique_ptr<tavri_test::StrayBoxGuard> guard_;
    // init() only names this folder. A test that needs a file in it makes the folder first.
    QString save_dir_;
    QString work_; // a project folder outside the memos
    QString script_;
    QString notes_;

    // On a second call the new window is built before the old one is destroyed, and references
    // from the first call are dead afterwards. Tests that play a restart therefore close() the
    // first window before they call this again.
    TavriMainWindow& window()
    {
        window_ = std::make_unique<TavriMainWindow>();
        return *window_;
    }

private slots:
    void init()
    {
        root_ = tavri_test::fresh_quiet_root();
        save_dir_ = root_->path() + QStringLiteral("/memos");
        work_ = root_->path() + QStringLiteral("/project");
        QVERIFY(QDir().mkpath(work_));
        script_ = work_ + QStringLiteral("/hello.py");
        notes_ = work_ + QStringLiteral("/notes.txt");
        QVERIFY(tavri_test::write_bytes(script_, SCRIPT));
        QVERIFY(tavri_test::write_bytes(notes_, NOTES));
        // The execute bit gives the script a mode that a newly created file would not normally
        // have, so a save that loses the mode is noticed.
        QVERIFY(QFile::setPermissions(script_, QFile::permissions(script_) | QFile::ExeOwner));
        guard_ = std::make_unique<tavri_test::StrayBoxGuard>();
    }

    void cleanup()
    {
        // The window goes first, while the guard still watches and the folder still exists, so
        // boxes and writes during its destruction have their usual surroundings. The titles are
        // copied out before the guard goes. The check comes last because a failing QVERIFY2
        // returns at once and would skip the steps after it.
        window_.reset();
        const QStringList strays = guard_->titles();
        guard_.reset();
        root_.reset();
        tavri_test::forget_app_state();
        QVERIFY2(strays.isEmpty(), qPrintable(strays.join(u',')));
    }

    // A memo needs a dated name, the .txt extension and a place directly in the save folder. Each
    // false row breaks just one of these. The row with "/../tavri/" is true only if the folder is
    // compared after ".." is resolved, not letter by letter.
    void memo_form_in_the_save_folder_decides_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("memo");
        const QString dir = QStringLiteral("/home/u/Documents/tavri");
        QTest::newRow("memo") << dir + QStringLiteral("/2025-03-14_買い物.txt") << true;
        QTest::newRow("other spelling of the folder")
            << dir + QStringLiteral("/../tavri/2025-03-14_a.txt") << true;
        QTest::newRow("no date") << dir + QStringLiteral("/notes.txt") << false;
        QTest::newRow("other extension") << dir + QStringLiteral("/2025-03-14_a.md") << false;
        QTest::newRow("other folder") << QStringLiteral("/tmp/2025-03-14_a.txt") << false;
        QTest::newRow("a sub-folder") << dir + QStringLiteral("/old/2025-03-14_a.txt") << false;
    }

    void memo_form_in_the_save_folder_decides()
    {
        QFETCH(QString, path);
        QFETCH(bool, memo);
        QCOMPARE(is_memo_file(path, QStringLiteral("/home/u/Documents/tavri")), memo);
    }

    // An encoding the user chose for a file is how the next start reads it,
    // though its bytes alone (ASCII) would be read as UTF-8.
    void a_chosen_encoding_is_kept_for_the_next_start()
    {
        TavriMainWindow& w = window();
        w.open_requested_files({notes_});
        auto* menu = w.findChild<QMenu*>(QStringLiteral("menu_save_form"));
        QVERIFY(menu);
        // The menu is never popped up here, so the signal is sent by hand. Whatever the window
        // does on opening the menu is then done before the actions are searched.
        emit menu->aboutToShow();
        QAction* shift_jis = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Shift_JIS"))
                shift_jis = action;
        }
        QVERIFY(shift_jis);
        shift_jis->trigger();
        QVERIFY(w.save_now_all());
        QVERIFY(w.close());

        TavriMainWindow& again = window();
        EditorTab* tab = again.current_tab();
        // No file is handed to this second window: it must find the document in what the first one
        // kept.
        QCOMPARE(memo_of(tab).file_path, notes_);
        QCOMPARE(memo_of(tab).file.form().encoding, QByteArray("Shift_JIS"));
        type_at_end(tab, QStringLiteral("\u3042"));
        QVERIFY(again.save_now_all());
        // The typed character U+3042 is 82 A0 in Shift_JIS but E3 81 82 in UTF-8, so the bytes
        // tell which encoding the save used. The ASCII text before it is the same in both.
        QCOMPARE(tavri_test::read_bytes(notes_), NOTES + "\x82\xa0");
    }

    void start_with_files_opens_just_them_and_writes_nothing()
    {
        TavriMainWindow& w = window();
        StartRequest request;
        request.files = {script_, notes_};
        w.take_start_request(request);

        QCOMPARE(tabs_of(w)->count(), 2);
        QCOMPARE(tabs_of(w)->tabText(0), QStringLiteral("hello.py"));
        QCOMPARE(tabs_of(w)->tabText(1), QStringLiteral("notes.txt"));
        QVERIFY(memo_of(w.tab_at(0)).document);
        // Read after the files were opened, so the comparison below covers what close() does. The
        // byte comparisons cover the opening as well.
        const QDateTime modified = QFileInfo(script_).lastModified();
        QVERIFY(w.close());

        QCOMPARE(tavri_test::read_bytes(script_), SCRIPT);
        QCOMPARE(tavri_test::read_bytes(notes_), NOTES);
        QCOMPARE(QFileInfo(script_).lastModified(), modified);
        QCOMPARE(entries(work_),
                 (QStringList{QStringLiteral("hello.py"), QStringLiteral("notes.txt")}));
        // entryList() is empty for a missing folder too, so this holds whether or not the save
        // folder was made.
        QVERIFY(entries(save_dir_).isEmpty());
        const MemoStates kept;
        QVERIFY(kept.is_document(script_));
        QVERIFY(kept.is_document(notes_));
    }

    // The file that cannot be read is named in one box, and the empty memo a
    // fresh start made is gone before it shows.
    void start_with_an_unreadable_file_opens_the_others_alone()
    {
        const QString binary = work_ + QStringLiteral("/image.bin");
        // The length is given because the bytes hold a NUL: without it QByteArray would stop after
        // the sixth byte.
        QVERIFY(tavri_test::write_bytes(binary, QByteArray("\x89PNG\xff\xfe\0\x01", 8)));
        TavriMainWindow& w = window();
        QCOMPARE(tabs_of(w)->count(), 1);
        int boxes = 0;
        int tabs_behind_box = -1;
        QString text;
        // Set up before the request, since the box is expected while take_start_request() is still
        // running. The locals captured by reference are alive for that whole call.
        tavri_test::answer_next_modal([&](QWidget* modal) {
            ++boxes;
            // Counted while the box is up: one tab means the script is already open and the empty
            // memo already gone. The count after the call alone could not show that order.
            tabs_behind_box = tabs_of(w)->count();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                text = box->text();
            modal->close();
        });
        StartRequest request;
        request.files = {script_, binary};
        w.take_start_request(request);

        QCOMPARE(boxes, 1);
        QCOMPARE(tabs_behind_box, 1);
        // The box must name the file that failed and leave out the one that opened.
        QVERIFY2(text.contains(binary) && !text.contains(script_), qPrintable(text));
        QCOMPARE(tabs_of(w)->count(), 1);
        QCOMPARE(tabs_of(w)->tabText(0), QStringLiteral("hello.py"));
    }

    void start_with_no_readable_file_keeps_the_new_memo()
    {
        TavriMainWindow& w = window();
        tavri_test::answer_next_box(QMessageBox::Ok);
        StartRequest request;
        request.files = {work_ + QStringLiteral("/missing.txt")};
        w.take_start_request(request);

        QCOMPARE(tabs_of(w)->count(), 1);
        // An empty path marks the memo that has no file yet, the one the fresh start made.
        QVERIFY(memo_of(w.current_tab()).file_path.isEmpty());
    }

    void edit_is_written_in_place_keeping_the_mode()
    {
        TavriMainWindow& w = window();
        w.open_requested_files({script_});
        EditorTab* tab = w.current_tab();
        const mode_t mode = mode_of(script_);
        // Even a new first line renames nothing.
        tab->editor()->moveCursor(QTextCursor::Start);
        tab->editor()->insertPlainText(QStringLiteral("#!/usr/bin/env python3\n"));
        QVERIFY(w.save_now_all());

        QCOMPARE(tavri_test::read_bytes(script_), "#!/usr/bin/env python3\n" + SCRIPT);
        // The whole st_mode is compared, file type included, so a save that puts a new file in the
        // old one's place has to carry the execute bit over.
        QCOMPARE(mode_of(script_), mode);
        QCOMPARE(entries(work_),
                 (QStringList{QStringLiteral("hello.py"), QStringLiteral("notes.txt")}));
        QCOMPARE(tabs_of(w)->tabText(tabs_of(w)->currentIndex()), QStringLiteral("hello.py"));
        QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")).first(), script_);
    }

    void a_memo_named_from_outside_stays_a_memo()
    {
        // The memo has to be on disk before the window is built, and init() does not make this
        // folder.
        QVERIFY(QDir().mkpath(save_dir_));
        const QString memo = save_dir_ + QStringLiteral("/2025-03-14_Old.txt");
        QVERIFY(tavri_test::write_bytes(memo, "Old"));
        TavriMainWindow& w = window();
        w.open_requested_files({memo});
        QVERIFY(!memo_of(w.current_tab()).document);
        w.current_tab()->editor()->selectAll();
        w.current_tab()->editor()->insertPlainText(QStringLiteral("New"));
        QVERIFY(w.save_now_all());
        // The date in the name stays and the rest follows the text: with "New" as its first line,
        // 2025-03-14_Old.txt becomes 2025-03-14_New.txt and the old name is gone.
        QVERIFY(!QFileInfo::exists(memo));
        QCOMPARE(tavri_test::read_bytes(save_dir_ + QStringLiteral("/2025-03-14_New.txt")),
                 QByteArray("New"));
        QVERIFY(!MemoStates().is_document(save_dir_ + QStringLiteral("/2025-03-14_New.txt")));
        // With no document opened, the session file must not even hold the key.
        QVERIFY(!tavri_test::read_bytes(session_file_path()).contains("\"documents\""));
    }

    void documents_stay_documents_across_starts_and_reopening()
    {
        {
            TavriMainWindow& w = window();
            w.open_requested_files({script_, notes_});
            // The file opened last is the current tab, so this closes notes.txt and leaves only
            // the script for the next start.
            QVERIFY(tavri_test::press_close(w, tabs_of(w)->indexOf(w.current_tab()))); // notes.txt
            QVERIFY(w.close());
        }
        TavriMainWindow& w = window();
        QCOMPARE(memo_of(w.current_tab()).file_path, script_);
        QVERIFY(memo_of(w.current_tab()).document);
        // From the history, and again by the closed-tab key.
        w.open_file_in_tab(notes_);
        // open_file_in_tab() is given a bare path, so the mark must have been remembered for a
        // file that was in no tab when the first window closed.
        QVERIFY(memo_of(w.current_tab()).document);
        QCOMPARE(tabs_of(w)->tabText(tabs_of(w)->currentIndex()), QStringLiteral("notes.txt"));
        QVERIFY(tavri_test::press_close(w, tabs_of(w)->currentIndex()));
        w.reopen_closed_tab();
        QCOMPARE(memo_of(w.current_tab()).file_path, notes_);
        QVERIFY(memo_of(w.current_tab()).document);

        type_at_end(w.current_tab(), QStringLiteral("eggs\n"));
        QVERIFY(w.save_now_all());
        QCOMPARE(tavri_test::read_bytes(notes_), NOTES + "eggs\n");
    }

    void changed_elsewhere_keeps_both_under_its_own_name()
    {
        TavriMainWindow& w = window();
        w.open_requested_files({notes_});
        type_at_end(w.current_tab(), QStringLiteral("tavri's line\n"));
        QVERIFY(tavri_test::replace_atomically(notes_, "another program's text\n"));
        // The time is moved as well, so the change can be seen even if the replacing fell within
        // one tick of the file system's clock.
        QVERIFY(tavri_test::move_mtime(notes_, 5));
        tavri_test::answer_next_box(QMessageBox::Ok);
        QVERIFY(w.save_now_all());

        QCOMPARE(tavri_test::read_bytes(notes_), QByteArray("another program's text\n"));
        // The other program's text keeps the name, and the tab's text goes to a numbered name
        // beside it. The tab then follows the copy, so later saves do not meet the same conflict.
        const QString copy = work_ + QStringLiteral("/notes (2).txt");
        QCOMPARE(tavri_test::read_bytes(copy), NOTES + "tavri's line\n");
        QCOMPARE(memo_of(w.current_tab()).file_path, copy);
        QVERIFY(memo_of(w.current_tab()).document);
    }

    void open_dialog_opens_a_document()
    {
        TavriMainWindow& w = window();
        // The key sequence below reaches the window's shortcut only if the window is shown and
        // active.
        QVERIFY(tavri_test::show_active(w));
        const QString script = script_;
        tavri_test::answer_next_modal([script](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // Some other modal is closed rather than left waiting, so the test goes on to fail at
            // its own checks instead of hanging.
            if (!dialog) {
                widget->close();
                return;
            }
            // Typed into the name field, as a user does: selectFile() leaves
            // the field alone once it has the focus.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(script);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::keySequence(&w, QKeySequence::Open);
        QTRY_COMPARE(memo_of(w.current_tab()).file_path, script_);
        QVERIFY(memo_of(w.current_tab()).document);
        // The new memo stays beside the document here, whereas a start request replaces it.
        QCOMPARE(tabs_of(w)->count(), 2);
    }

    // A document the user may not write is shown so in its tab and asked
    // about once before its first save; it is never replaced.
    void read_only_is_asked_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("copy beside it") << true;
        QTest::newRow("declined") << false;
    }
    void read_only_is_asked()
    {
        QFETCH(bool, copy);
        QVERIFY(::chmod(QFile::encodeName(notes_).constData(), 0444) == 0);
        TavriMainWindow& w = window();
        w.open_requested_files({notes_});
        EditorTab* tab = w.current_tab();
        QVERIFY(tabs_of(w)
                    ->tabText(tabs_of(w)->currentIndex())
                    .contains(QStringLiteral("読み取り専用")));
        type_at_end(tab, QStringLiteral("eggs"));
        QString text;
        tavri_test::answer_next_box(copy ? QMessageBox::Yes : QMessageBox::No, nullptr, &text);
        // Yes puts the text on disk in a copy, so the save reports success. No leaves the tab
        // unsaved, and the save must say so.
        QCOMPARE(w.save_now_all(), copy);
        QVERIFY(text.startsWith(QStringLiteral("読み取り専用のファイルです")));
        QCOMPARE(tavri_test::read_bytes(notes_), NOTES);
        // The mask drops the file type bits: 0100444 & 07777 is 0444.
        QCOMPARE(mode_of(notes_) & 07777, mode_t{0444});
        const QString beside = work_ + QStringLiteral("/notes (2).txt");
        if (copy) {
            QCOMPARE(memo_of(tab).file_path, beside);
            QCOMPARE(tavri_test::read_bytes(beside), NOTES + "eggs");
            QVERIFY(!memo_of(tab).dirty);
            QVERIFY(!tabs_of(w)
                         ->tabText(tabs_of(w)->currentIndex())
                         .contains(QStringLiteral("読み取り専用")));
            // The copy is the user's to go on writing.
            type_at_end(tab, QStringLiteral("!"));
            QVERIFY(w.save_now_all());
            QCOMPARE(tavri_test::read_bytes(beside), NOTES + "eggs!");
        } else {
            // Asked once: the next save says nothing and writes nothing.
            QVERIFY(memo_of(tab).dirty);
            // No answer is prepared for this save, so a second question would be left to guard_.
            QVERIFY(!w.save_now_all());
            QVERIFY(!QFileInfo::exists(beside));
            // Destroyed while its tab is still dirty, so the last check also covers anything
            // written on the way out.
            window_.reset();
        }
        QCOMPARE(tavri_test::read_bytes(notes_), NOTES);
    }
};

TAVRI_TEST_MAIN(Test_documents)
#include "test_documents.moc"
