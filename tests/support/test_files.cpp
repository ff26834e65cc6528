/*
 * Encodes text as UTF-8, writes it over a path and, when asked, hands back a stamp of the result.
 */
#include "support/test_files.h"

#include "storage/safe_write.h"

bool write_memo_file(const QString& path, const QString& content, QString* error, DiskStamp* stamp)
{
    const QByteArray bytes = content.toUtf8();
    if (stamp)
        *stamp = {};
    if (!write_over(path, bytes, error))
        return false;
    if (stamp)
        *stamp = check_disk(path, stamped({}, bytes)).stamp;
    return true;
}
