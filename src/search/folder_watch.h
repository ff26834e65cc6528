#pragma once

// Tells of every change to the memos in one folder, a file written in place
// included (a directory watch of QFileSystemWatcher sees only names come
// and go). QtCore only; Linux inotify.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Lives on a thread with an event loop.
class FolderWatch : public QObject
{
public:
    FolderWatch() = default;
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` alone from now on; an empty one for none.
    void watch(const QString& folder);
    // Called on the watch's thread with the names of the memos created,
    // written, moved or removed; `overflow` when some changes were lost.
    std::function<void(const QList<QByteArray>& names, bool overflow)> on_change;

private:
    void read_events();

    int fd_ = -1;
    int wd_ = -1;
};
