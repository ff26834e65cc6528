#pragma once

// A text file's form: its encoding, byte-order mark, line ends and final
// newline, found when it is read and kept when it is written, so a file a
// colleague sent goes back byte for byte as it came, apart from the edit.
// QtCore and ICU only.
//
// Rules:
// - A byte-order mark decides (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE); else
//   bytes that are valid UTF-8 are UTF-8 (7-bit text with ISO-2022 escapes
//   aside); else ICU's charset detector names the encoding, a guess.
// - The mark is metadata, never a character of the text: the text starts
//   after it, and a write puts it back first.
// - The text is held with LF line ends. The file's line end is the most
//   common one it had (LF on a tie or none); a file with several says so.
// - A write never replaces a character its encoding cannot hold: it says
//   where the first one is instead, and gives no bytes.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

enum class LineEnd { lf, crlf, cr };

struct TextForm {
    QByteArray encoding = QByteArrayLiteral("UTF-8"); // a name QStringEncoder knows
    bool bom = false;
    LineEnd line_end = LineEnd::lf;
    // What the file had when read; the text itself keeps its final newline.
    bool final_newline = false;
    bool mixed_line_ends = false;
    // The encoding was guessed by the detector, with this confidence (0-100).
    bool guessed = false;
    int confidence = 100;

    // Whether writing the text gives UTF-8 without a mark, with LF: the form
    // of every memo tavri makes itself.
    [[nodiscard]] bool plain_utf8() const
    {
        return encoding == "UTF-8" && !bom && line_end == LineEnd::lf;
    }
    // Whether writes in both forms give the same bytes.
    [[nodiscard]] bool writes_like(const TextForm& other) const
    {
        return encoding == other.encoding && bom == other.bom && line_end == other.line_end;
    }
};

struct DecodedText {
    QString text; // LF line ends, no mark
    TextForm form;
    // Bytes the encoding does not define were shown as U+FFFD: when the
    // encoding was chosen, or a marked UTF-16 or UTF-32 file is cut short.
    bool lossy = false;
};

struct EncodedText {
    QByteArray bytes;
    // The index in the text of the first character the encoding cannot
    // hold; -1 when every one fits (then bytes holds the file).
    qsizetype unencodable = -1;

    [[nodiscard]] bool ok() const { return unencodable < 0; }
};

struct Detection {
    QByteArray encoding;
    int confidence = 0;
};

// The detector's candidates for bytes that are not UTF-8, best first, only
// those QStringDecoder can decode; looks at DETECT_BYTES from the first line
// that is not ASCII, enough for its statistics.
inline constexpr qsizetype DETECT_BYTES = qsizetype{4} * 1024;
[[nodiscard]] QList<Detection> detect_encodings(QByteArrayView bytes);

// A file's bytes as text and the form they came in. nullopt for bytes that
// hold no text: a NUL outside UTF-16 and UTF-32.
[[nodiscard]] std::optional<DecodedText> decode_text(const QByteArray& bytes);

// The bytes decoded as `encoding`, chosen by the user: a mark of that
// encoding is still taken off, line ends are found as above.
[[nodiscard]] DecodedText decode_text_as(const QByteArray& bytes, const QByteArray& encoding);

// The text (LF line ends) as the file's bytes in `form`.
[[nodiscard]] EncodedText encode_text(const QString& text, const TextForm& form);

// The encodings offered to choose from, by the names QStringConverter uses.
[[nodiscard]] QByteArrayList offered_encodings();

// How the form is named to the user: "Shift_JIS", "UTF-8 (BOM 付き)", and
// the line end as "LF", "CRLF", "CR".
[[nodiscard]] QString encoding_label(const TextForm& form);
[[nodiscard]] QString line_end_label(LineEnd end);
