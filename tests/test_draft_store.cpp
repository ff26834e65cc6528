/*
 * Writes drafts through DraftStore into temporary folders and looks at what recover() gives back.
 * Each draft is a file named after its memo id, and recover() either returns it whole or lists it
 * in set_aside. The tests go from plain round trips and replacement to damaged files, a writer
 * killed in mid-write and a folder that cannot be made. Damage is tried both on the bytes alone,
 * with encode() and decode(), and on files in the folder.
 */
#include "test_support.h"

#include "storage/draft_store.h"

#include <QRandomGenerator>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavri_test;

// Needed for a test data column: addColumn() and QFETCH pass the value through QVariant.
Q_DECLARE_METATYPE(DraftMeta)

namespace
{

const QString ID = QStringLiteral("memo-1");

DraftMeta sample_meta()
{
    DraftMeta meta;
    meta.file_path = QStringLiteral("/home/u/Documents/tavri/2025-03-14_予定.txt");
    // Numbers picked near the limits of their types. The long one has more digits than a double
    // can hold exactly, and ~size_t{0} - 7 is too large for a signed integer of the same width, so
    // storing either in such a form would break the round trip.
    meta.based_on = {true, 1234, 1'741'945'815'123'456'789, 98765, 2049, ~size_t{0} - 7};
    meta.session_index = 3;
    meta.created_date = QStringLiteral("2025-03-14");
    meta.created_time = QStringLiteral("093015");
    return meta;
}

QStringList names_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class Test_draft_store : public QObject
{
    Q_OBJECT

private slots:
    void round_trip_data();
    void round_trip();
    void replace_then_remove();
    void damaged_draft_is_never_read();
    void damaged_draft_is_set_aside();
    void killed_writer_leaves_a_whole_draft();
    void unwritable_folder_is_reported();
};

void Test_draft_store::round_trip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<DraftMeta>("meta");

    DraftMeta fileless;
    fileless.created_date = QStringLiteral("2025-03-14");
    fileless.created_time = QStringLiteral("093015");
    QTest::newRow("new memo, empty") << QString() << fileless;
    QTest::newRow("memo with a file")
        << QStringLiteral("# 買い物\n卵 🥚\n\n") << sample_meta();
    // Text layers tend to change these: a no-break space, line and paragraph separators, a byte
    // order mark, CR LF and a NUL. QStringLiteral takes its length from the literal, so the NUL
    // and the "f" after it are part of the text.
    QTest::newRow("every kind of character")
        << QStringLiteral("a\u00A0b\u2028c\uFEFF\u2029d\r\ne\u0000f") << sample_meta();
    QTest::newRow("a megabyte") << QString(1024 * 1024, u'あ') << fileless;
}

void Test_draft_store::round_trip()
{
    QFETCH(QString, text);
    QFETCH(DraftMeta, meta);
    const QTemporaryDir dir;
    // The "drafts" folder does not exist yet, so write() has to make it.
    DraftStore store(dir.filePath(QStringLiteral("drafts")));
    QString error;
    QVERIFY2(store.write(ID, meta, text, &error), qPrintable(error));

    // A second store on the same folder reads the draft, so nothing the first one holds in memory
    // can help.
    const DraftRecovery got = DraftStore(store.dir()).recover();
    QCOMPARE(got.drafts.size(), 1);
    QCOMPARE(got.drafts[0].memo_id, ID);
    QCOMPARE(got.drafts[0].text, text);
    QVERIFY(got.drafts[0].meta == meta);
    QVERIFY(got.set_aside.isEmpty());
}

void Test_draft_store::replace_then_remove()
{
    const QTemporaryDir dir;
    DraftStore store(dir.path());
    DraftMeta second = sample_meta();
    // Index 0 against the sample's 3. This draft is written last and has the later id, so only
    // sorting by session index puts it first.
    second.session_index = 0;
    QVERIFY(store.write(ID, sample_meta(), QStringLiteral("old")));
    QVERIFY(store.write(ID, sample_meta(), QStringLiteral("new")));
    QVERIFY(store.write(QStringLiteral("memo-2"), second, QStringLiteral("other")));

    DraftRecovery got = store.recover();
    QCOMPARE(got.drafts.size(), 2);
    // In their places in the session.
    QCOMPARE(got.drafts[0].text, QStringLiteral("other"));
    QCOMPARE(got.drafts[1].text, QStringLiteral("new"));

    QVERIFY(store.remove(ID));
    QVERIFY(store.remove(ID)); // nothing left to remove is fine
    got = store.recover();
    QCOMPARE(got.drafts.size(), 1);
    QCOMPARE(got.drafts[0].memo_id, QStringLiteral("memo-2"));
    // The id becomes part of a file name, so one that would lead out of the folder is refused.
    QVERIFY(!store.write(QStringLiteral("../escape"), {}, QStringLiteral("x")));
}

