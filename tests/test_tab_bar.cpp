#include "ui/tab_bar.h"
#include "ui/ui_main.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleOptionTab>
#include <QTest>

#include "test_support.h"
#include "window_support.h"

using tavri_test::memo_of;
using tavri_test::tabs_of;

namespace
{

// The bar keeps its style options to itself; this reads them as it paints.
class InspectedBar : public TavriTabBar
{
public:
    using TavriTabBar::TavriTabBar;

    QRect title_rect(int index) const
    {
        QStyleOptionTab option;
        initStyleOption(&option, index);
        return style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
    }
};

// Long enough that no autosave pass runs in the middle of a test.
constexpr int QUIET_AUTOSAVE_SEC = 3600;

QImage drawn(QWidget& widget, const QRect& rect)
{
    return widget.grab(rect).toImage();
}

} // namespace

class Test_tab_bar : public QObject
{
    Q_OBJECT

    std::unique_ptr<InspectedBar> bar_;

private slots:
    void init()
    {
        bar_ = std::make_unique<InspectedBar>(nullptr);
        bar_->setMovable(true);
        for (const char* title : {"2025-03-14_first", "2025-03-14_second memo", "third"})
            bar_->addTab(QString::fromUtf8(title));
        bar_->setCurrentIndex(0);
        bar_->resize(bar_->sizeHint());
        bar_->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar_.get()));
    }
    void cleanup() { bar_.reset(); }

    // Each tab has room for its button beside its whole title.
    void button_sits_beside_the_title()
    {
        for (int i = 0; i < bar_->count(); ++i) {
            const QRect button = bar_->close_button_rect(i);
            QVERIFY(!button.isEmpty());
            QVERIFY(bar_->tabRect(i).contains(button));
            QVERIFY(!bar_->title_rect(i).intersects(button));
            const int title_width = bar_->fontMetrics().horizontalAdvance(bar_->tabText(i));
            QVERIFY(bar_->title_rect(i).width() >= title_width);
        }
    }

    // A click on the button asks to close that tab and leaves the current
    // tab as it is; a press dragged off the button, or a click beside it,
    // closes nothing.
    void click_on_the_button_closes_that_tab_only_data()
    {
        QTest::addColumn<bool>("release_on_button");
        QTest::addColumn<int>("closed");
        QTest::newRow("clicked") << true << 1;
        QTest::newRow("released elsewhere") << false << -1;
    }

    void click_on_the_button_closes_that_tab_only()
    {
        QFETCH(bool, release_on_button);
        QFETCH(int, closed);
        QSignalSpy requests(bar_.get(), &QTabBar::tabCloseRequested);
        const QPoint button = bar_->close_button_rect(1).center();
        QTest::mousePress(bar_.get(), Qt::LeftButton, {}, button);
        const QPoint release =
            release_on_button ? button : bar_->tabRect(2).topLeft() + QPoint(2, 2);
        QTest::mouseRelease(bar_.get(), Qt::LeftButton, {}, release);

        QCOMPARE(bar_->currentIndex(), 0);
        QCOMPARE(requests.size(), closed < 0 ? 0 : 1);
        if (closed >= 0)
            QCOMPARE(requests.at(0).at(0).toInt(), closed);

        QTest::mouseClick(bar_.get(), Qt::LeftButton, {},
                          bar_->tabRect(1).topLeft() + QPoint(2, 2));
        QCOMPARE(bar_->currentIndex(), 1);
        QCOMPARE(requests.size(), closed < 0 ? 0 : 1);
    }

    // The button shows hover and press however the pointer came to it:
    // moved there inside the bar, or arriving from another window (an
    // enter, or a press with no move before it).
    void button_state_follows_the_pointer()
    {
        const QRect rect = bar_->close_button_rect(1);
        const QPoint button = rect.center();
        const QImage idle = drawn(*bar_, rect);

        QTest::mouseMove(bar_.get(), button);
        const QImage hovered = drawn(*bar_, rect);
        QVERIFY(hovered != idle);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar_.get(), &leave);
        QCOMPARE(drawn(*bar_, rect), idle);

        QEnterEvent enter(button, button, bar_->mapToGlobal(button));
        QApplication::sendEvent(bar_.get(), &enter);
        QCOMPARE(drawn(*bar_, rect), hovered);

        QTest::mousePress(bar_.get(), Qt::LeftButton, {}, button);
        const QImage pressed = drawn(*bar_, rect);
        QVERIFY(pressed != hovered && pressed != idle);
        QTest::mouseRelease(bar_.get(), Qt::LeftButton, {}, bar_->tabRect(2).center());
        QApplication::sendEvent(bar_.get(), &leave);
        QCOMPARE(drawn(*bar_, rect), idle);

        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTest::mouseMove(&other, other.rect().center());
        QTest::mousePress(bar_.get(), Qt::LeftButton, {}, button);
        QCOMPARE(drawn(*bar_, rect), pressed);
        QTest::mouseRelease(bar_.get(), Qt::LeftButton, {}, bar_->tabRect(2).center());
    }

    // While a tab is dragged along the bar, the tabs it leaves alone keep
    // their buttons.
    void other_buttons_stay_while_a_tab_is_dragged()
    {
        const QRect rect = bar_->close_button_rect(2);
        const QImage idle = drawn(*bar_, rect);
        const QPoint grip = bar_->tabRect(0).topLeft() + QPoint(4, 4);
        QTest::mousePress(bar_.get(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(bar_.get(), grip + QPoint(QApplication::startDragDistance() + 4, 0));
        QCOMPARE(drawn(*bar_, rect), idle);
        QTest::mouseRelease(bar_.get(), Qt::LeftButton, {}, grip);
    }

    // Each drawn button is in the accessibility tree, inside its tab, where
    // it is drawn; pressing it asks to close that tab.
    void buttons_are_in_the_accessibility_tree()
    {
        bar_->setTabText(1, QStringLiteral("R&&D &notes"));
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(bar_.get());
        QVERIFY(bar);
        QCOMPARE(bar->role(), QAccessible::PageTabList);
        QVERIFY(bar->childCount() >= bar_->count());
        QSignalSpy requests(bar_.get(), &QTabBar::tabCloseRequested);
        for (int i = 0; i < bar_->count(); ++i) {
            QAccessibleInterface* tab = bar->child(i);
            QVERIFY(tab && tab->isValid());
            QCOMPARE(tab->role(), QAccessible::PageTab);
            QCOMPARE(bar->indexOfChild(tab), i);
            QCOMPARE(tab->parent(), bar);
            QCOMPARE(tab->childCount(), 1);
            QAccessibleInterface* button = tab->child(0);
            QVERIFY(button);
            QCOMPARE(button->role(), QAccessible::Button);
            QCOMPARE(button->text(QAccessible::Name), QStringLiteral("タブを閉じる"));
            QCOMPARE(button->parent(), tab);
            QCOMPARE(tab->indexOfChild(button), 0);
            const QRect global(bar_->mapToGlobal(bar_->close_button_rect(i).topLeft()),
                               bar_->close_button_rect(i).size());
            QCOMPARE(button->rect(), global);
            QVERIFY(!button->state().invisible);
            QCOMPARE(bar->childAt(global.center().x(), global.center().y()), tab);
            QCOMPARE(tab->childAt(global.center().x(), global.center().y()), button);
        }
        QCOMPARE(bar->child(1)->text(QAccessible::Name), QStringLiteral("R&D notes"));
        QVERIFY(bar->child(0)->state().selected);

        QAccessibleActionInterface* press = bar->child(2)->child(0)->actionInterface();
        QVERIFY(press);
        press->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toInt(), 2);
        QCOMPARE(bar_->count(), 3); // the bar only asks; its owner closes
    }

    // A click on a tab's button goes the window's whole way: the memo is
    // written, its tab is gone and the session no longer lists it.
    void window_closes_the_memo_whose_button_is_clicked_data()
    {
        QTest::addColumn<int>("clicked");
        QTest::newRow("the current tab") << 1;
        QTest::newRow("another tab") << 0;
    }

    void window_closes_the_memo_whose_button_is_clicked()
    {
        QFETCH(int, clicked);
        tavri_test::forget_app_state();
        const QTemporaryDir save_root;
        AppPrefs prefs;
        prefs.save_dir = save_root.path();
        prefs.autosave_idle_sec = QUIET_AUTOSAVE_SEC;
        PrefStore().save(prefs);

        TavriMainWindow window;
        QVERIFY(tavri_test::show_active(window));
        window.current_tab()->editor()->insertPlainText(QStringLiteral("Alpha"));
        window.new_tab()->editor()->insertPlainText(QStringLiteral("Bravo"));
        const QStringList titles{QStringLiteral("Alpha"), QStringLiteral("Bravo")};
        const EditorTab* kept = window.tab_at(1 - clicked);
        const QString date = memo_of(window.tab_at(clicked)).created_date;
        QCOMPARE(tabs_of(window)->currentIndex(), 1);

        auto* bar = qobject_cast<TavriTabBar*>(tabs_of(window)->tabBar());
        QVERIFY(bar);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->close_button_rect(clicked).center());

        QTRY_COMPARE(tabs_of(window)->count(), 1);
        QCOMPARE(window.tab_at(0), kept);
        const QString written =
            save_root.path() + u'/' + date + u'_' + titles.at(clicked) + QStringLiteral(".txt");
        QCOMPARE(tavri_test::read_bytes(written), titles.at(clicked).toUtf8());
        QVERIFY(!tavri_test::session_list(QStringLiteral("open_files")).contains(written));
        QCOMPARE(tavri_test::session_list(QStringLiteral("recent_files")).value(0), written);
        QVERIFY(memo_of(kept).dirty);
    }
};

TAVRI_TEST_MAIN(Test_tab_bar)
#include "test_tab_bar.moc"
