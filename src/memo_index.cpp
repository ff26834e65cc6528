/*
 * Keeps the text of memo files in memory as UTF-8 and searches it for the words of a query.
 * refresh() starts a scan on a worker thread, which reads new or changed files and posts them in
 * batches; merge() and finish() then store them on the index's own thread. The worker gets a copy
 * of the known sizes and times, so files_ needs no lock. order_ holds pointers into files_ and
 * must be rebuilt whenever entries come or go. search() asks the query about the open memos first,
 * then the files, and line_for() cuts the line to show for a hit.
 */
#include "memo_index.h"

#include "disk_check.h"
#include "naming.h"
#include "text_find.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr uchar ASCII_CASE_BIT = 0x20;
constexpr quint64 HIGH_BITS = 0x8080808080808080ULL;
constexpr qsizetype WORD_BYTES = 8;

// The worker hands over what it read in batches, so the first memos are
// searchable at once and the window is woken only now and then.
constexpr size_t BATCH_FILES = 512;
constexpr qint64 BATCH_BYTES = 8LL * 1024 * 1024;
constexpr qint64 BATCH_MS = 50;

// A long line is shown cut around its match.
constexpr qsizetype LINE_CONTEXT_BEFORE = 40;
// Counted in UTF-8 bytes from the start of the cut, without the ellipses.
constexpr qsizetype LINE_MAX_BYTES = 240;
const QString ELLIPSIS = QStringLiteral("\u2026");

bool is_line_break(char c)
{
    return c == '\n' || c == '\r';
}

// UTF-8 bytes after a character's first have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80.
bool is_continuation(char c)
{
    return (static_cast<uchar>(c) & 0xC0) == 0x80;
}

qsizetype utf8_length(QStringView s)
{
    qsizetype n = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        // Each half of a surrogate pair counts 2, so the pair gives the 4 bytes it takes in UTF-8.
        n += u < 0x80 ? 1 : (u < 0x800 || c.isSurrogate()) ? 2 : 3;
    }
    return n;
}

// The first i at which every byte h of the needle's length satisfies
// (h | fold) == needle, so ASCII letters match either case and every other
// byte matches itself. Both ends are compared 16 starts at a time.
qsizetype find_folded(QByteArrayView hay, QByteArrayView needle, QByteArrayView fold)
{
    const qsizetype n = needle.size();
    const qsizetype h = hay.size();
    if (n == 0)
        return 0;
    if (n > h)
        return -1;
    const auto* hp = reinterpret_cast<const uchar*>(hay.data());
    const auto* np = reinterpret_cast<const uchar*>(needle.data());
    const auto* fp = reinterpret_cast<const uchar*>(fold.data());
    const auto matches_at = [&](qsizetype i) {
        for (qsizetype j = 0; j < n; ++j) {
            if ((hp[i + j] | fp[j]) != np[j])
                return false;
        }
        return true;
    };
    const qsizetype last = n - 1;
    // With 10 bytes of hay and a needle of 3, last is 2 and the starts are 0 to 7.
    const qsizetype starts = h - last; // candidate starts are 0 .. starts - 1
    qsizetype i = 0;
#if defined(__SSE2__)
    constexpr qsizetype LANES = 16;
    const __m128i first_n = _mm_set1_epi8(static_cast<char>(np[0]));
    const __m128i first_f = _mm_set1_epi8(static_cast<char>(fp[0]));
    const __m128i last_n = _mm_set1_epi8(static_cast<char>(np[last]));
    const __m128i last_f = _mm_set1_epi8(static_cast<char>(fp[last]));
    // i + 16 <= starts means i + last + 16 <= h, so the second load, too, ends inside the hay.
    for (; i + LANES <= starts; i += LANES) {
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hp + i)), first_f);
        const __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hp + i + last)), last_f);
        // Bit k is set when the needle's first and last bytes both fit at start i + k; the bytes
        // between are left to matches_at().
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first_n), _mm_cmpeq_epi8(b, last_n))));
        // The lowest bit is the leftmost start, so taking bits from the low end returns the first
        // match.
        while (bits != 0) {
            const qsizetype at = i + __builtin_ctz(bits);
            if (matches_at(at))
                return at;
            bits &= bits - 1;
        }
    }
