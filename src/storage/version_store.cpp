/*
 * Stores old memo texts as compressed files named by the SHA-256 of their plain bytes, and lists
 * them, newest first, in one JSON index per memo. A text about to be replaced is hard-linked into
 * this run's staging folder, then read back, stored and listed, or dropped; links left by other
 * runs are turned into versions by recover_staged. Equal texts share one object, even across
 * memos, so prune counts how many entries list an object before it frees it. Objects are written
 * before the index that names them. stored_bytes_ carries the packed total between keeps, and a
 * negative value means it has to be counted first.
 */
#include "storage/version_store.h"

#include "rules/stored_paths.h"
#include "storage/disk_check.h"
#include "storage/draft_store.h"
#include "storage/own_read.h"
#include "storage/persistence.h"
#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Fast enough for a 5 MB memo off the window's thread, and text still
// shrinks to a third or less.
constexpr int COMPRESSION_LEVEL = 1;
// Counted in UTF-16 units, not bytes.
constexpr qsizetype FIRST_LINE_MAX = 80;
constexpr qsizetype FIRST_LINE_SCAN_BYTES = qsizetype{64} * 1024;
constexpr qint64 MS_PER_DAY = qint64{24} * 60 * 60 * 1000;
const QString INDEX_SUFFIX = QStringLiteral(".json");
const QString MEMOS = QStringLiteral("/memos");
const QString OBJECTS = QStringLiteral("/objects");
const QString STAGING = QStringLiteral("/staging");
// Beside each staged link: the path of the file it was.
const QString NOTE_SUFFIX = QStringLiteral(".path");
constexpr qint64 NOTE_MAX_BYTES = qint64{64} * 1024;
// Far past what an index of its bounded list or a packed memo takes.
constexpr qint64 INDEX_MAX_BYTES = qint64{8} * 1024 * 1024;
// Data that does not compress comes out slightly larger than it went in, so the ceiling lies above
// the memo limit.
constexpr qint64 OBJECT_MAX_BYTES = MEMO_MAX_BYTES + qint64{16} * 1024 * 1024;
constexpr int HEX = 16;
// Of the texts from outside in a row, one is kept per this span.
constexpr qint64 OUTSIDE_BURST_MS = qint64{60} * 1000;

