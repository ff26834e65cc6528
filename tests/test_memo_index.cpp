#include "test_support.h"

#include "search/memo_index.h"
#include "search/memo_matching.h"
#include "search/memo_reading.h"
#include "storage/persistence.h"
#include "text/text_encoding.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace
{

constexpr int LOAD_TIMEOUT_MS = 10000;

using Marks = QList<MatchRange>;

MemoRecord record_of(const QString& stem, const QByteArray& text)
{
    return MemoRecord::with_text(stem.toUtf8(), false, {}, MemoRecord::Kind::text, text);
}

bool matches(const QString& stem, const QByteArray& text, const QString& query)
{
    MemoHit hit;
    return match_memo(record_of(stem, text), split_query(query), hit);
}

HitLine line_of(const QString& stem, const QByteArray& text, const QString& query)
{
    auto memos = std::make_shared<MemoSnapshot>();
    memos->open.push_back({record_of(stem, text), {}, stem, QStringLiteral("1"), false, 0});
    MemoHit hit;
    if (!match_memo(memos->open.front().record, split_query(query), hit))
        return {QStringLiteral("<no match>"), {}};
    const MemoResults results(query, memos, {hit}, true);
    return results.line(hit);
}

// The whole answer to `query` over the memos the index holds, matched here
// one scan at a time, as the index's thread would without a last answer.
MemoResults search_now(const MemoIndex& index, const QString& query)
{
    const std::shared_ptr<const MemoSnapshot> memos = index.snapshot();
    std::vector<MemoHit> hits;
    find_hits(*memos, split_query(query), 0, memos->size(), hits, {});
    rank_hits(*memos, hits);
    return {query, memos, std::move(hits), !index.is_loading()};
}

// The ranked hits of `query` found by matching every memo on its own.
std::vector<MemoHit> each_alone(const MemoSnapshot& memos, const QString& query)
{
    const std::vector<SearchWord> words = split_query(query);
    std::vector<MemoHit> hits;
    for (qsizetype i = 0; i < memos.size(); ++i) {
        MemoHit hit;
        hit.memo = quint32(i);
        if (match_memo(memos.record(i), words, hit))
            hits.push_back(hit);
    }
    rank_hits(memos, hits);
    return hits;
}

void set_mtime(const QString& path, qint64 secs_ago)
{
    QVERIFY(tavri_test::set_age(path, secs_ago));
}

QStringList stems(const MemoResults& results)
{
    QStringList out;
    for (const MemoHit& hit : results.hits())
        out.append(results.stem(hit));
    return out;
}

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out.append(QString::fromUtf8(s));
    return out;
}

bool wait_loaded(MemoIndex& index)
{
    return QTest::qWaitFor([&] { return !index.is_loading(); }, LOAD_TIMEOUT_MS);
}

} // namespace

class Test_memo_index : public QObject
{
    Q_OBJECT

private slots:
    void query_matches_data();
    void query_matches();
    void line_for_a_hit_data();
    void line_for_a_hit();
    void utf8_check_agrees_with_the_memo_reader_data();
    void utf8_check_agrees_with_the_memo_reader();
    void index_holds_folder_recent_and_open_memos();
    void refresh_reads_only_changed_files();
    void file_read_in_its_chosen_encoding();
    void ranking_puts_names_first_then_newer();
    void open_memo_whose_file_is_gone_is_found_in_its_tab();
    void open_memos_joining_after_a_narrowed_query_are_found();
    void deleted_memos_are_listed_only_when_matched();
    void deleted_memos_rank_below_live_ones();
    void list_stays_newest_first_while_batches_arrive();
    void a_change_keeping_size_and_time_is_read();
    void scans_agree_with_each_memo_alone();
    void first_rows_lead_the_whole_answer();
    void search_typed_on_agrees_with_each_memo_alone();
    void watching_follows_the_folder();
    void folder_made_after_the_watch_is_listed();
};

