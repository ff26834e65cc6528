/*
 * Opens the main window, search popup, settings dialog and version list, and asks Qt's
 * accessibility layer what a screen reader would be told about their controls. The sweep collects
 * visible interactive widgets whose accessible name is blank, and a test passes when that list is
 * empty. Since hidden widgets are skipped, a part of the window has to be shown before it is
 * swept, or the check would pass without looking at anything. Other tests compare exact names or
 * walk the focus with Tab.
 */
#include "test_support.h"

#include "storage/version_store.h"
#include "ui/editor_tab.h"
#include "ui/search_popup.h"
#include "ui/settings_dialog.h"
#include "ui/ui_main.h"
#include "ui/version_list.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>

namespace
{

// What a user can reach and act on: a screen reader must say what it is.
bool is_interactive(const QWidget* widget)
{
    // A spin box's or combo box's own field is part of it.
    if (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) ||
        qobject_cast<const QComboBox*>(widget->parentWidget()))
        return false;
    // A kind of control missing from this list is not checked at all, so a new kind used in the
    // windows has to be added here.
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTabBar*>(widget);
}

// The visible controls under `top` that a screen reader would announce
// without a name.
QStringList nameless(const QWidget& top)
{
    QStringList out;
    for (const QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !is_interactive(widget))
            continue;
        // The query takes a non-const QObject, hence the cast; the widget itself is only read.
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
        // Trimming makes a name of spaces count as none. The entry holds the class and object
        // name, so a failure says which widget to name.
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            out.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' +
                       widget->objectName());
    }
    return out;
}

} // namespace

class Test_accessible_names : public QObject
{
    Q_OBJECT

private slots:
    // A fresh root for each test keeps one test's files and settings out of the next.
    void init() { root_ = tavri_test::fresh_quiet_root(); }
    void cleanup()
    {
        // App state is dropped while the root folder still exists; resetting the pointer then
        // deletes that folder.
        tavri_test::forget_app_state();
        root_.reset();
    }

    void window_find_bar_and_search_popup()
    {
        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));
        // The find bar is opened before the sweep so that its controls are among the visible ones.
        window.findChild<QAction*>(QStringLiteral("act_find"))->trigger();
        QVERIFY2(nameless(window).isEmpty(), qPrintable(nameless(window).join(u',')));

        window.findChild<QAction*>(QStringLiteral("act_search"))->trigger();
        auto* popup = window.findChild<SearchPopup*>(QStringLiteral("search_popup"));
        QVERIFY(popup);
        // The popup need not be up when trigger() returns, so its visibility is waited for before
        // the sweep.
        QTRY_VERIFY(popup->isVisible());
        QVERIFY2(nameless(*popup).isEmpty(), qPrintable(nameless(*popup).join(u',')));
    }

    // The count of memos found is the status label's name, which a screen
    // reader is told of as it changes (offscreen has no bridge to listen).
    void search_count_is_the_status_name()
    {
        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));
        window.current_tab()->set_text(QStringLiteral("kiwi"));
        window.findChild<QAction*>(QStringLiteral("act_search"))->trigger();
        auto* popup = window.findChild<SearchPopup*>(QStringLiteral("search_popup"));
        // Typing goes through the real field, so the count comes from a search of the one tab,
        // which holds the word once.
        QTest::keyClicks(popup->findChild<QLineEdit*>(QStringLiteral("search_edit")),
                         QStringLiteral("kiwi"));
        auto* status = popup->findChild<QLabel*>(QStringLiteral("search_status"));
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
                     QStringLiteral("1 件"));
    }

    // The two "変更…" buttons are told apart by their names.
    void settings_dialog()
    {
        SettingsDialog dialog(AppPrefs{QDir::homePath()}, nullptr);
        dialog.show();
        QVERIFY2(nameless(dialog).isEmpty(), qPrintable(nameless(dialog).join(u',')));
        // Reads the name as a screen reader gets it, which can differ from the button's visible
        // text.
        const auto name = [&](const char* object) {
            auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(object));
            return QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        };
        QCOMPARE(name("btn_choose_dir"), QStringLiteral("保存先を変更…"));
        QCOMPARE(name("btn_choose_font"), QStringLiteral("フォントを変更…"));
    }

    // Tab reaches the preview of the old text.
    void version_list()
    {
        QTemporaryDir dir;
        VersionStore store(dir.filePath(QStringLiteral("versions")));
        // The kept text is dated yesterday and differs from the current text passed to the list,
        // so there is an old version to preview.
        store.keep(QStringLiteral("m"), dir.filePath(QStringLiteral("m.txt")), "old\n",
                   QDateTime::currentDateTime().addDays(-1));
        VersionList list(store, QStringLiteral("m"), QStringLiteral("new\n"), nullptr);
        QVERIFY(tavri_test::show_active(list));
        QVERIFY2(nameless(list).isEmpty(), qPrintable(nameless(list).join(u',')));
        auto* preview = list.findChild<QPlainTextEdit*>(QStringLiteral("version_preview"));
        bool reached = false;
        // The key goes to whichever widget has focus at that moment, so the loop follows the real
        // tab order; it allows six steps and stops once the preview is reached.
        for (int i = 0; i < 6 && !reached; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached = preview->hasFocus();
        }
        QVERIFY(reached);
    }

private:
    std::unique_ptr<QTemporaryDir> root_;
};

// Because the class is declared in this source file, its generated moc code has to be included
// below.
TAVRI_TEST_MAIN(Test_accessible_names)

#include "test_accessible_names.moc"
