/*
 * Builds the settings dialog from sample preferences, works its widgets as a user would and reads
 * the outcome back through its result functions. Widgets are found by object name, so renaming one
 * in the dialog breaks the tests here. Choosing a folder blocks until the chooser closes, so each
 * test sets up its answer first and only then triggers the chooser. The answer runs inside that
 * blocking call and leaves what it saw in local variables, which are checked afterwards.
 */
#include "ui/settings_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "test_support.h"

namespace
{

// Passed with both kinds of modal answer below, so a window that fails to appear is not waited for
// without end.
constexpr int DIALOG_TIMEOUT_MS = 5000;

// The dialog shows the home folder as "~", so paths built here have a predictable label:
// "memos/new" is shown as "~/memos/new".
QString home_path(const QString& rel)
{
    return QDir::homePath() + QLatin1Char('/') + rel;
}

// Only the folder is set; the other members keep their defaults. The folder is not created, so a
// test that needs it on disk must make it.
AppPrefs sample_prefs()
{
    AppPrefs prefs;
    prefs.save_dir = home_path(QStringLiteral("Documents/tavri"));
    return prefs;
}

// Lets a data row name a spin box and reach the matching preference through the same string, as in
// prefs.*member_for(name). Any name other than the first two falls through to recent_max, so a new
// spin box needs its own branch.
int AppPrefs::*member_for(const QString& spin_name)
{
    if (spin_name == QLatin1String("spin_idle"))
        return &AppPrefs::autosave_idle_sec;
    if (spin_name == QLatin1String("spin_poll"))
        return &AppPrefs::clip_poll_ms;
    return &AppPrefs::recent_max;
}

// Never returns null: a missing child ends the run through qFatal(). QVERIFY would not do here,
// since it leaves with a bare return and this function has to return a value.
template <typename T> T* child(const SettingsDialog& dlg, const char* name)
{
    auto* w = dlg.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("missing child %s", name);
    return w;
}

// Hands the next folder chooser to `answer`; anything else that pops up is
// closed so the test never waits on it.
void answer_folder_dialog(std::function<void(QFileDialog*)> answer)
{
    // The callback is moved into the lambda because it runs after this function has returned.
    tavri_test::answer_next_modal(
        [answer = std::move(answer)](QWidget* w) {
            if (auto* fd = qobject_cast<QFileDialog*>(w))
                answer(fd);
            else
                w->close();
        },
        DIALOG_TIMEOUT_MS);
}

// Types `path` into the chooser's name field, as a user would.
void type_path(QFileDialog* fd, const QString& path)
{
    // This is the name Qt gives the field in its own chooser. A native dialog has no such child,
    // so this depends on the attribute set in initTestCase().
    auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit)
        qFatal("folder chooser without a name field");
    edit->setText(path);
}

} // namespace