void Test_memo_index::query_matches_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("expected");

    const QByteArray fox = "The Quick brown fox\njumps over the lazy dog";
    QTest::newRow("empty query") << "a" << fox << "" << true;
    QTest::newRow("either case") << "a" << fox << "QUICK" << true;
    QTest::newRow("two words") << "a" << fox << "fox LAZY" << true;
    QTest::newRow("two words, one missing") << "a" << fox << "fox cat" << false;
    QTest::newRow("one in name, one in text")
        << "2025-01-02_Groceries" << fox << "grocer dog" << true;
    QTest::newRow("across a line break") << "a" << fox << "fox jumps" << true;
    QTest::newRow("ideographic space") << "a" << fox << QStringLiteral("fox\u3000dog") << true;
    QTest::newRow("brackets are not letters") << "a" << QByteArray("{x}") << "[x]" << false;
    QTest::newRow("at sign is not a letter") << "a" << QByteArray("`x") << "@x" << false;
    QTest::newRow("japanese") << "a" << QByteArray("今日の買い物リスト") << "買い物" << true;
    QTest::newRow("japanese absent") << "a" << QByteArray("今日の買い物リスト") << "買う" << false;
    QTest::newRow("japanese and ascii") << "a" << QByteArray("メモA") << "メモa" << true;
    QTest::newRow("latin with case") << "a" << QByteArray("\xc3\x84rger") << "\u00e4RGER" << true;
    QTest::newRow("cyrillic") << "a"
                              << QByteArray("\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90")
                              << QStringLiteral("москва") << true;
    QTest::newRow("cased word absent")
        << "a" << QByteArray("moskva") << QStringLiteral("москва") << false;
    // The byte scan works 16 starts at a time; these straddle and trail it.
    QTest::newRow("word across a block")
        << "a" << QByteArray(13, 'x') + "NeedLE" + QByteArray(40, 'x') << "needle" << true;
    QTest::newRow("word at the very end") << "a" << QByteArray(70, 'x') + "needle"
                                          << "NEEDLE" << true;
    QTest::newRow("prefix at the very end") << "a" << QByteArray(70, 'x') + "needl"
                                            << "needle" << false;
    QTest::newRow("longer than the text") << "a" << QByteArray("need") << "needle" << false;
}

void Test_memo_index::query_matches()
{
    QFETCH(QString, stem);
    QFETCH(QByteArray, text);
    QFETCH(QString, query);
    QFETCH(bool, expected);
    QCOMPARE(matches(stem, text, query), expected);
}

void Test_memo_index::line_for_a_hit_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("line");
    QTest::addColumn<Marks>("marks");

    QTest::newRow("second line") << "a" << QByteArray("first\nthe Fox and the fox\nthird") << "fox"
                                 << "the Fox and the fox" << Marks{{4, 3}, {16, 3}};
    QTest::newRow("CR LF") << "a" << QByteArray("one\r\ntwo words\r\n") << "words"
                           << "two words" << Marks{{4, 5}};
    QTest::newRow("marks count UTF-16 units")
        << "a" << QByteArray("\xf0\x9f\x98\x80 \xe3\x83\xa1\xe3\x83\xa2 fox") << "fox"
        << QStringLiteral("\U0001F600 メモ fox") << Marks{{6, 3}};
    QTest::newRow("earliest word wins") << "a" << QByteArray("x\nbeta\nalpha beta") << "alpha beta"
                                        << "beta" << Marks{{0, 4}};
    QTest::newRow("name only: first non-blank line")
        << "2025-01-02_Fox" << QByteArray("\n  \nHeading\nbody") << "fox"
        << "Heading" << Marks{};
    QTest::newRow("word in name found in text too")
        << "2025-01-02_Fox" << QByteArray("Heading\nred fox") << "fox"
        << "red fox" << Marks{{4, 3}};
    QTest::newRow("empty query") << "a" << QByteArray("\nTitle\nbody") << ""
                                 << "Title" << Marks{};

    // A long line is cut around the match, never inside a character.
    const QByteArray kana = "\xe3\x81\x82"; // 3 bytes
    const QByteArray long_line = kana.repeated(100) + "needle" + kana.repeated(200);
    const QString cut = QStringLiteral("\u2026") + QString(13, u'\u3042') +
                        QStringLiteral("needle") + QString(64, u'\u3042') +
                        QStringLiteral("\u2026");
    QTest::newRow("long line") << "a" << long_line << "needle" << cut << Marks{{14, 6}};
}

void Test_memo_index::line_for_a_hit()
{
    QFETCH(QString, stem);
    QFETCH(QByteArray, text);
    QFETCH(QString, query);
    QFETCH(QString, line);
    QFETCH(Marks, marks);
    const HitLine got = line_of(stem, text, query);
    QCOMPARE(got.text, line);
    QCOMPARE(got.marks, marks);
}

