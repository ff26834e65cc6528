#include "text/searchable_text.h"

#include "text/folding.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr uchar ASCII_END = 0x80;
constexpr uchar ASCII_CASE_BIT = 0x20;
constexpr uchar UTF8_LEAD = 0xC0;
constexpr char32_t BMP_END = 0x10000;
constexpr qsizetype ENTRY_BYTES = 12;
// A character with more marks than this is cut into several, so a patch
// stays short.
constexpr int CLUSTER_MAX_CHARS = 16;
constexpr qsizetype UTF8_MAX_BYTES = 4;

// A patch: its distance in the form from where the previous one ended,
// doubled, plus one when it names an earlier patch (7 bits a byte, the high
// bit saying more follow). A patch written out then holds the form's and
// the original's lengths (4 bits each, or LONG_LENGTHS and a byte each) and
// the original bytes. A text in one language patches the same few letters
// over and over, so a patch equal to a recent one written out names it
// instead by how far back its original bytes lie, a byte away from its
// lengths; the reader keeps nothing to follow it. Most patches are then one
// accented letter seen before: 2 bytes, where written out it takes 4.
constexpr uchar VARINT_MORE = 0x80;
constexpr int VARINT_SHIFT = 7;
constexpr int VARINT_SHIFT_LIMIT = 56;
constexpr uchar LONG_LENGTHS = 0xFF;
constexpr qsizetype NIBBLE_END = 15;
constexpr int NIBBLE_SHIFT = 4;
constexpr uchar NIBBLE_MASK = 0x0F;
// The writer recalls this many patches written out; longer originals are
// always written out, so the recalled ones compare as one word.
constexpr int RECENT_PATCHES = 15;
constexpr qsizetype RECENT_ORIGINAL_MAX = 6;
constexpr int RECENT_FORM_SHIFT = 48;
constexpr int RECENT_LENGTH_SHIFT = 56;
// Named within a byte's reach, else written out again.
constexpr qsizetype NAMED_REACH = VARINT_MORE;

// The two folds of a string of one or a few characters.
struct Folds {
    QByteArray form;  // accents stripped
    QByteArray exact; // accents kept
};

Folds fold_slowly(const QString& text, const FoldRules& rules)
{
    const ClusterFolds folds = fold_cluster(text, rules);
    return {folds.loose.toUtf8(), folds.exact.toUtf8()};
}

// What folding does to one character of the Basic Multilingual Plane.
struct CharFold {
    bool form_same = true;
    bool exact_same = true;
    bool mark = false; // joins the character before it
    bool slow = false; // too long for the entry: fold it with its neighbours
    bool plain = true; // folds to itself and joins nothing
    quint8 form_length = 0;
    quint8 exact_length = 0;
    std::array<char, ENTRY_BYTES> form{};
    std::array<char, ENTRY_BYTES> exact{};
};

using FoldTable = std::array<CharFold, BMP_END>;

std::unique_ptr<FoldTable> build_table(const FoldRules& rules)
{
    auto table = std::make_unique<FoldTable>();
    for (char32_t cp = ASCII_END; cp < BMP_END; ++cp) {
        CharFold& entry = (*table)[cp];
        if (QChar::isSurrogate(cp)) {
            entry.plain = false;
            continue;
        }
        entry.mark = joins_previous(cp);
        entry.plain = folds_to_itself(cp, rules);
        if (entry.plain)
            continue;
        const QString one(QChar(static_cast<char16_t>(cp)));
        const QByteArray original = one.toUtf8();
        const Folds folds = fold_slowly(one, rules);
        if (folds.form.size() > ENTRY_BYTES || folds.exact.size() > ENTRY_BYTES) {
            entry.slow = true;
            continue;
        }
        entry.form_same = folds.form == original;
        entry.exact_same = folds.exact == original;
        entry.form_length = static_cast<quint8>(folds.form.size());
        entry.exact_length = static_cast<quint8>(folds.exact.size());
        std::copy(folds.form.begin(), folds.form.end(), entry.form.begin());
        std::copy(folds.exact.begin(), folds.exact.end(), entry.exact.begin());
    }
    return table;
}