QByteArray hash_of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Accepts just the form hash_of makes: 64 lower-case hex digits. A hash read from an index becomes
// a file name in object_path, and this keeps slashes and dots out of it.
bool is_hash(const QString& name)
{
    constexpr qsizetype SHA256_HEX = 64;
    return name.size() == SHA256_HEX && std::all_of(name.begin(), name.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Text already there stays, so of several failures set through here the first is the one named.
void set_error(QString* error, const QString& text)
{
    if (error && error->isEmpty())
        *error = text;
}

QJsonObject to_json(const VersionedMemo& memo)
{
    QJsonArray versions;
    for (const VersionEntry& v : memo.versions) {
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far beyond any
        // millisecond time or file size here.
        versions.append(QJsonObject{{QStringLiteral("hash"), QString::fromLatin1(v.hash)},
                                    {QStringLiteral("time"), double(v.time.toMSecsSinceEpoch())},
                                    {QStringLiteral("size"), double(v.size)},
                                    {QStringLiteral("first_line"), v.first_line},
                                    {QStringLiteral("outside"), v.outside}});
    }
    return {{QStringLiteral("id"), memo.memo_id},
            {QStringLiteral("path"), memo.path},
            {QStringLiteral("versions"), versions}};
}

std::optional<VersionedMemo> from_json(const QJsonObject& o)
{
    VersionedMemo memo;
    memo.memo_id = o.value(QStringLiteral("id")).toString();
    memo.path = o.value(QStringLiteral("path")).toString();
    // Without a valid id or a version array the whole index is refused; a damaged single entry
    // costs only itself.
    if (!is_valid_memo_id(memo.memo_id) || !o.value(QStringLiteral("versions")).isArray())
        return std::nullopt;
    for (const auto& value : o.value(QStringLiteral("versions")).toArray()) {
        const QJsonObject v = value.toObject();
        VersionEntry e;
        const QString hash = v.value(QStringLiteral("hash")).toString();
        // A missing or non-numeric value reads as -1, which the check below rejects. An entry
        // without a size is skipped rather than taken for an empty text.
        const double time = v.value(QStringLiteral("time")).toDouble(-1);
        e.size = qint64(v.value(QStringLiteral("size")).toDouble(-1));
        if (!is_hash(hash) || time < 0 || e.size < 0)
            continue; // a corrupt entry is skipped, the rest still count
        e.hash = hash.toLatin1();
        e.time = QDateTime::fromMSecsSinceEpoch(qint64(time));
        e.first_line = v.value(QStringLiteral("first_line")).toString();
        e.outside = v.value(QStringLiteral("outside")).toBool();
        memo.versions.push_back(std::move(e));
    }
    return memo;
}

// Cuts the memo's list to `bound`: the oldest texts from outside go first,
// then the oldest of the rest. Returns whether any went.
bool trim_to(QList<VersionEntry>& versions, int bound)
{
    const qsizetype before = versions.size();
    // Walks from the oldest end, so a removal does not shift entries still to be visited. With
    // bound 3 and the list a, X1, b, X2, c (X from outside), X2 goes, then X1, leaving a, b, c.
    // With bound 2 the resize below then cuts c as well.
    for (qsizetype i = versions.size() - 1; versions.size() > bound && i >= 0; --i) {
        if (versions[i].outside)
            versions.remove(i);
    }
    if (versions.size() > bound)
        versions.resize(bound);
    return versions.size() != before;
}

} // namespace

QString first_line_of(const QByteArray& bytes)
{
    // Only the first 64 KiB are looked at, so a huge text without line breaks is not converted
    // whole. Splitting at the byte '\n' is sound in UTF-8, where that byte never occurs inside a
    // longer character.
    const QByteArrayView head(bytes.constData(), std::min(bytes.size(), FIRST_LINE_SCAN_BYTES));
    qsizetype start = 0;
    while (start < head.size()) {
        qsizetype end = head.indexOf('\n', start);
        if (end < 0)
            end = head.size();
        const QString line = QString::fromUtf8(head.sliced(start, end - start)).trimmed();
        if (!line.isEmpty()) {
            qsizetype cut = std::min(line.size(), FIRST_LINE_MAX);
            // A character outside the basic plane takes two units. If its first half is unit 80,
            // the cut moves back to 79 instead of leaving half a character at the end.
            if (cut < line.size() && line[cut - 1].isHighSurrogate())
                --cut;
            return line.left(cut);
        }
        start = end + 1;
    }
    return {};
}

// staging_ and index_prefix_ are built from dir_, so dir_ must stay declared ahead of them. The
// process id and a random number give each run its own staging folder, which is how recover_staged
// tells its own from the others.
VersionStore::VersionStore(QString dir, VersionLimits limits)
    : dir_(std::move(dir)),
      staging_(dir_ + STAGING + u'/' + QString::number(QCoreApplication::applicationPid()) + u'-' +
               QString::number(QRandomGenerator::global()->generate64(), HEX)),
      index_prefix_(QFile::encodeName(dir_ + MEMOS + u'/')), limits_(limits)
{
}

QString VersionStore::stage(const QString& file_path, const QString& memo_id) const
{
    // An empty result means no link was made, and StoreWorker::stage then reads the bytes itself.
    // The id is checked because it becomes part of a file name.
    if (!is_valid_memo_id(memo_id) || !ensure_private_dir(staging_))
        return {};
    // The random part lets several texts of one memo be staged at once; recover_staged takes the
    // id back from before the first dot.
    QString staged = staging_ + u'/' + memo_id + u'.' +
                     QString::number(QRandomGenerator::global()->generate64(), HEX);
    // The note first: a link without one would be a text of no known file.
    if (!write_over(staged + NOTE_SUFFIX, file_path.toUtf8()))
        return {};
    // A hard link is a second name for the same file data, so the old bytes stay reachable once a
    // save puts a new file under the first name. It would not protect them from a write made in
    // place. Linking fails across file systems.
    if (::link(QFile::encodeName(file_path).constData(), QFile::encodeName(staged).constData()) !=
        0) {
        QFile::remove(staged + NOTE_SUFFIX);
        return {};
    }
    return staged;
}

bool VersionStore::keep_staged(const QString& memo_id, const QString& path, const QString& staged,
                               const QDateTime& when, QString* error)
{
    const OwnReadResult bytes = read_regular_file(staged, MEMO_MAX_BYTES);
    // A link that cannot be read as a regular file within the limit counts as nothing to keep, not
    // as a failure, and the memo's index is then left as it was.
    const bool ok = bytes.result != OwnRead::read || keep(memo_id, path, bytes.bytes, when, error);
    drop_staged(staged);
    return ok;
}

void VersionStore::drop_staged(const QString& staged) const
{
    // The text goes before its note: a stop between the two leaves a note alone, which
    // recover_staged removes. The other order would leave a text with no known path.
    QFile::remove(staged);
    QFile::remove(staged + NOTE_SUFFIX);
}

int VersionStore::recover_staged(QString* error)
{
    int kept = 0;
    const QDir staging(dir_ + STAGING);
    const QString own = QFileInfo(staging_).fileName();
    const QStringList runs =
        staging.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& run : runs) {
        // This run's links belong to saves still under way.
        if (run == own)
            continue;
        const QDir dir(staging.filePath(run));
        // By name, a text comes before its note ("id.1f" before "id.1f.path"), so the note is
        // still there when the text is recovered.
        const QStringList names =
            dir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        for (const QString& name : names) {
            const QString staged = dir.filePath(name);
            if (name.endsWith(NOTE_SUFFIX)) {
                // A note whose text was kept, or never linked: it holds no text.
                const QFileInfo text(staged.chopped(NOTE_SUFFIX.size()));
                // exists() follows links and is false for a dangling one, so isSymLink() is asked
                // too before the name counts as free.
                if (!text.exists() && !text.isSymLink())
                    QFile::remove(staged);
                continue;
            }
            const QString memo_id = name.section(u'.', 0, 0);
            // Without a dot, section() returns the whole name, so the dot is asked for separately.
            if (!name.contains(u'.') || !is_valid_memo_id(memo_id))
                continue; // not one of ours: let be
            const OwnReadResult bytes = read_regular_file(staged, MEMO_MAX_BYTES);
            if (bytes.result != OwnRead::read) {
                set_error(error, bytes.error);
                continue;
            }
            // The note says which file the text was; read as data, and the
            // memo's own record wins over it.
            QString path;
            const OwnReadResult note = read_regular_file(staged + NOTE_SUFFIX, NOTE_MAX_BYTES);
            if (note.result == OwnRead::read && is_stored_path(QString::fromUtf8(note.bytes)))
                path = QString::fromUtf8(note.bytes);
            if (const std::optional<VersionedMemo> memo = load_memo(memo_id))
                path = memo->path;
            // The link shares the old file's modification time, which tells when that text was
            // written. The note was made at staging, so its time is the better one for the
            // version.
            const QDateTime when = QFileInfo(staged + NOTE_SUFFIX).lastModified();
            // A failed keep leaves the link and its note in place, so a later start tries again.
            if (!keep(memo_id, path, bytes.bytes,
                      when.isValid() ? when : QDateTime::currentDateTime(), error))
                continue;
            drop_staged(staged);
            ++kept;
        }
        QDir(staging).rmdir(run); // only once it is empty
    }
    return kept;
}