void Test_memo_index::utf8_check_agrees_with_the_memo_reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ascii, long") << QByteArray(37, 'a') << true;
    QTest::newRow("BOM and kana") << QByteArray("\xef\xbb\xbf\xe3\x81\x82") << true;
    QTest::newRow("four bytes") << QByteArray("ab\xf0\x9f\x98\x80") << true;
    QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("latin-1") << QByteArray("caf\xe9 au lait") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("cut off at the end") << QByteArray("abcdefgh\xe3\x81") << false;
    QTest::newRow("lone continuation") << QByteArray("abc\x80") << false;
    QTest::newRow("bad after ascii run") << QByteArray("abcdefghijklmnop\xff") << false;
}

void Test_memo_index::utf8_check_agrees_with_the_memo_reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(is_valid_utf8(bytes), valid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.txt"));
    QVERIFY(tavri_test::write_bytes(path, bytes));
    // Every file reads; only valid UTF-8 reads as UTF-8.
    TextForm form;
    QVERIFY(read_memo_file(path, nullptr, nullptr, &form));
    QCOMPARE(form.encoding == "UTF-8", valid);
}

void Test_memo_index::index_holds_folder_recent_and_open_memos()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const auto in = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    QVERIFY(tavri_test::write_bytes(in("2025-01-01_old.txt"), "oldest memo, shared word"));
    QVERIFY(tavri_test::write_bytes(in("2025-02-01_new.txt"), "newer memo, shared word"));
    QVERIFY(tavri_test::write_bytes(in("2025-03-01_edited.txt"), "saved text"));
    QVERIFY(tavri_test::write_bytes(in("latin1.txt"), "shared word caf\xe9"));
    QVERIFY(tavri_test::write_bytes(in("notes.md"), "shared word"));
    const QString recent = elsewhere.filePath(QStringLiteral("recent.txt"));
    QVERIFY(tavri_test::write_bytes(recent, "far away, shared word"));
    set_mtime(in("2025-01-01_old.txt"), 300);
    set_mtime(in("2025-02-01_new.txt"), 200);
    set_mtime(in("2025-03-01_edited.txt"), 100);
    set_mtime(recent, 250);
    set_mtime(in("latin1.txt"), 50);
    // Named like a memo, but reading it would block for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(in("pipe.txt")).constData(), 0600), 0);
    // Too big to be a memo: its name counts, its text is never read.
    {
        QFile big(in("huge log.txt"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write("secret");
        QVERIFY(big.resize(MEMO_INDEX_MAX_TEXT_BYTES + 1));
    }
    set_mtime(in("huge log.txt"), 400);

    MemoIndex index;
    index.set_open_memos({{in("2025-03-01_edited.txt"), QStringLiteral("2025-03-01_edited"),
                           QStringLiteral("unsaved words"), QStringLiteral("7"), true},
                          {QString(), QStringLiteral("2025-04-01_093015"),
                           QStringLiteral("no file yet, shared word"), QStringLiteral("8"), true}});
    index.refresh(dir.path(), {recent, elsewhere.filePath(QStringLiteral("gone.txt"))});
    QVERIFY(wait_loaded(index));

    QCOMPARE(stems(search_now(index, {})),
             names({"2025-03-01_edited", "2025-04-01_093015", "latin1", "2025-02-01_new", "recent",
                    "2025-01-01_old", "huge log"}));
    QCOMPARE(stems(search_now(index, QStringLiteral("shared"))),
             names({"2025-04-01_093015", "latin1", "2025-02-01_new", "recent", "2025-01-01_old"}));
    const MemoResults unsaved = search_now(index, QStringLiteral("UNSAVED"));
    QCOMPARE(stems(unsaved), names({"2025-03-01_edited"}));
    QCOMPARE(unsaved.memo_id(unsaved.hits().front()), QStringLiteral("7"));
    QCOMPARE(unsaved.path(unsaved.hits().front()), in("2025-03-01_edited.txt"));
    QVERIFY(search_now(index, QStringLiteral("saved text")).hits().empty());
    QCOMPARE(stems(search_now(index, QStringLiteral("huge"))), names({"huge log"}));
    QVERIFY(search_now(index, QStringLiteral("secret")).hits().empty());
    // Not UTF-8: found by its text once decoded.
    QCOMPARE(stems(search_now(index, QStringLiteral("café"))), names({"latin1"}));
}

void Test_memo_index::refresh_reads_only_changed_files()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.txt"));
    const QString b = dir.filePath(QStringLiteral("b.txt"));
    QVERIFY(tavri_test::write_bytes(a, "alpha"));
    QVERIFY(tavri_test::write_bytes(b, "bravo"));
    QVERIFY(tavri_test::write_bytes(dir.filePath(QStringLiteral("c.txt")), "\xff"));

    MemoIndex index;
    QSignalSpy loaded(&index, &MemoIndex::loaded);
    index.refresh(dir.path(), {});
    // A second request while reading runs after it, once.
    index.refresh(dir.path(), {a});
    QVERIFY(wait_loaded(index));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(index.files_read(), quint64{3});

    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(index.files_read(), quint64{3});

    QVERIFY(tavri_test::write_bytes(a, "alpha changed"));
    QVERIFY(QFile::remove(b));
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(index.files_read(), quint64{4});
    QCOMPARE(stems(search_now(index, QStringLiteral("changed"))), names({"a"}));
    QVERIFY(search_now(index, QStringLiteral("bravo")).hits().empty());

    // Going away in the middle of a read must not leave the worker behind.
    auto busy = std::make_unique<MemoIndex>();
    busy->refresh(dir.path(), {});
    busy.reset();
}