#endif
    // Takes the last starts, fewer than 16, or all of them where SSE2 is not available.
    for (; i < starts; ++i) {
        if (matches_at(i))
            return i;
    }
    return -1;
}

// Appends the matches of one word, which do not overlap, in QString positions. The word must not
// be empty, or the search would never advance; MemoQuery drops empty parts.
void add_marks(const QString& in, const QString& word, QList<MatchRange>& marks)
{
    for (qsizetype at = in.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = in.indexOf(word, at + word.size(), Qt::CaseInsensitive))
        marks.append({at, word.size()});
}

} // namespace

// Skips ASCII eight bytes at a time and checks one whole sequence whenever a byte of 0x80 or more
// is near. Empty input is valid.
bool is_valid_utf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    while (p < end) {
        while (end - p >= WORD_BYTES) {
            quint64 word = 0;
            // Copied, since p may stand at an address that is not aligned for a quint64.
            std::memcpy(&word, p, WORD_BYTES);
            if ((word & HIGH_BITS) != 0)
                break;
            p += WORD_BYTES;
        }
        if (p == end)
            break;
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The ranges of well-formed sequences; the second byte's range is
        // narrower after E0, ED, F0 and F4.
        qsizetype follow = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        // C0 and C1 could only begin overlong forms, and 80 to BF cannot begin a character. The
        // narrower second bytes rule out overlong forms (E0 80), surrogates (ED A0) and values
        // above U+10FFFF (F4 90).
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The sequence needs follow + 1 bytes. For E2 82 at the end of the input, follow is 2 and
        // 2 bytes are left, so it is cut short and fails before p[2] is read.
        if (end - p <= follow || p[1] < low || p[1] > high)
            return false;
        for (qsizetype k = 2; k <= follow; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
        }
        p += follow + 1;
    }
    return true;
}

// ---------------------------------------------------------------- MemoQuery

MemoQuery::MemoQuery(const QString& query)
{
    // A blank query leaves no words, and match() then accepts every memo.
    const QStringList parts = query.simplified().split(u' ', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        Word word;
        word.text = part;
        QString lowered = part;
        // Only A to Z are lowered here, to go with the fold mask. "Tax9" gives the needle "tax9"
        // and the fold 20 20 20 00, so 'T' | 20 equals 't' while '9' must match exactly.
        for (QChar& c : lowered) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() | ASCII_CASE_BIT);
        }
        // A word with cased characters beyond ASCII cannot be matched byte
        // for byte.
        for (const char32_t cp : part.toUcs4()) {
            if (cp >= 0x80 && has_case(cp))
                word.bytewise = false;
        }
        word.needle = lowered.toUtf8();
        word.fold = QByteArray(word.needle.size(), '\0');
        for (qsizetype i = 0; i < word.needle.size(); ++i) {
            if (word.needle[i] >= 'a' && word.needle[i] <= 'z')
                word.fold[i] = static_cast<char>(ASCII_CASE_BIT);
        }
        words_.push_back(std::move(word));
    }
}

qsizetype MemoQuery::Word::find_in(QByteArrayView hay) const
{
    if (bytewise)
        return find_folded(hay, needle, fold);
    // The slower way for such words: the match is found in UTF-16, then its index is turned into
    // bytes by measuring the text before it. "éa" before the match gives 3.
    const QString s = QString::fromUtf8(hay);
    const qsizetype at = s.indexOf(text, 0, Qt::CaseInsensitive);
    return at < 0 ? -1 : utf8_length(QStringView(s).first(at));
}