// Decodes the well-formed sequence at p; sets its length.
char32_t decode(const uchar* p, qsizetype& length)
{
    const uchar c = p[0];
    if (c < 0xE0) {
        length = 2;
        return ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    }
    if (c < 0xF0) {
        length = 3;
        return ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    }
    length = 4;
    return ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

// Two bits of the table for every character, in 16 KB rather than its
// 2 MB, so a text of ideographs looks them up in the processor's cache.
struct CharBits {
    static constexpr int WORD_BITS = 64;
    std::array<quint64, BMP_END / WORD_BITS> plain{}; // folds to itself and joins nothing
    std::array<quint64, BMP_END / WORD_BITS> mark{};

    [[nodiscard]] static bool has(const std::array<quint64, BMP_END / WORD_BITS>& bits, char32_t cp)
    {
        return ((bits[cp / WORD_BITS] >> (cp % WORD_BITS)) & 1U) != 0;
    }
};

// The table and its bits for one set of rules, built on first use.
struct Tables {
    std::unique_ptr<FoldTable> table;
    CharBits bits;
    FoldRules rules;
};

std::unique_ptr<Tables> build_tables(const FoldRules& rules)
{
    auto out = std::make_unique<Tables>();
    out->rules = rules;
    out->table = build_table(rules);
    for (char32_t cp = ASCII_END; cp < BMP_END; ++cp) {
        const quint64 bit = quint64{1} << (cp % CharBits::WORD_BITS);
        if ((*out->table)[cp].plain)
            out->bits.plain[cp / CharBits::WORD_BITS] |= bit;
        if ((*out->table)[cp].mark)
            out->bits.mark[cp / CharBits::WORD_BITS] |= bit;
    }
    return out;
}

const Tables& tables_for(const FoldRules& rules)
{
    if (rules.kana) {
        static const std::unique_ptr<Tables> kana = build_tables(rules);
        return *kana;
    }
    static const std::unique_ptr<Tables> plain = build_tables(rules);
    return *plain;
}

bool is_mark(char32_t cp, const CharBits& bits)
{
    if (cp < ASCII_END)
        return false;
    return cp < BMP_END ? CharBits::has(bits.mark, cp) : joins_previous(cp);
}

// Where the run of characters at `i` that fold to themselves and join
// nothing ends, ASCII and others alike, short of one a mark follows.
qsizetype plain_run_end(const uchar* p, qsizetype i, qsizetype n, const CharBits& bits)
{
    qsizetype last = i; // where the last character of the run starts
    while (i < n) {
        if (const qsizetype words_end = skip_ascii_words(p, i, n); words_end > i) {
            i = words_end;
            last = i - 1;
        }
        if (i == n)
            break;
        const uchar c = p[i];
        if (c < ASCII_END) {
            last = i++;
            continue;
        }
        if (c >= 0xF0)
            return last; // past the table, maybe a mark: the slow way
        qsizetype length = 0;
        const char32_t cp = decode(p + i, length);
        if (!CharBits::has(bits.plain, cp)) {
            if (CharBits::has(bits.mark, cp))
                return last; // it joins the one before
            return i;
        }
        last = i;
        i += length;
    }
    return i;
}

// Walks a well-formed text a character (with its marks) at a time, handing
// `sink(start, end, form, exact)` each one's two folds. Runs of ASCII go as
// one piece whose folds are themselves, the exact one still in its case;
// with `plain_runs`, so do runs of any characters that fold to themselves.
template <bool plain_runs = false, typename Sink>
void for_each_cluster(QByteArrayView text, const FoldRules& rules, Sink&& sink)
{
    const Tables& tables = tables_for(rules);
    const FoldTable& table = *tables.table;
    const auto* p = reinterpret_cast<const uchar*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if constexpr (plain_runs) {
            const qsizetype run_end = plain_run_end(p, i, n, tables.bits);
            if (run_end > i) {
                sink(i, run_end, text.sliced(i, run_end - i), text.sliced(i, run_end - i));
                i = run_end;
                if (i == n)
                    break;
            }
        } else if (p[i] < ASCII_END) {
            qsizetype j = skip_ascii_words(p, i, n);
            while (j < n && p[j] < ASCII_END)
                ++j;
            // The last one may carry marks that follow it.
            const qsizetype run_end = j < n ? j - 1 : j;
            if (run_end > i) {
                const QByteArrayView run = text.sliced(i, run_end - i);
                sink(i, run_end, run, run);
            }
            i = run_end;
            if (i == n)
                break;
        }
        qsizetype length = 1;
        const char32_t first = p[i] < ASCII_END ? p[i] : decode(p + i, length);
        qsizetype end = i + length;
        int chars = 1;
        while (end < n && chars < CLUSTER_MAX_CHARS) {
            qsizetype next_length = 1;
            const char32_t next = p[end] < ASCII_END ? p[end] : decode(p + end, next_length);
            if (!is_mark(next, tables.bits))
                break;
            end += next_length;
            ++chars;
        }
        const QByteArrayView original = text.sliced(i, end - i);
        if (chars == 1 && first < BMP_END && !table[first].slow) {
            const CharFold& entry = table[first];
            sink(i, end,
                 entry.form_same ? original : QByteArrayView(entry.form.data(), entry.form_length),
                 entry.exact_same ? original
                                  : QByteArrayView(entry.exact.data(), entry.exact_length));
        } else if (chars == 1 && first >= BMP_END && folds_to_itself(first, rules)) {
            sink(i, end, original, original);
        } else {
            const Folds folds = fold_slowly(QString::fromUtf8(original), rules);
            sink(i, end, QByteArrayView(folds.form), QByteArrayView(folds.exact));
        }
        i = end;
    }
}