// A file is found by the text the encoding the user chose for it gives; a
// choice made later reads the unchanged file again.
void Test_memo_index::file_read_in_its_chosen_encoding()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sales.txt"));
    // "売上表" in EUC-JP: the same bytes are common hanzi in GB18030.
    QStringEncoder euc("EUC-JP");
    const QByteArray bytes = euc.encode(QStringLiteral("売上表"));
    QVERIFY(tavri_test::write_bytes(path, bytes));
    const std::optional<DecodedText> guessed = decode_text(bytes);
    QVERIFY2(guessed && guessed->form.encoding != "EUC-JP", "the guess is another encoding");

    MemoIndex index;
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QVERIFY(search_now(index, QStringLiteral("売上")).hits().empty());

    index.refresh(dir.path(), {}, {{QDir::cleanPath(path), QByteArrayLiteral("EUC-JP")}});
    QVERIFY(wait_loaded(index));
    QCOMPARE(stems(search_now(index, QStringLiteral("売上"))), names({"sales"}));
    QCOMPARE(index.files_read(), quint64{2});
    // The same choice again reads nothing.
    index.refresh(dir.path(), {}, {{QDir::cleanPath(path), QByteArrayLiteral("EUC-JP")}});
    QVERIFY(wait_loaded(index));
    QCOMPARE(index.files_read(), quint64{2});
}

void Test_memo_index::ranking_puts_names_first_then_newer()
{
    QTemporaryDir dir;
    const auto memo = [&](const char* name, const QByteArray& text, int secs_ago) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        QVERIFY(tavri_test::write_bytes(path, text));
        set_mtime(path, secs_ago);
    };
    memo("2025-01-01_Garden plan.txt", "seeds", 400);
    memo("2025-01-02_Notes.txt", "the garden", 100);
    memo("2025-01-03_garden.txt", "beds", 300);
    memo("2025-01-04_Older notes.txt", "GARDEN plan", 500);
    memo("2025-01-05_Other.txt", "nothing", 50);

    MemoIndex index;
    index.set_open_memos({{QString(), QStringLiteral("Draft"), QStringLiteral("garden draft"),
                           QStringLiteral("9"), true},
                          {QString(), QStringLiteral("Clean"), QStringLiteral("garden"),
                           QStringLiteral("10"), false}});
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));

    // A dirty memo counts as the newest; a clean one without a file as now.
    QCOMPARE(stems(search_now(index, QStringLiteral("garden"))),
             names({"2025-01-03_garden", "2025-01-01_Garden plan", "Draft", "Clean",
                    "2025-01-02_Notes", "2025-01-04_Older notes"}));
    // A word in the name is enough, the others may be in the text.
    QCOMPARE(stems(search_now(index, QStringLiteral("plan garden"))),
             names({"2025-01-01_Garden plan", "2025-01-04_Older notes"}));
    QCOMPARE(stems(search_now(index, {})).first(3), names({"Draft", "Clean", "2025-01-05_Other"}));
}

