#include "search/memo_index.h"

#include "rules/naming.h"

#include "storage/disk_check.h"
#include "text/text_encoding.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr uchar ASCII_END = 0x80;
constexpr uchar UTF8_LEAD = 0xC0;
constexpr qsizetype SSE_BYTES = 16;
constexpr qsizetype CHUNK_RECORDS = 1024;
// Pages this big hold many memos; a page from this size up is mapped.
constexpr qsizetype ARENA_PAGE_BYTES = qsizetype{1024} * 1024;
constexpr qsizetype MAP_PAGE_BYTES = qsizetype{64} * 1024;
// A query scans at most this many texts at once between looks at whether
// it was overtaken.
constexpr qsizetype RUN_MAX_MEMOS = 512;

// The index's thread gives way to the window's at once: it works in steps
// this long, and asks for the processor only when nobody else wants it.
constexpr qint64 STEP_NS = 4'000'000;
constexpr int LIST_STEP_FILES = 2048;
constexpr int READ_STEP_FILES = 512;
// From this many files a step shares them with a second thread.
constexpr qsizetype SHARED_READ_FILES = 16;
// What a step reads is kept in mapped pages of this size.
constexpr qsizetype STEP_PAGE_BYTES = qsizetype{256} * 1024;
// Answers while memos are still read come at most this often.
constexpr qint64 ANSWER_EVERY_NS = 30'000'000;
constexpr int CANCEL_CHECK_EVERY = 256;
// How many hits ahead their bytes are asked for while one is looked at.
constexpr qsizetype PREFETCH_AHEAD = 12;
constexpr int PATCH_PREFETCH_LINES = 5;
constexpr int CACHE_LINE_BYTES = 64;
// From this many memos a query is scanned in two halves at once.
constexpr qsizetype SPLIT_SCAN_MEMOS = 4096;
// A query narrowing the last looks among its hits alone when they are at
// most this share of the memos; past it one scan of every text is quicker.
constexpr qsizetype NARROW_SHARE = 2;
constexpr int WATCH_DELAY_MS = 150;
// The first rows of an answer over many memos come from this many newest
// texts and every name, ahead of the whole answer; shown when they fill
// more than a screen.
constexpr qsizetype FIRST_HITS_MEMOS = 2048;
constexpr size_t FIRST_HITS_ROWS = 40;
// Hits fewer than this are narrowed faster than the first rows are found.
constexpr size_t FIRST_HITS_AFTER = 4096;
constexpr int FD_NOT_OPENED = -2;
// Folding can make a name's form a few times longer; this keeps every
// length within 16 bits.
constexpr qsizetype MAX_NAME_BYTES = 4096;
constexpr qint64 NS_PER_MS = 1'000'000;

// A long line is shown cut around its match.
constexpr qsizetype LINE_CONTEXT_BEFORE = 40;
constexpr qsizetype LINE_MAX_BYTES = 240;
const QString ELLIPSIS = QStringLiteral("\u2026");
// After a deleted memo's name.
const QString DELETED_MARK = QStringLiteral(" (削除済み)");
const QByteArray TXT = QByteArrayLiteral(".txt");

struct Header {
    MemoRecord::Key key;
    quint32 text_patch_length = 0;
    // A name is cut to MAX_NAME_BYTES, so its lengths fit.
    quint16 name_length = 0;
    quint16 stem_length = 0;
    quint16 name_form_length = 0; // 0: the stem is its own form
    quint16 name_patch_length = 0;
    MemoRecord::Kind kind = MemoRecord::Kind::unread;
};

// What one memo puts in a page besides its text's form.
struct Meta {
    Header head;
    QByteArrayView name;
    SearchForm stem;
    QByteArrayView text_patches;

    [[nodiscard]] qsizetype size() const
    {
        return qsizetype(sizeof head) + head.name_length + head.name_form_length +
               head.name_patch_length + head.text_patch_length;
    }
};

qsizetype stem_length(QByteArrayView name, bool strip_extension)
{
    const qsizetype dot = strip_extension ? name.lastIndexOf('.') : -1;
    return dot > 0 && dot < name.size() - 1 ? dot : name.size();
}

