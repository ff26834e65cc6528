#include "tab_bar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStyleOptionTab>
#include <QTest>

#include "test_support.h"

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
};

TAVRI_TEST_MAIN(Test_tab_bar)
#include "test_tab_bar.moc"
