#include "memo_index.h"
#include "search_popup.h"
#include "ui_main.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <memory>

#include "test_support.h"

namespace
{

constexpr int IDLE_SEC = 600;
constexpr int POLL_MS = 500;
constexpr int RECENT_MAX = 20;
constexpr int LOAD_TIMEOUT_MS = 10000;

template <typename T> T* child(const QObject& parent, const char* name)
{
    auto* w = parent.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("missing child %s", name);
    return w;
}

QStringList session_open_files()
{
    QStringList out;
    for (const QJsonValue& value : load_session().value(QStringLiteral("open_files")).toArray())
        out.append(value.toString());
    return out;
}

} // namespace

class Test_search_popup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;

    QString memo_dir() const { return dir_->path() + QStringLiteral("/memos"); }

    // A memo in the save folder, modified `secs_ago`.
    QString make_memo(const QString& name, const QByteArray& bytes, int secs_ago) const
    {
        const QString path = memo_dir() + u'/' + name;
        if (!tavri_test::write_bytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        if (!tavri_test::set_age(path, secs_ago))
            qFatal("cannot date %s", qPrintable(path));
        return path;
    }

    // Opens the popup through its menu entry and waits until every memo is in.
    static SearchPopup* open_search(TavriMainWindow& window)
    {
        child<QAction>(window, "act_search")->trigger();
        auto* popup = child<SearchPopup>(window, "search_popup");
        if (!QTest::qWaitFor([&] { return !window.memo_index->is_loading(); }, LOAD_TIMEOUT_MS))
            qFatal("search index never loaded");
        return popup;
    }

    static QStringList rows(const SearchPopup& popup)
    {
        const QAbstractItemModel* model = child<QListView>(popup, "search_list")->model();
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out.append(model->index(i, 0).data().toString());
        return out;
    }

    static void type(SearchPopup& popup, const QString& text)
    {
        QTest::keyClicks(child<QLineEdit>(popup, "search_edit"), text);
    }

    static void key(SearchPopup& popup, Qt::Key k)
    {
        QTest::keyClick(child<QLineEdit>(popup, "search_edit"), k);
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>(QDir::homePath() + QStringLiteral("/search-XXXXXX"));
        QVERIFY(dir_->isValid());
        QVERIFY(QDir().mkpath(memo_dir()));
        PrefStore().save(AppPrefs{memo_dir(), IDLE_SEC, POLL_MS, RECENT_MAX});
        QFile::remove(session_file_path());
    }

    void cleanup()
    {
        tavri_test::forget_app_state();
        dir_.reset();
    }

    // Newest first; each word narrows; Up/Down move; Esc closes.
    void typing_words_narrows_the_list()
    {
        make_memo(QStringLiteral("2025-01-01_Fruit.txt"), "apple and banana\n", 300);
        make_memo(QStringLiteral("2025-02-01_Pie.txt"), "Title\nAPPLE pie\n", 200);
        make_memo(QStringLiteral("2025-03-01_Shop.txt"), "milk\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        QVERIFY(popup->isVisible());
        QTRY_COMPARE(rows(*popup),
                     (QStringList{QStringLiteral("2025-03-01_Shop\nmilk"),
                                  QStringLiteral("2025-02-01_Pie\nTitle"),
                                  QStringLiteral("2025-01-01_Fruit\napple and banana")}));

        type(*popup, QStringLiteral("apple"));
        QTRY_COMPARE(rows(*popup),
                     (QStringList{QStringLiteral("2025-02-01_Pie\nAPPLE pie"),
                                  QStringLiteral("2025-01-01_Fruit\napple and banana")}));
        type(*popup, QStringLiteral(" BANANA"));
        QTRY_COMPARE(rows(*popup),
                     QStringList{QStringLiteral("2025-01-01_Fruit\napple and banana")});

        auto* list = child<QListView>(*popup, "search_list");
        child<QLineEdit>(*popup, "search_edit")->clear();
        QTRY_COMPARE(rows(*popup).size(), 3);
        QCOMPARE(list->currentIndex().row(), 0);
        key(*popup, Qt::Key_Down);
        key(*popup, Qt::Key_Down);
        key(*popup, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 2);
        key(*popup, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);

        const int tabs_before = window.tabs->count();
        key(*popup, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QCOMPARE(window.tabs->count(), tabs_before);
    }

    // An open memo is found by what it holds now, not by its file.
    void open_memos_unsaved_text_is_found()
    {
        const QString path = make_memo(QStringLiteral("2025-01-01_Draft.txt"), "old words\n", 100);
        TavriMainWindow window;
        window.show();
        window.open_file_in_tab(path);
        EditorTab* draft = window.current_tab();
        QCOMPARE(draft->meta.file_path, path);
        draft->editor()->selectAll();
        QTest::keyClicks(draft->editor(), QStringLiteral("fresh words"));
        EditorTab* unnamed = window.new_tab();
        QTest::keyClicks(unnamed->editor(), QStringLiteral("nameless thought"));
        window.new_tab();

        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("fresh"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("2025-01-01_Draft\nfresh words")});
        child<QLineEdit>(*popup, "search_edit")->clear();
        type(*popup, QStringLiteral("old words"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("新規メモ: old words")});

        // A memo with no file yet is reached through its tab.
        child<QLineEdit>(*popup, "search_edit")->clear();
        type(*popup, QStringLiteral("thought"));
        QTRY_COMPARE(rows(*popup).size(), 1);
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(window.current_tab(), unnamed);
    }

    void non_utf8_file_is_left_out()
    {
        make_memo(QStringLiteral("2025-01-01_Latin.txt"), "caf\xe9 menu\n", 200);
        make_memo(QStringLiteral("2025-01-02_Utf8.txt"), "caf\xc3\xa9 menu\n", 100);
        TavriMainWindow window;
        window.show();
        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("menu"));
        QTRY_COMPARE(rows(*popup), QStringList{QStringLiteral("2025-01-02_Utf8\ncaf\u00e9 menu")});
    }

    // Return opens the memo like a history entry; the next time it only
    // switches to its tab.
    void return_opens_the_memo_once()
    {
        const QString path = make_memo(QStringLiteral("2025-01-01_Target.txt"), "needle\n", 100);
        make_memo(QStringLiteral("2025-01-02_Other.txt"), "hay\n", 50);
        TavriMainWindow window;
        window.show();
        const int tabs_before = window.tabs->count();

        SearchPopup* popup = open_search(window);
        type(*popup, QStringLiteral("needle"));
        key(*popup, Qt::Key_Return);
        QTRY_COMPARE(window.tabs->count(), tabs_before + 1);
        QCOMPARE(window.current_tab()->meta.file_path, path);
        QCOMPARE(window.current_tab()->text(), QStringLiteral("needle\n"));
        QCOMPARE(window.recent_files.value(0), path);
        QVERIFY(session_open_files().contains(path));

        window.tabs->setCurrentIndex(0);
        popup = open_search(window);
        type(*popup, QStringLiteral("needle"));
        key(*popup, Qt::Key_Return);
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(window.tabs->count(), tabs_before + 1);
        QCOMPARE(window.current_tab()->meta.file_path, path);
    }
};

TAVRI_TEST_MAIN(Test_search_popup)

#include "test_search_popup.moc"