Meta meta_of(QByteArrayView name, bool strip_extension, const MemoRecord::Key& key,
             MemoRecord::Kind kind, const SearchForm& text, const FoldRules& rules)
{
    Meta meta;
    meta.head.key = key;
    meta.head.kind = kind;
    // A file's name is far shorter; only a tab's first line could be longer.
    qsizetype cut = std::min(name.size(), MAX_NAME_BYTES);
    while (cut < name.size() && cut > 0 && (static_cast<uchar>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name = name.first(cut);
    meta.name = name;
    meta.head.name_length = static_cast<quint16>(name.size());
    meta.head.stem_length = static_cast<quint16>(stem_length(name, strip_extension));
    meta.stem = make_search_form(name.first(meta.head.stem_length).toByteArray(), rules);
    if (!meta.stem.patches.isEmpty()) {
        meta.head.name_form_length = static_cast<quint16>(meta.stem.form.size());
        meta.head.name_patch_length = static_cast<quint16>(meta.stem.patches.size());
    }
    meta.text_patches = text.patches;
    meta.head.text_patch_length = static_cast<quint32>(text.patches.size());
    return meta;
}

bool is_line_break(char c)
{
    return c == '\n' || c == '\r';
}

bool is_continuation(char c)
{
    return (static_cast<uchar>(c) & 0xC0) == 0x80;
}

qint64 now_ns()
{
    return QDateTime::currentMSecsSinceEpoch() * NS_PER_MS;
}

// How a thread is scheduled: a typed query runs as the window's thread does,
// so nothing the window would not wait for comes before it.
struct Schedule {
    int policy = SCHED_OTHER;
    sched_param param{};
};

// Just below `thread`'s own where priorities rank threads (real time), so
// the window's thread still comes first when both want the processor.
Schedule schedule_below(pthread_t thread)
{
    Schedule schedule;
    if (pthread_getschedparam(thread, &schedule.policy, &schedule.param) != 0)
        return {};
    if ((schedule.policy == SCHED_FIFO || schedule.policy == SCHED_RR) &&
        schedule.param.sched_priority > sched_get_priority_min(schedule.policy))
        --schedule.param.sched_priority;
    return schedule;
}

// A batch thread never takes the processor from the window's thread as it
// wakes: it waits for its turn.
void set_batch(pthread_t thread, bool on, const Schedule& normal)
{
#if defined(SCHED_BATCH)
    if (on) {
        const sched_param param{};
        pthread_setschedparam(thread, SCHED_BATCH, &param);
    } else if (pthread_setschedparam(thread, normal.policy, &normal.param) != 0) {
        const sched_param param{};
        pthread_setschedparam(thread, SCHED_OTHER, &param);
    }
#else
    Q_UNUSED(thread);
    Q_UNUSED(on);
    Q_UNUSED(normal);
#endif
}

MemoRecord::Key key_of(const struct stat& st)
{
    const DiskStamp stamp = status_of(st);
    return {st.st_size, stamp.mtime_ns,
            qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, quint64(st.st_ino)};
}

} // namespace

bool is_valid_utf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = p + bytes.size();
    while (p < end) {
        const uchar c = *p;
        if (c < ASCII_END) {
            // Most text is ASCII: what follows goes sixteen bytes at a time;
            // a text in another script comes here only at its spaces.
            ++p;
#if defined(__SSE2__)
            while (end - p >= SSE_BYTES &&
                   _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0)
                p += SSE_BYTES;
#endif
            p += skip_ascii_words(p, 0, end - p);
            continue;
        }
        // The ranges of well-formed sequences; the second byte's range is
        // narrower after E0, ED, F0 and F4.
        qsizetype follow = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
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

// ---------------------------------------------------------------- pages

// Texts fill a page from its front, names and dates from its back.
struct MemoPage : QSharedData {
    explicit MemoPage(qsizetype size) : capacity(size), back(size), mapped(size >= MAP_PAGE_BYTES)
    {
        // Mapped, so a page let go goes back to the system at once.
        void* at = mapped ? ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : std::malloc(size_t(std::max<qsizetype>(size, 1)));
        if (at == MAP_FAILED || at == nullptr)
            throw std::bad_alloc();
        bytes = static_cast<char*>(at);
    }
    ~MemoPage()
    {
        if (mapped)
            ::munmap(bytes, size_t(capacity));
        else
            std::free(bytes);
    }
    MemoPage(const MemoPage&) = delete;
    MemoPage& operator=(const MemoPage&) = delete;

    char* bytes = nullptr;
    qsizetype capacity = 0;
    qsizetype front = 0; // the texts end here
    qsizetype back = 0;  // the names and dates start here
    bool mapped = false;
};

// Hands out room in pages; texts placed one after another lie end to end.
class MemoArena
{
public:
    MemoRecord place(const Meta& meta, QByteArrayView text)
    {
        const qsizetype need = meta.size() + text.size() + 1;
        QExplicitlySharedDataPointer<MemoPage> page = page_;
        if (!page || page->back - page->front < need) {
            if (need > ARENA_PAGE_BYTES / 4) {
                page.reset(new MemoPage(need)); // a big text has its own
            } else {
                page_.reset(new MemoPage(ARENA_PAGE_BYTES));
                page = page_;
            }
        }
        MemoRecord record;
        record.name_bits_ =
            byte_bits(meta.head.name_form_length == 0 ? meta.name.first(meta.head.stem_length)
                                                      : QByteArrayView(meta.stem.form));
        record.text_ = static_cast<quint32>(page->front);
        record.text_length_ = static_cast<quint32>(text.size());
        if (!text.isEmpty())
            std::memcpy(page->bytes + page->front, text.data(), size_t(text.size()));
        page->bytes[page->front + text.size()] = '\0';
        page->front += text.size() + 1;

        page->back -= meta.size();
        record.meta_ = static_cast<quint32>(page->back);
        char* out = page->bytes + page->back;
        const auto put = [&out](const void* data, size_t size) {
            if (size > 0)
                std::memcpy(out, data, size);
            out += size;
        };
        put(&meta.head, sizeof meta.head);
        put(meta.name.data(), meta.head.name_length);
        put(meta.stem.form.constData(), meta.head.name_form_length);
        put(meta.stem.patches.constData(), meta.head.name_patch_length);
        put(meta.text_patches.data(), meta.head.text_patch_length);
        record.page_ = page;
        return record;
    }

    // Room for one memo alone.
    static MemoRecord place_alone(const Meta& meta, QByteArrayView text)
    {
        MemoArena arena;
        arena.page_.reset(new MemoPage(meta.size() + text.size() + 1));
        return arena.place(meta, text);
    }

private:
    QExplicitlySharedDataPointer<MemoPage> page_;
};

// ---------------------------------------------------------------- MemoRecord

static_assert(sizeof(MemoRecord) <= 32, "a record stays small: there are many");

// Out of line: only here is a page a whole type.
MemoRecord::MemoRecord(const MemoRecord& other) = default;
MemoRecord::MemoRecord(MemoRecord&& other) noexcept = default;
MemoRecord& MemoRecord::operator=(const MemoRecord& other) = default;
MemoRecord& MemoRecord::operator=(MemoRecord&& other) noexcept = default;
MemoRecord::~MemoRecord() = default;

const char* MemoRecord::meta_bytes() const
{
    return page_ ? page_->bytes + meta_ : nullptr;
}

namespace
{

Header header_at(const char* meta)
{
    Header head;
    if (meta)
        std::memcpy(&head, meta, sizeof head);
    return head;
}

} // namespace

MemoRecord::Kind MemoRecord::kind() const
{
    return header_at(meta_bytes()).kind;
}

MemoRecord::Key MemoRecord::key() const
{
    return header_at(meta_bytes()).key;
}

qint64 MemoRecord::mtime_ns() const
{
    return header_at(meta_bytes()).key.mtime_ns;
}

QString MemoRecord::name() const
{
    return QString::fromUtf8(name_bytes());
}

QByteArrayView MemoRecord::name_bytes() const
{
    const char* meta = meta_bytes();
    return {meta ? meta + sizeof(Header) : nullptr, header_at(meta).name_length};
}

QString MemoRecord::stem() const
{
    const char* meta = meta_bytes();
    return QString::fromUtf8(meta ? meta + sizeof(Header) : nullptr, header_at(meta).stem_length);
}

QByteArrayView MemoRecord::name_form() const
{
    const char* meta = meta_bytes();
    const Header head = header_at(meta);
    if (!meta)
        return {};
    const char* at = meta + sizeof head;
    if (head.name_form_length == 0)
        return {at, head.stem_length};
    return {at + head.name_length, head.name_form_length};
}

QByteArrayView MemoRecord::name_patches() const
{
    const char* meta = meta_bytes();
    const Header head = header_at(meta);
    if (!meta)
        return {};
    return {meta + sizeof head + head.name_length + head.name_form_length, head.name_patch_length};
}

QByteArrayView MemoRecord::text_form() const
{
    if (!page_)
        return {};
    return {page_->bytes + text_, text_length_};
}

QByteArrayView MemoRecord::text_patches() const
{
    const char* meta = meta_bytes();
    const Header head = header_at(meta);
    if (!meta)
        return {};
    return {meta + sizeof head + head.name_length + head.name_form_length + head.name_patch_length,
            head.text_patch_length};
}

MemoRecord::Parts MemoRecord::parts() const
{
    const char* meta = meta_bytes();
    if (!meta)
        return {};
    const Header head = header_at(meta);
    const char* name = meta + sizeof head;
    const char* name_form = head.name_form_length == 0 ? name : name + head.name_length;
    const char* name_patches = name + head.name_length + head.name_form_length;
    return {head.kind,
            {name_form, head.name_form_length == 0 ? head.stem_length : head.name_form_length},
            {name_patches, head.name_patch_length},
            {page_->bytes + text_, text_length_},
            {name_patches + head.name_patch_length, head.text_patch_length}};
}

void MemoRecord::prefetch_meta() const
{
    if (page_)
        __builtin_prefetch(page_->bytes + meta_);
}

void MemoRecord::prefetch(qsizetype text_at, bool with_patches) const
{
    if (!page_)
        return;
    const char* meta = page_->bytes + meta_;
    __builtin_prefetch(meta);
    // Patches follow the name; their length is not known before the header
    // is read, so the first few lines go.
    for (int line = 1; with_patches && line <= PATCH_PREFETCH_LINES; ++line)
        __builtin_prefetch(meta + qsizetype{line} * CACHE_LINE_BYTES);
    __builtin_prefetch(page_->bytes + text_ + std::clamp<qsizetype>(text_at, 0, text_length_));
}

qint64 MemoRecord::held_bytes() const
{
    const Header head = header_at(meta_bytes());
    return qint64(sizeof head) + head.name_length + head.name_form_length + head.name_patch_length +
           head.text_patch_length + text_length_ + 1;
}

MemoRecord MemoRecord::listed(QByteArrayView name, bool strip_extension, const Key& key,
                              MemoArena* arena, const FoldRules& rules)
{
    const Meta meta = meta_of(name, strip_extension, key, Kind::unread, {}, rules);
    return arena ? arena->place(meta, {}) : MemoArena::place_alone(meta, {});
}

MemoRecord MemoRecord::with_text(QByteArrayView name, bool strip_extension, const Key& key,
                                 Kind kind, const QByteArray& text, MemoArena* arena,
                                 const FoldRules& rules)
{
    const SearchForm form = kind == Kind::text ? make_search_form(text, rules) : SearchForm{};
    const Meta meta = meta_of(name, strip_extension, key, kind, form, rules);
    return arena ? arena->place(meta, form.form) : MemoArena::place_alone(meta, form.form);
}

// ---------------------------------------------------------------- MemoSnapshot

const MemoRecord& MemoSnapshot::record(qsizetype i) const
{
    if (i >= file_count)
        return open[i - file_count].record;
    return (*chunks[i / CHUNK_RECORDS])[i % CHUNK_RECORDS];
}

QString MemoSnapshot::path(qsizetype i) const
{
    if (i >= file_count)
        return open[i - file_count].path;
    const MemoRecord& r = record(i);
    return folders.value(r.folder) + u'/' + r.name();
}

QString MemoSnapshot::stem(qsizetype i) const
{
    return i >= file_count ? open[i - file_count].stem : record(i).stem();
}

QString MemoSnapshot::memo_id(qsizetype i) const
{
    return i >= file_count ? open[i - file_count].memo_id : QString();
}

qint64 MemoSnapshot::time_ns(qsizetype i) const
{
    return i >= file_count ? open[i - file_count].time_ns : record(i).mtime_ns();
}

bool MemoSnapshot::dirty(qsizetype i) const
{
    return i >= file_count && open[i - file_count].dirty;
}

bool MemoSnapshot::deleted(qsizetype i) const
{
    return i >= file_count && open[i - file_count].matched_only;
}

qsizetype MemoSnapshot::find_file(const QString& path) const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const auto folder =
        static_cast<quint32>(folders.indexOf(path.left(std::max<qsizetype>(slash, 0))));
    if (slash < 0 || folder >= quint32(folders.size()))
        return -1;
    const QString name = path.mid(slash + 1);
    const auto it = std::lower_bound(by_name->begin(), by_name->end(), 0, [&](quint32 i, int) {
        const MemoRecord& r = record(i);
        return r.folder != folder ? r.folder < folder : r.name() < name;
    });
    if (it == by_name->end() || record(*it).folder != folder || record(*it).name() != name)
        return -1;
    return *it;
}

// ---------------------------------------------------------------- matching

quint64 byte_bits(QByteArrayView form)
{
    // Letters and digits have a bit each; the other bytes share the rest
    // by kind, so a word of Latin letters passes over names in other scripts.
    constexpr int DIGITS_BIT = 26;
    constexpr int OTHER_ASCII_BIT = 36;
    constexpr int OTHER_ASCII_BITS = 4;
    constexpr int LEAD_BIT = 40;
    constexpr int LEAD_BITS = 12;
    constexpr int CONTINUATION_BIT = 52;
    constexpr int CONTINUATION_BITS = 12;
    quint64 bits = 0;
    for (const char c : form) {
        const auto u = static_cast<uchar>(c);
        int bit = 0;
        if (u >= 'a' && u <= 'z')
            bit = u - 'a';
        else if (u >= 'A' && u <= 'Z')
            bit = u - 'A';
        else if (u >= '0' && u <= '9')
            bit = DIGITS_BIT + (u - '0');
        else if (u < ASCII_END)
            bit = OTHER_ASCII_BIT + u % OTHER_ASCII_BITS;
        else if (u >= UTF8_LEAD)
            bit = LEAD_BIT + u % LEAD_BITS;
        else
            bit = CONTINUATION_BIT + u % CONTINUATION_BITS;
        bits |= quint64(1) << bit;
    }
    return bits;
}

bool match_memo(const MemoRecord& record, const std::vector<SearchWord>& words, MemoHit& hit)
{
    hit.first_match = -1;
    hit.in_name = false;
    const MemoRecord::Parts parts = record.parts();
    if (parts.kind == MemoRecord::Kind::excluded)
        return false;
    for (const SearchWord& word : words) {
        if (word.find(parts.name_form, parts.name_patches) >= 0) {
            hit.in_name = true;
            continue;
        }
        // An unread memo is found by its name only, for now.
        const qsizetype at = parts.kind == MemoRecord::Kind::text
                                 ? word.find(parts.text_form, parts.text_patches)
                                 : -1;
        if (at < 0)
            return false;
        if (hit.first_match < 0 || at < hit.first_match)
            hit.first_match = static_cast<qint32>(at);
    }
    return true;
}

namespace
{

// Where `word`'s accent-free form first stands in the text of each memo of
// [from, to) (-1 for none), scanning texts that lie end to end in a page as
// one.
bool mark_texts(const MemoSnapshot& memos, const SearchWord& word, qsizetype from, qsizetype to,
                std::vector<qint32>& marked, const std::function<bool()>& cancelled)
{
    marked.assign(size_t(to - from), -1);
    qsizetype i = from;
    while (i < to) {
        if (cancelled && cancelled())
            return false;
        const MemoRecord& first = memos.record(i);
        const char* const base = first.text_form().data();
        qsizetype ends[RUN_MAX_MEMOS]; // where each text of the run ends, from base
        ends[0] = first.text_form().size();
        qsizetype j = i + 1;
        while (j < to && j - i < RUN_MAX_MEMOS) {
            const MemoRecord& next = memos.record(j);
            if (next.page() != first.page() ||
                next.text_offset() != first.text_offset() + ends[j - i - 1] + 1)
                break;
            ends[j - i] = ends[j - i - 1] + 1 + next.text_form().size();
            ++j;
        }
        const QByteArrayView run(base, ends[j - i - 1]);
        qsizetype k = 0; // the text holding the match, in the run
        for (qsizetype at = word.find_form(run); at >= 0;) {
            while (ends[k] < at)
                ++k;
            marked[size_t(i + k - from)] = static_cast<qint32>(at - (k == 0 ? 0 : ends[k - 1] + 1));
            if (k + 1 == j - i)
                break;
            at = word.find_form(run, ends[k] + 1); // on in the next text
        }
        i = j;
    }
    return true;
}

} // namespace

namespace
{

// The word a query scans every text for: the longest, likely the rarest.
// Memos without it are passed over after that scan and a look at the name.
struct Lead {
    const SearchWord* word = nullptr;
    quint64 bits = 0;
    // The query is this one word, without accents: where the scan found it
    // is its first match.
    bool found_is_first = false;
};

Lead lead_of(const std::vector<SearchWord>& words)
{
    Lead lead;
    // A word holding a NUL could match across texts: every memo is looked at.
    if (std::any_of(words.begin(), words.end(), [](const SearchWord& w) { return w.has_nul(); }))
        return lead;
    for (const SearchWord& word : words) {
        if (!lead.word || word.length() > lead.word->length())
            lead.word = &word;
    }
    if (lead.word) {
        lead.bits = byte_bits(lead.word->form());
        lead.found_is_first = words.size() == 1 && !lead.word->has_accent();
    }
    return lead;
}

// Appends the hits among memos [from, to), only those `only` marks when
// given, in the memos' order.
bool collect_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
                  qsizetype to, const std::vector<char>* only, std::vector<MemoHit>& out,
                  const std::function<bool()>& cancelled)
{
    to = std::min(to, memos.size());
    const Lead lead = lead_of(words);
    std::vector<qint32> in_text;
    if (lead.word && !only && !mark_texts(memos, *lead.word, from, to, in_text, cancelled))
        return false;
    for (qsizetype i = from; i < to; ++i) {
        if ((i - from) % CANCEL_CHECK_EVERY == 0 && cancelled && cancelled())
            return false;
        if (only && (*only)[size_t(i)] == 0)
            continue;
        if (i < memos.file_count && i < qsizetype(memos.shadowed.size()) && memos.shadowed[i])
            continue;
        if (words.empty() && i >= memos.file_count &&
            memos.open[size_t(i - memos.file_count)].matched_only)
            continue;
        // A name is looked at in its page's meta, far from the last one's:
        // asked for ahead, the waits overlap.
        if (i + PREFETCH_AHEAD < to &&
            (!lead.word || memos.record(i + PREFETCH_AHEAD).name_may_hold(lead.bits)))
            memos.record(i + PREFETCH_AHEAD).prefetch_meta();
        const MemoRecord& record = memos.record(i);
        qint32 at = -1;
        if (lead.word) {
            at = only ? static_cast<qint32>(lead.word->find_form(record.text_form()))
                      : in_text[size_t(i - from)];
            if (at < 0 && !record.name_may_hold(lead.bits))
                continue;
        }
        MemoHit hit;
        hit.memo = static_cast<quint32>(i);
        if (!lead.found_is_first) {
            if (match_memo(record, words, hit))
                out.push_back(hit);
            continue;
        }
        // Only a memo read as text has a text, so one found there needs no
        // look at its name when the name cannot hold the word.
        if (record.name_may_hold(lead.bits)) {
            const MemoRecord::Parts parts = record.parts();
            if (parts.kind == MemoRecord::Kind::excluded)
                continue;
            hit.in_name = lead.word->find(parts.name_form, parts.name_patches) >= 0;
        }
        if (!hit.in_name && at < 0)
            continue;
        if (!hit.in_name)
            hit.first_match = at;
        out.push_back(hit);
    }
    return true;
}

} // namespace

