#include "storage/state_file.h"

#include "storage/persistence.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    if (!ensure_dir(QFileInfo(path).path(), error))
        return false;
    QSaveFile file(path);
    const QByteArray bytes = doc.toJson(QJsonDocument::Compact);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = path + QStringLiteral(": ") + file.errorString();
    return false;
}