void append_lowered(QByteArray& out, QByteArrayView bytes)
{
    for (const char c : bytes)
        out.append(c >= 'A' && c <= 'Z' ? static_cast<char>(c | ASCII_CASE_BIT) : c);
}

struct Patch {
    qsizetype at = 0;
    qsizetype form_length = 0;
    QByteArrayView original;
};

// Reads patches in order.
class PatchReader
{
public:
    explicit PatchReader(QByteArrayView patches) : patches_(patches) {}

    // The next patch, or false at the end.
    bool next(Patch& patch)
    {
        const qsizetype n = patches_.size();
        qsizetype gap = 0;
        if (!read_varint(gap))
            return false;
        const bool named = (gap & 1) != 0;
        gap >>= 1;
        qsizetype original_at = 0;
        qsizetype original_length = 0;
        if (named) {
            const qsizetype here = pos_;
            qsizetype back = 0;
            if (!read_varint(back) || back <= 0 || back >= here)
                return false;
            original_at = here - back;
            const auto lengths = static_cast<uchar>(patches_[original_at - 1]);
            patch.form_length = lengths >> NIBBLE_SHIFT;
            original_length = lengths & NIBBLE_MASK;
            if (lengths == LONG_LENGTHS || original_length == 0 ||
                original_at + original_length > n)
                return false;
        } else {
            if (pos_ >= n)
                return false;
            const auto lengths = static_cast<uchar>(patches_[pos_++]);
            original_length = lengths & NIBBLE_MASK;
            patch.form_length = lengths >> NIBBLE_SHIFT;
            if (lengths == LONG_LENGTHS) {
                if (pos_ + 2 > n)
                    return false;
                patch.form_length = static_cast<uchar>(patches_[pos_]);
                original_length = static_cast<uchar>(patches_[pos_ + 1]);
                pos_ += 2;
            }
            if (pos_ + original_length > n)
                return false;
            original_at = pos_;
            pos_ += original_length;
        }
        patch.at = end_ + gap;
        patch.original = patches_.sliced(original_at, original_length);
        end_ = patch.at + patch.form_length;
        return true;
    }

private:
    bool read_varint(qsizetype& value)
    {
        const qsizetype n = patches_.size();
        value = 0;
        int shift = 0;
        uchar byte = 0;
        do {
            if (pos_ >= n || shift > VARINT_SHIFT_LIMIT)
                return false;
            byte = static_cast<uchar>(patches_[pos_++]);
            value |= qsizetype(byte & (VARINT_MORE - 1)) << shift;
            shift += VARINT_SHIFT;
        } while ((byte & VARINT_MORE) != 0);
        return true;
    }