bool find_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words, qsizetype from,
               qsizetype to, std::vector<MemoHit>& out, const std::function<bool()>& cancelled)
{
    return collect_hits(memos, words, from, to, nullptr, out, cancelled);
}

bool first_hits(const MemoSnapshot& memos, const std::vector<SearchWord>& words,
                std::vector<MemoHit>& out)
{
    out.clear();
    if (words.empty() ||
        std::any_of(words.begin(), words.end(), [](const SearchWord& w) { return w.has_nul(); }))
        return false;
    std::vector<quint64> bits;
    bits.reserve(words.size());
    for (const SearchWord& word : words)
        bits.push_back(byte_bits(word.form()));
    const qsizetype newest = std::min(memos.file_count, FIRST_HITS_MEMOS);
    // In the memos' order, as ranking wants them.
    collect_hits(memos, words, 0, newest, nullptr, out, {});
    // Older memos count only by their names: a text found there ranks below
    // every text found in a newer one.
    for (qsizetype i = newest; i < memos.file_count; ++i) {
        if (i < qsizetype(memos.shadowed.size()) && memos.shadowed[size_t(i)])
            continue;
        const MemoRecord& record = memos.record(i);
        bool named = false;
        for (size_t w = 0; w < words.size() && !named; ++w) {
            named = record.name_may_hold(bits[w]) &&
                    words[w].find(record.name_form(), record.name_patches()) >= 0;
        }
        MemoHit hit;
        hit.memo = static_cast<quint32>(i);
        if (named && match_memo(record, words, hit))
            out.push_back(hit);
    }
    collect_hits(memos, words, memos.file_count, memos.size(), nullptr, out, {});
    // A deleted memo ranks below every live one, however old.
    std::erase_if(out, [&](const MemoHit& hit) { return memos.deleted(hit.memo); });
    rank_hits(memos, out);
    return true;
}

bool extends(const SearchWord& longer, const SearchWord& shorter)
{
    return longer.form().startsWith(shorter.form()) && longer.implies(shorter);
}

namespace
{

// Rank order: live memos before deleted ones, then a word in the name
// first, then newer first. Files stand newest first, so two files compare
// by place without reading their times.
bool ranks_before(const MemoSnapshot& memos, const MemoHit& a, const MemoHit& b)
{
    const bool a_gone = memos.deleted(a.memo);
    if (a_gone != memos.deleted(b.memo))
        return !a_gone;
    if (a.in_name != b.in_name)
        return a.in_name;
    if (qsizetype(a.memo) < memos.file_count && qsizetype(b.memo) < memos.file_count)
        return a.memo < b.memo;
    const qint64 ta = memos.time_ns(a.memo);
    const qint64 tb = memos.time_ns(b.memo);
    return ta != tb ? ta > tb : a.memo < b.memo;
}

} // namespace

void rank_hits(const MemoSnapshot& memos, std::vector<MemoHit>& hits)
{
    const auto before = [&](const MemoHit& a, const MemoHit& b) {
        return ranks_before(memos, a, b);
    };
    const auto by_name_first = [](const MemoHit& hit) { return hit.in_name; };
    // A deleted memo never stands above a live one, whatever matched in it.
    const auto gone_begin = std::stable_partition(
        hits.begin(), hits.end(), [&](const MemoHit& hit) { return !memos.deleted(hit.memo); });
    const auto live_name_end = std::stable_partition(hits.begin(), gone_begin, by_name_first);
    const auto gone_name_end = std::stable_partition(gone_begin, hits.end(), by_name_first);
    for (auto [begin, end] :
         {std::pair{hits.begin(), live_name_end}, std::pair{live_name_end, gone_begin},
          std::pair{gone_begin, gone_name_end}, std::pair{gone_name_end, hits.end()}}) {
        const auto open_begin = std::stable_partition(
            begin, end, [&](const MemoHit& hit) { return qsizetype(hit.memo) < memos.file_count; });
        if (open_begin == end)
            continue;
        // The few open memos go in by binary search, not by a pass over all.
        std::sort(open_begin, end, before);
        std::vector<MemoHit> open(open_begin, end);
        std::vector<MemoHit> merged;
        merged.reserve(size_t(end - begin));
        auto files = begin;
        for (const MemoHit& hit : open) {
            const auto at = std::lower_bound(files, open_begin, hit, before);
            merged.insert(merged.end(), files, at);
            merged.push_back(hit);
            files = at;
        }
        merged.insert(merged.end(), files, open_begin);
        std::copy(merged.begin(), merged.end(), begin);
    }
}

namespace
{

// What one share of the last hits gives, in their order.
struct Extended {
    std::vector<MemoHit> in_name;
    std::vector<MemoHit> left_name; // in the name before, now in the text alone
    std::vector<MemoHit> in_text;
};

bool extend_share(const MemoSnapshot& memos, const SearchWord& word, const MemoHit* begin,
                  const MemoHit* end, Extended& out, const std::function<bool()>& cancelled)
{
    out.in_text.reserve(size_t(end - begin));
    for (const MemoHit* was = begin; was != end; ++was) {
        if ((was - begin) % CANCEL_CHECK_EVERY == 0 && cancelled && cancelled())
            return false;
        // Each hit's bytes lie far from the last one's: fetched ahead, their
        // waits overlap.
        if (end - was > PREFETCH_AHEAD) {
            const MemoHit& ahead = was[PREFETCH_AHEAD];
            memos.record(ahead.memo).prefetch(ahead.first_match, word.has_accent());
        }
        const MemoRecord& record = memos.record(was->memo);
        MemoHit hit;
        hit.memo = was->memo;
        qsizetype at = -1;
        if (was->in_name) {
            const MemoRecord::Parts parts = record.parts();
            if (word.find(parts.name_form, parts.name_patches) >= 0) {
                hit.in_name = true;
                out.in_name.push_back(hit);
                continue;
            }
            if (parts.kind == MemoRecord::Kind::text)
                at = word.find(parts.text_form, parts.text_patches);
        } else {
            // A match of the longer word is one of the shorter: none lies
            // before the shorter's first, and the name holds neither.
            at = word.find(record.text_form(),
                           word.has_accent() ? record.text_patches() : QByteArrayView(),
                           std::max<qsizetype>(was->first_match, 0));
        }
        if (at < 0)
            continue;
        hit.first_match = static_cast<qint32>(at);
        (was->in_name ? out.left_name : out.in_text).push_back(hit);
    }
    return true;
}

} // namespace

