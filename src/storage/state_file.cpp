#include "storage/state_file.h"

#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QFile>
#include <QFileInfo>

namespace
{

// Far more than any bounded state list of ours takes.
constexpr qint64 STATE_FILE_MAX_BYTES = qint64{16} * 1024 * 1024;

} // namespace

QJsonDocument read_state_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > STATE_FILE_MAX_BYTES)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

bool write_state_file(const QString& path, const QJsonDocument& doc, QString* error)
{
    if (!ensure_private_dir(QFileInfo(path).path(), error))
        return false;
    return write_over(path, doc.toJson(QJsonDocument::Compact), error);
}