    QByteArrayView patches_;
    qsizetype pos_ = 0;
    qsizetype end_ = 0; // where the last patch read ends in the form
};

// Bytes appended a few at a time, past QByteArray's general insert.
class ByteSink
{
public:
    explicit ByteSink(QByteArray& bytes) : bytes_(bytes) {}
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    ~ByteSink() { bytes_.truncate(used_); }

    void reserve(qsizetype size)
    {
        if (size > bytes_.size())
            bytes_.resize(size);
    }
    void put(QByteArrayView piece)
    {
        if (used_ + piece.size() > bytes_.size())
            bytes_.resize(std::max(bytes_.size() * 2, used_ + piece.size()));
        std::memcpy(bytes_.data() + used_, piece.data(), size_t(piece.size()));
        used_ += piece.size();
    }
    void put(char c) { put(QByteArrayView(&c, 1)); }
    [[nodiscard]] qsizetype size() const { return used_; }

private:
    QByteArray& bytes_;
    qsizetype used_ = 0;
};

// Writes patches in order.
class PatchWriter
{
public:
    explicit PatchWriter(ByteSink& patches) : patches_(patches) {}

    void reserve(qsizetype size) { patches_.reserve(size); }

    // `original` in place of form[at, at + form_length).
    void add(qsizetype at, qsizetype form_length, QByteArrayView original)
    {
        const auto gap = static_cast<quint64>(at - end_) << 1;
        end_ = at + form_length;
        const bool fits = form_length < NIBBLE_END && original.size() <= RECENT_ORIGINAL_MAX;
        quint64 key = 0;
        int slot = -1;
        if (fits) {
            std::memcpy(&key, original.data(), size_t(original.size()));
            key |= quint64(form_length) << RECENT_FORM_SHIFT | quint64(original.size())
                                                                   << RECENT_LENGTH_SHIFT;
            for (int i = 0; i < used_; ++i) {
                if (recent_[i].key == key) {
                    slot = i;
                    break;
                }
            }
        }
        if (slot >= 0) {
            // Counted from where the distance starts, as the reader counts.
            const qsizetype back =
                patches_.size() + varint_size(gap | 1) - recent_[slot].original_at;
            if (back < NAMED_REACH) {
                put_varint(gap | 1);
                put_varint(quint64(back));
                return;
            }
            // Too far to name in a byte: written out again, and named from here.
        }
        put_varint(gap);
        if (form_length < NIBBLE_END && original.size() <= NIBBLE_END) {
            patches_.put(static_cast<char>((form_length << NIBBLE_SHIFT) | original.size()));
        } else {
            patches_.put(static_cast<char>(LONG_LENGTHS));
            patches_.put(static_cast<char>(form_length));
            patches_.put(static_cast<char>(original.size()));
        }
        const qsizetype original_at = patches_.size();
        patches_.put(original);
        if (!fits)
            return;
        if (slot < 0) {
            slot = next_;
            next_ = next_ + 1 == RECENT_PATCHES ? 0 : next_ + 1;
            used_ = std::max(used_, slot + 1);
        }
        recent_[slot] = {key, original_at};
    }

private:
    static qsizetype varint_size(quint64 value)
    {
        qsizetype size = 1;
        for (; value >= VARINT_MORE; value >>= VARINT_SHIFT)
            ++size;
        return size;
    }
    void put_varint(quint64 value)
    {
        while (value >= VARINT_MORE) {
            patches_.put(static_cast<char>((value & (VARINT_MORE - 1)) | VARINT_MORE));
            value >>= VARINT_SHIFT;
        }
        patches_.put(static_cast<char>(value));
    }