void Test_memo_index::open_memo_whose_file_is_gone_is_found_in_its_tab()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("2025-01-01_Gone.txt"));
    QVERIFY(tavri_test::write_bytes(path, "what the file said"));

    MemoIndex index;
    index.set_open_memos({{path, QStringLiteral("2025-01-01_Gone"),
                           QStringLiteral("what the tab holds"), QStringLiteral("4")}});
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(stems(search_now(index, QStringLiteral("tab"))), names({"2025-01-01_Gone"}));
    QVERIFY(search_now(index, QStringLiteral("file")).hits().empty());

    QVERIFY(QFile::remove(path));
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    const MemoResults found = search_now(index, QStringLiteral("holds"));
    QCOMPARE(stems(found), names({"2025-01-01_Gone"}));
    QCOMPARE(found.memo_id(found.hits().front()), QStringLiteral("4"));
    QCOMPARE(found.path(found.hits().front()), path);
    QCOMPARE(stems(search_now(index, {})), names({"2025-01-01_Gone"}));
}

// A query that narrows the last one looks only among its hits; memos that
// join afterwards must still be looked at.
void Test_memo_index::open_memos_joining_after_a_narrowed_query_are_found()
{
    QTemporaryDir dir;
    QVERIFY(tavri_test::write_bytes(dir.filePath(QStringLiteral("2025-01-01_Other.txt")), "x"));
    MemoIndex index;
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    const auto answered = [&](const QString& query, size_t hits) {
        return QTest::qWaitFor(
            [&] {
                const std::shared_ptr<const MemoResults> results = index.results();
                return results->query() == query && results->hits().size() == hits;
            },
            LOAD_TIMEOUT_MS);
    };
    index.ask(QStringLiteral("vanish"));
    QVERIFY(answered(QStringLiteral("vanish"), 0));
    index.ask(QStringLiteral("vanished"));
    QVERIFY(answered(QStringLiteral("vanished"), 0));
    index.set_open_memos(
        {{{}, QStringLiteral("Gone"), QStringLiteral("it vanished"), QStringLiteral("7")}});
    QVERIFY(answered(QStringLiteral("vanished"), 1));
}

// A deleted memo stays out of the empty query's list, marked as deleted,
// and a word typed after it finds it and its last text.
void Test_memo_index::deleted_memos_are_listed_only_when_matched()
{
    QTemporaryDir dir;
    QVERIFY(tavri_test::write_bytes(dir.filePath(QStringLiteral("2025-01-01_Kept.txt")), "x"));
    MemoIndex index;
    index.set_deleted_memos({{QStringLiteral("id"), dir.filePath(QStringLiteral("Gone.txt")),
                              QDateTime::currentDateTime(), QStringLiteral("it vanished")}});
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(stems(search_now(index, {})), names({"2025-01-01_Kept"}));
    const MemoResults found = search_now(index, QStringLiteral("vanished"));
    QCOMPARE(stems(found), names({"Gone (削除済み)"}));
    QCOMPARE(index.deleted_text(found.memo_id(found.hits().front())),
             QStringLiteral("it vanished"));
    QCOMPARE(index.deleted_text(QString()), std::nullopt);

    for (const QString& query : {QStringLiteral("x"), QString(), QStringLiteral("vanished")}) {
        index.ask(query);
        QVERIFY(
            QTest::qWaitFor([&] { return index.results()->query() == query; }, LOAD_TIMEOUT_MS));
    }
    QCOMPARE(stems(*index.results()), names({"Gone (削除済み)"}));
}

// A deleted memo, newer and with the word in its name, still ranks below a
// live memo holding the word in its text, on every way an answer is made.
void Test_memo_index::deleted_memos_rank_below_live_ones()
{
    QTemporaryDir dir;
    const QString live = dir.filePath(QStringLiteral("2025-01-01_Log.txt"));
    QVERIFY(tavri_test::write_bytes(live, "failed with errcode-xk42 again"));
    set_mtime(live, 5000);
    MemoIndex index;
    index.set_open_memos(
        {{{}, QStringLiteral("Open"), QStringLiteral("errcode-xk42 too"), QStringLiteral("9")}});
    index.set_deleted_memos(
        {{QStringLiteral("id"), dir.filePath(QStringLiteral("errcode-xk42.txt")),
          QDateTime::currentDateTime(), QStringLiteral("errcode-xk42")}});
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    const QStringList expected = names({"Open", "2025-01-01_Log", "errcode-xk42 (削除済み)"});
    QCOMPARE(stems(search_now(index, QStringLiteral("errcode-xk42"))), expected);
    // Typed key by key, so later answers narrow the earlier ones.
    QString typed;
    for (const QChar c : QStringLiteral("errcode-xk42")) {
        typed += c;
        index.ask(typed);
    }
    QTRY_COMPARE(index.results()->query(), typed);
    QCOMPARE(stems(*index.results()), expected);
}