// Cut short at any byte, or any byte altered: never taken for a draft.
void Test_draft_store::damaged_draft_is_never_read()
{
    const QByteArray whole = DraftStore::encode(ID, sample_meta(), QStringLiteral("日記\nline"));
    QVERIFY(DraftStore::decode(whole).has_value());
    // Runs from the empty file up to one byte short of the whole.
    for (qsizetype cut = 0; cut < whole.size(); ++cut)
        QVERIFY2(!DraftStore::decode(whole.left(cut)), qPrintable(QString::number(cut)));
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray altered = whole;
        // Flips one bit, so the byte differs whatever it was. In an ASCII letter it changes only
        // the case, 'a' (0x61) to 'A' (0x41), which a check that ignores case would miss.
        altered[at] = char(altered[at] ^ 0x20);
        QVERIFY2(!DraftStore::decode(altered), qPrintable(QString::number(at)));
    }
}

void Test_draft_store::damaged_draft_is_set_aside()
{
    const QTemporaryDir dir;
    DraftStore store(dir.path());
    QVERIFY(store.write(ID, sample_meta(), QStringLiteral("kept text")));
    const QString path = dir.filePath(ID + QStringLiteral(".draft"));
    const QByteArray whole = read_bytes(path);
    const QByteArray cut = whole.chopped(3);
    QVERIFY(write_bytes(path, cut));
    // A draft under another memo's name is not that memo's draft either.
    QVERIFY(write_bytes(dir.filePath(QStringLiteral("memo-9.draft")), whole));
    QVERIFY(store.write(QStringLiteral("memo-3"), sample_meta(), QStringLiteral("good")));
    // A killed write's temp file goes; one written just now may be a write
    // under way on another thread, and stays.
    const QString left = dir.filePath(QStringLiteral(".memo-3.draft.tavri-kX3bQa"));
    QVERIFY(write_bytes(left, "half"));
    QFile old(left);
    // setFileTime() works only on an open file. A day back makes this temp file too old to belong
    // to a write still under way.
    QVERIFY(old.open(QIODevice::ReadWrite) &&
            old.setFileTime(QDateTime::currentDateTime().addDays(-1),
                            QFileDevice::FileModificationTime));
    old.close();
    const QString under_way = QStringLiteral(".memo-4.draft.tavri-Ab12Cd");
    QVERIFY(write_bytes(dir.filePath(under_way), "being written"));

    const DraftRecovery got = store.recover();
    QCOMPARE(got.drafts.size(), 1);
    QCOMPARE(got.drafts[0].text, QStringLiteral("good"));
    QCOMPARE(got.set_aside.size(), 2);
    // Compared as a set, since the order of set_aside is not part of the rule. Both files must be
    // kept byte for byte, not just removed.
    QCOMPARE(QSet<QByteArray>({read_bytes(got.set_aside[0]), read_bytes(got.set_aside[1])}),
             QSet<QByteArray>({whole, cut}));
    // Only what is still in use stays at the top of the folder. The dot sorts before letters,
    // hence the order.
    QCOMPARE(names_in(dir.path()), (QStringList{under_way, QStringLiteral("memo-3.draft")}));
    // What was set aside once is not found again.
    QCOMPARE(store.recover().set_aside.size(), 0);
}

// A writer killed at any instant leaves the draft before its write or the
// one after it, never a torn one.
void Test_draft_store::killed_writer_leaves_a_whole_draft()
{
    constexpr int KILLS = 25;
    constexpr int MAX_DELAY_US = 30'000;
    const QTemporaryDir dir;
    // Different letters and lengths: a cut draft or a mix of the two equals neither text.
    const QString text_a = QString(200'000, u'a');
    const QString text_b = QString(300'000, u'b');
    DraftStore store(dir.path());
    QVERIFY(store.write(ID, sample_meta(), text_a));
    for (int kill = 0; kill < KILLS; ++kill) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child never leaves this loop except by SIGKILL, so it cannot return into the test or
        // remove the folder the parent still uses.
        if (child == 0) {
            for (int i = 0;; ++i)
                (void)store.write(ID, sample_meta(), i % 2 ? text_a : text_b);
        }
        ::usleep(QRandomGenerator::global()->bounded(MAX_DELAY_US));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so nothing writes during this read. If it was killed
        // before its first write finished, the draft of the round before is still there, which is
        // why either text is right.
        const DraftRecovery got = store.recover();
        // What a killed write leaves behind must not be counted as a damaged draft.
        QVERIFY(got.set_aside.isEmpty());
        QCOMPARE(got.drafts.size(), 1);
        QVERIFY(got.drafts[0].text == text_a || got.drafts[0].text == text_b);
    }
}

void Test_draft_store::unwritable_folder_is_reported()
{
    const QTemporaryDir dir;
    // A plain file in the folder's place makes creating the folder fail whatever rights the user
    // has, which taking away permissions would not.
    const QString blocked = dir.filePath(QStringLiteral("drafts"));
    QVERIFY(write_bytes(blocked, "a file where the folder should be"));
    DraftStore store(blocked);
    QString error;
    QVERIFY(!store.write(ID, sample_meta(), QStringLiteral("text"), &error));
    QVERIFY2(error.contains(blocked), qPrintable(error));
    QVERIFY(store.recover().drafts.isEmpty());
}

TAVRI_TEST_MAIN(Test_draft_store)
#include "test_draft_store.moc"