bool extend_hits(const MemoSnapshot& memos, const SearchWord& word,
                 const std::vector<MemoHit>& hits, std::vector<MemoHit>& out,
                 const std::function<bool()>& cancelled)
{
    const MemoHit* const begin = hits.data();
    const MemoHit* const end = begin + hits.size();
    Extended first;
    Extended second;
    if (qsizetype(hits.size()) >= SPLIT_SCAN_MEMOS) {
        // Two halves at once, on a second thread for the second.
        const MemoHit* const half = begin + hits.size() / 2;
        bool second_done = false;
        std::thread helper(
            [&] { second_done = extend_share(memos, word, half, end, second, cancelled); });
        const bool first_done = extend_share(memos, word, begin, half, first, cancelled);
        helper.join();
        if (!first_done || !second_done)
            return false;
    } else if (!extend_share(memos, word, begin, end, first, cancelled)) {
        return false;
    }
    const auto join = [](std::vector<MemoHit>& a, const std::vector<MemoHit>& b) {
        a.insert(a.end(), b.begin(), b.end());
    };
    join(first.in_name, second.in_name);
    join(first.left_name, second.left_name);
    join(first.in_text, second.in_text);
    // The hits keep their rank order: the ones that have left their name
    // merged with those found in their text alone, then with those still
    // in their name (a deleted memo's name ranks below a live text).
    const auto before = [&](const MemoHit& a, const MemoHit& b) {
        return ranks_before(memos, a, b);
    };
    std::vector<MemoHit> in_text;
    in_text.reserve(first.left_name.size() + first.in_text.size());
    std::merge(first.left_name.begin(), first.left_name.end(), first.in_text.begin(),
               first.in_text.end(), std::back_inserter(in_text), before);
    out.clear();
    out.reserve(first.in_name.size() + in_text.size());
    std::merge(first.in_name.begin(), first.in_name.end(), in_text.begin(), in_text.end(),
               std::back_inserter(out), before);
    return true;
}

// ---------------------------------------------------------------- MemoResults

MemoResults::MemoResults(QString query, std::shared_ptr<const MemoSnapshot> memos,
                         std::vector<MemoHit> hits, bool complete, const FoldRules& rules,
                         bool partial)
    : query_(std::move(query)), words_(split_query(query_, rules)), memos_(std::move(memos)),
      hits_(std::move(hits)), complete_(complete), partial_(partial)
{
}

QList<MatchRange> MemoResults::stem_marks(const MemoHit& hit) const
{
    return hit.in_name ? mark_words(stem(hit), words_) : QList<MatchRange>{};
}

HitLine MemoResults::line(const MemoHit& hit) const
{
    const MemoRecord& record = memos_->record(hit.memo);
    const QByteArrayView text = record.text_form();
    const QByteArrayView patches = record.text_patches();
    qsizetype at = hit.first_match;
    // Words found in the name were not looked for in the text; one of them
    // may still come earlier there.
    for (const SearchWord& word : words_) {
        const qsizetype found = word.find(at < 0 ? text : text.first(at), patches);
        if (found >= 0)
            at = found;
    }
    if (at < 0) {
        at = 0;
        while (at < text.size() && QChar::isSpace(static_cast<uchar>(text[at])))
            ++at;
        if (at == text.size())
            return {};
    }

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
    while (cut_back && end > start && is_continuation(text[end]))
        --end;

    HitLine line;
    if (cut_front)
        line.text = ELLIPSIS;
    line.text += QString::fromUtf8(original_of(text, patches, start, end));
    if (cut_back)
        line.text += ELLIPSIS;
    line.marks = mark_words(line.text, words_);
    return line;
}

qsizetype MemoResults::first_match_position(const MemoHit& hit) const
{
    const MemoRecord& record = memos_->record(hit.memo);
    const QByteArrayView text = record.text_form();
    const QByteArrayView patches = record.text_patches();
    qsizetype at = -1;
    for (const SearchWord& word : words_) {
        const qsizetype found = word.find(at < 0 ? text : text.first(at), patches);
        if (found >= 0)
            at = found;
    }
    return at < 0 ? -1 : utf16_length(original_of(text, patches, 0, at));
}

// ---------------------------------------------------------------- the index's thread

namespace
{

struct Request {
    QString folder;
    QStringList extra_files;
    quint64 number = 0;
};

struct Listed {
    QByteArray name;
    quint32 folder = 0;
    MemoRecord::Key key;
    MemoRecord record; // waiting for its text, unless it keeps what was read
};

// A listing under way: the folder open, the files found so far.
struct Listing {
    Request request;
    QStringList folders;
    std::vector<Listed> files;
    DIR* dir = nullptr;
    std::vector<QByteArray> names; // in the folder, with their ending
    bool names_known = false;
    qsizetype looked = 0; // names whose status is known
    // Names waiting to be read lie apart from the texts, so their pages go
    // once every text is read; one arena for each thread that lists.
    std::array<MemoArena, 2> arenas;
};

// A second thread the listing and the reading share their work with, one
// job at a time, as the system calls and the folding of a hundred thousand
// files keep one processor busy for seconds.
class StepHelper
{
public:
    StepHelper() = default;
    ~StepHelper()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    StepHelper(const StepHelper&) = delete;
    StepHelper& operator=(const StepHelper&) = delete;

    // Offers `job` to the helper while the caller goes on. The caller must
    // finish() before it touches anything the job does.
    void start(std::function<void()> job)
    {
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
        {
            const std::lock_guard lock(mutex_);
            job_ = std::move(job);
            running_ = false;
        }
        wake_.notify_all();
    }
    // Waits for the job when the helper has started it; one the helper had
    // no processor for yet is taken back and run here (a job that takes its
    // work piece by piece finds none left).
    void finish()
    {
        std::unique_lock lock(mutex_);
        if (job_ && !running_) {
            const std::function<void()> job = std::exchange(job_, nullptr);
            lock.unlock();
            job();
            return;
        }
        done_.wait(lock, [this] { return !job_; });
    }

private:
    void loop()
    {
        set_batch(pthread_self(), true, Schedule{});
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || (job_ && !running_); });
            if (stop_)
                return;
            running_ = true;
            lock.unlock();
            job_();
            lock.lock();
            job_ = nullptr;
            running_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;
    bool running_ = false; // the helper has taken job_
    bool stop_ = false;
    std::thread thread_;
};

// What one thread reads in a step, kept until it is placed: mapped pages
// that go back to the system as the step's memos are placed. Each read's
// own buffers are let go on the thread that made them, so a thread's
// allocator never holds more than one file (its unused memory is not
// handed back as the main thread's is).
class StepBytes
{
public:
    QByteArrayView keep(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return {};
        if (pages_.empty() || pages_.back()->capacity - pages_.back()->front < bytes.size())
            pages_.push_back(std::make_unique<MemoPage>(std::max(STEP_PAGE_BYTES, bytes.size())));
        MemoPage& page = *pages_.back();
        char* const at = page.bytes + page.front;
        std::memcpy(at, bytes.data(), size_t(bytes.size()));
        page.front += bytes.size();
        return {at, bytes.size()};
    }
    void clear() { pages_.clear(); }

private:
    std::vector<std::unique_ptr<MemoPage>> pages_;
};

// A memo read and folded, waiting to be placed in its order.
struct ReadMemo {
    MemoRecord listed; // keeps the page its name lies in
    MemoRecord::Kind kind = MemoRecord::Kind::excluded;
    QByteArrayView form; // in the step's bytes
    QByteArrayView patches;
    Meta meta;
};

