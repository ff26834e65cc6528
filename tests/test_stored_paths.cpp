/*
 * Checks the rules for paths and stamps that are read back from disk, first as plain functions and
 * then through the stores that apply them. Drafts and state files are put together by hand as
 * bytes or JSON, not through the stores, so they can hold values of forms the stores must refuse.
 * Each slot with a _data partner runs once per row, and a row gives the input with the verdict
 * expected.
 */
#include "test_support.h"

#include "rules/documents.h"
#include "rules/stored_paths.h"
#include "storage/draft_store.h"
#include "storage/memo_state.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

using namespace tavri_test;

namespace
{

// A draft file's bytes around any head, checksum and all, so a head of
// another form than tavri writes can be tried.
QByteArray draft_bytes(const QJsonObject& head, const QByteArray& text)
{
    // The layout is an 8-byte tag, the head's length in 4 bytes, the head as JSON, the text, and
    // 16 bytes of MD5 over all that precedes. The text has no length of its own: it is what
    // remains between head and checksum.
    const QByteArray json = QJsonDocument(head).toJson(QJsonDocument::Compact);
    QByteArray out = QByteArrayLiteral("TAVRIDR1");
    char length[4];
    qToBigEndian(quint32(json.size()), length);
    // The count is passed because the bytes hold zeros: a head of 150 bytes gives 00 00 00 96 in
    // hex, and an append that took this for a C string would stop at once.
    out.append(length, 4);
    out += json;
    out += text;
    out += QCryptographicHash::hash(out, QCryptographicHash::Md5);
    return out;
}

// A head that decodes as it stands. The draft rows change one member each, so a refusal can only
// come from that member.
QJsonObject good_head()
{
    return {{QStringLiteral("id"), QStringLiteral("abc")},
            {QStringLiteral("file_path"), QStringLiteral("/home/u/Documents/tavri/memo.txt")},
            {QStringLiteral("based_on"), QJsonObject()},
            {QStringLiteral("session_index"), 0},
            {QStringLiteral("created_date"), QStringLiteral("2025-03-14")},
            {QStringLiteral("created_time"), QStringLiteral("093015")}};
}

} // namespace

