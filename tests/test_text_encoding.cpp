/*
 * Checks that text survives the trip from file bytes to a QString and back, through decode_text,
 * decode_text_as and encode_text. The expected bytes are built separately by file_bytes, with Qt's
 * QStringEncoder or from literals. In memory a line end is a plain LF; the form returned by
 * decoding carries the encoding, mark and line end, and has to be handed back to encode_text to
 * get the same bytes. The samples feed both the round trip and the detector table, so a change to
 * one of them touches both.
 */
#include "test_support.h"
#include "text/text_encoding.h"

#include <QStringEncoder>

using namespace Qt::StringLiterals;

// Lets LineEnd be a column type for addColumn and QFETCH, which handle values by meta type. It has
// to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(LineEnd)

namespace
{

// Like the other samples, this has two inner LF breaks and no final one. The inner breaks let
// decoding tell LF, CRLF and CR apart; the missing last one lets round_trip_data add it or leave
// it out.
const QString JAPANESE = u"東京の天気は晴れです。\n明日は雨が降るでしょう。\n"
                         u"会議は午後三時から始まります。資料を準備してください。\n"
                         u"カタカナとひらがなと漢字が混ざった文章です。"_s;
const QString SIMPLIFIED = u"今天的天气很好。\n我们明天去北京开会。\n"
                           u"请准备好所有的文件和资料，下午三点在会议室见面。"_s;
const QString TRADITIONAL = u"今天的天氣很好。\n我們明天去台北開會。\n"
                            u"請準備好所有的文件和資料，下午三點在會議室見面。"_s;
const QString KOREAN = u"오늘 날씨가 좋습니다.\n내일은 서울에서 회의가 있습니다.\n"
                       u"모든 자료를 준비해 주세요. 오후 세 시에 회의실에서 만납시다."_s;
// The dash, curly quotes, euro sign and Œ are bytes 0x80 to 0x9F in windows-1252, where ISO-8859-1
// has control codes, so they tell the two encodings apart.
const QString WESTERN = u"Café au lait – “naïve” résumé for €5.\nThe second line of the déjà vu "
                        u"text, über straße.\nŒuvre complète, señor."_s;

struct Sample {
    const char* encoding;
    QString text;
    // Decides which mark rows exist, what form.guessed must be and, GB18030 aside, whether an
    // emoji can be written. Samples with true stay out of the detector table.
    bool unicode;
};

QList<Sample> samples()
{
    // The names are compared byte for byte with form.encoding, so they must be spelled just as
    // decode_text reports them.
    return {{"UTF-8", JAPANESE, true},      {"UTF-16LE", JAPANESE, true},
            {"UTF-16BE", JAPANESE, true},   {"UTF-32LE", JAPANESE, true},
            {"UTF-32BE", JAPANESE, true},   {"Shift_JIS", JAPANESE, false},
            {"EUC-JP", JAPANESE, false},    {"ISO-2022-JP", JAPANESE, false},
            {"GB18030", SIMPLIFIED, false}, {"Big5", TRADITIONAL, false},
            {"EUC-KR", KOREAN, false},      {"windows-1252", WESTERN, false}};
}

// Call it only for the five Unicode encodings: any name not tested here falls through to the
// UTF-32BE mark.
QByteArray mark_of(const QByteArray& encoding)
{
    if (encoding == "UTF-8")
        return "\xEF\xBB\xBF";
    if (encoding == "UTF-16LE")
        return "\xFF\xFE";
    if (encoding == "UTF-16BE")
        return "\xFE\xFF";
    // The length is given because the mark holds NUL bytes. Read as a C string it would stop after
    // FF FE and be the UTF-16LE mark; the UTF-32BE one below would come out empty.
    if (encoding == "UTF-32LE")
        return QByteArray("\xFF\xFE\x00\x00", 4);
    return QByteArray("\x00\x00\xFE\xFF", 4);
}

// The file a colleague's editor would have written.
QByteArray file_bytes(const QString& text, const QByteArray& encoding, LineEnd end, bool bom)
{
    // The text must come in with LF only. One that already held CRLF would turn into CR CR LF
    // here.
    QString with_ends = text;
    if (end == LineEnd::crlf)
        with_ends.replace(u'\n', u"\r\n"_s);
    else if (end == LineEnd::cr)
        with_ends.replace(u'\n', u'\r');
    // Stateless makes the single encode call a complete conversion, with nothing carried over to a
    // later one. No mark is asked of the encoder, so the one added below is the only one.
    QStringEncoder encoder(encoding.constData(), QStringConverter::Flag::Stateless);
    const QByteArray body = encoder.encode(with_ends);
    // Stops a debug build when a sample has a character its encoding lacks; otherwise the expected
    // bytes themselves would be wrong.
    Q_ASSERT(!encoder.hasError());
    return (bom ? mark_of(encoding) : QByteArray()) + body;
}

} // namespace

