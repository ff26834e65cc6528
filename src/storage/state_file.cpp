#include "storage/state_file.h"

#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QFile>
#include <QFileInfo>

namespace
{

// Far more than any bounded state list of ours takes.
constexpr qint64 STATE_FILE_MAX_BYTES = qint64{64} * 1024 * 1024;

} // namespace

OwnReadResult read_state_bytes(const QString& path)
{
    // Opened without following a link or waiting on a pipe.
    return read_regular_file(path, STATE_FILE_MAX_BYTES);
}

QJsonDocument read_state_file(const QString& path)
{
    const OwnReadResult read = read_state_bytes(path);
    if (read.result != OwnRead::read)
        return {};
    return QJsonDocument::fromJson(read.bytes);
}

bool write_state_file(const QString& path, const QJsonDocument& doc, QString* error)
{
    return write_state_bytes(path, doc.toJson(QJsonDocument::Compact), error);
}

bool write_state_bytes(const QString& path, const QByteArray& bytes, QString* error)
{
    if (!ensure_private_dir(QFileInfo(path).path(), error))
        return false;
    // One grown past any state of ours is left for the user to look at.
    if (const QFileInfo info(path); !info.isSymLink() && info.size() > STATE_FILE_MAX_BYTES) {
        if (error)
            *error = path + QStringLiteral(": 大きすぎます");
        return false;
    }
    return write_over(path, bytes, error);
}