// Every answer, from the first, lists every memo newest first, the texts
// still being read or not.
// Texts are read on two threads and placed in order as they come: every
// answer stays newest first, and each text lands in its own memo.
void Test_memo_index::list_stays_newest_first_while_batches_arrive()
{
    constexpr int MEMOS = 3000;
    constexpr int NOT_TEXT_EVERY = 97; // no text: leaves the list once read
    QTemporaryDir dir;
    const auto stem_of = [](int n) {
        return QStringLiteral("2025-01-01_m%1").arg(n, 4, 10, QLatin1Char('0'));
    };
    int not_text = 0;
    for (int i = 0; i < MEMOS; ++i) {
        // Names in another order than their times.
        const int n = (i * 7919) % MEMOS;
        const QString path = dir.filePath(stem_of(n) + QStringLiteral(".txt"));
        const bool text = n % NOT_TEXT_EVERY != 1;
        not_text += text ? 0 : 1;
        QVERIFY(tavri_test::write_bytes(path, text ? "text " + QByteArray::number(n)
                                                   : QByteArray("\xff\0\0", 3)));
        set_mtime(path, 10 + i);
    }
    const QString newest = stem_of(0);

    MemoIndex index;
    int answers = 0;
    bool in_order = true;
    connect(&index, &MemoIndex::answered, &index, [&] {
        const std::shared_ptr<const MemoResults> results = index.results();
        ++answers;
        const std::vector<MemoHit>& hits = results->hits();
        // Before the names are known there is nothing to list.
        if (hits.empty() && !index.is_listed())
            return;
        in_order =
            in_order && hits.size() >= size_t(MEMOS - not_text) && hits.size() <= size_t(MEMOS) &&
            results->stem(hits.front()) == newest &&
            std::is_sorted(hits.begin(), hits.end(), [&](const MemoHit& a, const MemoHit& b) {
                return results->memos().time_ns(a.memo) > results->memos().time_ns(b.memo);
            });
    });
    index.ask({});
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QVERIFY(answers > 0);
    QVERIFY(in_order);
    const std::shared_ptr<const MemoResults> results = index.results();
    QVERIFY(results->complete());
    QCOMPARE(results->hits().size(), size_t(MEMOS - not_text));
    for (const MemoHit& hit : results->hits()) {
        const QString stem = results->stem(hit);
        QCOMPARE(results->line(hit).text,
                 QStringLiteral("text ") + QString::number(stem.right(4).toInt()));
    }
    QCOMPARE(index.files_read(), quint64(MEMOS));
    QCOMPARE(stems(search_now(index, QStringLiteral("1234"))), QStringList{stem_of(1234)});
}

void Test_memo_index::a_change_keeping_size_and_time_is_read()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QVERIFY(tavri_test::write_bytes(path, "alpha"));
    const QDateTime when = QFileInfo(path).lastModified();
    MemoIndex index;
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));

    QVERIFY(tavri_test::write_bytes(path, "bravo"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(stems(search_now(index, QStringLiteral("bravo"))), names({"a"}));
}

// Texts lie end to end and are scanned many at once, names are passed over
// by a filter, and a query that extends the last looks only among its hits:
// every answer must still be what each memo alone gives.
void Test_memo_index::scans_agree_with_each_memo_alone()
{
    constexpr int MEMOS = 1200; // more than one page and many scans of texts
    QTemporaryDir dir;
    for (int i = 0; i < MEMOS; ++i) {
        QByteArray name = "2025-01-01_m" + QByteArray::number(i);
        if (i % 50 == 0)
            name += " \xd0\x96\xd0\xa3\xd0\xa0\xd0\x9d\xd0\x90\xd0\x9b"; // ЖУРНАЛ
        if (i % 70 == 0)
            name += " Caf\xc3\xa9";
        if (i % 23 == 0)
            name += " Quo"; // left by "quok", some still found in their text
        QByteArray text;
        if (i % 3 == 0)
            text += "okka at the start ";
        text += QByteArray("filler ").repeated(i % 40);
        if (i % 97 == 0 || i % 115 == 0)
            text += "a Quokka ";
        if (i % 11 == 0)
            text += "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65 ";
        if (i % 13 == 0)
            text += "brulee ";
        if (i % 17 == 0)
            text += "CAF\xc3\x89 ";
        if (i % 19 == 0)
            text += "cafe\xcc\x81 ";
        // Ends where the next text starts: "qu" + "okka" is no match.
        text += i % 5 == 2 ? "end qu" : "end";
        const QString path = dir.filePath(QString::fromUtf8(name + ".txt"));
        QVERIFY(tavri_test::write_bytes(path, text));
        set_mtime(path, 10 + i);
    }
    MemoIndex index;
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));

    const auto alone = [&](const QString& query) { return each_alone(*index.snapshot(), query); };
    const QStringList typed = {QStringLiteral("quokka"), QStringLiteral("журнал"),
                               QStringLiteral("brûlée"), QStringLiteral("café"),
                               QStringLiteral("cafe"), QStringLiteral("okka end"),
                               // In every memo: typed on by scans of every text,
                               // then by its hits.
                               QStringLiteral("end")};
    for (const QString& query : typed) {
        for (qsizetype k = 1; k <= query.size(); ++k) {
            const QString prefix = query.first(k);
            const std::vector<MemoHit> expected = alone(prefix);
            QVERIFY2(search_now(index, prefix).hits() == expected, qPrintable(prefix));
            index.ask(prefix);
            QTRY_VERIFY(index.results()->query() == prefix);
            QVERIFY2(index.results()->hits() == expected, qPrintable(prefix));
        }
    }
    QCOMPARE(search_now(index, QStringLiteral("quokka")).hits().size(),
             size_t(MEMOS / 97 + MEMOS / 115 + 1));
}