// Reads the file `listed` names in the folder `dir` and folds it into
// `kept`; touches nothing but its arguments, so two threads can read at
// once.
ReadMemo read_memo(const MemoRecord& listed, int dir, StepBytes& kept,
                   std::atomic<quint64>& files_read, const FoldRules& rules)
{
    ReadMemo out;
    out.listed = listed;
    const QByteArrayView name = listed.name_bytes();
    std::array<char, MAX_NAME_BYTES + 1> path; // NOLINT: filled up to its NUL
    const qsizetype length = std::min(name.size(), MAX_NAME_BYTES);
    std::memcpy(path.data(), name.data(), size_t(length));
    path[size_t(length)] = '\0';
    // Non-blocking, so a file swapped for a FIFO since the listing cannot
    // hang the thread; fstat says what was really opened.
    const int fd = dir < 0 ? -1 : ::openat(dir, path.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {
    };
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.kind = MemoRecord::Kind::name_only;
        if (st.st_size <= MEMO_INDEX_MAX_TEXT_BYTES) {
            // A file that cannot be read is searched by its name.
            if (std::optional<QByteArray> bytes = read_open_file(fd, st.st_size)) {
                files_read.fetch_add(1, std::memory_order_relaxed);
                // Another encoding is searched as the UTF-8 of its text, with
                // the file's own line ends, as a UTF-8 file would be.
                std::optional<QByteArray> utf8;
                if (is_valid_utf8(*bytes))
                    utf8 = std::move(*bytes);
                else if (std::optional<DecodedText> decoded = decode_text(*bytes))
                    utf8 = encode_text(decoded->text, {.line_end = decoded->form.line_end}).bytes;
                if (utf8) {
                    out.kind = MemoRecord::Kind::text;
                    const SearchForm text = make_search_form(*utf8, rules);
                    out.form = kept.keep(text.form);
                    out.patches = kept.keep(text.patches);
                } else {
                    out.kind = MemoRecord::Kind::excluded;
                }
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    // Ranked by the time it was listed with; a change since gives the next
    // refresh another status, so it is read again then. The name's form is
    // the listing's.
    Meta& meta = out.meta;
    meta.head.key = listed.key();
    meta.head.kind = out.kind;
    meta.name = name;
    meta.head.name_length = static_cast<quint16>(name.size());
    const QByteArrayView name_form = listed.name_form();
    const QByteArrayView name_patches = listed.name_patches();
    if (name_patches.isEmpty()) {
        meta.head.stem_length = static_cast<quint16>(name_form.size());
    } else {
        meta.head.stem_length = static_cast<quint16>(stem_length(name, true));
        meta.head.name_form_length = static_cast<quint16>(name_form.size());
        meta.head.name_patch_length = static_cast<quint16>(name_patches.size());
        meta.stem.form = QByteArray::fromRawData(name_form.data(), name_form.size());
        meta.stem.patches = QByteArray::fromRawData(name_patches.data(), name_patches.size());
    }
    return out;
}

} // namespace

struct MemoIndex::Worker {

    explicit Worker(MemoIndex* owner) : owner_(owner) {}
    ~Worker() { close_folders(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // ---- asked from the window's thread, under `mutex`
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::optional<Request> refresh;
    std::optional<std::vector<OpenMemo>> open;
    std::optional<QString> query;
    std::optional<FoldRules> rules;
    std::vector<QByteArray> touched; // names in the main folder changed since
    std::shared_ptr<const MemoSnapshot> published = std::make_shared<MemoSnapshot>();
    std::atomic<quint64> asked{0};
    std::atomic<quint64> files_read{0};
    std::thread thread;
    // The window's own schedule, or just below it, which a query asked runs
    // under.
    Schedule normal = schedule_below(pthread_self());
    // Lifted to `normal` by a query asked, until it is answered.
    bool lifted = false;

    void run();

private:
    void apply_open(const std::vector<OpenMemo>& memos);
    // Forgets every memo read: each is folded again by the new rules.
    void apply_rules(const FoldRules& next);
    void start_listing(Request request);
    void list_step();
    void finish_listing();
    void read_step();
    // Reads the files of the main folder named in touched_ again and puts
    // them in place, keeping every other memo and the hits found in them.
    void apply_touched();
    // Places the memos read in the last step; true when one is not text.
    bool place_pending();
    [[nodiscard]] int folder_fd(quint32 folder);
    void close_folders();
    void update_shadowed();
    void publish();
    void search_all();
    void answer();
    // Hands `results` to the window's thread, with how far the refreshes are.
    void post(const std::shared_ptr<const MemoResults>& results);
    [[nodiscard]] bool cancelled() const { return asked.load() != generation_; }

    MemoIndex* owner_;
    FoldRules rules_;
    MemoSnapshot work_;
    MemoArena arena_;             // where texts read go, one after another
    std::vector<int> folder_fds_; // the snapshot's folders, opened as read
    StepHelper helper_;
    std::optional<Listing> listing_;
    quint64 listed_number_ = 0;   // the last refresh whose names are all known
    quint64 finished_number_ = 0; // the last refresh wholly read
    quint64 reading_number_ = 0;
    bool reading_ = false;
    qsizetype read_cursor_ = 0;
    // Memos read and not yet placed, from the file pending_from_ on.
    std::vector<ReadMemo> pending_;
    std::vector<qsizetype> pending_at_;
    std::array<StepBytes, 2> pending_bytes_; // what pending_ holds
    qsizetype pending_from_ = 0;
    std::vector<QByteArray> touched_; // waiting for the reading to end
    bool has_query_ = false;
    QString query_;
    std::vector<SearchWord> words_;
    std::vector<SearchWord> last_words_; // what hits_ answer when narrow_
    quint64 generation_ = 0;
    std::vector<MemoHit> hits_;
    bool hits_valid_ = false;
    std::shared_ptr<const MemoSnapshot> hits_memos_; // what hits_ were found in
    bool narrow_ = false;                            // the query asked only narrows the last one
    bool answer_due_ = false;
    QElapsedTimer since_answer_;
};

void MemoIndex::Worker::run()
{
    // It waits, lists and reads as a batch thread, so neither a request nor
    // the next step takes the processor from the window's thread; a query
    // with words is answered as an ordinary thread, with its helpers.
    {
        const std::lock_guard lock(mutex);
        if (!lifted)
            set_batch(pthread_self(), true, normal);
    }
    since_answer_.start();
    for (;;) {
        std::optional<Request> refresh_request;
        std::optional<std::vector<OpenMemo>> open_request;
        std::optional<QString> query_request;
        std::optional<FoldRules> rules_request;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] {
                return stop || rules || refresh || open || query || listing_ || reading_ ||
                       answer_due_ || (has_query_ && !hits_valid_) || !touched.empty() ||
                       !touched_.empty();
            });
            if (stop)
                return;
            refresh_request.swap(refresh);
            open_request.swap(open);
            query_request.swap(query);
            rules_request.swap(rules);
            touched_.insert(touched_.end(), std::make_move_iterator(touched.begin()),
                            std::make_move_iterator(touched.end()));
            touched.clear();
        }
        if (rules_request)
            apply_rules(*rules_request);
        if (open_request) {
            apply_open(*open_request);
            hits_valid_ = false;
        }
        if (refresh_request)
            start_listing(*std::move(refresh_request));
        if (query_request) {
            has_query_ = true;
            query_ = *query_request;
            std::vector<SearchWord> words = split_query(query_, rules_);
            // A query that only adds to the last one looks among its hits.
            // The empty query's hits leave out memos listed only when matched.
            narrow_ = hits_valid_ && hits_memos_ == published && !words_.empty() &&
                      std::all_of(words_.begin(), words_.end(), [&](const SearchWord& old) {
                          return std::any_of(words.begin(), words.end(),
                                             [&](const SearchWord& w) { return w.implies(old); });
                      });
            last_words_ = std::exchange(words_, std::move(words));
            generation_ = asked.load();
            hits_valid_ = false;
        }
        if (has_query_ && !hits_valid_) {
            // The window waits for this answer alone: the thread was lifted
            // as it was asked (or is now, for words asked again), and goes
            // back once no other query waits.
            {
                const std::lock_guard lock(mutex);
                if (!lifted && !words_.empty()) {
                    set_batch(pthread_self(), false, normal);
                    lifted = true;
                }
            }
            search_all();
            const std::lock_guard lock(mutex);
            if (lifted && !query) {
                set_batch(pthread_self(), true, normal);
                lifted = false;
            }
        } else if (listing_) {
            list_step();
        } else if (reading_) {
            read_step();
        } else if (!touched_.empty()) {
            apply_touched();
        } else if (answer_due_) {
            answer();
        }
    }
}

void MemoIndex::Worker::apply_open(const std::vector<OpenMemo>& memos)
{
    work_.open.clear();
    for (const OpenMemo& memo : memos) {
        MemoSnapshot::Open memo_open;
        memo_open.record =
            MemoRecord::with_text(memo.stem.toUtf8(), false, {}, MemoRecord::Kind::text,
                                  memo.text.toUtf8(), nullptr, rules_);
        memo_open.path = memo.path.isEmpty() ? QString() : QDir::cleanPath(memo.path);
        memo_open.stem = memo.stem;
        memo_open.memo_id = memo.memo_id;
        memo_open.dirty = memo.dirty;
        memo_open.matched_only = memo.matched_only;
        struct stat st {
        };
        if (memo.dirty)
            memo_open.time_ns = std::numeric_limits<qint64>::max();
        else if (memo.time_ns > 0)
            memo_open.time_ns = memo.time_ns;
        else if (!memo_open.path.isEmpty() &&
                 ::stat(QFile::encodeName(memo_open.path).constData(), &st) == 0)
            memo_open.time_ns = key_of(st).mtime_ns;
        else
            memo_open.time_ns = now_ns(); // its text lives only in the tab
        work_.open.push_back(std::move(memo_open));
    }
    update_shadowed();
    publish();
}

void MemoIndex::Worker::apply_rules(const FoldRules& next)
{
    rules_ = next;
    if (listing_ && listing_->dir)
        ::closedir(listing_->dir);
    listing_.reset();
    reading_ = false;
    pending_.clear();
    pending_at_.clear();
    for (StepBytes& bytes : pending_bytes_)
        bytes.clear();
    pending_from_ = 0;
    read_cursor_ = 0;
    close_folders();
    work_ = MemoSnapshot();
    arena_ = MemoArena();
    hits_valid_ = false;
    hits_.clear();
    words_ = split_query(query_, rules_);
    last_words_.clear();
    publish();
}

void MemoIndex::Worker::start_listing(Request request)
{
    touched_.clear(); // the listing sees them
    if (listing_ && listing_->dir)
        ::closedir(listing_->dir);
    listing_.emplace();
    listing_->request = std::move(request);
    const QString folder =
        listing_->request.folder.isEmpty() ? QString() : QDir::cleanPath(listing_->request.folder);
    // The main folder is always the first, even when empty.
    listing_->folders.append(folder);
    if (!folder.isEmpty())
        listing_->dir = ::opendir(QFile::encodeName(folder).constData());
}

void MemoIndex::Worker::list_step()
{
    Listing& l = *listing_;
    QElapsedTimer step;
    step.start();
    // The names first, alone, so that the looks at them are shared by two
    // threads with nothing between them.
    while (l.dir && !l.names_known && step.nsecsElapsed() < STEP_NS) {
        const dirent* entry = ::readdir(l.dir);
        if (!entry) {
            l.names_known = true;
            break;
        }
        QByteArray name(entry->d_name);
        if (name.endsWith(TXT))
            l.names.push_back(std::move(name));
    }
    if (l.dir && !l.names_known)
        return;
    // Only regular files: a FIFO or a device is never opened.
    const int dir = l.dir ? ::dirfd(l.dir) : -1;
    const qsizetype from = l.looked;
    const qsizetype to = std::min(qsizetype(l.names.size()), from + LIST_STEP_FILES);
    std::vector<MemoRecord> records(size_t(to - from)); // none for what is not a file
    std::atomic<qsizetype> next{from};
    const auto look = [&](MemoArena& arena) {
        for (qsizetype k = next.fetch_add(1); k < to; k = next.fetch_add(1)) {
            struct stat st {
            };
            const QByteArray& name = l.names[size_t(k)];
            if (::fstatat(dir, name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode))
                records[size_t(k - from)] =
                    MemoRecord::listed(name, true, key_of(st), &arena, rules_);
        }
    };
    const bool shared = to - from >= SHARED_READ_FILES;
    if (shared)
        helper_.start([&] { look(l.arenas[1]); });
    look(l.arenas[0]);
    if (shared)
        helper_.finish();
    for (qsizetype k = from; k < to; ++k) {
        MemoRecord& record = records[size_t(k - from)];
        if (record.page())
            l.files.push_back({std::move(l.names[size_t(k)]), 0, record.key(), std::move(record)});
    }
    l.looked = to;
    if (to < qsizetype(l.names.size()))
        return;
    if (l.dir) {
        ::closedir(l.dir);
        l.dir = nullptr;
    }
    for (const QString& extra : std::as_const(l.request.extra_files)) {
        const QString path = QDir::cleanPath(extra);
        const qsizetype slash = path.lastIndexOf(u'/');
        struct stat st {
        };
        if (slash < 0 || ::stat(QFile::encodeName(path).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const QString folder = path.left(std::max<qsizetype>(slash, 1));
        qsizetype index = l.folders.indexOf(folder);
        if (index < 0) {
            index = l.folders.size();
            l.folders.append(folder);
        }
        const QByteArray name = QFile::encodeName(path.mid(slash + 1));
        l.files.push_back({name, quint32(index), key_of(st),
                           MemoRecord::listed(name, true, key_of(st), l.arenas.data(), rules_)});
    }
    finish_listing();
}

void MemoIndex::Worker::finish_listing()
{
    Listing& l = *listing_;
    const auto name_order = [](const Listed& a, const Listed& b) {
        return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
    };
    // The halves sorted on two threads, then merged.
    const auto half = l.files.begin() + qsizetype(l.files.size()) / 2;
    const bool shared = qsizetype(l.files.size()) >= SHARED_READ_FILES;
    if (shared)
        helper_.start([&] { std::sort(half, l.files.end(), name_order); });
    std::sort(l.files.begin(), shared ? half : l.files.end(), name_order);
    if (shared) {
        helper_.finish();
        std::inplace_merge(l.files.begin(), half, l.files.end(), name_order);
    }
    l.files.erase(std::unique(l.files.begin(), l.files.end(),
                              [](const Listed& a, const Listed& b) {
                                  return a.folder == b.folder && a.name == b.name;
                              }),
                  l.files.end());
    // Newest first; the files stand sorted by name, so where each one goes
    // gives the order by name with no second sort.
    std::vector<quint32> order(l.files.size());
    for (quint32 i = 0; i < quint32(order.size()); ++i)
        order[i] = i;
    // Ties keep their order by name; sorted in place, as a sort's scratch
    // would stay with the index's thread's allocator.
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        const qint64 ta = l.files[a].key.mtime_ns;
        const qint64 tb = l.files[b].key.mtime_ns;
        return ta != tb ? ta > tb : a < b;
    });
    std::vector<quint32> by_name(l.files.size());
    for (quint32 p = 0; p < quint32(order.size()); ++p)
        by_name[order[p]] = p;

    // A file whose status is unchanged keeps what was read of it.
    std::vector<quint32> old_folder(work_.folders.size());
    for (qsizetype i = 0; i < work_.folders.size(); ++i) {
        const qsizetype index = l.folders.indexOf(work_.folders[i]);
        old_folder[i] = index < 0 ? std::numeric_limits<quint32>::max() : quint32(index);
    }
    std::vector<quint32> old_by_name = *work_.by_name;
    const auto old_key = [&](quint32 i) {
        const MemoRecord& r = work_.record(i);
        return std::pair{old_folder[r.folder], r.name_bytes()};
    };
    std::sort(old_by_name.begin(), old_by_name.end(),
              [&](quint32 a, quint32 b) { return old_key(a) < old_key(b); });

    close_folders();
    MemoSnapshot next;
    next.folders = l.folders;
    next.file_count = qsizetype(l.files.size());
    auto chunk = std::make_shared<std::vector<MemoRecord>>();
    for (const quint32 at : order) {
        const Listed& file = l.files[at];
        const std::pair wanted{file.folder, QByteArrayView(file.name)};
        const auto it = std::lower_bound(old_by_name.begin(), old_by_name.end(), wanted,
                                         [&](quint32 i, const auto& w) { return old_key(i) < w; });
        MemoRecord record;
        if (it != old_by_name.end() && old_key(*it) == wanted &&
            work_.record(*it).key() == file.key)
            record = work_.record(*it);
        else
            record = file.record;
        record.folder = file.folder;
        chunk->push_back(std::move(record));
        if (qsizetype(chunk->size()) == CHUNK_RECORDS) {
            next.chunks.push_back(std::move(chunk));
            chunk = std::make_shared<std::vector<MemoRecord>>();
        }
    }
    if (!chunk->empty())
        next.chunks.push_back(std::move(chunk));
    next.by_name = std::make_shared<const std::vector<quint32>>(std::move(by_name));
    next.open = std::move(work_.open);
    work_ = std::move(next);
    update_shadowed();

    listed_number_ = l.request.number;
    reading_number_ = l.request.number;
    listing_.reset();
    reading_ = true;
    read_cursor_ = 0;
    // What was read for the memos before is lost with them.
    pending_.clear();
    pending_at_.clear();
    for (StepBytes& bytes : pending_bytes_)
        bytes.clear();
    pending_from_ = 0;
    hits_valid_ = false;
    publish();
    answer_due_ = true;
}

int MemoIndex::Worker::folder_fd(quint32 folder)
{
    if (folder >= folder_fds_.size())
        folder_fds_.resize(folder + 1, FD_NOT_OPENED);
    int& fd = folder_fds_[folder];
    if (fd == FD_NOT_OPENED) {
        const QString path = work_.folders.value(qsizetype(folder));
        fd = path.isEmpty()
                 ? -1
                 : ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

void MemoIndex::Worker::close_folders()
{
    for (const int fd : folder_fds_) {
        if (fd >= 0)
            ::close(fd);
    }
    folder_fds_.clear();
}

void MemoIndex::Worker::read_step()
{
    QElapsedTimer step;
    step.start();
    // The unread memos of this step, newest first, and their records: the
    // helper reads those while this thread changes the snapshot.
    std::vector<qsizetype> todo;
    std::vector<MemoRecord> listed;
    qsizetype scan = read_cursor_;
    while (scan < work_.file_count && qsizetype(todo.size()) < READ_STEP_FILES) {
        const MemoRecord& record = work_.record(scan);
        if (record.kind() == MemoRecord::Kind::unread) {
            todo.push_back(scan);
            listed.push_back(record);
        }
        ++scan;
    }
    // Opened here, as the helper only looks them up.
    for (qsizetype f = 0; f < work_.folders.size(); ++f)
        static_cast<void>(folder_fd(quint32(f)));
    // Both threads take the next file until the step's time is up.
    std::vector<ReadMemo> read(todo.size());
    std::atomic<qsizetype> next{0};
    const auto take = [&](StepBytes& kept) {
        for (;;) {
            const qsizetype k = next.fetch_add(1);
            if (k >= qsizetype(todo.size()))
                return;
            const MemoRecord& memo = listed[size_t(k)];
            read[size_t(k)] = read_memo(memo, folder_fds_[memo.folder], kept, files_read, rules_);
            if (step.nsecsElapsed() >= STEP_NS) {
                // Nobody takes another once one thread stops for time.
                next.store(qsizetype(todo.size()));
                return;
            }
        }
    };
    const bool shared = qsizetype(todo.size()) >= SHARED_READ_FILES;
    std::array<StepBytes, 2> kept;
    if (shared)
        helper_.start([&] { take(kept[1]); });
    // The last step's memos are placed while the helper reads this one's.
    const qsizetype from = pending_from_;
    bool excluded = place_pending();
    take(kept[0]);
    if (shared)
        helper_.finish();
    // Every file claimed was read: those before the first left.
    qsizetype done = 0;
    while (done < qsizetype(todo.size()) && read[size_t(done)].listed.page())
        ++done;
    pending_from_ = read_cursor_;
    read_cursor_ = done < qsizetype(todo.size()) ? todo[size_t(done)] : scan;
    read.resize(size_t(done));
    todo.resize(size_t(done));
    pending_ = std::move(read);
    pending_at_ = std::move(todo);
    pending_bytes_ = std::move(kept);
    if (read_cursor_ >= work_.file_count)
        excluded = place_pending() || excluded;
    // The memos placed in this step.
    const qsizetype to = pending_.empty() ? read_cursor_ : pending_from_;
    if (read_cursor_ >= work_.file_count) {
        reading_ = false;
        finished_number_ = reading_number_;
        close_folders();
#if defined(__GLIBC__)
        // The listing's and the reads' scratch lies between what is kept:
        // hand its pages back to the system.
        ::malloc_trim(0);
#endif
    }
    publish();
    if (!has_query_ || !hits_valid_) {
        answer_due_ = answer_due_ || !reading_;
        return;
    }
    const std::shared_ptr<const MemoSnapshot> memos = published;
    const auto in_step = [&](const MemoHit& hit) {
        return qsizetype(hit.memo) >= from && qsizetype(hit.memo) < to;
    };
    if (words_.empty()) {
        // The empty query lists every memo, its text read or not, but those
        // found not to be text: only they can leave it.
        if (excluded) {
            std::erase_if(hits_, [&](const MemoHit& hit) {
                return in_step(hit) && memos->record(hit.memo).kind() == MemoRecord::Kind::excluded;
            });
        }
    } else {
        // Only the memos just read can have changed their answer.
        std::vector<MemoHit> fresh;
        if (!find_hits(*memos, words_, from, to, fresh, [this] { return cancelled(); }))
            return; // the next query is waiting
        std::erase_if(hits_, in_step);
        if (!fresh.empty()) {
            rank_hits(*memos, fresh);
            std::vector<MemoHit> merged;
            merged.reserve(hits_.size() + fresh.size());
            std::merge(
                hits_.begin(), hits_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
                [&](const MemoHit& a, const MemoHit& b) { return ranks_before(*memos, a, b); });
            hits_ = std::move(merged);
        }
    }
    hits_memos_ = memos;
    answer_due_ = true;
    if (!reading_ || since_answer_.nsecsElapsed() >= ANSWER_EVERY_NS)
        answer();
}

void MemoIndex::Worker::apply_touched()
{
    std::vector<QByteArray> names = std::exchange(touched_, {});
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const QString folder = work_.folders.value(0);
    if (folder.isEmpty())
        return;
    const int dir = folder_fd(0);
    const qsizetype old_count = work_.file_count;
    const auto name_of = [this](qsizetype i) {
        const MemoRecord& r = work_.record(i);
        return std::pair{r.folder, r.name_bytes()};
    };
    // Each name once: the file it was, if listed, leaves; what it is now,
    // if a file, comes in as a memo read anew.
    std::vector<char> gone(size_t(old_count), 0);
    std::vector<MemoRecord> fresh;
    for (const QByteArray& name : names) {
        const std::pair wanted{quint32(0), QByteArrayView(name)};
        const auto it = std::lower_bound(work_.by_name->begin(), work_.by_name->end(), wanted,
                                         [&](quint32 i, const auto& w) { return name_of(i) < w; });
        const qsizetype was =
            it != work_.by_name->end() && name_of(*it) == wanted ? qsizetype(*it) : -1;
        struct stat st {
        };
        const bool is_file =
            dir >= 0 && ::fstatat(dir, name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
        if (was >= 0) {
            if (is_file && work_.record(was).key() == key_of(st))
                continue;
            gone[size_t(was)] = 1;
        }
        if (!is_file)
            continue;
        const MemoRecord listed = MemoRecord::listed(name, true, key_of(st), nullptr, rules_);
        StepBytes bytes;
        ReadMemo memo = read_memo(listed, dir, bytes, files_read, rules_);
        memo.meta.text_patches = memo.patches;
        memo.meta.head.text_patch_length = static_cast<quint32>(memo.patches.size());
        MemoRecord record = arena_.place(memo.meta, memo.form);
        record.folder = 0;
        fresh.push_back(std::move(record));
    }
    if (fresh.empty() && std::find(gone.begin(), gone.end(), 1) == gone.end())
        return;
    // Newest first, ties by folder and name, as a listing orders them.
    const auto newer = [](const MemoRecord& a, const MemoRecord& b) {
        const qint64 ta = a.mtime_ns();
        const qint64 tb = b.mtime_ns();
        if (ta != tb)
            return ta > tb;
        return a.folder != b.folder ? a.folder < b.folder : a.name_bytes() < b.name_bytes();
    };
    std::sort(fresh.begin(), fresh.end(), newer);

    // The kept files and the fresh ones merged; where each old one goes.
    std::vector<qint64> moved_to(size_t(old_count), -1);
    std::vector<qint64> fresh_at(fresh.size());
    MemoSnapshot next;
    next.folders = work_.folders;
    auto chunk = std::make_shared<std::vector<MemoRecord>>();
    qsizetype placed = 0;
    const auto put = [&](const MemoRecord& record) {
        chunk->push_back(record);
        if (qsizetype(chunk->size()) == CHUNK_RECORDS) {
            next.chunks.push_back(std::move(chunk));
            chunk = std::make_shared<std::vector<MemoRecord>>();
        }
        return placed++;
    };
    size_t f = 0;
    for (qsizetype i = 0; i < old_count; ++i) {
        if (gone[size_t(i)])
            continue;
        const MemoRecord& old = work_.record(i);
        for (; f < fresh.size() && newer(fresh[f], old); ++f)
            fresh_at[f] = put(fresh[f]);
        moved_to[size_t(i)] = put(old);
    }
    for (; f < fresh.size(); ++f)
        fresh_at[f] = put(fresh[f]);
    if (!chunk->empty())
        next.chunks.push_back(std::move(chunk));
    next.file_count = placed;

    // Positions in name order: the old ones as they stood, the fresh ones
    // merged in.
    std::vector<quint32> by_name;
    by_name.reserve(size_t(placed));
    for (const quint32 i : *work_.by_name) {
        if (moved_to[i] >= 0)
            by_name.push_back(quint32(moved_to[i]));
    }
    std::vector<quint32> fresh_by_name;
    fresh_by_name.reserve(fresh_at.size());
    for (const qint64 at : fresh_at)
        fresh_by_name.push_back(quint32(at));
    const auto name_order = [&](quint32 a, quint32 b) {
        const MemoRecord& ra = next.record(a);
        const MemoRecord& rb = next.record(b);
        return ra.folder != rb.folder ? ra.folder < rb.folder : ra.name_bytes() < rb.name_bytes();
    };
    std::sort(fresh_by_name.begin(), fresh_by_name.end(), name_order);
    const auto middle = qsizetype(by_name.size());
    by_name.insert(by_name.end(), fresh_by_name.begin(), fresh_by_name.end());
    std::inplace_merge(by_name.begin(), by_name.begin() + middle, by_name.end(), name_order);
    next.by_name = std::make_shared<const std::vector<quint32>>(std::move(by_name));
    next.open = std::move(work_.open);
    work_ = std::move(next);
    update_shadowed();
    const bool hits_kept = has_query_ && hits_valid_ && hits_memos_ == published;
    publish();
    if (!hits_kept) {
        hits_valid_ = false;
        return;
    }
    // The hits follow their memos; only the fresh ones are looked at.
    const std::shared_ptr<const MemoSnapshot> memos = published;
    std::vector<MemoHit> kept;
    kept.reserve(hits_.size());
    for (MemoHit hit : hits_) {
        if (qsizetype(hit.memo) >= old_count) {
            hit.memo = quint32(qsizetype(hit.memo) - old_count + placed);
        } else if (moved_to[hit.memo] >= 0) {
            hit.memo = quint32(moved_to[hit.memo]);
        } else {
            continue;
        }
        kept.push_back(hit);
    }
    std::vector<MemoHit> found;
    for (const qint64 at : fresh_at)
        find_hits(*memos, words_, at, at + 1, found, {});
    rank_hits(*memos, found);
    hits_.clear();
    std::merge(kept.begin(), kept.end(), found.begin(), found.end(), std::back_inserter(hits_),
               [&](const MemoHit& a, const MemoHit& b) { return ranks_before(*memos, a, b); });
    hits_memos_ = memos;
    answer();
}

bool MemoIndex::Worker::place_pending()
{
    qsizetype chunk_copied = -1;
    std::shared_ptr<std::vector<MemoRecord>> copy;
    bool excluded = false;
    for (size_t k = 0; k < pending_.size(); ++k) {
        ReadMemo& memo = pending_[k];
        memo.meta.text_patches = memo.patches;
        memo.meta.head.text_patch_length = static_cast<quint32>(memo.patches.size());
        MemoRecord record = arena_.place(memo.meta, memo.form);
        record.folder = memo.listed.folder;
        excluded = excluded || memo.kind == MemoRecord::Kind::excluded;
        const qsizetype i = pending_at_[k];
        const qsizetype c = i / CHUNK_RECORDS;
        if (chunk_copied != c) {
            // The published memos share the chunk: change a copy.
            copy = std::make_shared<std::vector<MemoRecord>>(*work_.chunks[c]);
            work_.chunks[c] = copy;
            chunk_copied = c;
        }
        (*copy)[i % CHUNK_RECORDS] = std::move(record);
    }
    pending_.clear();
    pending_at_.clear();
    for (StepBytes& bytes : pending_bytes_)
        bytes.clear();
    pending_from_ = read_cursor_;
    return excluded;
}

void MemoIndex::Worker::update_shadowed()
{
    work_.shadowed.assign(work_.file_count, false);
    for (const MemoSnapshot::Open& memo : work_.open) {
        if (memo.path.isEmpty())
            continue;
        const qsizetype i = work_.find_file(memo.path);
        if (i >= 0)
            work_.shadowed[i] = true;
    }
}

void MemoIndex::Worker::publish()
{
    auto snapshot = std::make_shared<const MemoSnapshot>(work_);
    const std::lock_guard lock(mutex);
    published = std::move(snapshot);
}

void MemoIndex::Worker::search_all()
{
    const std::shared_ptr<const MemoSnapshot> memos = published;
    const auto cancel = [this] { return cancelled(); };
    std::vector<MemoHit> hits;
    // Over many memos, the rows on screen first; the whole answer (and its
    // count) follows behind them, below the window's thread.
    const bool narrow_few = narrow_ && hits_memos_ == memos && hits_.size() < FIRST_HITS_AFTER;
    if (memos->size() >= SPLIT_SCAN_MEMOS && !narrow_few && first_hits(*memos, words_, hits) &&
        hits.size() >= FIRST_HITS_ROWS) {
        post(std::make_shared<const MemoResults>(query_, memos, std::move(hits),
                                                 !listing_ && !reading_, rules_, true));
        const std::lock_guard lock(mutex);
        if (lifted) {
            set_batch(pthread_self(), true, normal);
            lifted = false;
        }
    }
    hits.clear();
    // A word typed on looks again at its last hits alone, from where it
    // was found in each. A first character is in most memos, seldom where
    // the word goes on: one pass over every text in page order costs less
    // than a jump to each of so many.
    const bool few = qsizetype(hits_.size()) <= memos->size() / NARROW_SHARE;
    if (narrow_ && hits_memos_ == memos && words_.size() == 1 && last_words_.size() == 1 &&
        (few || last_words_.front().text().size() > 1) &&
        extends(words_.front(), last_words_.front())) {
        if (!extend_hits(*memos, words_.front(), hits_, hits, cancel))
            return;
        hits_ = std::move(hits);
        hits_valid_ = true;
        answer();
        return;
    }
    // When the last hits are few, only they are looked at again, as long as
    // they were found among the same memos.
    std::vector<char> was_hit;
    if (narrow_ && hits_memos_ == memos && few) {
        was_hit.assign(size_t(memos->size()), 0);
        for (const MemoHit& hit : hits_)
            was_hit[hit.memo] = 1;
    }
    const std::vector<char>* only = was_hit.empty() ? nullptr : &was_hit;
    if (memos->size() >= SPLIT_SCAN_MEMOS) {
        // Two halves at once, on a second thread for the second.
        const qsizetype half = memos->size() / 2;
        std::vector<MemoHit> second;
        bool second_done = false;
        std::thread helper([&] {
            second_done = collect_hits(*memos, words_, half, memos->size(), only, second, cancel);
        });
        const bool first_done = collect_hits(*memos, words_, 0, half, only, hits, cancel);
        helper.join();
        if (!first_done || !second_done)
            return;
        hits.insert(hits.end(), second.begin(), second.end());
    } else if (!collect_hits(*memos, words_, 0, memos->size(), only, hits, cancel)) {
        return;
    }
    rank_hits(*memos, hits);
    hits_ = std::move(hits);
    hits_memos_ = memos;
    hits_valid_ = true;
    answer();
}

void MemoIndex::Worker::post(const std::shared_ptr<const MemoResults>& results)
{
    const quint64 generation = generation_;
    const quint64 listed = listed_number_;
    const quint64 finished = finished_number_;
    MemoIndex* owner = owner_;
    QMetaObject::invokeMethod(
        owner,
        [owner, results, generation, listed, finished] {
            owner->on_answer(results, generation, listed, finished);
        },
        Qt::QueuedConnection);
}

void MemoIndex::Worker::answer()
{
    answer_due_ = false;
    since_answer_.restart();
    std::shared_ptr<const MemoResults> results;
    const bool complete = !listing_ && !reading_;
    if (has_query_ && hits_valid_)
        results = std::make_shared<const MemoResults>(query_, published, hits_, complete, rules_);
    post(results);
}

// ---------------------------------------------------------------- FolderWatch

namespace
{

constexpr uint32_t WATCH_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
constexpr size_t INOTIFY_BUFFER_BYTES = size_t{16} * 1024;

} // namespace

FolderWatch::~FolderWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FolderWatch::watch(const QString& folder)
{
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return;
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { read_events(); });
    }
    if (wd_ >= 0)
        ::inotify_rm_watch(fd_, wd_);
    wd_ = folder.isEmpty()
              ? -1
              : ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), WATCH_EVENTS);
}

