/*
 * Stores each memo's unsaved text as one checksummed file and brings the readable ones back.
 * Writing runs encode() and hands the bytes to write_over(); recover() lists the folder, passes
 * each draft file through decode(), and moves what fails into a subfolder. The memo id ties it
 * together: it forms the file name, is stored in the header too, and both must agree on recovery.
 * Errors are passed along as text, where the helper here keeps one already set.
 */
#include "storage/draft_store.h"

#include "rules/stored_paths.h"
#include "storage/own_read.h"
#include "storage/persistence.h"
#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <utility>

namespace
{

const QByteArray MAGIC = QByteArrayLiteral("TAVRIDR1");
constexpr QCryptographicHash::Algorithm CHECKSUM = QCryptographicHash::Md5;
// The length of an MD5 digest. decode() cuts this many bytes off the end, so it must change
// together with CHECKSUM.
constexpr qsizetype CHECKSUM_BYTES = 16;
constexpr qsizetype LENGTH_BYTES = 4;
constexpr qsizetype MAX_MEMO_ID = 64;
const QString SUFFIX = QStringLiteral(".draft");
const QString UNREADABLE = QStringLiteral("unreadable");
// A write under way is never this old; an older temp file is one a killed
// write left. A younger one may be another thread's write about to land.
constexpr std::chrono::minutes STALE_TEMP_AGE{5};

QJsonObject stamp_to_json(const DiskStamp& s)
{
    // 64-bit values as text: JSON numbers are doubles.
    return {{QStringLiteral("valid"), s.valid},
            {QStringLiteral("size"), QString::number(s.size)},
            {QStringLiteral("mtime_ns"), QString::number(s.mtime_ns)},
            {QStringLiteral("inode"), QString::number(s.inode)},
            {QStringLiteral("device"), QString::number(s.device)},
            {QStringLiteral("hash"), QString::number(quint64{s.hash})}};
}

// Absent or malformed fields come out as zero or false instead of failing the draft. A stamp
// without `valid` makes check_disk() count any file it finds as changed, so the text is still
// recovered.
DiskStamp stamp_from_json(const QJsonObject& o)
{
    DiskStamp s;
    s.valid = o.value(QStringLiteral("valid")).toBool();
    s.size = o.value(QStringLiteral("size")).toString().toLongLong();
    s.mtime_ns = o.value(QStringLiteral("mtime_ns")).toString().toLongLong();
    s.inode = o.value(QStringLiteral("inode")).toString().toULongLong();
    s.device = o.value(QStringLiteral("device")).toString().toULongLong();
    s.hash = size_t(o.value(QStringLiteral("hash")).toString().toULongLong());
    return s;
}

// Keeps the first error: once the string holds text, later ones are dropped. recover() relies on
// this when it passes one string through many moves.
void set_error(QString* error, const QString& text)
{
    if (error && error->isEmpty())
        *error = text;
}

// Moves an unreadable draft into `aside`, under a name not taken there.
QString move_aside(const QString& path, const QString& aside, QString* error)
{
    if (!ensure_private_dir(aside, error))
        return {};
    const QString name = QFileInfo(path).fileName();
    QString target = aside + u'/' + name;
    // exists() follows links and is false for a dangling one, so links are asked about separately.
    // With "a.draft" and "a.draft.2" taken, the name becomes "a.draft.3".
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = aside + u'/' + name + u'.' + QString::number(n);
    QFile file(path);
    if (!file.rename(target)) {
        set_error(error, path + QStringLiteral(": ") + file.errorString());
        return {};
    }
    make_private(target);
    return target;
}

} // namespace

