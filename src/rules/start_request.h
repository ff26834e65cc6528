#pragma once

// What a start asks of a running tavri, and the message that carries it from
// a later start to the first one. QtCore only.

#include <QString>
#include <QStringList>

// What a start asks of tavri: its files, and perhaps a new memo
// (--new-memo) or the memo search (--search).
struct StartRequest {
    QStringList files;
    bool new_memo = false;
    bool search = false;

    bool operator==(const StartRequest&) const = default;
};

// The request as the list of strings a running tavri is handed, and back.
// The files are absolute paths, so a word that is none marks a request.
[[nodiscard]] QStringList handover_message(const StartRequest& request);
[[nodiscard]] StartRequest request_from_handover(const QStringList& message);
