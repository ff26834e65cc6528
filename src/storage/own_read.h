#pragma once

// Reading a file tavri keeps for itself (its settings, state, drafts and
// versions) as data: the file is opened without following a link and without
// waiting on a pipe, then looked at, so nothing placed there (a FIFO, a link
// loop, a folder, a device, a file grown past any size tavri writes) can hang
// or fool the reader. QtCore only.

#include <QByteArray>
#include <QString>

enum class OwnRead {
    read,
    missing,
    not_regular, // a link, pipe, folder, socket or device
    too_large,
    failed,
};

struct OwnReadResult {
    OwnRead result = OwnRead::failed;
    QByteArray bytes; // when read
    QString error;    // names the path and the cause when not read nor missing
};

// The file's bytes when it is a regular file of at most `max_bytes`.
OwnReadResult read_regular_file(const QString& path, qint64 max_bytes);