// The first rows shown ahead of an answer are read from the newest texts
// and every name: they must be the whole answer's first rows, in its order.
void Test_memo_index::first_rows_lead_the_whole_answer()
{
    constexpr int MEMOS = 2600; // more than the newest texts read first
    QTemporaryDir dir;
    for (int i = 0; i < MEMOS; ++i) {
        QByteArray name = "2025-01-01_n" + QByteArray::number(i);
        if (i % 300 == 7)
            name += " wombat"; // old ones found by name only
        QByteArray text = "filler ";
        if (i % 9 == 0)
            text += "a wombat here ";
        if (i % 4 == 0)
            text += "numbat ";
        const QString path = dir.filePath(QString::fromUtf8(name + ".txt"));
        QVERIFY(tavri_test::write_bytes(path, text));
        set_mtime(path, 10 + i);
    }
    MemoIndex index;
    index.refresh(dir.path(), {});
    QVERIFY(wait_loaded(index));
    const std::shared_ptr<const MemoSnapshot> memos = index.snapshot();
    for (const char* query : {"wombat", "bat", "wom", "numbat filler", "a wombat", "zzz"}) {
        const QString q = QString::fromUtf8(query);
        const std::vector<MemoHit> whole = search_now(index, q).hits();
        std::vector<MemoHit> first;
        QVERIFY(first_hits(*memos, split_query(q), first));
        QVERIFY2(first.size() <= whole.size(), query);
        QVERIFY2(std::equal(first.begin(), first.end(), whole.begin()), query);
    }
}