// A memo matches when each word is in its stem or its text. The stem is tried first, and a word
// found there is not looked for in the text. first_match is the smallest text offset found, or -1
// when the stem held all the words. After a false return the hit is only partly filled and must be
// dropped.
bool MemoQuery::match(const QString& stem, QByteArrayView text, MemoHit& hit) const
{
    hit.stem_marks.clear();
    hit.first_match = -1;
    for (const Word& word : words_) {
        if (stem.contains(word.text, Qt::CaseInsensitive)) {
            add_marks(stem, word.text, hit.stem_marks);
            continue;
        }
        const qsizetype at = word.find_in(text);
        if (at < 0)
            return false;
        if (hit.first_match < 0 || at < hit.first_match)
            hit.first_match = at;
    }
    return true;
}

HitLine MemoQuery::line_for(const MemoHit& hit) const
{
    const QByteArrayView text(hit.text);
    qsizetype at = hit.first_match;
    // Words found in the stem were not looked for in the text; one of them
    // may still come earlier there.
    for (const Word& word : words_) {
        // Only the text before the best place so far is searched, so a find always moves at
        // forward in the memo's favour: with at 50 and a word at 12, at becomes 12 and the next
        // word is sought in the first 12 bytes.
        const qsizetype found = word.find_in(at < 0 ? text : text.first(at));
        if (found >= 0)
            at = found;
    }
    // No word is in the text, so the line starts at the first character that is not blank. A memo
    // of blanks alone has no line to show.
    if (at < 0) {
        at = 0;
        while (at < text.size() && QChar::isSpace(static_cast<uchar>(text[at])))
            ++at;
        if (at == text.size())
            return {};
    }

    // For a match at 100 inside a long line, start goes back to 60 at most and end stops at 300 at
    // most. A line break met earlier ends the cut there, and no ellipsis is added on that side.
    qsizetype start = at;
    const qsizetype start_limit = std::max<qsizetype>(0, at - LINE_CONTEXT_BEFORE);
    while (start > start_limit && !is_line_break(text[start - 1]))
        --start;
    const bool cut_front = start > 0 && !is_line_break(text[start - 1]);
    qsizetype end = at;
    const qsizetype end_limit = std::min(text.size(), start + LINE_MAX_BYTES);
    while (end < end_limit && !is_line_break(text[end]))
        ++end;
    const bool cut_back = end < text.size() && !is_line_break(text[end]);
    // A cut never splits a character.
    while (cut_front && start < at && is_continuation(text[start]))
        ++start;
    // text[end] is the first byte left out; while it is a continuation byte, its character would
    // be split.
    while (cut_back && end > start && is_continuation(text[end]))
        --end;

    HitLine line;
    if (cut_front)
        line.text = ELLIPSIS;
    line.text += QString::fromUtf8(text.sliced(start, end - start));
    if (cut_back)
        line.text += ELLIPSIS;
    // Marked afresh on the decoded line: byte offsets do not fit a QString, and a leading ellipsis
    // shifts positions by one.
    for (const Word& word : words_)
        add_marks(line.text, word.text, line.marks);
    // The marks were added word by word, so they are not yet in line order. Marks of different
    // words may overlap, as for "an" and "and".
    std::sort(line.marks.begin(), line.marks.end(),
              [](const MatchRange& a, const MatchRange& b) { return a.start < b.start; });
    return line;
}

// ---------------------------------------------------------------- MemoIndex

size_t MemoIndex::PathHash::operator()(const QString& s) const noexcept
{
    return qHash(s);
}

MemoIndex::MemoIndex(QObject* parent) : QObject(parent)
{
    // With one thread, two scans never run at the same time.
    pool_.setMaxThreadCount(1);
}

MemoIndex::~MemoIndex()
{
    // The worker posts to this object; it must be done before it goes.
    cancel_ = true;
    // The scan looks at cancel_ between files, so this waits for at most the file being read.
    pool_.waitForDone();
}

// While a scan runs, only the latest request is kept; one already waiting is replaced by it.
void MemoIndex::refresh(const QString& folder, const QStringList& extra_files)
{
    Request request{folder, extra_files};
    if (running_) {
        pending_ = std::make_unique<Request>(std::move(request));
        return;
    }
    start(request);
}