void FolderWatch::read_events()
{
    // Only memos count: a safe write's temporary file is seen as it is
    // renamed to its memo's name.
    QList<QByteArray> names;
    bool overflow = false;
    alignas(inotify_event) std::array<char, INOTIFY_BUFFER_BYTES> buffer{};
    for (;;) {
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const QByteArrayView name(buffer.data() + at + sizeof event,
                                      qstrnlen(buffer.data() + at + sizeof event, event.len));
            overflow = overflow || (event.mask & IN_Q_OVERFLOW) != 0;
            if (name.endsWith(TXT) && (names.isEmpty() || names.constLast() != name))
                names.append(name.toByteArray());
            at += qsizetype(sizeof event) + event.len;
        }
    }
    if ((overflow || !names.isEmpty()) && on_change)
        on_change(names, overflow);
}

// ---------------------------------------------------------------- MemoIndex

MemoIndex::MemoIndex(QObject* parent) : QObject(parent), worker_(std::make_shared<Worker>(this))
{
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

MemoIndex::~MemoIndex()
{
    if (watch_thread_) {
        // The thread deletes what it was left to delete as it ends.
        if (watcher_)
            watcher_->deleteLater();
        watch_thread_->quit();
        watch_thread_->wait();
    }
    // The thread posts to this object; it must be done before it goes.
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
    }
    worker_->wake.notify_all();
    worker_->thread.join();
}