class Test_text_encoding : public QObject
{
    Q_OBJECT
private slots:
    void round_trip_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<LineEnd>("end");
        QTest::addColumn<bool>("bom");
        QTest::addColumn<bool>("unicode");
        const QList<std::pair<LineEnd, const char*>> ends{
            {LineEnd::lf, "LF"}, {LineEnd::crlf, "CRLF"}, {LineEnd::cr, "CR"}};
        for (const Sample& sample : samples()) {
            for (const auto& [end, end_name] : ends) {
                for (const bool final_newline : {false, true}) {
                    // Without a mark, UTF-16 and UTF-32 are not told from bytes.
                    for (const bool bom : {false, true}) {
                        const bool utf8 = QByteArray(sample.encoding) == "UTF-8";
                        // Legacy encodings get no mark, UTF-16 and UTF-32 must have one, and UTF-8
                        // is tried both ways. That leaves 13 pairs of encoding and mark, and with
                        // three line ends and two endings 78 rows.
                        if ((bom && !sample.unicode) || (!bom && sample.unicode && !utf8))
                            continue;
                        const QString text = sample.text + (final_newline ? u"\n"_s : QString());
                        QTest::addRow("%s %s%s%s", sample.encoding, end_name,
                                      final_newline ? " final newline" : "", bom ? " BOM" : "")
                            << QByteArray(sample.encoding) << text << end << bom << sample.unicode;
                    }
                }
            }
        }
    }

    // Read and written unchanged, a file gives its very bytes; an edit at the
    // top and a line added at the end give exactly the bytes the file's form
    // asks for; a character the encoding lacks is reported, never written.
    void round_trip()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, text);
        QFETCH(LineEnd, end);
        QFETCH(bool, bom);
        QFETCH(bool, unicode);

        const QByteArray bytes = file_bytes(text, encoding, end, bom);
        const std::optional<DecodedText> read = decode_text(bytes);
        QVERIFY(read);
        QCOMPARE(read->text, text);
        QCOMPARE(read->form.encoding, encoding);
        QCOMPARE(read->form.bom, bom);
        QCOMPARE(read->form.line_end, end);
        QCOMPARE(read->form.final_newline, text.endsWith(u'\n'));
        QVERIFY(!read->form.mixed_line_ends);
        // UTF-8 without a mark counts as known, not guessed; only the legacy encodings rest on the
        // detector.
        QCOMPARE(read->form.guessed, !unicode);

        const EncodedText same = encode_text(read->text, read->form);
        QVERIFY(same.ok());
        QCOMPARE(same.bytes, bytes);

        const QString first = text.left(1);
        // For a text that ends in LF, the added line leaves the result without a final newline,
        // though form.final_newline is true. The expected bytes have none either, so encode_text
        // must follow the text it is given and not the flag.
        const QString edited = first + u"\n"_s + text + u"\n"_s + first;
        const EncodedText written = encode_text(edited, read->form);
        QVERIFY(written.ok());
        QCOMPARE(written.bytes, file_bytes(edited, encoding, end, bom));

        const QString emoji = u"\U0001F600"_s;
        // The emoji is appended, so the first character that cannot be written sits at index
        // text.size(). A refusal gives no bytes at all, not the part before it.
        const EncodedText lost = encode_text(text + emoji, read->form);
        // GB18030 maps all of Unicode.
        if (unicode || encoding == "GB18030") {
            QVERIFY(lost.ok());
        } else {
            QVERIFY(lost.bytes.isEmpty());
            QCOMPARE(lost.unencodable, text.size());
        }
    }

    void mark_is_no_character()
    {
        // The literal is split after the mark because a hex escape takes all hex digits that
        // follow, and the f of "first" is one.
        const QByteArray bytes = "\xEF\xBB\xBF"
                                 "first\r\nsecond\r\n";
        const std::optional<DecodedText> read = decode_text(bytes);
        QVERIFY(read);
        QCOMPARE(read->text, u"first\nsecond\n"_s);
        // Typed at the very top: the mark still comes first.
        QCOMPARE(encode_text(u"typed "_s + read->text, read->form).bytes,
                 QByteArray("\xEF\xBB\xBF"
                            "typed first\r\nsecond\r\n"));
        // A second mark is a character of the text.
        const std::optional<DecodedText> twice = decode_text("\xEF\xBB\xBF\xEF\xBB\xBFx");
        QVERIFY(twice);
        QCOMPARE(twice->text, u"\uFEFFx"_s);
        QCOMPARE(encode_text(twice->text, twice->form).bytes,
                 QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx"));
    }

    void mixed_line_ends_keep_the_most_common_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<LineEnd>("end");
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<QByteArray>("written");
        // Two CRLF against one LF: CRLF wins, the lone LF after c becomes CRLF too, and d still
        // gets no line end. A CRLF has to be counted as one end, not as a CR and an LF.
        QTest::newRow("mostly CRLF") << QByteArray("a\r\nb\r\nc\nd") << LineEnd::crlf << true
                                     << QByteArray("a\r\nb\r\nc\r\nd");
        QTest::newRow("mostly LF")
            << QByteArray("a\nb\r\nc\n") << LineEnd::lf << true << QByteArray("a\nb\nc\n");
        QTest::newRow("mostly CR")
            << QByteArray("a\rb\rc\r\n") << LineEnd::cr << true << QByteArray("a\rb\rc\r");
        QTest::newRow("tie keeps LF")
            << QByteArray("a\r\nb\n") << LineEnd::lf << true << QByteArray("a\nb\n");
        QTest::newRow("no line end") << QByteArray("a") << LineEnd::lf << false << QByteArray("a");
    }

    void mixed_line_ends_keep_the_most_common()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(LineEnd, end);
        QFETCH(bool, mixed);
        QFETCH(QByteArray, written);

        const std::optional<DecodedText> read = decode_text(bytes);
        QVERIFY(read);
        QCOMPARE(read->form.line_end, end);
        QCOMPARE(read->form.mixed_line_ends, mixed);
        QVERIFY(!read->text.contains(u'\r'));
        QCOMPARE(encode_text(read->text, read->form).bytes, written);
    }

    void detector_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("text");
        for (const Sample& sample : samples()) {
            if (sample.unicode)
                continue;
            // The samples have no final newline, so in the long row the last line of one copy runs
            // on into the first line of the next.
            const QString first_line = sample.text.section(u'\n', 0, 0);
            QTest::addRow("%s short", sample.encoding) << QByteArray(sample.encoding) << first_line;
            if (sample.text == JAPANESE && !QByteArray(sample.encoding).startsWith("ISO")) {
                // The shortest memos: a word, without kana or without kanji.
                QTest::addRow("%s word", sample.encoding)
                    << QByteArray(sample.encoding) << u"テスト"_s;
                QTest::addRow("%s kanji", sample.encoding)
                    << QByteArray(sample.encoding) << u"売上表"_s;
            }
            QTest::addRow("%s long", sample.encoding)
                << QByteArray(sample.encoding) << sample.text.repeated(200);
        }
    }

    // The detector on what colleagues send: one line and a long file. The
    // confidence it reports is logged for the table of choices.
    void detector()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, text);

        const QByteArray bytes = file_bytes(text, encoding, LineEnd::lf, false);
        const std::optional<DecodedText> read = decode_text(bytes);
        QVERIFY(read);
        qInfo("%s, %lld bytes: %s, confidence %d", encoding.constData(), qlonglong(bytes.size()),
              read->form.encoding.constData(), read->form.confidence);
        // One line of Hangul in EUC-KR is also well-formed GB18030 of common
        // hanzi, or Latin-1 letters; the detector is unsure of all of them.
        // So are a few kanji in EUC-JP: the same bytes are common hanzi.
        const QByteArray tag(QTest::currentDataTag());
        // Abort leaves the function at the failed encoding check, so the text is not compared for
        // these two rows. Should the detector ever get one right, Qt Test reports an unexpected
        // pass as a failure, and the tag has to be taken out here.
        if (tag == "EUC-KR short" || tag == "EUC-JP kanji")
            QEXPECT_FAIL("", "a line of CJK in EUC is not told from the others", Abort);
        QCOMPARE(read->form.encoding, encoding);
        QCOMPARE(read->text, text);
        QVERIFY(read->form.guessed);
    }

    void binary_is_no_text()
    {
        // Explicit lengths keep the bytes after the first NUL. A NUL alone does not make a file
        // binary, as the last check shows; here 0x89 also cannot start a UTF-8 character. In the
        // second array FF FE stands in the middle, where it is no mark.
        QVERIFY(!decode_text(QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\x80\x81", 18)));
        QVERIFY(!decode_text(QByteArray("\x89PNG\r\n\x1a\n\xff\xfe\x00\x01", 12)));
        // UTF-16 without a mark, when the detector is sure of it.
        const QByteArray utf16("h\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0\n\0", 24);
        const std::optional<DecodedText> wide = decode_text(utf16);
        QVERIFY(wide);
        QCOMPARE(wide->form.encoding, QByteArray("UTF-16LE"));
        QCOMPARE(wide->text, u"hello world\n"_s);
        // Valid UTF-8 stays text, NUL and all.
        QVERIFY(decode_text(QByteArray("a\0b", 3)));
    }

    void cut_last_character_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<qsizetype>("cut");
        // The cut always falls inside the final LF. The marked UTF-16 file is 8 bytes and keeps 7;
        // the UTF-32LE one is 16 and keeps 13, a single byte of its last character.
        QTest::newRow("UTF-16LE, odd length") << QByteArray("UTF-16LE") << qsizetype{1};
        QTest::newRow("UTF-16BE, odd length") << QByteArray("UTF-16BE") << qsizetype{1};
        QTest::newRow("UTF-32LE, three bytes short") << QByteArray("UTF-32LE") << qsizetype{3};
    }

    // A marked UTF-16 or UTF-32 file whose last character is cut short is
    // its text with U+FFFD at the end, and says so; chosen by the user, it
    // is lossy too.
    void cut_last_character()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(qsizetype, cut);
        const QByteArray whole = file_bytes(u"メモ\n"_s, encoding, LineEnd::lf, true);
        const QByteArray bytes = whole.chopped(cut);

        const std::optional<DecodedText> read = decode_text(bytes);
        QVERIFY(read);
        QCOMPARE(read->form.encoding, encoding);
        QVERIFY(read->form.bom);
        // The broken LF comes back as U+FFFD in its place, and the two whole characters before it
        // are untouched.
        QCOMPARE(read->text, u"メモ\uFFFD"_s);
        QVERIFY(read->lossy);
        QVERIFY(decode_text_as(bytes, encoding).lossy);
        // The uncut file is the control: its mark alone must not count as loss.
        QVERIFY(!decode_text_as(whole, encoding).lossy);
    }

    void chosen_encoding()
    {
        const QByteArray bytes = file_bytes(JAPANESE, "EUC-JP", LineEnd::crlf, false);
        const DecodedText read = decode_text_as(bytes, "EUC-JP");
        // The file has CRLF and JAPANESE has LF, so a chosen encoding goes through the same line
        // end conversion as a detected one.
        QCOMPARE(read.text, JAPANESE);
        QVERIFY(!read.lossy);
        // The user named the encoding, so it is no guess, though the same bytes read by
        // decode_text would be one.
        QVERIFY(!read.form.guessed);
        QCOMPARE(read.form.line_end, LineEnd::crlf);
        // The wrong choice still shows the text, and says bytes were lost.
        QVERIFY(decode_text_as(bytes, "UTF-8").lossy);
    }
};

TAVRI_TEST_MAIN(Test_text_encoding)
#include "test_text_encoding.moc"
