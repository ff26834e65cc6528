/*
 * Reports a changed file once two looks in a row agree, keeping each path's last look in a map
 * between single-shot timers.
 */
#include "storage/disk_settle.h"

#include <QTimer>

DiskSettle::DiskSettle(QObject* parent, int settle_ms) : QObject(parent), settle_ms_(settle_ms) {}

void DiskSettle::changed(const QString& path)
{
    if (unsettled_.contains(path))
        return; // a look is under way
    unsettled_.insert(path, look_at(path));
    QTimer::singleShot(settle_ms_, this, [this, path] { look_again(path); });
}

void DiskSettle::look_again(const QString& path)
{
    const DiskStamp now = look_at(path);
    if (!same_look(now, unsettled_.value(path))) {
        unsettled_.insert(path, now);
        QTimer::singleShot(settle_ms_, this, [this, path] { look_again(path); });
        return;
    }
    // Forgotten before the signal, so a receiver that calls changed() for this path starts a new
    // wait.
    unsettled_.remove(path);
    emit settled(path);
}