class Test_stored_paths : public QObject
{
    Q_OBJECT

private slots:
    void stored_path_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usable");
        QTest::newRow("absolute") << "/home/u/memo.txt" << true;
        QTest::newRow("japanese") << "/home/u/メモ/予定.txt" << true;
        QTest::newRow("root") << "/" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "elsewhere/victim.conf" << false;
        QTest::newRow("climbs") << "../../outside/rel.txt" << false;
        // Absolute, but refused for its .. parts: cleaned, it would be /etc/passwd, far from the
        // folder it seems to start in.
        QTest::newRow("climbs inside") << "/home/u/../../etc/passwd" << false;
        QTest::newRow("dot") << "/home/./u/memo.txt" << false;
        QTest::newRow("double slash") << "/home//u/memo.txt" << false;
        QTest::newRow("trailing slash") << "/home/u/" << false;
        QTest::newRow("tilde") << "~/memo.txt" << false;
    }
    void stored_path()
    {
        QFETCH(QString, path);
        QFETCH(bool, usable);
        QCOMPARE(is_stored_path(path), usable);
        // Starts at a value no count can have, so the call must set it even when nothing is
        // dropped. A usable path gives 2 kept and 0 dropped, any other 1 and 1, since /a is fine
        // in every row.
        int dropped = -1;
        QCOMPARE(stored_paths({path, QStringLiteral("/a")}, &dropped).size(), usable ? 2 : 1);
        QCOMPARE(dropped, usable ? 0 : 1);
    }

    void stamps_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("date_ok");
        QTest::addColumn<bool>("time_ok");
        QTest::newRow("good") << "2025-03-14"
                              << "093015" << true << true;
        QTest::newRow("leap day") << "2024-02-29"
                                  << "235959" << true << true;
        // 2025 is no leap year, and 240000 is past the day's last second, 235959.
        QTest::newRow("no such day") << "2025-02-29"
                                     << "240000" << false << false;
        QTest::newRow("path") << "../../x/pwn"
                              << "../../y" << false << false;
        QTest::newRow("short") << "2025-3-14"
                               << "93015" << false << false;
        // Both have the right length, 10 and 6 characters, and many number parsers would take the
        // sign, so neither a length check nor a plain conversion is enough.
        QTest::newRow("signs") << "+025-03-14"
                               << "+93015" << false << false;
        QTest::newRow("empty") << ""
                               << "" << false << false;
    }
    void stamps()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(bool, date_ok);
        QFETCH(bool, time_ok);
        QCOMPARE(is_date_stamp(date), date_ok);
        QCOMPARE(is_time_stamp(time), time_ok);
    }

    // A draft is read back as data: any member of another form sets it aside.
    void draft_head_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("readable");
        const QString path = QStringLiteral("file_path");
        const QString date = QStringLiteral("created_date");
        const QString time = QStringLiteral("created_time");
        QTest::newRow("as written") << path << QJsonValue(QStringLiteral("/a/b.txt")) << true;
        // An empty path is allowed in a head, though is_stored_path() refuses it: a memo never
        // saved has no file yet.
        QTest::newRow("never saved") << path << QJsonValue(QString()) << true;
        QTest::newRow("relative path") << path << QJsonValue(QStringLiteral("a/b.txt")) << false;
        QTest::newRow("climbing path")
            << path << QJsonValue(QStringLiteral("/a/../../etc/x")) << false;
        QTest::newRow("path a number") << path << QJsonValue(7) << false;
        // Undefined stands for a member that is left out of the head altogether.
        QTest::newRow("path missing") << path << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("date climbing")
            << date << QJsonValue(QStringLiteral("../../../../tmp/x/pwn")) << false;
        QTest::newRow("date a number") << date << QJsonValue(20250314) << false;
        // Six characters, as many as a good time, so a check of the length alone would let it
        // pass.
        QTest::newRow("time with slash") << time << QJsonValue(QStringLiteral("12/456")) << false;
        QTest::newRow("time an array") << time << QJsonValue(QJsonArray()) << false;
    }
    void draft_head()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, readable);
        QJsonObject head = good_head();
        if (value.isUndefined())
            head.remove(key);
        else
            head.insert(key, value);
        // The checksum is right in every row, so the result depends on the head alone.
        QCOMPARE(DraftStore::decode(draft_bytes(head, "text")).has_value(), readable);

        // Through the store: set aside, never handed back.
        QTemporaryDir dir;
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("abc.draft")), draft_bytes(head, "text")));
        const DraftRecovery found = DraftStore(dir.path()).recover();
        // A refused draft must turn up in set_aside and not just vanish: each row's one file is
        // counted in exactly one of the two lists.
        QCOMPARE(found.drafts.size(), readable ? 1 : 0);
        QCOMPARE(found.set_aside.size(), readable ? 0 : 1);
    }

    // What the state files of earlier versions name is taken only at
    // absolute, clean paths.
    void earlier_state_files_keep_stored_paths()
    {
        QTemporaryDir dir;
        const QStringList bad{QStringLiteral("rel/x.txt"), QStringLiteral("/a/../b.txt"),
                              QStringLiteral("../../outside/rel.txt")};
        const QString good = QStringLiteral("/a/good.txt");
        const auto view_at = [](const QString& path) {
            return QJsonObject{{QStringLiteral("file"), path},
                               {QStringLiteral("anchor"), 1},
                               {QStringLiteral("position"), 1},
                               {QStringLiteral("v_scroll"), 0},
                               {QStringLiteral("h_scroll"), 0}};
        };
        const auto closed_at = [](const QString& path) {
            return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("index"), 0}};
        };

        QJsonObject ids{{good, new_memo_id()}};
        QJsonArray views{view_at(good)};
        QJsonArray closed{closed_at(good)};
        QJsonArray documents{good};
        for (const QString& path : bad) {
            // The bad paths get new ids and otherwise the same entries as the good one, so the
            // path is the only reason to leave them out.
            ids.insert(path, new_memo_id());
            views.append(view_at(path));
            closed.append(closed_at(path));
            documents.append(path);
        }
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("memo_ids.json")),
                            QJsonDocument(ids).toJson()));
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("view_state.json")),
                            QJsonDocument(views).toJson()));
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("closed_tabs.json")),
                            QJsonDocument(closed).toJson()));
        QVERIFY(write_bytes(
            dir.filePath(QStringLiteral("session.json")),
            QJsonDocument(QJsonObject{{QStringLiteral("documents"), documents}}).toJson()));

        // No memo_state.json exists in this folder, so the states have to come from the four older
        // files beside it. All four name the good path, which must still end up as a single memo.
        const MemoStates states(dir.filePath(QStringLiteral("memo_state.json")));
        QVERIFY(states.knows(good));
        QVERIFY(states.view(good).has_value());
        QVERIFY(states.is_document(good));
        QCOMPARE(states.closed_paths(), QStringList{good});
        // Nothing else made it in, not even under a fresh id.
        QCOMPARE(states.data().memos.size(), 1);
        for (const QString& path : bad)
            QVERIFY2(!states.knows(path), qPrintable(path));
    }

    void draft_file_use_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("usable");
        QTest::newRow("in the save folder") << "save/2025-03-14_a.txt" << true;
        // The file itself may be missing as long as its folder exists; the next row lacks the
        // folder and is refused.
        QTest::newRow("gone, in the save folder") << "save/gone.txt" << true;
        QTest::newRow("folder missing") << "save/newdir/sub/a.txt" << false;
        QTest::newRow("outside") << "elsewhere/a.txt" << false;
        // Leads to elsewhere/a.txt, which the test creates, so the refusal is not due to a missing
        // file.
        QTest::newRow("climbing") << "save/../elsewhere/a.txt" << false;
    }
    void draft_file_use()
    {
        QFETCH(QString, relative);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("save")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("save/2025-03-14_a.txt")), "a"));
        QVERIFY(write_bytes(dir.filePath(QStringLiteral("elsewhere/a.txt")), "a"));
        const QString path = dir.path() + u'/' + relative;
        QCOMPARE(draft_may_use_file(path, dir.filePath(QStringLiteral("save"))), usable);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("save/newdir"))));
    }

    // Which stored files open as documents.
    void opens_as_document_data()
    {
        // In the save folder a file opens as a document only if it is listed. Outside it, the rows
        // expect a document unless the file has both an id and a memo's name, such as
        // 2025-03-14_a.txt; then it is still a memo.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("has_id");
        QTest::addColumn<bool>("document");
        QTest::newRow("memo in the save folder")
            << "save/2025-03-14_a.txt" << false << true << false;
        QTest::newRow("any file in the save folder") << "save/notes.txt" << false << false << false;
        QTest::newRow("listed") << "save/2025-03-14_a.txt" << true << true << true;
        QTest::newRow("outside, no id") << "elsewhere/victim.conf" << false << false << true;
        QTest::newRow("outside, id, not a memo's name")
            << "elsewhere/victim.conf" << false << true << true;
        QTest::newRow("outside, memo's name, no id")
            << "elsewhere/2025-03-14_a.txt" << false << false << true;
        QTest::newRow("memo of an earlier save folder")
            << "elsewhere/2025-03-14_a.txt" << false << true << false;
    }
    void opens_as_document()
    {
        QFETCH(QString, relative);
        QFETCH(bool, listed);
        QFETCH(bool, has_id);
        QFETCH(bool, document);
        const QString root = QStringLiteral("/home/u");
        // The leading :: reaches the function under test. Without it the name would mean this
        // slot, which takes no arguments, and the call would not compile.
        QCOMPARE(::opens_as_document(root + u'/' + relative, root + QStringLiteral("/save"), listed,
                                     has_id),
                 document);
    }
};

TAVRI_TEST_MAIN(Test_stored_paths)
#include "test_stored_paths.moc"
