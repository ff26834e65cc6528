/*
 * Stores notices as a JSON array of objects and reads them back. Adding first loads the stored
 * array, appends the notices it lacks and writes the whole array again, so earlier ones keep their
 * place at the front. Reading and writing share the keys and level names below, which must change
 * together or stored entries lose their meaning.
 */
#include "storage/kept_notices.h"

#include "storage/persistence.h"
#include "storage/state_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

const QString TITLE_KEY = QStringLiteral("title");
const QString TEXT_KEY = QStringLiteral("text");
const QString LEVEL_KEY = QStringLiteral("level");

QString level_name(Notice::Level level)
{
    // A value outside the enum also leaves the switch and is written as "warning".
    switch (level) {
    case Notice::Level::info:
        return QStringLiteral("info");
    case Notice::Level::critical:
        return QStringLiteral("critical");
    case Notice::Level::warning:
        break;
    }
    return QStringLiteral("warning");
}

Notice::Level level_of(const QString& name)
{
    if (name == QStringLiteral("info"))
        return Notice::Level::info;
    if (name == QStringLiteral("critical"))
        return Notice::Level::critical;
    // An unknown or missing level reads as a warning, so the entry's text is still shown.
    return Notice::Level::warning;
}

} // namespace

QString kept_notices_path()
{
    return app_support_dir() + QStringLiteral("/notices.json");
}

QList<Notice> read_kept_notices(const QString& path)
{
    QList<Notice> out;
    const QJsonArray array = read_state_file(path).array();
    for (const auto& item : array) {
        // An item that is no object becomes an empty one, has no text and is skipped below.
        const QJsonObject object = item.toObject();
        const QJsonValue text = object.value(TEXT_KEY);
        // Shown as text only: nothing in it is followed or opened.
        if (!text.isString() || text.toString().isEmpty())
            continue;
        out.append({level_of(object.value(LEVEL_KEY).toString()),
                    object.value(TITLE_KEY).toString(), text.toString()});
    }
    return out;
}

bool keep_notices(const QList<Notice>& notices, const QString& path, QString* error)
{
    if (notices.isEmpty())
        return true; // the common quit: nothing to read or write
    QList<Notice> kept = read_kept_notices(path);
    bool added = false;
    for (const Notice& notice : notices) {
        // Looks in the growing list, so two equal notices in one call add one entry.
        if (!kept.contains(notice)) {
            kept.append(notice);
            added = true;
        }
    }
    if (!added)
        return true;
    QJsonArray array;
    for (const Notice& notice : kept)
        array.append(QJsonObject{{LEVEL_KEY, level_name(notice.level)},
                                 {TITLE_KEY, notice.title},
                                 {TEXT_KEY, notice.text}});
    return write_state_file(path, QJsonDocument(array), error);
}

bool forget_kept_notices(const QString& path)
{
    // A missing file counts as forgotten; false means the removal failed.
    return !QFile::exists(path) || QFile::remove(path);
}
