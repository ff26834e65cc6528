#include "text/text_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace
{

const QByteArray UTF8 = QByteArrayLiteral("UTF-8");
// Decodes every byte: the last resort when no detected encoding fits.
const QByteArray ANY_BYTES = QByteArrayLiteral("ISO-8859-1");
// What valid UTF-8 is taken for without a look at the detector: certain.
constexpr int CERTAIN = 100;
// Bytes looked at for valid UTF-8 before the whole file is decoded.
constexpr qsizetype UTF8_PROBE_BYTES = qsizetype{64} * 1024;

struct Mark {
    const char* encoding;
    const char* bytes;
    qsizetype size;
};

// Longest first: the UTF-32 LE mark starts like the UTF-16 LE one.
constexpr std::array<Mark, 5> MARKS{{
    {"UTF-32LE", "\xFF\xFE\x00\x00", 4},
    {"UTF-32BE", "\x00\x00\xFE\xFF", 4},
    {"UTF-8", "\xEF\xBB\xBF", 3},
    {"UTF-16LE", "\xFF\xFE", 2},
    {"UTF-16BE", "\xFE\xFF", 2},
}};

const Mark* mark_at_start(QByteArrayView bytes)
{
    for (const Mark& mark : MARKS) {
        if (bytes.startsWith(QByteArrayView(mark.bytes, mark.size)))
            return &mark;
    }
    return nullptr;
}

const Mark* mark_of(const QByteArray& encoding)
{
    for (const Mark& mark : MARKS) {
        if (encoding.compare(mark.encoding, Qt::CaseInsensitive) == 0)
            return &mark;
    }
    return nullptr;
}

bool wide_unicode(QByteArrayView encoding)
{
    return encoding.startsWith("UTF-16") || encoding.startsWith("UTF-32");
}

// Whether the bytes are well-formed UTF-8 (the decoder says the same of the
// whole; this only stops early on a file that is not).
bool valid_utf8_prefix(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        qsizetype extra = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;
        if (i + extra >= size)
            return true; // cut off by the probe's end: the decoder judges it
        for (qsizetype k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        ++i += extra;
    }
    return true;
}

struct Ends {
    qsizetype lf = 0;
    qsizetype crlf = 0;
    qsizetype cr = 0;
};

// Every CR LF and lone CR as LF, counting each kind when there is a CR.
QString to_lf(QString text, Ends& ends)
{
    // Without a CR there is one kind of line end at most, LF: nothing to
    // count (a count costs as much as the rest of a read).
    const qsizetype first_cr = text.indexOf(u'\r');
    if (first_cr < 0)
        return text;
    ends.lf = QStringView(text).first(first_cr).count(u'\n');
    QChar* const data = text.data();
    const qsizetype size = text.size();
    qsizetype out = first_cr;
    for (qsizetype in = first_cr; in < size; ++in) {
        const QChar c = data[in];
        if (c == u'\r') {
            if (in + 1 < size && data[in + 1] == u'\n') {
                ++ends.crlf;
                ++in;
            } else {
                ++ends.cr;
            }
            data[out++] = u'\n';
        } else {
            if (c == u'\n')
                ++ends.lf;
            data[out++] = c;
        }
    }
    text.truncate(out);
    return text;
}

DecodedText finish(QString decoded, TextForm form)
{
    Ends ends;
    DecodedText out;
    out.text = to_lf(std::move(decoded), ends);
    const int kinds = int(ends.lf > 0) + int(ends.crlf > 0) + int(ends.cr > 0);
    form.mixed_line_ends = kinds > 1;
    // A tie keeps the plainer one.
    if (ends.crlf > ends.lf && ends.crlf >= ends.cr)
        form.line_end = LineEnd::crlf;
    else if (ends.cr > ends.lf && ends.cr > ends.crlf)
        form.line_end = LineEnd::cr;
    else
        form.line_end = LineEnd::lf;
    form.final_newline = out.text.endsWith(u'\n');
    out.form = std::move(form);
    return out;
}

// Bytes in one code unit of the encoding.
qsizetype unit_bytes(QByteArrayView encoding)
{
    if (encoding.startsWith("UTF-32"))
        return 4;
    return encoding.startsWith("UTF-16") ? 2 : 1;
}

// A strict decode goes a piece of about this size at a time, so a wrong
// encoding is given up at its first piece that fails.
constexpr qsizetype PIECE_BYTES = qsizetype{64} * 1024;

// The bytes after any mark, decoded; nullopt when the encoding does not
// define them all.
std::optional<QString> decode_strictly(QByteArrayView body, const QByteArray& encoding)
{
    // A cut last code unit comes out as U+FFFD without an error.
    const qsizetype unit = unit_bytes(encoding);
    if (body.size() % unit != 0)
        return std::nullopt;
    // A second mark after the first is a character of the text.
    QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    if (!decoder.isValid())
        return std::nullopt;
    // Pieces end after a newline byte, which in these encodings is never
    // part of another character and ends no shifted state.
    const bool by_lines = unit == 1 && !encoding.startsWith("ISO-2022");
    QString text(decoder.requiredSpace(body.size()), Qt::Uninitialized);
    QChar* end = text.data();
    while (!body.isEmpty()) {
        qsizetype piece = body.size();
        if (by_lines && piece > PIECE_BYTES) {
            if (const qsizetype newline = body.indexOf('\n', PIECE_BYTES); newline >= 0)
                piece = newline + 1;
        }
        end = decoder.appendToBuffer(end, body.first(piece));
        if (decoder.hasError())
            return std::nullopt;
        body = body.sliced(piece);
    }
    text.truncate(end - text.constData());
    return text;
}

struct DetectorClose {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

bool seven_bit(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

// ESC $ (to JIS X 0208) or ESC ( J (to JIS Roman); looked for by the rare
// ESC byte, as a search for the pairs costs a few milliseconds a megabyte.
bool has_iso2022_escape(QByteArrayView bytes)
{
    for (qsizetype at = bytes.indexOf('\x1B'); at >= 0; at = bytes.indexOf('\x1B', at + 1)) {
        const QByteArrayView after = bytes.sliced(at + 1);
        if (after.startsWith("$") || after.startsWith("(J"))
            return true;
    }
    return false;
}

// Above this the detector is sure; below, on a line or two, it gives most
// candidates the same low confidence.
constexpr int SURE = 50;

// Taken first among equals: the users read Japanese.
constexpr std::array<const char*, 8> PREFERRED{"Shift_JIS", "EUC-JP", "ISO-2022-JP",  "GB18030",
                                               "Big5",      "EUC-KR", "windows-1252", "ISO-8859-1"};

int preference(const QByteArray& encoding)
{
    const auto* found = std::find(PREFERRED.begin(), PREFERRED.end(), encoding);
    return int(found - PREFERRED.begin());
}

bool in(char32_t c, char32_t first, char32_t last)
{
    return c >= first && c <= last;
}

bool japanese(const QByteArray& encoding)
{
    return encoding == "Shift_JIS" || encoding == "EUC-JP" || encoding == "ISO-2022-JP";
}

struct ByteRange {
    unsigned char first;
    unsigned char last;
};

// Lead bytes of the signs, kana and first-level (common) characters of
// each multi-byte encoding: bytes read in the wrong one mostly land on its
// rare characters.
QList<ByteRange> common_leads(const QByteArray& encoding)
{
    if (encoding == "Shift_JIS")
        return {{0x81, 0x84}, {0x88, 0x98}};
    if (encoding == "EUC-JP")
        return {{0xA1, 0xA5}, {0xB0, 0xCF}};
    if (encoding == "GB18030")
        return {{0xA1, 0xA3}, {0xB0, 0xD7}};
    if (encoding == "Big5")
        return {{0xA1, 0xC6}};
    if (encoding == "EUC-KR")
        return {{0xA1, 0xA3}, {0xB0, 0xC8}};
    return {};
}

// Letters and signs of the Latin single-byte encodings.
bool latin(char32_t c)
{
    return in(c, 0xC0, 0x17F) || in(c, 0x2010, 0x20AC) || in(c, 0xA0, 0xBF);
}

// Characters looked at to judge a candidate: enough for a line or two,
// where the detector is unsure.
constexpr qsizetype JUDGED_CHARACTERS = 4096;

// The share, in thousandths, of a text's non-ASCII characters that are
// common ones of the encoding it was decoded from. Japanese without a
// single kana is most likely Chinese or Korean read wrongly: it counts half.
int native_share(const QString& text, const QByteArray& encoding)
{
    const QList<ByteRange> leads = common_leads(encoding);
    QStringEncoder encoder(encoding.constData(), QStringConverter::Flag::Stateless);
    qsizetype wide = 0;
    qsizetype fitting = 0;
    bool kana = false;
    for (const char32_t c :
         QStringView(text).first(std::min(text.size(), JUDGED_CHARACTERS)).toUcs4()) {
        if (c < 0x80)
            continue;
        ++wide;
        kana = kana || in(c, 0x3041, 0x30FF);
        if (leads.isEmpty()) {
            fitting += latin(c) ? 1 : 0;
            continue;
        }
        const QByteArray bytes = encoder.encode(QString::fromUcs4(&c, 1));
        const auto lead = bytes.isEmpty() ? 0 : static_cast<unsigned char>(bytes.front());
        fitting += std::any_of(leads.begin(), leads.end(),
                               [lead](ByteRange r) { return lead >= r.first && lead <= r.last; })
                       ? 1
                       : 0;
    }
    constexpr int WHOLE = 1000;
    if (wide == 0)
        return WHOLE;
    const int share = int(fitting * WHOLE / wide);
    return japanese(encoding) && !kana ? share / 2 : share;
}

// DETECT_BYTES from the line where the text stops being ASCII: a long
// English head says nothing of the encoding. Bytes with a NUL there may be
// UTF-16, whose lines do not start after a newline byte: they start at 0.
QByteArrayView detector_sample(QByteArrayView bytes)
{
    const auto* first_wide = std::find_if(bytes.begin(), bytes.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0x80) != 0;
    });
    QByteArrayView head = bytes.first(first_wide - bytes.begin());
    head = head.first(head.lastIndexOf('\n') + 1);
    if (head.contains('\0'))
        head = {};
    const QByteArrayView rest = bytes.sliced(head.size());
    return rest.first(std::min(rest.size(), DETECT_BYTES));
}

struct Candidate {
    Detection detection;
    QString text;
    int share = 0;
};

} // namespace

