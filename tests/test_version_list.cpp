/*
 * Drives the dialog that lists a memo's kept versions, with real key presses on a store in a
 * temporary directory. Each test builds its own store, opens a VersionList on it and reads the
 * rows, the preview and the chosen text. The widgets are found by object name, so renaming one in
 * the dialog leaves a null pointer here. Damage to a stored file has to be done before the list
 * that should notice it is built.
 */
#include "test_support.h"

#include "ui/version_list.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

using namespace tavri_test;

namespace
{

const QString MEMO = QStringLiteral("m");

// A store holding "one", "two", "three" (newest) of memo m.
struct Fixture {
    // Declared before the store, whose path is made from it, and so also removed after the store
    // is gone.
    QTemporaryDir dir;
    VersionStore store{dir.filePath(QStringLiteral("versions"))};

    Fixture()
    {
        // The versions are a minute apart, at 1, 2 and 3 minutes after the start, so their order
        // is fixed; a day back keeps them all in the past.
        const QDateTime start = QDateTime::currentDateTime().addDays(-1);
        int minute = 0;
        for (const char* text : {"one\ncommon\n", "two\ncommon\n", "three\ncommon\n"})
            store.keep(MEMO, dir.filePath(QStringLiteral("m.txt")), text,
                       start.addSecs(60 * ++minute));
    }
    // The row counts in the store's own list, newest first, and not in the dialog's. The entry
    // stays listed; only the object file named by its hash is overwritten.
    void corrupt(int row)
    {
        const QString object = store.dir() + QStringLiteral("/objects/") +
                               QString::fromLatin1(store.versions(MEMO)[row].hash);
        write_bytes(object, "not compressed at all");
    }
};

} // namespace

class Test_version_list : public QObject
{
    Q_OBJECT

private slots:
    void newest_first_and_marked();
    void return_chooses_escape_closes_data();
    void return_chooses_escape_closes();
    void corrupt_version_is_never_shown();
};

void Test_version_list::newest_first_and_marked()
{
    Fixture f;
    // The memo has a line "added" that no version has. Marks go one way only: they show lines of
    // the version that the memo lacks.
    VersionList list(f.store, MEMO, QStringLiteral("three\nadded\ncommon\n"), nullptr);
    QVERIFY(show_active(list));
    auto* rows = list.findChild<QListWidget*>(QStringLiteral("version_rows"));
    auto* preview = list.findChild<QPlainTextEdit*>(QStringLiteral("version_preview"));
    QCOMPARE(rows->count(), 3);
    QVERIFY(rows->item(0)->text().endsWith(QStringLiteral("three")));
    QVERIFY(rows->item(2)->text().endsWith(QStringLiteral("one")));
    QCOMPARE(rows->currentRow(), 0);
    QCOMPARE(preview->toPlainText(), QStringLiteral("three\ncommon\n"));
    QVERIFY(preview->extraSelections().isEmpty()); // the memo has every line of it

    QTest::keyClick(rows, Qt::Key_Down);
    QCOMPARE(preview->toPlainText(), QStringLiteral("two\ncommon\n"));
    const QList<QTextEdit::ExtraSelection> marks = preview->extraSelections();
    // "common" is in the memo too, so "two" is the only line marked.
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks[0].cursor.block().text(), QStringLiteral("two"));
}

void Test_version_list::return_chooses_escape_closes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
}

void Test_version_list::return_chooses_escape_closes()
{
    QFETCH(int, key);
    QFETCH(bool, chosen);
    Fixture f;
    VersionList list(f.store, MEMO, QString(), nullptr);
    QVERIFY(show_active(list));
    auto* rows = list.findChild<QListWidget*>(QStringLiteral("version_rows"));
    // Moves off the newest row, so that a dialog which simply returned the first version would
    // fail.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key(key));
    QTRY_VERIFY(!list.isVisible());
    QCOMPARE(list.result(), chosen ? QDialog::Accepted : QDialog::Rejected);
    QCOMPARE(list.chosen_text().has_value(), chosen);
    if (chosen)
        QCOMPARE(*list.chosen_text(), QStringLiteral("two\ncommon\n"));
}

void Test_version_list::corrupt_version_is_never_shown()
{
    Fixture f;
    f.corrupt(0);
    f.corrupt(1);
    VersionList list(f.store, MEMO, QString(), nullptr);
    QVERIFY(show_active(list));
    auto* rows = list.findChild<QListWidget*>(QStringLiteral("version_rows"));
    auto* preview = list.findChild<QPlainTextEdit*>(QStringLiteral("version_preview"));
    // Both unreadable versions are left out, and the preview starts on the oldest, the only one
    // that can be read.
    QCOMPARE(rows->count(), 1);
    QCOMPARE(preview->toPlainText(), QStringLiteral("one\ncommon\n"));

    // Row 2 is still right, as the store goes on listing the two damaged versions.
    f.corrupt(2);
    VersionList none(f.store, MEMO, QString(), nullptr);
    QVERIFY(show_active(none));
    QVERIFY(none.findChild<QPlainTextEdit*>(QStringLiteral("version_preview"))
                ->toPlainText()
                .isEmpty());
    QVERIFY(!none.findChild<QPushButton*>(QStringLiteral("btn_restore_version"))->isEnabled());
    // With nothing to choose, Return must not produce a text even though the list has the key
    // press.
    QTest::keyClick(none.findChild<QListWidget*>(QStringLiteral("version_rows")), Qt::Key_Return);
    QVERIFY(!none.chosen_text());
}

TAVRI_TEST_MAIN(Test_version_list)
#include "test_version_list.moc"
