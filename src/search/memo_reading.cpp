#include "search/memo_reading.h"

#include "storage/disk_check.h"
#include "storage/persistence.h"
#include "text/text_encoding.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr uchar ASCII_END = 0x80;
constexpr qsizetype SSE_BYTES = 16;
// The index's thread gives way to the window's at once: it works in steps
// this long.
constexpr qint64 STEP_NS = 4'000'000;
constexpr int LIST_STEP_FILES = 2048;
constexpr int READ_STEP_FILES = 512;
// From this many files a step shares them with a second thread.
constexpr qsizetype SHARED_READ_FILES = 16;
// What a step reads is kept in mapped pages of this size.
constexpr qsizetype STEP_PAGE_BYTES = qsizetype{256} * 1024;
constexpr int FD_NOT_OPENED = -2;
constexpr qint64 NS_PER_MS = 1'000'000;

qint64 now_ns()
{
    return QDateTime::currentMSecsSinceEpoch() * NS_PER_MS;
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

// ---------------------------------------------------------------- one memo

QByteArrayView StepBytes::keep(QByteArrayView bytes)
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

ReadMemo read_memo(const MemoRecord& listed, int dir, StepBytes& kept,
                   std::atomic<quint64>& files_read, const FoldRules& rules,
                   const QByteArray& chosen)
{
    ReadMemo out;
    out.listed = listed;
    const QByteArrayView name = listed.name_bytes();
    std::array<char, MEMO_MAX_NAME_BYTES + 1> path; // NOLINT: filled up to its NUL
    const qsizetype length = std::min(name.size(), MEMO_MAX_NAME_BYTES);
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
                // A file is read as the window reads it.
                std::optional<QByteArray> utf8;
                TextForm form;
                if (chosen.isEmpty() && is_valid_utf8(*bytes))
                    utf8 = std::move(*bytes);
                else if (std::optional<QString> text = decode_memo_bytes(*bytes, &form, chosen))
                    utf8 = encode_text(*text, {.line_end = form.line_end}).bytes;
                if (utf8) {
                    out.kind = MemoRecord::Kind::text;
                    const SearchableText text = make_searchable_text(*utf8, rules);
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
    out.meta = MemoMeta::of_listed(listed, out.kind);
    return out;
}

// ---------------------------------------------------------------- the reader

namespace
{

struct Listed {
    QByteArray name;
    quint32 folder = 0;
    MemoRecord::Key key;
    MemoRecord record; // waiting for its text, unless it keeps what was read
};

} // namespace

// A listing under way: the folder open, the files found so far.
struct MemoReader::Listing {
    Listing() = default;
    ~Listing()
    {
        if (dir)
            ::closedir(dir);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    ReadRequest request;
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

MemoReader::MemoReader() = default;

MemoReader::~MemoReader()
{
    close_folders();
}

void MemoReader::set_open_memos(const std::vector<OpenMemo>& memos)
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
}

void MemoReader::set_rules(const FoldRules& rules)
{
    rules_ = rules;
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
}

void MemoReader::start_listing(ReadRequest request)
{
    touched_.clear(); // the listing sees them
    listing_ = std::make_unique<Listing>();
    listing_->request = std::move(request);
    const QString folder =
        listing_->request.folder.isEmpty() ? QString() : QDir::cleanPath(listing_->request.folder);
    // The main folder is always the first, even when empty.
    listing_->folders.append(folder);
    if (!folder.isEmpty())
        listing_->dir = ::opendir(QFile::encodeName(folder).constData());
}

bool MemoReader::list_step()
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
        if (name.endsWith(MEMO_FILE_ENDING))
            l.names.push_back(std::move(name));
    }
    if (l.dir && !l.names_known)
        return false;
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
        return false;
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
    return true;
}

void MemoReader::finish_listing()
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

    // A file whose chosen encoding changed is read again.
    const bool choices_changed = encodings_ != l.request.encodings;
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
        const QString& folder = l.folders[file.folder];
        if (it != old_by_name.end() && old_key(*it) == wanted &&
            work_.record(*it).key() == file.key &&
            (!choices_changed || chosen_for(encodings_, folder, file.name) ==
                                     chosen_for(l.request.encodings, folder, file.name)))
            record = work_.record(*it);
        else
            record = file.record;
        record.folder = file.folder;
        chunk->push_back(std::move(record));
        if (qsizetype(chunk->size()) == MemoSnapshot::CHUNK_RECORDS) {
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

    encodings_ = std::move(l.request.encodings);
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
}

int MemoReader::folder_fd(quint32 folder)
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

void MemoReader::close_folders()
{
    for (const int fd : folder_fds_) {
        if (fd >= 0)
            ::close(fd);
    }
    folder_fds_.clear();
}

ReadStep MemoReader::read_step()
{
    QElapsedTimer step;
    step.start();
    // The unread memos of this step, newest first, and their records: the
    // helper reads those while this thread changes the snapshot.
    std::vector<qsizetype> todo;
    std::vector<MemoRecord> listed;
    std::vector<QByteArray> chosen;
    qsizetype scan = read_cursor_;
    while (scan < work_.file_count && qsizetype(todo.size()) < READ_STEP_FILES) {
        const MemoRecord& record = work_.record(scan);
        if (record.kind() == MemoRecord::Kind::unread) {
            todo.push_back(scan);
            listed.push_back(record);
            chosen.push_back(chosen_for(encodings_, work_.folders.value(qsizetype(record.folder)),
                                        record.name_bytes()));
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
            read[size_t(k)] = read_memo(memo, folder_fds_[memo.folder], kept, files_read_, rules_,
                                        chosen[size_t(k)]);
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
    return {from, to, excluded};
}

void MemoReader::add_touched(std::vector<QByteArray>&& names)
{
    touched_.insert(touched_.end(), std::make_move_iterator(names.begin()),
                    std::make_move_iterator(names.end()));
}

std::optional<FilesMoved> MemoReader::read_touched()
{
    std::vector<QByteArray> names = std::exchange(touched_, {});
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const QString folder = work_.folders.value(0);
    if (folder.isEmpty())
        return std::nullopt;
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
        ReadMemo memo = read_memo(listed, dir, bytes, files_read_, rules_,
                                  chosen_for(encodings_, folder, name));
        memo.meta.set_text_patches(memo.patches);
        MemoRecord record = arena_.place(memo.meta, memo.form);
        record.folder = 0;
        fresh.push_back(std::move(record));
    }
    if (fresh.empty() && std::find(gone.begin(), gone.end(), 1) == gone.end())
        return std::nullopt;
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
        if (qsizetype(chunk->size()) == MemoSnapshot::CHUNK_RECORDS) {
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
    return FilesMoved{old_count, placed, std::move(moved_to), std::move(fresh_at)};
}

bool MemoReader::place_pending()
{
    qsizetype chunk_copied = -1;
    std::shared_ptr<std::vector<MemoRecord>> copy;
    bool excluded = false;
    for (size_t k = 0; k < pending_.size(); ++k) {
        ReadMemo& memo = pending_[k];
        memo.meta.set_text_patches(memo.patches);
        MemoRecord record = arena_.place(memo.meta, memo.form);
        record.folder = memo.listed.folder;
        excluded = excluded || memo.kind == MemoRecord::Kind::excluded;
        const qsizetype i = pending_at_[k];
        const qsizetype c = i / MemoSnapshot::CHUNK_RECORDS;
        if (chunk_copied != c) {
            // The published memos share the chunk: change a copy.
            copy = std::make_shared<std::vector<MemoRecord>>(*work_.chunks[c]);
            work_.chunks[c] = copy;
            chunk_copied = c;
        }
        (*copy)[i % MemoSnapshot::CHUNK_RECORDS] = std::move(record);
    }
    pending_.clear();
    pending_at_.clear();
    for (StepBytes& bytes : pending_bytes_)
        bytes.clear();
    pending_from_ = read_cursor_;
    return excluded;
}

QByteArray MemoReader::chosen_for(const ChosenEncodings& encodings, const QString& folder,
                                  QByteArrayView name)
{
    // Mostly none is chosen: no path is made then.
    if (encodings.isEmpty())
        return {};
    const QString file = QFile::decodeName(name.toByteArray());
    return encodings.value(folder.endsWith(u'/') ? folder + file : folder + u'/' + file);
}

void MemoReader::update_shadowed()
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