void MemoIndex::refresh(const QString& folder, const QStringList& extra_files)
{
    // A folder watched since it was listed is known as it stands: the
    // answers come from what is kept, and its changes follow as they come.
    // A folder missing when the watch began is not watched: it is listed.
    if (watcher_ && watched_folder_ && refresh_asked_ > 0 && folder == folder_ &&
        extra_files == extra_files_ && !changed_all_)
        return;
    changed_all_ = false;
    changed_.clear();
    folder_ = folder;
    extra_files_ = extra_files;
    ++refresh_asked_;
    loading_ = true;
    listed_ = false;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->refresh = Request{folder, extra_files, refresh_asked_};
    }
    worker_->wake.notify_all();
    if (watcher_)
        watch(folder_);
}

void MemoIndex::set_open_memos(const std::vector<OpenMemo>& memos)
{
    open_ = memos;
    offer_memos();
}

void MemoIndex::set_deleted_memos(const QList<DeletedMemoText>& memos)
{
    deleted_ = memos;
    offer_memos();
}

std::optional<QString> MemoIndex::deleted_text(const QString& memo_id) const
{
    for (const DeletedMemoText& gone : deleted_) {
        if (!memo_id.isEmpty() && gone.memo_id == memo_id)
            return gone.text;
    }
    return std::nullopt;
}

