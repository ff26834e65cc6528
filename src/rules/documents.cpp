/*
 * Sorts a path into memo or document by its name and folder. Both public functions share the same
 * two tests; opens_as_document also weighs what the caller has on record, and its first matching
 * rule wins.
 */
#include "rules/documents.h"

#include "rules/naming.h"

#include <QDir>
#include <QFileInfo>

namespace
{

const QString MEMO_SUFFIX = QStringLiteral("txt");

} // namespace

namespace
{

bool has_memo_name(const QString& path)
{
    return QFileInfo(path).suffix() == MEMO_SUFFIX &&
           parse_created_date_from_filename(file_stem(path)).has_value();
}

bool in_save_dir(const QString& path, const QString& save_dir)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (folder == QDir::cleanPath(save_dir))
        return true;
    // The same folder under another spelling (a link to it, say).
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist, so without the first test two
    // missing folders would count as the same one.
    return !canonical.isEmpty() && canonical == QFileInfo(save_dir).canonicalFilePath();
}

} // namespace

bool is_memo_file(const QString& path, const QString& save_dir)
{
    return has_memo_name(path) && in_save_dir(path, save_dir);
}

bool opens_as_document(const QString& path, const QString& save_dir, bool listed, bool has_memo_id)
{
    if (listed)
        return true;
    // Inside the save folder an unlisted file is a memo whatever its name.
    if (in_save_dir(path, save_dir))
        return false;
    return !(has_memo_id && has_memo_name(path));
}
