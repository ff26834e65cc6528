/*
 * Table-driven checks of two small rules: doubling ampersands so that a label shows them instead
 * of taking them as mnemonics, and fitting a wanted window size into the available screen area. Qt
 * Test pairs a slot with the one of the same name ending in _data and runs it once per row.
 */
#include "rules/app_identity.h"
#include "test_support.h"

class Test_app_identity : public QObject
{
    Q_OBJECT
private slots:
    void mnemonic_safe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("no ampersand")
            << QStringLiteral("2025-03-14_買い物") << QStringLiteral("2025-03-14_買い物");
        QTest::newRow("one") << QStringLiteral("R&D plan") << QStringLiteral("R&&D plan");
        QTest::newRow("doubled") << QStringLiteral("a&&b") << QStringLiteral("a&&&&b");
        QTest::newRow("at the ends") << QStringLiteral("&x&") << QStringLiteral("&&x&&");
        QTest::newRow("empty") << QString() << QString();
    }

    void mnemonic_safe()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        // The leading :: selects the free function; without it the name would mean this slot.
        QCOMPARE(::mnemonic_safe(text), label);
    }

    void fit_window_size_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("fitted");
        const QSize wanted(480, 800);
        QTest::newRow("large screen") << QSize(1920, 1080) << wanted;
        QTest::newRow("exactly fits") << QSize(480, 800) << wanted;
        // Width and height are cut separately: 480 fits within 1366 and stays, while 800 is
        // lowered to 728.
        QTest::newRow("short screen") << QSize(1366, 728) << QSize(480, 728);
        QTest::newRow("narrow and short") << QSize(400, 600) << QSize(400, 600);
        // A default QSize is -1 by -1. Both it and 0 by 0 must give the wanted size back, not a
        // window of no size.
        QTest::newRow("no screen known") << QSize() << wanted;
        QTest::newRow("empty screen") << QSize(0, 0) << wanted;
    }

    void fit_window_size()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, fitted);
        QCOMPARE(::fit_window_size(QSize(480, 800), available), fitted);
    }
};

TAVRI_TEST_MAIN(Test_app_identity)

#include "test_app_identity.moc"