QList<Detection> detect_encodings(QByteArrayView bytes)
{
    QList<Detection> out;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
    if (U_FAILURE(status))
        return out;
    const QByteArrayView probe = detector_sample(bytes);
    ucsdet_setText(detector.get(), probe.data(), int32_t(probe.size()), &status);
    int32_t found = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &found, &status);
    if (U_FAILURE(status))
        return out;
    for (int32_t i = 0; i < found; ++i) {
        UErrorCode match_status = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &match_status);
        const int32_t confidence = ucsdet_getConfidence(matches[i], &match_status);
        if (U_FAILURE(match_status) || !name)
            continue;
        const QByteArray encoding(name);
        if (encoding == UTF8 || !QStringDecoder(name).isValid())
            continue;
        out.append({encoding, int(confidence)});
    }
    return out;
}

std::optional<DecodedText> decode_text(const QByteArray& bytes)
{
    if (const Mark* mark = mark_at_start(bytes)) {
        const QByteArrayView body = QByteArrayView(bytes).sliced(mark->size);
        std::optional<QString> text = decode_strictly(body, mark->encoding);
        // UTF-16 or UTF-32 cut inside its last character: the text, with the
        // cut end shown as U+FFFD.
        const qsizetype cut = body.size() % unit_bytes(mark->encoding);
        bool lossy = false;
        if (!text && cut > 0) {
            text = decode_strictly(body.chopped(cut), mark->encoding);
            lossy = text.has_value();
            if (lossy)
                text->append(QChar::ReplacementCharacter);
        }
        if (text) {
            TextForm form;
            form.encoding = mark->encoding;
            form.bom = true;
            DecodedText out = finish(*std::move(text), std::move(form));
            out.lossy = lossy;
            return out;
        }
    }
    const QByteArrayView all(bytes);
    const bool has_nul = bytes.contains('\0');
    // The detector is asked once, and only when needed.
    std::optional<QList<Detection>> detected;
    const auto candidates = [&]() -> const QList<Detection>& {
        if (!detected)
            detected = detect_encodings(all);
        return *detected;
    };
    if (has_nul) {
        // ASCII in UTF-16 or UTF-32 without a mark is valid UTF-8 too, NULs
        // and all: the detector tells, when it is sure.
        for (const Detection& candidate : candidates()) {
            if (!wide_unicode(candidate.encoding) || candidate.confidence < SURE)
                continue;
            if (std::optional<QString> text = decode_strictly(all, candidate.encoding)) {
                TextForm form;
                form.encoding = candidate.encoding;
                form.guessed = true;
                form.confidence = candidate.confidence;
                return finish(*std::move(text), std::move(form));
            }
        }
    }
    if (valid_utf8_prefix(all.first(std::min(all.size(), UTF8_PROBE_BYTES))) &&
        !(has_iso2022_escape(all) && seven_bit(all))) {
        if (std::optional<QString> text = decode_strictly(all, UTF8))
            return finish(*std::move(text), TextForm{});
    }
    if (!has_nul && has_iso2022_escape(all) && seven_bit(all)) {
        // 7-bit text with the escapes that switch to JIS: nothing else is like it.
        if (std::optional<QString> text = decode_strictly(all, "ISO-2022-JP")) {
            TextForm form;
            form.encoding = "ISO-2022-JP";
            form.guessed = true;
            return finish(*std::move(text), std::move(form));
        }
    }
    // The candidates whose decoding fits the whole file; a sure one wins,
    // else the one whose characters fit its encoding best.
    QList<Candidate> fitting;
    for (const Detection& candidate : candidates()) {
        // UTF-16 or UTF-32 without a mark and without a NUL: a CJK text the
        // detector cannot tell.
        if (has_nul != wide_unicode(candidate.encoding))
            continue;
        // Without a mark, only text the detector is sure of: binary data
        // often decodes as UTF-16 too.
        if (has_nul && candidate.confidence < SURE)
            continue;
        std::optional<QString> text = decode_strictly(all, candidate.encoding);
        if (!text)
            continue;
        if (candidate.confidence >= SURE) {
            fitting = {{candidate, *std::move(text), 0}};
            break;
        }
        const int share = native_share(*text, candidate.encoding);
        fitting.append({candidate, *std::move(text), share});
    }
    const auto better = [](const Candidate& a, const Candidate& b) {
        if (a.share != b.share)
            return a.share > b.share;
        if (a.detection.confidence != b.detection.confidence)
            return a.detection.confidence > b.detection.confidence;
        return preference(a.detection.encoding) < preference(b.detection.encoding);
    };
    if (const auto best = std::min_element(fitting.begin(), fitting.end(), better);
        best != fitting.end()) {
        TextForm form;
        form.encoding = best->detection.encoding;
        form.guessed = true;
        form.confidence = best->detection.confidence;
        return finish(std::move(best->text), std::move(form));
    }
    if (has_nul)
        return std::nullopt;
    // Valid 7-bit text with escapes the detector did not take.
    if (std::optional<QString> text = decode_strictly(all, UTF8))
        return finish(*std::move(text), TextForm{});
    TextForm form;
    form.encoding = ANY_BYTES;
    form.guessed = true;
    form.confidence = 0;
    return finish(*decode_strictly(all, ANY_BYTES), std::move(form));
}