// Matched on the caller's thread over memos made in memory, past the count
// where a query is scanned in two halves and its first rows go ahead: each
// key typed on narrows the last answer and must still give what each memo
// alone gives, the first rows leading it.
void Test_memo_index::search_typed_on_agrees_with_each_memo_alone()
{
    constexpr int MEMOS = 5000;
    auto memos = std::make_shared<MemoSnapshot>();
    memos->folders = {QStringLiteral("/memos")};
    MemoArena arena; // texts end to end, scanned many at once
    auto chunk = std::make_shared<std::vector<MemoRecord>>();
    for (int i = 0; i < MEMOS; ++i) {
        QByteArray name = "n" + QByteArray::number(i);
        if (i % 300 == 7)
            name += " wombat";
        QByteArray text = "filler ";
        if (i % 9 == 0)
            text += "a wombat here ";
        if (i % 4 == 0)
            text += "numbat ";
        if (i % 11 == 0)
            text += "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65 ";
        const MemoRecord::Key newest_first{0, qint64(MEMOS - i), 0, quint64(i)};
        chunk->push_back(MemoRecord::with_text(name + ".txt", true, newest_first,
                                               MemoRecord::Kind::text, text, &arena));
        if (qsizetype(chunk->size()) == MemoSnapshot::CHUNK_RECORDS) {
            memos->chunks.push_back(std::move(chunk));
            chunk = std::make_shared<std::vector<MemoRecord>>();
        }
    }
    memos->chunks.push_back(std::move(chunk));
    memos->file_count = MEMOS;

    int first_rows_given = 0;
    for (const char* typed : {"wombat", "numbat filler", "filler a", "brulee", "zzz"}) {
        const QString query = QString::fromUtf8(typed);
        std::vector<SearchWord> last_words;
        std::vector<MemoHit> last_hits;
        for (qsizetype k = 1; k <= query.size(); ++k) {
            const QString prefix = query.first(k);
            const std::vector<SearchWord> words = split_query(prefix);
            // As the index asks: the last answer only when every word of it
            // is implied by one of the new query's.
            const bool narrows =
                !last_words.empty() &&
                std::all_of(last_words.begin(), last_words.end(), [&](const SearchWord& old) {
                    return std::any_of(words.begin(), words.end(),
                                       [&](const SearchWord& w) { return w.implies(old); });
                });
            const LastHits last{last_words, last_hits};
            std::vector<MemoHit> first;
            std::vector<MemoHit> hits;
            QVERIFY(search_memos(*memos, words, narrows ? &last : nullptr, hits,
                                 [&](std::vector<MemoHit>&& rows) {
                                     first = std::move(rows);
                                     ++first_rows_given;
                                 },
                                 {}));
            QVERIFY2(hits == each_alone(*memos, prefix), qPrintable(prefix));
            QVERIFY2(first.size() <= hits.size() &&
                         std::equal(first.begin(), first.end(), hits.begin()),
                     qPrintable(prefix));
            last_words = words;
            last_hits = std::move(hits);
        }
    }
    QVERIFY(first_rows_given > 0);
}

void Test_memo_index::watching_follows_the_folder()
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.txt"));
    QVERIFY(tavri_test::write_bytes(kept, "kiwi"));
    MemoIndex index;
    index.refresh(dir.path(), {});
    index.set_watching(true);
    index.ask(QStringLiteral("kiwi"));
    const auto found = [&] { return stems(*index.results()); };
    QTRY_COMPARE(found(), names({"kept"}));

    const QString added = dir.filePath(QStringLiteral("added.txt"));
    QVERIFY(tavri_test::write_bytes(added, "kiwi too"));
    QTRY_COMPARE(found(), names({"added", "kept"}));
    QVERIFY(QFile::remove(kept));
    QTRY_COMPARE(found(), names({"added"}));
    QVERIFY(tavri_test::append_bytes(added, " and more"));
    index.ask(QStringLiteral("more"));
    QTRY_COMPARE(found(), names({"added"}));
    // Memos changed one by one leave the answers what a fresh search gives.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(tavri_test::write_bytes(dir.filePath(QStringLiteral("more%1.txt").arg(i)),
                                        "more kiwi"));
        set_mtime(dir.filePath(QStringLiteral("more%1.txt").arg(i)), 100 * (i % 2));
    }
    QTRY_COMPARE(found().size(), 6);
    QCOMPARE(index.results()->hits(), search_now(index, QStringLiteral("more")).hits());

    // Written in place while the query stands: appended, then overwritten
    // (same file, no name added or removed).
    index.ask(QStringLiteral("unicornfish"));
    QTRY_COMPARE(index.results()->query(), QStringLiteral("unicornfish"));
    QVERIFY(found().isEmpty());
    QVERIFY(tavri_test::append_bytes(added, "\nunicornfish"));
    // Within a second as the user sees it; the slack is for a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(found(), names({"added"}), 2000);
    {
        QFile file(added);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write("plain old kiwi, no fish") > 0);
        QVERIFY(file.resize(file.pos()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(found().isEmpty(), 2000);
}

// A refresh of a watched folder is answered from what is kept; a folder that
// did not exist when the watch began is listed again.
void Test_memo_index::folder_made_after_the_watch_is_listed()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("memos"));
    MemoIndex index;
    index.refresh(folder, {});
    index.set_watching(true);
    QVERIFY(wait_loaded(index));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(tavri_test::write_bytes(folder + QStringLiteral("/first.txt"), "kiwi"));
    index.refresh(folder, {});
    QVERIFY(wait_loaded(index));
    QCOMPARE(stems(search_now(index, QStringLiteral("kiwi"))), names({"first"}));
}

TAVRI_TEST_MAIN(Test_memo_index)

#include "test_memo_index.moc"
