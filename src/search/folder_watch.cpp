/*
 * Turns inotify events for one directory into batches of changed memo names. watch() opens the
 * descriptor on first use and then moves a single watch between folders. The notifier runs
 * read_events(), which empties the queue and calls on_change at most once per run.
 */
#include "search/folder_watch.h"

#include "search/memo_records.h"

#include <QByteArrayView>
#include <QFile>
#include <QSocketNotifier>

#include <array>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

constexpr uint32_t WATCH_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;
constexpr size_t INOTIFY_BUFFER_BYTES = size_t{16} * 1024;

} // namespace

FolderWatch::~FolderWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void FolderWatch::watch(const QString& folder)
{
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return;
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { read_events(); });
    }
    if (wd_ >= 0)
        ::inotify_rm_watch(fd_, wd_);
    // A failed add also gives -1, so the next call finds no old watch to remove.
    wd_ = folder.isEmpty()
              ? -1
              : ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), WATCH_EVENTS);
}

void FolderWatch::read_events()
{
    // Only memos count: a safe write's temporary file is seen as it is
    // renamed to its memo's name.
    QList<QByteArray> names;
    bool overflow = false;
    alignas(inotify_event) std::array<char, INOTIFY_BUFFER_BYTES> buffer{};
    for (;;) {
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        // The descriptor is non-blocking, so an emptied queue ends the loop instead of stalling
        // the thread.
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // Names are padded with zeros: "a.txt" may come with len 16, giving 5 bytes here while
            // `at` still skips all 16.
            const QByteArrayView name(buffer.data() + at + sizeof event,
                                      qstrnlen(buffer.data() + at + sizeof event, event.len));
            overflow = overflow || (event.mask & IN_Q_OVERFLOW) != 0;
            // Only neighbouring repeats are dropped: a, a, b, a becomes a, b, a.
            if (name.endsWith(MEMO_FILE_ENDING) && (names.isEmpty() || names.constLast() != name))
                names.append(name.toByteArray());
            at += qsizetype(sizeof event) + event.len;
        }
    }
    if ((overflow || !names.isEmpty()) && on_change)
        on_change(names, overflow);
}