DecodedText decode_text_as(const QByteArray& bytes, const QByteArray& encoding)
{
    TextForm form;
    form.encoding = encoding;
    QByteArrayView body(bytes);
    if (const Mark* mark = mark_of(encoding);
        mark && body.startsWith(QByteArrayView(mark->bytes, mark->size))) {
        form.bom = true;
        body = body.sliced(mark->size);
    }
    if (std::optional<QString> text = decode_strictly(body, encoding))
        return finish(*std::move(text), std::move(form));
    QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    if (!decoder.isValid()) {
        form.encoding = ANY_BYTES;
        decoder = QStringDecoder(ANY_BYTES.constData(), QStringConverter::Flag::Stateless);
    }
    DecodedText out = finish(decoder.decode(body), std::move(form));
    out.lossy = true;
    return out;
}

EncodedText encode_text(const QString& text, const TextForm& form)
{
    QString with_ends = text;
    if (form.line_end == LineEnd::crlf)
        with_ends.replace(u'\n', QStringLiteral("\r\n"));
    else if (form.line_end == LineEnd::cr)
        with_ends.replace(u'\n', u'\r');
    EncodedText out;
    const Mark* mark = form.bom ? mark_of(form.encoding) : nullptr;
    if (mark)
        out.bytes.append(mark->bytes, mark->size);
    if (form.encoding == UTF8) {
        out.bytes.append(with_ends.toUtf8());
        return out;
    }
    QStringEncoder encoder(form.encoding.constData(), QStringConverter::Flag::Stateless);
    if (!encoder.isValid()) {
        out.bytes.clear();
        out.unencodable = 0;
        return out;
    }
    out.bytes.append(encoder.encode(with_ends));
    if (mark && !encoder.hasError())
        return out; // a Unicode encoding holds every character
    // A character without a mapping, or one that reads back as another,
    // would be lost: the text read back must be the text.
    const QByteArrayView body = QByteArrayView(out.bytes).sliced(mark ? mark->size : 0);
    QStringDecoder decoder(form.encoding.constData(),
                           QStringConverter::Flag::Stateless |
                               QStringConverter::Flag::ConvertInitialBom);
    const QString back = decoder.decode(body);
    if (!encoder.hasError() && !decoder.hasError() && back == with_ends)
        return out;
    const qsizetype common = std::min(back.size(), with_ends.size());
    qsizetype at = 0;
    while (at < common && back.at(at) == with_ends.at(at))
        ++at;
    // Back to an index in the LF text.
    if (form.line_end == LineEnd::crlf)
        at -= QStringView(with_ends).first(at).count(u'\r');
    out.bytes.clear();
    out.unencodable = std::min(at, std::max<qsizetype>(text.size() - 1, 0));
    return out;
}

QByteArrayList offered_encodings()
{
    return {"UTF-8",   "UTF-16LE", "UTF-16BE", "Shift_JIS", "EUC-JP",       "ISO-2022-JP",
            "GB18030", "Big5",     "EUC-KR",   "UTF-32LE",  "windows-1252", "ISO-8859-1"};
}

QString encoding_label(const TextForm& form)
{
    QString label = QString::fromLatin1(form.encoding);
    if (form.bom)
        label += QStringLiteral(" (BOM 付き)");
    return label;
}

QString line_end_label(LineEnd end)
{
    switch (end) {
    case LineEnd::crlf:
        return QStringLiteral("CRLF");
    case LineEnd::cr:
        return QStringLiteral("CR");
    case LineEnd::lf:
        break;
    }
    return QStringLiteral("LF");
}
