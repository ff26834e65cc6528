#pragma once

// A file another program changed is taken only once it holds still: two
// looks a moment apart agree. A truncate and the write after it, or a write
// in several parts, never show apart. QtCore only.

#include "storage/disk_check.h"

#include <QHash>
#include <QObject>
#include <QString>

class DiskSettle : public QObject
{
    Q_OBJECT

public:
    // How long a file must keep the same look to count as settled.
    static constexpr int SETTLE_MS = 200;

    explicit DiskSettle(QObject* parent = nullptr, int settle_ms = SETTLE_MS);

    // The file at `path` changed: settled() follows once it holds still.
    // Changes reported while a look is under way join that look.
    void changed(const QString& path);

signals:
    void settled(const QString& path);

private:
    void look_again(const QString& path);

    int settle_ms_;
    QHash<QString, DiskStamp> unsettled_; // path -> its last look
};