// Each test builds its own dialog, so no widget state carries over. Folders made on disk are not
// removed by the tests themselves.
class Test_settings_dialog : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test. The attribute has to be set before a chooser
    // is created, or that chooser may still be a native one.
    void initTestCase()
    {
        // The Qt-drawn chooser is the one a test can answer.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    }

    void built_layout()
    {
        const SettingsDialog dlg(sample_prefs(), nullptr);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("設定"));
        QVERIFY(dlg.isModal());

        auto* form = dlg.findChild<QFormLayout*>();
        QVERIFY(form);
        // QCOMPARE wants both sides of one type, hence the wrapping of the single flag. The
        // combined flags in the next check already have that type.
        QCOMPARE(form->labelAlignment(), Qt::Alignment(Qt::AlignLeft));
        QCOMPARE(form->formAlignment(), Qt::AlignLeft | Qt::AlignTop);

        const QStringList expected_labels{QStringLiteral("保存先"),
                                          QStringLiteral("自動保存"),
                                          QStringLiteral("クリップボード監視間隔"),
                                          QStringLiteral("履歴の最大件数"),
                                          QStringLiteral("フォント"),
                                          QStringLiteral("行の折り返し"),
                                          QStringLiteral("検索")};
        // In the same order as the labels above, as both are read by row number. The folder and
        // font rows hold a container, so the form's field is the parent of the label and not the
        // label itself.
        const QList<QWidget*> expected_fields{child<QLabel>(dlg, "lbl_dir")->parentWidget(),
                                              child<QSpinBox>(dlg, "spin_idle"),
                                              child<QSpinBox>(dlg, "spin_poll"),
                                              child<QSpinBox>(dlg, "spin_recent"),
                                              child<QLabel>(dlg, "lbl_font")->parentWidget(),
                                              child<QCheckBox>(dlg, "chk_wrap"),
                                              child<QCheckBox>(dlg, "chk_fold_kana")};
        // Has to come before the loop: with more rows than labels, at(row) would run past the end
        // of both lists.
        QCOMPARE(form->rowCount(), expected_labels.size());
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* label =
                qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), expected_labels.at(row));
            QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), expected_fields.at(row));
        }

        const auto* lbl = child<QLabel>(dlg, "lbl_dir");
        // The label shortens the path for display only; the result keeps the full one.
        QCOMPARE(lbl->text(), QStringLiteral("~/Documents/tavri"));
        QVERIFY(lbl->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(child<QPushButton>(dlg, "btn_choose_dir")->text(), QStringLiteral("変更\u2026"));

        // The platform's font and wrapping unless chosen otherwise.
        QVERIFY(child<QLabel>(dlg, "lbl_font")->text().endsWith(QStringLiteral(" (既定)")));
        QVERIFY(child<QCheckBox>(dlg, "chk_wrap")->isChecked());
        // The font label already shows a name, yet the result equals a default EditorPrefs.
        // Showing the platform's font must not turn it into a choice.
        QCOMPARE(dlg.result_editor_prefs(), EditorPrefs{});
        // Hiragana and katakana apart unless asked.
        QCOMPARE(child<QCheckBox>(dlg, "chk_fold_kana")->text(),
                 QStringLiteral("ひらがなとカタカナを区別しない"));
        QVERIFY(!child<QCheckBox>(dlg, "chk_fold_kana")->isChecked());
        QCOMPARE(dlg.result_fold_rules(), FoldRules{});

        const auto* box = child<QDialogButtonBox>(dlg, "button_box");
        // Compares the whole set, so an extra button fails as well as a missing one.
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void spin_boxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("idle") << QStringLiteral("spin_idle") << 5 << 3600 << 1
                              << QStringLiteral(" 秒");
        // One press of an arrow moves by 100, so the limits 100 and 5000 both lie on a step.
        QTest::newRow("poll") << QStringLiteral("spin_poll") << 100 << 5000 << 100
                              << QStringLiteral(" ms");
        // Zero is a permitted maximum here, and a bare count carries no unit.
        QTest::newRow("recent") << QStringLiteral("spin_recent") << 0 << 200 << 1 << QString();
    }

    void spin_boxes()
    {
        QFETCH(QString, name);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, step);
        QFETCH(QString, suffix);
        const SettingsDialog dlg(sample_prefs(), nullptr);
        // Looked up directly because the name is a QString from the row, while child() takes a
        // plain C string.
        const auto* spin = dlg.findChild<QSpinBox*>(name);
        QVERIFY(spin);
        QCOMPARE(spin->minimum(), min);
        QCOMPARE(spin->maximum(), max);
        QCOMPARE(spin->singleStep(), step);
        QCOMPARE(spin->suffix(), suffix);
        QCOMPARE(spin->prefix(), QString());
    }

    // A stored value is clamped to its row's range, shown and returned so.
    void stored_values_clamped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("idle below") << QStringLiteral("spin_idle") << 1 << 5;
        // Too large a value stops at the upper limit: 99999 becomes 3600, not the default.
        QTest::newRow("idle above") << QStringLiteral("spin_idle") << 99999 << 3600;
        QTest::newRow("idle inside") << QStringLiteral("spin_idle") << 1234 << 1234;
        QTest::newRow("poll below") << QStringLiteral("spin_poll") << 50 << 100;
        QTest::newRow("poll above") << QStringLiteral("spin_poll") << 9000 << 5000;
        // The step governs the arrows, not which values are allowed. 250 is no multiple of 100 but
        // lies within 100 to 5000, so it must survive.
        QTest::newRow("poll off step") << QStringLiteral("spin_poll") << 250 << 250;
        QTest::newRow("recent below") << QStringLiteral("spin_recent") << -1 << 0;
        QTest::newRow("recent above") << QStringLiteral("spin_recent") << 500 << 200;
        // Zero is the lower limit itself and must not be taken for an unset value.
        QTest::newRow("recent zero") << QStringLiteral("spin_recent") << 0 << 0;
    }

    void stored_values_clamped()
    {
        QFETCH(QString, name);
        QFETCH(int, stored);
        QFETCH(int, expected);
        AppPrefs prefs = sample_prefs();
        prefs.*member_for(name) = stored;

        const SettingsDialog dlg(prefs, nullptr);
        QCOMPARE(dlg.findChild<QSpinBox*>(name)->value(), expected);

        // Copied from the stored preferences with one member replaced, so the comparison also
        // proves that clamping one row leaves the others alone.
        AppPrefs want = prefs;
        want.*member_for(name) = expected;
        QCOMPARE(dlg.result_prefs(), want);
    }

    void result_keeps_initial_folder()
    {
        // The numbers 7, 300 and 3 lie inside their rows' ranges, so clamping cannot alter them
        // and the result must equal the input exactly. The folder is missing on purpose.
        AppPrefs prefs{home_path(QStringLiteral("not/yet/there")), 7, 300, 3};
        const SettingsDialog dlg(prefs, nullptr);
        QCOMPARE(dlg.result_prefs(), prefs);
        QCOMPARE(child<QLabel>(dlg, "lbl_dir")->text(), QStringLiteral("~/not/yet/there"));
        // Only "変更…" creates folders.
        QVERIFY(!QFileInfo::exists(prefs.save_dir));
    }

    void buttons_close_dialog_data()
    {
        QTest::addColumn<QDialogButtonBox::StandardButton>("button");
        QTest::addColumn<int>("result");
        // The column holds an int, so the enum value has to be converted before it is streamed in.
        QTest::newRow("ok") << QDialogButtonBox::Ok << int(QDialog::Accepted);
        QTest::newRow("cancel") << QDialogButtonBox::Cancel << int(QDialog::Rejected);
    }

    void buttons_close_dialog()
    {
        QFETCH(QDialogButtonBox::StandardButton, button);
        QFETCH(int, result);
        SettingsDialog dlg(sample_prefs(), nullptr);
        // A new QDialog already reports Rejected, which is 0. Starting from -1 makes the Cancel
        // row prove that the click set the result.
        dlg.setResult(-1);
        // Uses show() and not exec(), which would block before the click. The dialog must also be
        // visible first for the later check on hiding to mean anything.
        dlg.show();
        child<QDialogButtonBox>(dlg, "button_box")->button(button)->click();
        QCOMPARE(dlg.result(), result);
        QVERIFY(!dlg.isVisible());
    }

    void enter_accepts_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("in a spin box") << QStringLiteral("spin_idle");
        // A push button in a QDialog is auto-default unless told otherwise, so Enter would press
        // it while it has focus. This row makes sure Enter accepts the dialog instead.
        QTest::newRow("on the folder button") << QStringLiteral("btn_choose_dir");
    }

    void enter_accepts()
    {
        QFETCH(QString, focus);
        SettingsDialog dlg(sample_prefs(), nullptr);
        dlg.setResult(-1);
        // focusWidget() reports a widget only while the application has an active window, so the
        // dialog has to be active before the focus is moved.
        QVERIFY(tavri_test::show_active(dlg));
        auto* target = dlg.findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus();
        // Focus may arrive with a later event, so this keeps processing events until it does or
        // the time runs out.
        QTRY_COMPARE(QApplication::focusWidget(), target);

        // A folder chooser that opened instead would be closed here.
        QString chooser;
        tavri_test::answer_next_modal(
            [&chooser](QWidget* w) {
                // Keeps the class name of the unexpected window, so that the failure message at
                // the end can show it.
                chooser = QString::fromLatin1(w->metaObject()->className());
                w->close();
            },
            DIALOG_TIMEOUT_MS, &dlg);
        // A chooser opened by this key would block inside the call, which is why its answer is
        // already in place.
        QTest::keyClick(target, Qt::Key_Return);

        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QVERIFY2(chooser.isEmpty(), qPrintable(chooser));
    }

    void choose_dir_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<bool>("exists");
        QTest::newRow("new folder") << QStringLiteral("memos/new") << false;
        // None of the three levels below memos needs to exist, so creating only the last one would
        // fail.
        QTest::newRow("new nested folder") << QStringLiteral("memos/a/b/c") << false;
        QTest::newRow("existing folder") << QStringLiteral("memos/old") << true;
    }

    void choose_dir()
    {
        QFETCH(QString, rel);
        QFETCH(bool, exists);
        const AppPrefs prefs = sample_prefs();
        // The chooser is expected to open in the current folder, which it can do only if that
        // folder exists.
        QVERIFY(QDir().mkpath(prefs.save_dir));
        QVERIFY(QDir().mkpath(home_path(QStringLiteral("memos"))));
        const QString picked = home_path(rel);
        if (exists)
            QVERIFY(QDir().mkpath(picked));

        SettingsDialog dlg(prefs, nullptr);
        QString caption;
        QString start;
        bool answered = false;
        // Capturing by reference works because the callback runs during the click below, while
        // these locals are alive. QFileDialog makes accept() and done() protected, so they are
        // called through QDialog. Both are virtual: accept() still runs the chooser's own check,
        // while done() bypasses it.
        answer_folder_dialog([&](QFileDialog* fd) {
            answered = true;
            caption = fd->windowTitle();
            start = fd->directory().absolutePath();
            type_path(fd, picked);
            // The Qt-drawn chooser refuses a missing folder; a native one may
            // hand it back, so accept without its check in that case.
            if (exists)
                static_cast<QDialog*>(fd)->accept();
            else
                static_cast<QDialog*>(fd)->done(QDialog::Accepted);
        });
        // Goes through the button, so its connection is tested too; the two tests after this one
        // call choose_dir() directly.
        child<QPushButton>(dlg, "btn_choose_dir")->click();

        // Without this, a chooser that never appeared would show up only as confusing empty
        // strings in the checks that follow.
        QVERIFY(answered);
        QCOMPARE(caption, QStringLiteral("保存先を選択"));
        QCOMPARE(start, prefs.save_dir);
        // Holds for the missing folders as well, so the dialog must have created whatever was
        // picked, parents included.
        QVERIFY(QFileInfo(picked).isDir());
        QCOMPARE(child<QLabel>(dlg, "lbl_dir")->text(), QStringLiteral("~/") + rel);
        QCOMPARE(dlg.result_prefs().save_dir, picked);
    }

    void choose_dir_cancelled()
    {
        const AppPrefs prefs = sample_prefs();
        SettingsDialog dlg(prefs, nullptr);
        bool answered = false;
        // A name is typed before rejecting, so there is a choice that could wrongly be kept or
        // created.
        answer_folder_dialog([&](QFileDialog* fd) {
            answered = true;
            type_path(fd, home_path(QStringLiteral("ignored")));
            fd->reject();
        });
        dlg.choose_dir();

        QVERIFY(answered);
        QCOMPARE(dlg.result_prefs(), prefs);
        QCOMPARE(child<QLabel>(dlg, "lbl_dir")->text(), QStringLiteral("~/Documents/tavri"));
        // Creating the folder before looking at the chooser's result would leave it behind here.
        QVERIFY(!QFileInfo::exists(home_path(QStringLiteral("ignored"))));
    }

    // A file standing where the folder should go: warned, old folder kept.
    void choose_dir_uncreatable()
    {
        const AppPrefs prefs = sample_prefs();
        const QString blocker = home_path(QStringLiteral("blocker"));
        QFile file(blocker);
        // Opening for writing creates the empty file, and a folder cannot be made where a file
        // already has the name.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        SettingsDialog dlg(prefs, nullptr);
        QString box_text;
        // The answer for the warning is set up only once the chooser is open. Set up earlier, it
        // could meet the chooser as the next modal window. The warning itself comes after done(),
        // when the chooser has returned the path.
        answer_folder_dialog([&](QFileDialog* fd) {
            tavri_test::answer_next_box(QMessageBox::Ok, nullptr, &box_text);
            type_path(fd, blocker);
            static_cast<QDialog*>(fd)->done(QDialog::Accepted);
        });
        dlg.choose_dir();

        // The warning has to name the path that failed, not merely report a failure.
        QVERIFY2(box_text.contains(blocker), qPrintable(box_text));
        QCOMPARE(dlg.result_prefs(), prefs);
        QCOMPARE(child<QLabel>(dlg, "lbl_dir")->text(), QStringLiteral("~/Documents/tavri"));
        // The failed attempt must not have removed or replaced the user's file.
        QVERIFY(QFileInfo(blocker).isFile());
    }
};

TAVRI_TEST_MAIN(Test_settings_dialog)
#include "test_settings_dialog.moc"