QString VersionStore::index_path(const QString& memo_id) const
{
    return dir_ + MEMOS + u'/' + memo_id + INDEX_SUFFIX;
}

QString VersionStore::object_path(const QByteArray& hash) const
{
    return dir_ + OBJECTS + u'/' + QString::fromLatin1(hash);
}

std::optional<VersionedMemo> VersionStore::load_memo(const QString& memo_id, QString* problem) const
{
    // A pipe, a link or a file grown past any index is no index: never waited
    // on, and a keep is refused its place rather than replacing it.
    const OwnReadResult index = read_regular_file(index_path(memo_id), INDEX_MAX_BYTES);
    if (index.result != OwnRead::read) {
        // A missing index is the plain case of a memo without versions and sets no problem. Any
        // other read failure does, and keep_entry then stops.
        if (index.result != OwnRead::missing)
            set_error(problem, index.error);
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(index.bytes);
    std::optional<VersionedMemo> memo = from_json(doc.object());
    // save_memo picks the file by the id inside the memo, so an index holding another id would be
    // written back to the wrong place. A mismatch or broken JSON gives nullopt without a problem,
    // and keep_entry starts a new list.
    if (!memo || memo->memo_id != memo_id)
        return std::nullopt;
    return memo;
}

bool VersionStore::save_memo(const VersionedMemo& memo, QString* error) const
{
    const QString path = index_path(memo.memo_id);
    // An empty list has no index file, since has_versions goes by the file alone. One already
    // absent counts as removed.
    if (memo.versions.isEmpty()) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return true;
        set_error(error, path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    if (!ensure_private_dir(dir_ + MEMOS, error))
        return false;
    return write_over(path, QJsonDocument(to_json(memo)).toJson(QJsonDocument::Compact), error);
}

QList<VersionedMemo> VersionStore::load_all() const
{
    QList<VersionedMemo> out;
    const QDir memos(dir_ + MEMOS);
    const QStringList names = memos.entryList({u'*' + INDEX_SUFFIX}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString id = name.chopped(INDEX_SUFFIX.size());
        // The id comes from the file name; files with no valid id and indexes that do not load are
        // passed over silently.
        if (std::optional<VersionedMemo> memo = is_valid_memo_id(id) ? load_memo(id) : std::nullopt)
            out.push_back(std::move(*memo));
    }
    return out;
}

bool VersionStore::keep(const QString& memo_id, const QString& path, const QByteArray& bytes,
                        const QDateTime& when, QString* error)
{
    return keep_entry(memo_id, path, bytes, when, false, error);
}

bool VersionStore::keep_outside(const QString& memo_id, const QString& path,
                                const QByteArray& bytes, const QDateTime& when, QString* error)
{
    // An empty text from outside makes no version; only the path is brought up to date.
    if (bytes.isEmpty())
        return relocate(memo_id, path, error);
    return keep_entry(memo_id, path, bytes, when, true, error);
}

bool VersionStore::keep_entry(const QString& memo_id, const QString& path, const QByteArray& bytes,
                              const QDateTime& when, bool outside, QString* error)
{
    if (!is_valid_memo_id(memo_id)) {
        set_error(error, dir_ + QStringLiteral(": not a memo id: ") + memo_id);
        return false;
    }
    QString problem;
    std::optional<VersionedMemo> loaded = load_memo(memo_id, &problem);
    if (!problem.isEmpty()) {
        set_error(error, problem);
        return false;
    }
    VersionedMemo memo = std::move(loaded).value_or(VersionedMemo{memo_id, path, {}});
    const QByteArray hash = hash_of(bytes);
    // Only the newest entry is compared: keeping A, B and A again lists three versions over two
    // objects. The object must also exist, so a text whose file was lost is stored again.
    const bool same_as_newest = !memo.versions.isEmpty() && memo.versions.front().hash == hash &&
                                QFileInfo::exists(object_path(hash));
    if (same_as_newest && memo.path == path)
        return true;
    memo.path = path;
    if (!same_as_newest) {
        const QString object = object_path(hash);
        // An object already there has the same content by its name, so it is reused and adds
        // nothing to the total.
        if (!QFileInfo::exists(object)) {
            const QByteArray packed = qCompress(bytes, COMPRESSION_LEVEL);
            if (!ensure_private_dir(dir_ + OBJECTS, error) || !write_over(object, packed, error))
                return false;
            // A negative total is left alone, so it still reads as uncounted and leads to the
            // prune below.
            if (stored_bytes_ >= 0)
                stored_bytes_ += packed.size();
        }
        // Within a burst from outside, the newest text of each minute stands
        // for the others of that minute.
        if (outside && !memo.versions.isEmpty() && memo.versions.front().outside &&
            memo.versions.front().time.toMSecsSinceEpoch() / OUTSIDE_BURST_MS ==
                when.toMSecsSinceEpoch() / OUTSIDE_BURST_MS)
            memo.versions.removeFirst();
        // Minutes are fixed spans counted from the epoch: outside texts at 12:00:05 and 12:00:50
        // leave one entry, those at 12:00:59 and 12:01:00 leave two. Putting the new entry in
        // front keeps the newest-first order the trimming and reading code relies on. The object
        // of a replaced entry stays until a prune.
        memo.versions.prepend({hash, when, bytes.size(), first_line_of(bytes), outside});
    }
    const bool trimmed = trim_to(memo.versions, limits_.per_memo);
    if (!save_memo(memo, error))
        return false;
    // prune reads the indexes from disk, so the save above has to come first. It runs when
    // trimming may have left objects unlisted, when the total is unknown or when it is over the
    // limit. Passing this memo's id as open spares the version just kept, even if its file is
    // absent.
    if (trimmed || stored_bytes_ < 0 || stored_bytes_ > limits_.max_bytes)
        return prune(when, {memo_id}, error);
    return true;
}

bool VersionStore::has_versions(const QString& memo_id) const
{
    // Asked for many memos in a row (forgetting the ids of memos gone): the
    // index's name is put together in the file system's encoding directly.
    QByteArray name;
    name.reserve(index_prefix_.size() + memo_id.size() + INDEX_SUFFIX.size());
    name += index_prefix_;
    name += QFile::encodeName(memo_id);
    name += QFile::encodeName(INDEX_SUFFIX);
    struct stat st {
    };
    // True means only that an index exists; versions() can still be empty when the objects it
    // lists are gone.
    return ::stat(name.constData(), &st) == 0;
}

QList<VersionEntry> VersionStore::versions(const QString& memo_id) const
{
    QList<VersionEntry> out;
    if (!is_valid_memo_id(memo_id))
        return out;
    if (std::optional<VersionedMemo> memo = load_memo(memo_id)) {
        for (VersionEntry& e : memo->versions) {
            // An entry whose object is missing is left out of the result, but stays in the index.
            if (QFileInfo::exists(object_path(e.hash)))
                out.push_back(std::move(e));
        }
    }
    return out;
}

std::optional<QByteArray> VersionStore::read(const VersionEntry& entry) const
{
    const OwnReadResult object = read_regular_file(object_path(entry.hash), OBJECT_MAX_BYTES);
    if (object.result != OwnRead::read)
        return std::nullopt;
    QByteArray bytes = qUncompress(object.bytes);
    // qUncompress returns an empty array for broken data, which fails the size check unless the
    // entry is itself empty. The hash catches content that changed but kept its length.
    if (bytes.size() != entry.size || hash_of(bytes) != entry.hash)
        return std::nullopt;
    return bytes;
}

bool VersionStore::relocate(const QString& memo_id, const QString& path, QString* error)
{
    std::optional<VersionedMemo> memo =
        is_valid_memo_id(memo_id) ? load_memo(memo_id) : std::nullopt;
    // A memo without an index has nothing to move, so that is success, and an unchanged path saves
    // a write.
    if (!memo || memo->path == path)
        return true;
    memo->path = path;
    return save_memo(*memo, error);
}

QList<VersionedMemo> VersionStore::deleted_memos(const QSet<QString>& open_ids) const
{
    QList<VersionedMemo> out;
    for (VersionedMemo& memo : load_all()) {
        // Deleted means neither open nor found at its last recorded path.
        if (open_ids.contains(memo.memo_id) || QFileInfo::exists(memo.path))
            continue;
        memo.versions = versions(memo.memo_id);
        if (!memo.versions.isEmpty())
            out.push_back(std::move(memo));
    }
    return out;
}

QList<DeletedMemoText> VersionStore::deleted_texts(const QSet<QString>& open_ids) const
{
    QList<DeletedMemoText> out;
    for (const VersionedMemo& memo : deleted_memos(open_ids)) {
        for (const VersionEntry& entry : memo.versions) {
            const std::optional<QByteArray> bytes = read(entry);
            // Entries are tried from the newest on, and the first that both unpacks and decodes
            // stands for the memo. If the newest object is damaged, the second newest is given
            // with its own time.
            std::optional<QString> text = bytes ? decode_memo_bytes(*bytes) : std::nullopt;
            if (text) {
                out.push_back({memo.memo_id, memo.path, entry.time, *std::move(text)});
                break;
            }
        }
    }
    return out;
}

// Works in three steps: cut each list by count and age, drop further entries until the packed
// total fits, then write the changed lists and delete unlisted objects.
bool VersionStore::prune(const QDateTime& now, const QSet<QString>& open_ids, QString* error)
{
    QList<VersionedMemo> memos = load_all();
    QList<bool> changed(memos.size(), false);
    // The product needs 64 bits: a limit of 30 days would be 2,592,000,000 ms, more than a 32-bit
    // int holds.
    const QDateTime oldest_kept = now.addMSecs(-limits_.max_age_days * MS_PER_DAY);

    // How many entries list each object, and what each object costs.
    QHash<QByteArray, int> refs;
    QHash<QByteArray, qint64> cost;
    struct Candidate {
        bool outside = false;
        QDateTime time;
        qsizetype memo = 0;
        QByteArray hash;
    };
    std::vector<Candidate> droppable;
    for (qsizetype m = 0; m < memos.size(); ++m) {
        VersionedMemo& memo = memos[m];
        // A live memo, open or with its file in place, keeps its newest version through the age
        // and size cuts. Any other memo can lose all of them.
        const bool live = open_ids.contains(memo.memo_id) || QFileInfo::exists(memo.path);
        const qsizetype before = memo.versions.size();
        trim_to(memo.versions, limits_.per_memo);
        // Newest first: the entries past the first too old one are older still.
        const auto too_old =
            std::find_if(memo.versions.begin() + (live ? 1 : 0), memo.versions.end(),
                         [&](const VersionEntry& e) { return e.time < oldest_kept; });
        if (!memo.versions.isEmpty())
            memo.versions.erase(too_old, memo.versions.end());
        changed[m] = memo.versions.size() != before;
        for (qsizetype i = 0; i < memo.versions.size(); ++i) {
            const VersionEntry& e = memo.versions[i];
            // The size is looked up at the first entry that lists a hash, so an object shared by
            // two memos is paid for once. A missing object costs 0.
            if (refs[e.hash]++ == 0)
                cost.insert(e.hash, QFileInfo(object_path(e.hash)).size());
            if (i > 0 || !live)
                droppable.push_back({e.outside, e.time, m, e.hash});
        }
    }
    qint64 total = 0;
    for (const qint64 size : std::as_const(cost))
        total += size;

    // Texts from outside go first, the oldest first, until the store fits.
    std::sort(droppable.begin(), droppable.end(), [](const Candidate& a, const Candidate& b) {
        return a.outside != b.outside ? a.outside : a.time < b.time;
    });
    for (const Candidate& c : droppable) {
        if (total <= limits_.max_bytes)
            break;
        QList<VersionEntry>& versions = memos[c.memo].versions;
        // Found again by value, since earlier removals shift positions in the list.
        const auto it = std::find_if(versions.begin(), versions.end(), [&](const VersionEntry& e) {
            return e.hash == c.hash && e.time == c.time && e.outside == c.outside;
        });
        if (it == versions.end())
            continue;
        versions.erase(it);
        changed[c.memo] = true;
        // Space is freed only with the last entry. With a limit of 100 and a total of 120,
        // dropping one of two entries for a 30-byte object leaves 120; dropping the other gives
        // 90, and the loop ends.
        if (--refs[c.hash] == 0)
            total -= cost.value(c.hash);
    }

    bool ok = true;
    for (qsizetype m = 0; m < memos.size(); ++m) {
        // The save stands left of &&, so it runs for each changed memo even after an earlier one
        // failed.
        if (changed[m])
            ok = save_memo(memos[m], error) && ok;
    }
    // Objects nobody lists: dropped ones, and those of a keep cut short.
    QDir objects(dir_ + OBJECTS);
    // Goes by name alone: a file here that no entry lists is removed, whatever its name looks
    // like.
    for (const QString& name : objects.entryList(QDir::Files | QDir::Hidden)) {
        if (refs.value(name.toLatin1()) == 0 && !objects.remove(name)) {
            set_error(error, objects.filePath(name) + QStringLiteral(": cannot remove"));
            ok = false;
        }
    }
    // From here keep_entry can add each new object's size without counting the store again.
    stored_bytes_ = total;
    return ok;
}

QString default_version_dir()
{
    return app_support_dir() + QStringLiteral("/versions");
}