void MemoIndex::offer_memos()
{
    std::vector<OpenMemo> memos = open_;
    for (const DeletedMemoText& gone : std::as_const(deleted_)) {
        memos.push_back({{},
                         file_stem(gone.path) + DELETED_MARK,
                         gone.text,
                         gone.memo_id,
                         false,
                         gone.time.toMSecsSinceEpoch() * NS_PER_MS,
                         true});
    }
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->open = std::move(memos);
    }
    worker_->wake.notify_all();
}

void MemoIndex::set_fold_rules(const FoldRules& rules)
{
    if (rules == rules_)
        return;
    rules_ = rules;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->rules = rules;
    }
    worker_->wake.notify_all();
    offer_memos();
    if (refresh_asked_ > 0)
        refresh(folder_, extra_files_);
}

void MemoIndex::ask(const QString& query)
{
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->asked.fetch_add(1);
        worker_->query = query;
        // Lifted before it wakes, so a batch thread's wait for its turn is
        // no part of the answer.
        if (!worker_->lifted) {
            set_batch(worker_->thread.native_handle(), false, worker_->normal);
            worker_->lifted = true;
        }
    }
    worker_->wake.notify_all();
}

void MemoIndex::set_watching(bool on)
{
    if (!on) {
        if (watcher_)
            watcher_->deleteLater();
        watcher_ = nullptr;
        return;
    }
    if (watcher_)
        return;
    if (!watch_thread_) {
        // Watching a folder costs the system a look at every name it holds:
        // tens of milliseconds at a hundred thousand, so not on this thread.
        watch_thread_ = new QThread(this);
        watch_thread_->start();
    }
    watcher_ = new FolderWatch;
    watcher_->moveToThread(watch_thread_);
    if (!watch_timer_) {
        watch_timer_ = new QTimer(this);
        watch_timer_->setSingleShot(true);
        watch_timer_->setInterval(WATCH_DELAY_MS);
        connect(watch_timer_, &QTimer::timeout, this, &MemoIndex::follow_changes);
    }
    // A file written, added or removed is read again once the changes
    // pause, on the index's thread; only when the system lost track of
    // them is the folder listed again. Not pushed back by later changes,
    // so a folder written all the time is still followed within a second.
    // The watcher goes before the timer, which the index owns.
    watcher_->on_change = [this, timer = watch_timer_](const QList<QByteArray>& names,
                                                       bool overflow) {
        QMetaObject::invokeMethod(timer, [this, timer, names, overflow] {
            changed_all_ = changed_all_ || overflow;
            changed_.append(names);
            if (!timer->isActive())
                timer->start();
        });
    };
    watch(folder_);
}

void MemoIndex::follow_changes()
{
    if (changed_all_) {
        refresh(folder_, extra_files_);
        return;
    }
    {
        const std::lock_guard lock(worker_->mutex);
        for (const QByteArray& name : std::as_const(changed_))
            worker_->touched.push_back(name);
    }
    changed_.clear();
    worker_->wake.notify_all();
}

void MemoIndex::watch(const QString& folder)
{
    watched_folder_ = !folder.isEmpty() && QFileInfo(folder).isDir();
    QMetaObject::invokeMethod(watcher_, [watcher = watcher_, folder] { watcher->watch(folder); });
}

void MemoIndex::on_answer(const std::shared_ptr<const MemoResults>& results, quint64 generation,
                          quint64 listed, quint64 finished)
{
    const bool was_loading = loading_;
    listed_ = listed >= refresh_asked_;
    loading_ = finished < refresh_asked_;
    if (results && generation == worker_->asked.load()) {
        results_ = results;
        emit answered();
    }
    if (was_loading && !loading_)
        emit loaded();
}

std::shared_ptr<const MemoSnapshot> MemoIndex::snapshot() const
{
    const std::lock_guard lock(worker_->mutex);
    return worker_->published;
}

MemoResults MemoIndex::search_now(const QString& query) const
{
    const std::shared_ptr<const MemoSnapshot> memos = snapshot();
    std::vector<MemoHit> hits;
    find_hits(*memos, split_query(query, rules_), 0, memos->size(), hits, {});
    rank_hits(*memos, hits);
    return {query, memos, std::move(hits), !loading_, rules_};
}

quint64 MemoIndex::files_read() const
{
    return worker_->files_read.load();
}

qint64 MemoIndex::held_bytes() const
{
    const std::shared_ptr<const MemoSnapshot> memos = snapshot();
    qint64 total = 0;
    for (qsizetype i = 0; i < memos->size(); ++i)
        total += memos->record(i).held_bytes();
    return total;
}
