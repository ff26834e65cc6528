/*
 * Keeps the list of closed tabs, newest first, and stores it as a JSON array of paths and tab
 * indexes. push() adds at the front and take_next() takes from there; both only change memory and
 * set `changed_`, and the file is written when save() is called. With an empty store path nothing
 * is read or written.
 */
#include "storage/closed_tabs.h"

#include "rules/stored_paths.h"
#include "storage/state_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace
{

const QString KEY_PATH = QStringLiteral("path");
const QString KEY_INDEX = QStringLiteral("index");

} // namespace

ClosedTabs::ClosedTabs(const QString& store_path) : store_path_(store_path)
{
    if (store_path_.isEmpty())
        return;
    const QJsonArray array = read_state_file(store_path_).array();
    int dropped = 0;
    for (const auto& value : array) {
        const QJsonObject object = value.toObject();
        const QString path = object.value(KEY_PATH).toString();
        // Entries past the limit are skipped; as save() writes the newest first, those are the
        // oldest.
        if (path.isEmpty() || entries_.size() >= MAX_ENTRIES)
            continue;
        if (!is_stored_path(path)) {
            ++dropped;
            continue;
        }
        // An entry without a usable index gets -1.
        entries_.append({path, object.value(KEY_INDEX).toInt(-1)});
    }
    if (dropped > 0)
        qWarning("tavri: %s: %d paths not absolute and clean, ignored", qUtf8Printable(store_path_),
                 dropped);
}

void ClosedTabs::push(const QString& path, int index)
{
    const QString clean = QDir::cleanPath(path);
    // Paths are compared in cleaned form, so closing "/a/./b.txt" after "/a/b.txt" leaves one
    // entry, at the front and with the new index.
    entries_.removeIf(
        [&clean](const Entry& known) { return QDir::cleanPath(known.path) == clean; });
    entries_.prepend({path, index});
    if (entries_.size() > MAX_ENTRIES)
        entries_.resize(MAX_ENTRIES);
    changed_ = true;
}

std::optional<QString> ClosedTabs::take_next(const std::function<bool(const QString&)>& passed_over,
                                             int* index)
{
    while (!entries_.isEmpty()) {
        // Taken out before it is tested, so an entry that is missing or passed over is gone for
        // good and not tried again. An empty `passed_over` skips nothing.
        const Entry entry = entries_.takeFirst();
        changed_ = true;
        // exists() is false for a path that cannot be examined, too.
        if (QFileInfo::exists(entry.path) && !(passed_over && passed_over(entry.path))) {
            if (index)
                *index = entry.index;
            return entry.path;
        }
    }
    return std::nullopt;
}

QStringList ClosedTabs::paths() const
{
    QStringList out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_)
        out.append(entry.path);
    return out;
}

bool ClosedTabs::save(QString* error)
{
    if (store_path_.isEmpty() || !changed_)
        return true;
    QJsonArray array;
    for (const Entry& entry : entries_)
        array.append(QJsonObject{{KEY_PATH, entry.path}, {KEY_INDEX, entry.index}});
    if (!write_state_file(store_path_, QJsonDocument(array), error))
        return false;
    // Cleared only after a successful write, so after a failure the next save() tries again.
    changed_ = false;
    return true;
}