void MemoIndex::start(const Request& request)
{
    running_ = true;
    // The worker compares against this copy and never touches files_, which merge() may change
    // meanwhile.
    KnownFiles known;
    known.reserve(files_.size());
    for (const auto& [path, entry] : files_)
        known.emplace(path, FileKey{entry.size, entry.mtime_ns});
    pool_.start([this, request, known = std::move(known)] { scan(request, known); });
}

// Runs on the worker thread. Results go back only through queued calls, which run on the index's
// own thread.
void MemoIndex::scan(const Request& request, const KnownFiles& known)
{
    QStringList paths;
    QSet<QString> listed;
    // Paths are cleaned before they are compared, so an extra file that also lies in the folder is
    // scanned once.
    const auto add = [&](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        if (!clean.isEmpty() && !listed.contains(clean)) {
            listed.insert(clean);
            paths.append(clean);
        }
    };
    if (!request.folder.isEmpty()) {
        // Subfolders are not entered, and "A.TXT" is not matched. Extra files may have any name.
        QDirIterator it(request.folder, {QStringLiteral("*.txt")},
                        QDir::Files | QDir::CaseSensitive);
        while (it.hasNext())
            add(it.next());
    }
    for (const QString& path : request.extra_files)
        add(path);

    QStringList seen;
    std::vector<FileEntry> batch;
    qint64 batch_bytes = 0;
    QElapsedTimer since_post;
    since_post.start();
    const auto post = [&] {
        // The queued call shares the batch through a pointer, so the texts are not copied on their
        // way to merge().
        auto shared = std::make_shared<std::vector<FileEntry>>(std::move(batch));
        batch.clear();
        batch_bytes = 0;
        since_post.restart();
        QMetaObject::invokeMethod(
            this, [this, shared] { merge(*shared); }, Qt::QueuedConnection);
    };

    for (const QString& path : std::as_const(paths)) {
        if (cancel_)
            return;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {
        };
        // Only regular files: a FIFO or a device is never opened.
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Noted before the unchanged test, because finish() drops the files that are not in this
        // list.
        seen.append(path);
        const qint64 mtime = status_of(st).mtime_ns;
        const auto known_it = known.find(path);
        if (known_it != known.end() && known_it->second.size == st.st_size &&
            known_it->second.mtime_ns == mtime)
            continue;

        FileEntry entry;
        entry.path = path;
        entry.stem = file_stem(path);
        entry.size = st.st_size;
        entry.mtime_ns = mtime;
        if (st.st_size > MEMO_INDEX_MAX_TEXT_BYTES) {
            entry.kind = Kind::name_only;
        } else {
            // Non-blocking, so a file swapped for a FIFO since the stat
            // cannot hang the worker; fstat says what was really opened.
            const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat opened {
            };
            if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            // Size and time are taken again from the opened file, before its bytes, since it may
            // not be the one that stat() saw. It may also have grown past the limit.
            entry.size = opened.st_size;
            entry.mtime_ns = status_of(opened).mtime_ns;
            if (opened.st_size > MEMO_INDEX_MAX_TEXT_BYTES) {
                entry.kind = Kind::name_only;
            } else {
                // A change while reading gives a new modification time, so
                // the next refresh reads the file again. A file that cannot
                // be read is searched by its name.
                std::optional<QByteArray> text = read_open_file(fd, opened.st_size);
                if (!text) {
                    entry.kind = Kind::name_only;
                } else if (!is_valid_utf8(*text)) {
                    // Still stored, so that its size and time are known and the next refresh does
                    // not read it again; rebuild_order() keeps it out of the search.
                    entry.kind = Kind::excluded;
                } else {
                    entry.text = *std::move(text);
                }
            }
            ::close(fd);
        }
        batch_bytes += entry.text.size();
        batch.push_back(std::move(entry));
        // The limits are tested after a file is added, so one batch may go over the byte limit by
        // that file's text.
        if (batch.size() >= BATCH_FILES || batch_bytes >= BATCH_BYTES ||
            since_post.elapsed() >= BATCH_MS)
            post();
    }
    if (!batch.empty())
        post();
    // Posted after the last batch to the same object, so it runs when the merges are done. A
    // cancelled scan does not get here.
    QMetaObject::invokeMethod(
        this, [this, seen] { finish(seen); }, Qt::QueuedConnection);
}