    struct Recent {
        quint64 key = 0;
        qsizetype original_at = 0;
    };
    ByteSink& patches_;
    qsizetype end_ = 0; // where the last patch ended in the form
    std::array<Recent, RECENT_PATCHES> recent_{};
    int next_ = 0;
    int used_ = 0;
};

// How often a byte turns up in text, roughly (higher: more often), ASCII
// letters in either case together: the scan looks for a word's rarest
// bytes first. UTF-8 lead bytes of the common scripts come in nearly every
// other byte of a text in them.
int commonness(uchar b)
{
    constexpr std::string_view BY_FREQUENCY = "etaoinshrdlcumwfgypbvkjxqz";
    constexpr int SPACE = 255;
    constexpr int MOST_LETTER = 200;
    constexpr int LETTER_STEP = 5;
    constexpr int LINE_BREAK = 150;
    constexpr int DIGIT = 120;
    constexpr int OTHER_ASCII = 100;
    constexpr int SCRIPT_LEAD = 210;
    constexpr int OTHER_LEAD = 160;
    constexpr int KANA_SECOND = 150;
    constexpr int CONTINUATION = 90;
    if (b == ' ')
        return SPACE;
    if (b < ASCII_END) {
        const auto lower = static_cast<char>(b | ASCII_CASE_BIT);
        if (lower >= 'a' && lower <= 'z')
            return MOST_LETTER - LETTER_STEP * static_cast<int>(BY_FREQUENCY.find(lower));
        if (b == '\n' || b == '\r')
            return LINE_BREAK;
        return b >= '0' && b <= '9' ? DIGIT : OTHER_ASCII;
    }
    // Latin, Cyrillic, kana and the common ideographs.
    if (b == 0xC3 || b == 0xD0 || b == 0xD1 || (b >= 0xE3 && b <= 0xE9))
        return SCRIPT_LEAD;
    if (b >= UTF8_LEAD)
        return OTHER_LEAD;
    // The second byte of hiragana and katakana.
    return b <= 0x83 ? KANA_SECOND : CONTINUATION;
}

// The first i at which every byte h of the needle's length satisfies
// (h | mask) == needle, so ASCII letters match either case and every other
// byte matches itself. The needle's bytes at `rare` are compared 16 starts
// at a time.
qsizetype find_masked(QByteArrayView hay, QByteArrayView needle, QByteArrayView mask,
                      const std::array<qsizetype, 2>& rare)
{
    const qsizetype n = needle.size();
    const qsizetype h = hay.size();
    if (n == 0)
        return 0;
    if (n > h)
        return -1;
    const auto* hp = reinterpret_cast<const uchar*>(hay.data());
    const auto* np = reinterpret_cast<const uchar*>(needle.data());
    const auto* fp = reinterpret_cast<const uchar*>(mask.data());
    const auto matches_at = [&](qsizetype i) {
        for (qsizetype j = 0; j < n; ++j) {
            if ((hp[i + j] | fp[j]) != np[j])
                return false;
        }
        return true;
    };
    const qsizetype starts = h - n + 1; // candidate starts are 0 .. starts - 1
    qsizetype i = 0;
#if defined(__SSE2__)
    constexpr qsizetype LANES = 16;
    const auto [r1, r2] = rare;
    const __m128i first_n = _mm_set1_epi8(static_cast<char>(np[r1]));
    const __m128i first_f = _mm_set1_epi8(static_cast<char>(fp[r1]));
    const __m128i second_n = _mm_set1_epi8(static_cast<char>(np[r2]));
    const __m128i second_f = _mm_set1_epi8(static_cast<char>(fp[r2]));
    for (; i + LANES <= starts; i += LANES) {
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hp + i + r1)), first_f);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hp + i + r2)), second_f);
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first_n), _mm_cmpeq_epi8(b, second_n))));
        while (bits != 0) {
            const qsizetype at = i + __builtin_ctz(bits);
            if (matches_at(at))
                return at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i < starts; ++i) {
        if (matches_at(i))
            return i;
    }
    return -1;
}

