/*
 * Keeps each memo as a small record pointing into a shared, reference-counted page: texts fill the
 * page from the front, and blocks of header, name, folded name and patches fill it from the back.
 * A MemoMeta gathers such a block, place() writes it with the text, and the record's accessors
 * walk it in the same order, so writer and readers must change together. Bytes once placed are not
 * written again, and a page lives as long as a record or an arena holds it. The snapshot numbers
 * files first and open memos after them.
 */
#include "search/memo_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace
{

constexpr uchar ASCII_END = 0x80;
constexpr uchar UTF8_LEAD = 0xC0;
// Pages this big hold many memos; a page from this size up is mapped.
constexpr qsizetype ARENA_PAGE_BYTES = qsizetype{1024} * 1024;
constexpr qsizetype MAP_PAGE_BYTES = qsizetype{64} * 1024;
constexpr int PATCH_PREFETCH_LINES = 5;
constexpr int CACHE_LINE_BYTES = 64;

using Header = MemoMeta::Header;

// A dot at the very start or end does not count: ".profile" and "notes." stay whole, while
// "a.tar.gz" gives 5, the length of "a.tar".
qsizetype stem_length(QByteArrayView name, bool strip_extension)
{
    const qsizetype dot = strip_extension ? name.lastIndexOf('.') : -1;
    return dot > 0 && dot < name.size() - 1 ? dot : name.size();
}

// The result only views the name and the text patches, so both must outlive it until it is placed;
// the folded stem it holds itself.
MemoMeta meta_of(QByteArrayView name, bool strip_extension, const MemoRecord::Key& key,
                 MemoRecord::Kind kind, const SearchableText& text, const FoldRules& rules)
{
    MemoMeta meta;
    meta.head.key = key;
    meta.head.kind = kind;
    // A file's name is far shorter; only a tab's first line could be longer.
    qsizetype cut = std::min(name.size(), MEMO_MAX_NAME_BYTES);
    // Steps back while the first byte left out is a UTF-8 continuation, so a cut inside a
    // three-byte character drops the whole character.
    while (cut < name.size() && cut > 0 && (static_cast<uchar>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name = name.first(cut);
    meta.name = name;
    meta.head.name_length = static_cast<quint16>(name.size());
    meta.head.stem_length = static_cast<quint16>(stem_length(name, strip_extension));
    meta.stem = make_searchable_text(name.first(meta.head.stem_length).toByteArray(), rules);
    // Without patches the form's length stays 0, which tells readers to take the stem's bytes in
    // the name as the form; only a patched form costs space of its own.
    if (!meta.stem.patches.isEmpty()) {
        meta.head.name_form_length = static_cast<quint16>(meta.stem.form.size());
        meta.head.name_patch_length = static_cast<quint16>(meta.stem.patches.size());
    }
    meta.set_text_patches(text.patches);
    return meta;
}

} // namespace

// ---------------------------------------------------------------- pages

MemoPage::MemoPage(qsizetype size) : capacity(size), back(size), mapped(size >= MAP_PAGE_BYTES)
{
    // Mapped, so a page let go goes back to the system at once.
    void* at = mapped ? ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : std::malloc(size_t(std::max<qsizetype>(size, 1)));
    // The two allocators fail differently: mmap gives MAP_FAILED, which is not null, and malloc
    // gives null.
    if (at == MAP_FAILED || at == nullptr)
        throw std::bad_alloc();
    bytes = static_cast<char*>(at);
}

MemoPage::~MemoPage()
{
    if (mapped)
        ::munmap(bytes, size_t(capacity));
    else
        std::free(bytes);
}

// Must add up exactly what place() writes after the text, since the block's start is found by
// taking this from the page's back.
qsizetype MemoMeta::size() const
{
    return qsizetype(sizeof head) + head.name_length + head.name_form_length +
           head.name_patch_length + head.text_patch_length;
}

// Carries a listed record's name and its folding over to the memo's final form, so the name is not
// folded twice. The views and raw-data arrays point into the page of `listed`, which must be held
// until the result is placed.
MemoMeta MemoMeta::of_listed(const MemoRecord& listed, MemoRecord::Kind kind)
{
    MemoMeta meta;
    const QByteArrayView name = listed.name_bytes();
    meta.head.key = listed.key();
    meta.head.kind = kind;
    meta.name = name;
    meta.head.name_length = static_cast<quint16>(name.size());
    const QByteArrayView name_form = listed.name_form();
    const QByteArrayView name_patches = listed.name_patches();
    if (name_patches.isEmpty()) {
        // With no patches, name_form() is the stem itself, so its size is the stem's length.
        meta.head.stem_length = static_cast<quint16>(name_form.size());
    } else {
        // A patched form may differ in length from the stem, so the stem is measured again, as for
        // a name listed with its extension stripped.
        meta.head.stem_length = static_cast<quint16>(stem_length(name, true));
        meta.head.name_form_length = static_cast<quint16>(name_form.size());
        meta.head.name_patch_length = static_cast<quint16>(name_patches.size());
        meta.stem.form = QByteArray::fromRawData(name_form.data(), name_form.size());
        meta.stem.patches = QByteArray::fromRawData(name_patches.data(), name_patches.size());
    }
    return meta;
}

void MemoMeta::set_text_patches(QByteArrayView patches)
{
    text_patches = patches;
    head.text_patch_length = static_cast<quint32>(patches.size());
}

MemoRecord MemoArena::place(const MemoMeta& meta, QByteArrayView text)
{
    // The one byte more is for the NUL after the text.
    const qsizetype need = meta.size() + text.size() + 1;
    QExplicitlySharedDataPointer<MemoPage> page = page_;
    if (!page || page->back - page->front < need) {
        // Past 256 KiB the memo gets a page of its exact size and page_ stays current, so its
        // remaining room still serves smaller memos. Otherwise a new page takes over, and the old
        // one lives on through its records.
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

    // In a fresh page of 1048576 bytes, a text of 900 and a block of 100 leave front at 901 and
    // back at 1048476.
    page->back -= meta.size();
    record.meta_ = static_cast<quint32>(page->back);
    char* out = page->bytes + page->back;
    const auto put = [&out](const void* data, size_t size) {
        if (size > 0)
            std::memcpy(out, data, size);
        out += size;
    };
    // This order is the layout that name_form(), name_patches(), text_patches() and parts()
    // compute their offsets from.
    put(&meta.head, sizeof meta.head);
    put(meta.name.data(), meta.head.name_length);
    put(meta.stem.form.constData(), meta.head.name_form_length);
    put(meta.stem.patches.constData(), meta.head.name_patch_length);
    put(meta.text_patches.data(), meta.head.text_patch_length);
    record.page_ = page;
    return record;
}

MemoRecord MemoArena::place_alone(const MemoMeta& meta, QByteArrayView text)
{
    MemoArena arena;
    // The page fits this memo exactly, so place() uses it rather than making another; the record
    // keeps it after the arena is gone.
    arena.page_.reset(new MemoPage(meta.size() + text.size() + 1));
    return arena.place(meta, text);
}

// ---------------------------------------------------------------- MemoRecord

static_assert(sizeof(MemoRecord) <= 32, "a record stays small: there are many");

// Out of line: the header makes a page a whole type only after the record.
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

// Copied out because blocks have arbitrary lengths and may start at an address not aligned for a
// Header. Null, from a record without a page, gives a default-constructed one.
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

// The view points into the page, so it holds only while some record or arena keeps that page.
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

// Gives what the single accessors give, but reads the header once for all of them.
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
    // The clamp keeps the address within the text or on its closing NUL, whatever position is
    // asked for.
    __builtin_prefetch(page_->bytes + text_ + std::clamp<qsizetype>(text_at, 0, text_length_));
}

// Matches what place() took from the page, NUL included; a page's unused room is not counted.
qint64 MemoRecord::held_bytes() const
{
    const Header head = header_at(meta_bytes());
    return qint64(sizeof head) + head.name_length + head.name_form_length + head.name_patch_length +
           head.text_patch_length + text_length_ + 1;
}

MemoRecord MemoRecord::listed(QByteArrayView name, bool strip_extension, const Key& key,
                              MemoArena* arena, const FoldRules& rules)
{
    const MemoMeta meta = meta_of(name, strip_extension, key, Kind::unread, {}, rules);
    return arena ? arena->place(meta, {}) : MemoArena::place_alone(meta, {});
}

MemoRecord MemoRecord::with_text(QByteArrayView name, bool strip_extension, const Key& key,
                                 Kind kind, const QByteArray& text, MemoArena* arena,
                                 const FoldRules& rules)
{
    // Bytes passed with another kind are not stored: such a memo keeps its name and an empty text.
    const SearchableText form =
        kind == Kind::text ? make_searchable_text(text, rules) : SearchableText{};
    const MemoMeta meta = meta_of(name, strip_extension, key, kind, form, rules);
    return arena ? arena->place(meta, form.form) : MemoArena::place_alone(meta, form.form);
}

// ---------------------------------------------------------------- MemoSnapshot

const MemoRecord& MemoSnapshot::record(qsizetype i) const
{
    // The index is not checked here. The division below finds the right file only if every chunk
    // but the last is full.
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

// The folder part must equal an entry of `folders` as spelled, since nothing is normalized here. A
// folder not found is -1, which as quint32 is larger than any list and so fails the range check.
qsizetype MemoSnapshot::find_file(const QString& path) const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const auto folder =
        static_cast<quint32>(folders.indexOf(path.left(std::max<qsizetype>(slash, 0))));
    if (slash < 0 || folder >= quint32(folders.size()))
        return -1;
    const QString name = path.mid(slash + 1);
    // by_name must be sorted by folder number, then by name as QString compares it. Sorting by
    // UTF-8 bytes would break the search: U+FF01 comes before U+1F600 in bytes but after it in
    // UTF-16 units. The 0 is a dummy; the lambda compares with the captured name.
    const auto it = std::lower_bound(by_name->begin(), by_name->end(), 0, [&](quint32 i, int) {
        const MemoRecord& r = record(i);
        return r.folder != folder ? r.folder < folder : r.name() < name;
    });
    // lower_bound gives the first entry not less than the one sought, which may be another file or
    // the end.
    if (it == by_name->end() || record(*it).folder != folder || record(*it).name() != name)
        return -1;
    return *it;
}

// ---------------------------------------------------------------- the filter of a name

quint64 byte_bits(QByteArrayView form)
{
    // Letters and digits have a bit each; the other bytes share the rest
    // by kind, so a word of Latin letters passes over names in other scripts.
    constexpr int DIGITS_BIT = 26;
    // The groups fill the 64 bits without overlap: letters 0 to 25, digits 26 to 35, other ASCII
    // 36 to 39, lead bytes 40 to 51, continuation bytes 52 to 63.
    constexpr int OTHER_ASCII_BIT = 36;
    constexpr int OTHER_ASCII_BITS = 4;
    constexpr int LEAD_BIT = 40;
    constexpr int LEAD_BITS = 12;
    constexpr int CONTINUATION_BIT = 52;
    constexpr int CONTINUATION_BITS = 12;
    // A form can contain another only if it has all the other's bits; shared bits can let a wrong
    // name pass but never rule out a right one. Both cases of a Latin letter share a bit, "-" (45)
    // sets bit 37, and "é" (0xC3 0xA9) sets 43 and 53. An empty form gives 0.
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
        // The one must be 64 bits wide before the shift, as bits go up to 63.
        bits |= quint64(1) << bit;
    }
    return bits;
}