// Ids become file names, so the allowed characters leave out '/' and '.', and no id can lead out
// of the store's folder. Letters are compared as ASCII ranges because QChar::isLetter() would let
// other alphabets in.
bool is_valid_memo_id(const QString& memo_id)
{
    if (memo_id.isEmpty() || memo_id.size() > MAX_MEMO_ID)
        return false;
    return std::all_of(memo_id.begin(), memo_id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

DraftStore::DraftStore(QString dir) : dir_(std::move(dir)) {}

QString DraftStore::path_of(const QString& memo_id) const
{
    return dir_ + u'/' + memo_id + SUFFIX;
}

// Layout: magic (8 bytes), JSON length (4, big-endian), JSON header, UTF-8 text, checksum (16).
// The text needs no length of its own, as it fills whatever lies between header and checksum.
// decode() must follow any change made here.
QByteArray DraftStore::encode(const QString& memo_id, const DraftMeta& meta, const QString& text)
{
    const QJsonObject head{{QStringLiteral("id"), memo_id},
                           {QStringLiteral("file_path"), meta.file_path},
                           {QStringLiteral("based_on"), stamp_to_json(meta.based_on)},
                           {QStringLiteral("session_index"), meta.session_index},
                           {QStringLiteral("current"), meta.current},
                           {QStringLiteral("created_date"), meta.created_date},
                           {QStringLiteral("created_time"), meta.created_time}};
    const QByteArray json = QJsonDocument(head).toJson(QJsonDocument::Compact);
    const QByteArray body = text.toUtf8();
    QByteArray out;
    out.reserve(MAGIC.size() + LENGTH_BYTES + json.size() + body.size() + CHECKSUM_BYTES);
    out += MAGIC;
    char length[LENGTH_BYTES];
    qToBigEndian(quint32(json.size()), length);
    out.append(length, LENGTH_BYTES);
    out += json;
    out += body;
    // The digest is computed over everything appended so far, before it is added itself, so it
    // covers the magic, length, header and text.
    out += QCryptographicHash::hash(out, CHECKSUM);
    return out;
}

// Checks run from the outside in: size and magic, checksum, header length, then the header's
// fields. Each later step relies on the earlier ones for its offsets to lie within the bytes.
std::optional<Draft> DraftStore::decode(const QByteArray& bytes)
{
    // 8 + 4 + 16 = 28 bytes, the size of a draft with neither header nor text. Anything shorter is
    // refused before offsets are taken.
    const qsizetype fixed = MAGIC.size() + LENGTH_BYTES + CHECKSUM_BYTES;
    if (bytes.size() < fixed || !bytes.startsWith(MAGIC))
        return std::nullopt;
    const QByteArrayView signed_part(bytes.constData(), bytes.size() - CHECKSUM_BYTES);
    if (QCryptographicHash::hash(signed_part, CHECKSUM) != bytes.right(CHECKSUM_BYTES))
        return std::nullopt;
    const qsizetype json_size = qFromBigEndian<quint32>(bytes.constData() + MAGIC.size());
    // Compared against the room left after the fixed parts. In a file of 278 bytes the header may
    // take up to 250; if it takes 200, the text starts at 212 and runs for 50.
    if (json_size > bytes.size() - fixed)
        return std::nullopt;
    const qsizetype json_at = MAGIC.size() + LENGTH_BYTES;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.sliced(json_at, json_size));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject head = doc.object();
    Draft d;
    d.memo_id = head.value(QStringLiteral("id")).toString();
    if (!is_valid_memo_id(d.memo_id))
        return std::nullopt;
    const QJsonValue file_path = head.value(QStringLiteral("file_path"));
    const QJsonValue date = head.value(QStringLiteral("created_date"));
    const QJsonValue time = head.value(QStringLiteral("created_time"));
    if (!file_path.isString() || !date.isString() || !time.isString())
        return std::nullopt;
    d.meta.file_path = file_path.toString();
    d.meta.created_date = date.toString();
    d.meta.created_time = time.toString();
    // Read back as data: a path or a stamp of another form (one that climbs
    // out of a folder, say) sets the draft aside.
    if ((!d.meta.file_path.isEmpty() && !is_stored_path(d.meta.file_path)) ||
        !is_date_stamp(d.meta.created_date) || !is_time_stamp(d.meta.created_time))
        return std::nullopt;
    d.meta.based_on = stamp_from_json(head.value(QStringLiteral("based_on")).toObject());
    // A missing index becomes -1, which sorts ahead of the real tab positions in recover().
    d.meta.session_index = head.value(QStringLiteral("session_index")).toInt(-1);
    d.meta.current = head.value(QStringLiteral("current")).toBool();
    const qsizetype text_at = json_at + json_size;
    // Taken from the part without the checksum, so the digest never ends up in the text. An empty
    // remainder gives an empty text, which is a valid draft.
    d.text = QString::fromUtf8(signed_part.sliced(text_at));
    return d;
}

bool DraftStore::write(const QString& memo_id, const DraftMeta& meta, const QString& text,
                       QString* error)
{
    if (!is_valid_memo_id(memo_id)) {
        set_error(error, dir_ + QStringLiteral(": not a memo id: ") + memo_id);
        return false;
    }
    // Made on each write if need be, so a store whose folder was removed during the run can still
    // take drafts.
    if (!ensure_private_dir(dir_, error))
        return false;
    return write_over(path_of(memo_id), encode(memo_id, meta, text), error);
}

bool DraftStore::remove(const QString& memo_id, QString* error)
{
    if (!is_valid_memo_id(memo_id))
        return true; // no draft can be stored under it
    QFile file(path_of(memo_id));
    // A file that is already gone counts as success, so removing twice is harmless; only a file
    // that exists and cannot be deleted is an error.
    if (!file.exists() || file.remove())
        return true;
    set_error(error, file.fileName() + QStringLiteral(": ") + file.errorString());
    return false;
}

DraftRecovery DraftStore::recover()
{
    DraftRecovery out;
    const QDir dir(dir_);
    // Sorted by name, which the stable sort at the end builds on. Only files are listed, so the
    // folder of unreadable drafts is not entered.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QString aside = dir_ + u'/' + UNREADABLE;
    remove_stale_temp_files(dir_, STALE_TEMP_AGE);
    for (const QFileInfo& info : entries) {
        const QString name = info.fileName();
        if (!name.endsWith(SUFFIX))
            continue;
        const QString id = name.chopped(SUFFIX.size());
        // Never through a link nor waiting on a pipe: anything but a draft
        // of a sane size is set aside.
        std::optional<Draft> draft;
        // Twice the memo limit, 512 MiB, leaves room for the header and for text that takes more
        // bytes as a draft than in its file.
        const OwnReadResult read = read_regular_file(info.filePath(), MEMO_MAX_BYTES * 2);
        if (read.result == OwnRead::read)
            draft = decode(read.bytes);
        // A draft copied or renamed to another id passes its checksum but not this test, so two
        // files cannot bring back the same memo id.
        if (draft && draft->memo_id == id) {
            out.drafts.push_back(std::move(*draft));
            continue;
        }
        // When the move fails the file stays where it is, and the error tells of it; the loop goes
        // on with the other drafts.
        const QString moved = move_aside(info.filePath(), aside, &out.error);
        if (!moved.isEmpty())
            out.set_aside.push_back(moved);
    }
    // Stable, so drafts with the same index keep the name order of the listing.
    std::stable_sort(out.drafts.begin(), out.drafts.end(), [](const Draft& a, const Draft& b) {
        return a.meta.session_index < b.meta.session_index;
    });
    return out;
}

QString default_draft_dir()
{
    return app_support_dir() + QStringLiteral("/drafts");
}