// Two places in `needle` whose bytes are rarest in text.
std::array<qsizetype, 2> rarest(QByteArrayView needle)
{
    std::array<qsizetype, 2> rare{0, 0};
    const auto score = [&](qsizetype i) { return commonness(static_cast<uchar>(needle[i])); };
    for (qsizetype i = 1; i < needle.size(); ++i) {
        if (score(i) < score(rare[0]))
            rare[0] = i;
    }
    // The second as far from the first as it can be, so that the two fall
    // in different characters.
    rare[1] = rare[0] == 0 ? needle.size() - 1 : 0;
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (i != rare[0] && score(i) <= score(rare[1]) &&
            (score(i) < score(rare[1]) || std::abs(i - rare[0]) > std::abs(rare[1] - rare[0])))
            rare[1] = i;
    }
    return rare;
}

// The form of a short text with, for every character, where it starts in
// the form and in the original.
struct MappedForm {
    QByteArray form;
    std::vector<std::pair<qsizetype, qsizetype>> starts; // (form, original)
};

MappedForm mapped_form(QByteArrayView text, const FoldRules& rules)
{
    MappedForm out;
    for_each_cluster(text, rules,
                     [&](qsizetype start, qsizetype end, QByteArrayView form, QByteArrayView) {
                         if (form.data() == text.data() + start) {
                             // A piece kept as it is: every byte its own character.
                             for (qsizetype k = start; k < end; ++k)
                                 out.starts.emplace_back(out.form.size() + (k - start), k);
                         } else {
                             out.starts.emplace_back(out.form.size(), start);
                         }
                         out.form.append(form);
                     });
    out.starts.emplace_back(out.form.size(), text.size());
    return out;
}

// Whether the original behind form[at, end) folds to `exact` with its
// accents; `reader` stands after `first`, the first patch not wholly before
// `at` (none when null).
bool accent_matches(QByteArrayView form, PatchReader reader, const Patch* first, qsizetype at,
                    qsizetype end, const QByteArray& exact, const FoldRules& rules)
{
    // Compared piece by piece as it is folded, with nothing built.
    qsizetype done = 0;
    const auto take = [&](QByteArrayView bytes) {
        if (done + bytes.size() > exact.size())
            return false;
        for (const char c : bytes) {
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c | ASCII_CASE_BIT) : c;
            if (lower != exact[done++])
                return false;
        }
        return true;
    };
    qsizetype pos = at;
    Patch patch = first ? *first : Patch{};
    bool have = first != nullptr;
    while (have && patch.at < end) {
        // A match begins and ends between whole characters of the original.
        if (patch.at < at || patch.at + patch.form_length > end)
            return false;
        if (!take(form.sliced(pos, patch.at - pos)))
            return false;
        // Most originals are already folded: they are what the word holds.
        if (QByteArrayView(exact).sliced(done).startsWith(patch.original)) {
            done += patch.original.size();
            pos = patch.at + patch.form_length;
            have = reader.next(patch);
            continue;
        }
        bool same = true;
        for_each_cluster(patch.original, rules,
                         [&](qsizetype, qsizetype, QByteArrayView, QByteArrayView folded) {
                             same = same && take(folded);
                         });
        if (!same)
            return false;
        pos = patch.at + patch.form_length;
        have = reader.next(patch);
    }
    return take(form.sliced(pos, end - pos)) && done == exact.size();
}

} // namespace

