/*
 * Flattens a StartRequest into a string list and rebuilds it. Files go first, then one marker word
 * per set flag; the reader takes them in any order and drops strings that are neither a marker nor
 * an absolute path.
 */
#include "rules/start_request.h"

#include <QDir>

namespace
{

// Never an absolute path, so never mistaken for a file handed over.
const QString HANDOVER_NEW_MEMO = QStringLiteral("--new-memo");
const QString HANDOVER_SEARCH = QStringLiteral("--search");

} // namespace

QStringList handover_message(const StartRequest& request)
{
    // A relative path put in here would be lost in request_from_handover.
    QStringList message = request.files;
    if (request.new_memo)
        message.append(HANDOVER_NEW_MEMO);
    if (request.search)
        message.append(HANDOVER_SEARCH);
    return message;
}

StartRequest request_from_handover(const QStringList& message)
{
    StartRequest request;
    for (const QString& item : message) {
        if (item == HANDOVER_NEW_MEMO)
            request.new_memo = true;
        else if (item == HANDOVER_SEARCH)
            request.search = true;
        else if (QDir::isAbsolutePath(item))
            request.files.append(item);
    }
    return request;
}
