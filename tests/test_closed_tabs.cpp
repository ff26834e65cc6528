/*
 * Drives the list of recently closed files through its public calls: push records a path,
 * take_next removes and returns the newest one still worth reopening, and save stores the rest for
 * a later object built on the same file. Real files are created because take_next skips paths that
 * no longer exist. Each test gets its own temporary directory, made in init and deleted in
 * cleanup, so names can repeat between tests.
 */
#include "storage/closed_tabs.h"

#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"

class Test_closed_tabs : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    QString memo(const char* name)
    {
        const QString path = dir_->filePath(QString::fromLatin1(name));
        // Stops the whole run on failure: QVERIFY cannot be used here, since it returns without a
        // value.
        if (!tavri_test::write_bytes(path, "x"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }
    void cleanup() { dir_.reset(); }

    void most_recent_first_without_repeats()
    {
        const QString a = memo("a.txt");
        const QString b = memo("b.txt");
        const QString c = memo("c.txt");
        ClosedTabs closed;
        closed.push(a);
        closed.push(b);
        closed.push(c);
        // Closed again after a reopen: the same file, now the most recent.
        closed.push(dir_->path() + QStringLiteral("/./a.txt"));

        // Four pushes leave three entries, because "/./a.txt" names the same file as the first a.
        QCOMPARE(closed.paths().size(), 3);
        // Compares the file name alone, leaving open which spelling of the path is kept.
        QCOMPARE(QFileInfo(closed.take_next().value_or(QString())).fileName(),
                 QStringLiteral("a.txt"));
        QCOMPARE(closed.take_next(), c);
        QCOMPARE(closed.take_next(), b);
        QCOMPARE(closed.take_next(), std::nullopt);
    }

    void vanished_and_open_files_are_passed_over()
    {
        const QString a = memo("a.txt");
        const QString b = memo("b.txt");
        const QString c = memo("c.txt");
        const QString d = memo("d.txt");
        ClosedTabs closed;
        for (const QString& path : {a, b, c, d})
            closed.push(path);
        QVERIFY(QFile::remove(c));
        const auto is_open = [&d](const QString& path) { return path == d; };

        QCOMPARE(closed.take_next(is_open), b);
        // One call passed over d (open) and c (deleted), then took b. The skipped entries are gone
        // too, not kept for later.
        QCOMPARE(closed.paths(), QStringList{a});
        QVERIFY(QFile::remove(a));
        QCOMPARE(closed.take_next(is_open), std::nullopt);
        QVERIFY(closed.paths().isEmpty());
    }

    void places_kept_across_runs()
    {
        const QString store = dir_->filePath(QStringLiteral("closed.json"));
        const QString a = memo("a.txt");
        const QString b = memo("b.txt");
        {
            ClosedTabs closed(store);
            closed.push(a, 2);
            closed.push(b, 0);
            QVERIFY(closed.save());
        }
        ClosedTabs again(store);
        // Starts at -1 so that the 0 expected for b proves the index was really written.
        int index = -1;
        QCOMPARE(again.take_next({}, &index), b);
        QCOMPARE(index, 0);
        QVERIFY(again.save());
        // What was taken stays taken in the next run.
        ClosedTabs third(store);
        QCOMPARE(third.take_next({}, &index), a);
        QCOMPARE(index, 2);

        // A store that cannot be parsed gives an empty list.
        QVERIFY(tavri_test::write_bytes(store, "not json"));
        QVERIFY(ClosedTabs(store).paths().isEmpty());
    }

    void bounded()
    {
        const QString a = memo("a.txt");
        ClosedTabs closed;
        // Fills the list to its limit with names that have no file behind them; push accepts them,
        // and one more push must then drop an old entry.
        for (int i = 0; i < ClosedTabs::MAX_ENTRIES; ++i)
            closed.push(dir_->filePath(QStringLiteral("%1.txt").arg(i)));
        closed.push(a);
        QCOMPARE(closed.paths().size(), ClosedTabs::MAX_ENTRIES);
        QCOMPARE(closed.paths().first(), a);
    }
};

TAVRI_TEST_MAIN(Test_closed_tabs)
#include "test_closed_tabs.moc"