SearchableText make_searchable_text(const QByteArray& utf8, const FoldRules& rules)
{
    SearchableText out;
    // Written only once the form first differs, so a text that folds to
    // itself is shared, not copied.
    bool differs = false;
    {
        ByteSink form(out.form);
        ByteSink patch_bytes(out.patches);
        PatchWriter patches(patch_bytes);
        for_each_cluster<true>(
            utf8, rules,
            [&](qsizetype start, qsizetype end, QByteArrayView folded, QByteArrayView) {
                const QByteArrayView original = QByteArrayView(utf8).sliced(start, end - start);
                const bool same = folded.data() == original.data() || folded == original;
                if (same && !differs)
                    return;
                if (!differs) {
                    differs = true;
                    form.reserve(utf8.size() + UTF8_MAX_BYTES * ENTRY_BYTES);
                    patches.reserve(utf8.size() / UTF8_MAX_BYTES + ENTRY_BYTES);
                    form.put(QByteArrayView(utf8).first(start));
                }
                if (!same)
                    patches.add(form.size(), folded.size(), original);
                form.put(folded);
            });
    }
    if (!differs)
        out.form = utf8;
    return out;
}

qsizetype utf16_length(QByteArrayView utf8)
{
    qsizetype n = 0;
    for (const char c : utf8) {
        const auto u = static_cast<uchar>(c);
        if ((u & 0xC0) != 0x80)
            n += u >= 0xF0 ? 2 : 1;
    }
    return n;
}

QByteArray original_of(QByteArrayView form, QByteArrayView patches, qsizetype from, qsizetype to)
{
    QByteArray out;
    qsizetype pos = from;
    PatchReader reader(patches);
    Patch patch;
    while (reader.next(patch)) {
        const qsizetype end = patch.at + patch.form_length;
        if (patch.at < from && end <= from)
            continue;
        if (patch.at >= to)
            break;
        pos = std::min(pos, patch.at);
        out.append(form.sliced(pos, patch.at - pos));
        out.append(patch.original);
        pos = end;
    }
    if (to > pos)
        out.append(form.sliced(pos, to - pos));
    return out;
}

SearchWord::SearchWord(QStringView word, const FoldRules& rules)
    : text_(word.toString()), rules_(rules)
{
    const QByteArray utf8 = text_.toUtf8();
    QByteArray form;
    QByteArray exact;
    for_each_cluster(utf8, rules_, [&](qsizetype, qsizetype, QByteArrayView f, QByteArrayView e) {
        append_lowered(form, f);
        append_lowered(exact, e);
    });
    needle_ = form;
    mask_ = QByteArray(needle_.size(), '\0');
    for (qsizetype i = 0; i < needle_.size(); ++i) {
        if (needle_[i] >= 'a' && needle_[i] <= 'z')
            mask_[i] = static_cast<char>(ASCII_CASE_BIT);
    }
    if (exact != form)
        exact_ = exact;
    if (!needle_.isEmpty())
        rare_ = rarest(needle_);
}

qsizetype SearchWord::find(QByteArrayView form, QByteArrayView patches, qsizetype from) const
{
    // Without patches the original is the form: nothing in it has an accent.
    if (has_accent() && patches.isEmpty())
        return -1;
    // Matches come in order, so the patches are read once.
    PatchReader reader(patches);
    Patch next;
    bool have = has_accent() && reader.next(next);
    while (from <= form.size()) {
        const qsizetype found = find_masked(form.sliced(from), needle_, mask_, rare_);
        if (found < 0)
            return -1;
        const qsizetype at = from + found;
        if (!has_accent())
            return at;
        while (have && next.at < at && next.at + next.form_length <= at)
            have = reader.next(next);
        if (accent_matches(form, reader, have ? &next : nullptr, at, at + needle_.size(), exact_,
                           rules_))
            return at;
        from = at + 1;
    }
    return -1;
}