void MemoIndex::merge(std::vector<FileEntry>& batch)
{
    for (FileEntry& entry : batch) {
        if (entry.kind != Kind::name_only)
            ++files_read_;
        // The key is a copy because the entry, with its own path, is moved in the same call.
        QString path = entry.path;
        files_.insert_or_assign(std::move(path), std::move(entry));
    }
    rebuild_order();
    emit updated();
}

void MemoIndex::finish(const QStringList& seen)
{
    const QSet<QString> present(seen.begin(), seen.end());
    // Drops files that are gone. order_ may point at erased entries until it is rebuilt on the
    // next line, so nothing may use it in between.
    std::erase_if(files_, [&](const auto& item) { return !present.contains(item.first); });
    rebuild_order();
    running_ = false;
    emit updated();
    // A request that came during the scan starts now, and loaded() waits until a scan ends with
    // none pending.
    if (pending_) {
        const std::unique_ptr<Request> next = std::move(pending_);
        start(*next);
        return;
    }
    emit loaded();
}

void MemoIndex::rebuild_order()
{
    order_.clear();
    order_.reserve(files_.size());
    for (const auto& [path, entry] : files_) {
        if (entry.kind != Kind::excluded)
            order_.push_back(&entry);
    }
    // Newest first. The path settles equal times, so the order does not depend on how files_ is
    // laid out.
    std::sort(order_.begin(), order_.end(), [](const FileEntry* a, const FileEntry* b) {
        if (a->mtime_ns != b->mtime_ns)
            return a->mtime_ns > b->mtime_ns;
        return a->path < b->path;
    });
}

// Replaces the whole set. Paths are cleaned as in scan(), so that search() can compare them with
// those of the files; a memo without a file keeps an empty path.
void MemoIndex::set_open_memos(const std::vector<OpenMemo>& memos)
{
    open_.clear();
    open_.reserve(memos.size());
    for (const OpenMemo& memo : memos) {
        FileEntry entry;
        entry.path = memo.path.isEmpty() ? QString() : QDir::cleanPath(memo.path);
        entry.stem = memo.stem;
        entry.text = memo.text.toUtf8();
        entry.tag = memo.tag;
        open_.push_back(std::move(entry));
    }
    emit updated();
}

// Hits come in the order of the open memos as given, then of the files, newest first.
std::vector<MemoHit> MemoIndex::search(const MemoQuery& query) const
{
    std::vector<MemoHit> hits;
    QSet<QString> open_paths;
    const auto consider = [&](const FileEntry& entry) {
        MemoHit hit;
        // A name-only entry is matched by its stem alone.
        const QByteArrayView text =
            entry.kind == Kind::text ? QByteArrayView(entry.text) : QByteArrayView();
        if (!query.match(entry.stem, text, hit))
            return;
        hit.path = entry.path;
        hit.tag = entry.tag;
        hit.stem = entry.stem;
        hit.text = entry.text;
        hits.push_back(std::move(hit));
    };
    for (const FileEntry& entry : open_) {
        // Entered whether or not the memo matches: its open text stands for the file, so an older
        // text on disk gives no hit of its own.
        if (!entry.path.isEmpty())
            open_paths.insert(entry.path);
        consider(entry);
    }
    for (const FileEntry* entry : order_) {
        if (open_paths.isEmpty() || !open_paths.contains(entry->path))
            consider(*entry);
    }
    return hits;
}

// Counts UTF-8 bytes. A file that is also open counts with both texts; excluded and name-only
// entries add nothing.
qint64 MemoIndex::text_bytes() const
{
    qint64 total = 0;
    for (const auto& [path, entry] : files_)
        total += entry.text.size();
    for (const FileEntry& entry : open_)
        total += entry.text.size();
    return total;
}