bool SearchWord::implies(const SearchWord& other) const
{
    if (!(rules_ == other.rules_))
        return false;
    if (!other.has_accent())
        return needle_.contains(other.needle_);
    if (!has_accent())
        return false;
    // Other's exact fold within ours, between whole characters: no mark
    // joins it at either end.
    const qsizetype at = exact_.indexOf(other.exact_);
    const auto no_mark_at = [this](qsizetype i) {
        if (i >= exact_.size())
            return true;
        const QList<uint> next = QString::fromUtf8(exact_.mid(i, UTF8_MAX_BYTES)).toUcs4();
        return next.isEmpty() || !joins_previous(char32_t(next.front()));
    };
    return at >= 0 && no_mark_at(at) && no_mark_at(at + other.exact_.size());
}

qsizetype SearchWord::find_form(QByteArrayView bytes, qsizetype from) const
{
    if (from > bytes.size())
        return -1;
    const qsizetype found = find_masked(bytes.sliced(from), needle_, mask_, rare_);
    return found < 0 ? -1 : from + found;
}

QList<MatchRange> mark_words(const QString& text, const std::vector<SearchWord>& words)
{
    QList<MatchRange> marks;
    if (words.empty())
        return marks;
    const FoldRules& rules = words.front().rules();
    const QByteArray utf8 = text.toUtf8();
    const MappedForm mapped = mapped_form(utf8, rules);
    const auto& starts = mapped.starts;
    // The original offset of the character holding form offset `at`, or of
    // the one after it when `after`.
    const auto original_at = [&](qsizetype at, bool after) {
        auto it = std::upper_bound(starts.begin(), starts.end(), at,
                                   [](qsizetype value, const std::pair<qsizetype, qsizetype>& s) {
                                       return value < s.first;
                                   });
        if (after && it != starts.begin() && (it - 1)->first == at)
            return (it - 1)->second;
        if (after)
            return it == starts.end() ? starts.back().second : it->second;
        return (it - 1)->second;
    };
    const QByteArray patches = make_searchable_text(utf8, rules).patches;
    for (const SearchWord& word : words) {
        if (word.length() == 0)
            continue;
        for (qsizetype at = word.find(mapped.form, patches); at >= 0;
             at = word.find(mapped.form, patches, at + word.length())) {
            const qsizetype start = original_at(at, false);
            const qsizetype end = original_at(at + word.length(), true);
            const qsizetype start16 = utf16_length(QByteArrayView(utf8).first(start));
            const qsizetype length16 =
                utf16_length(QByteArrayView(utf8).sliced(start, end - start));
            marks.append({start16, length16});
        }
    }
    std::sort(marks.begin(), marks.end(),
              [](const MatchRange& a, const MatchRange& b) { return a.start < b.start; });
    return marks;
}

std::optional<MatchRange> first_match(const QString& text, const std::vector<SearchWord>& words)
{
    if (words.empty())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    const SearchableText form = make_searchable_text(utf8, words.front().rules());
    for (const SearchWord& word : words) {
        const qsizetype at = word.find(form.form, form.patches);
        if (at < 0)
            continue;
        return MatchRange{
            utf16_length(original_of(form.form, form.patches, 0, at)),
            utf16_length(original_of(form.form, form.patches, at, at + word.length()))};
    }
    return std::nullopt;
}

std::vector<SearchWord> split_query(const QString& query, const FoldRules& rules)
{
    std::vector<SearchWord> words;
    for (const QString& part : query.simplified().split(u' ', Qt::SkipEmptyParts))
        words.emplace_back(part, rules);
    return words;
}
