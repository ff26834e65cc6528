#pragma once

// The files of the tabs closed during this run, most recent first, so that
// they can be reopened one after another. QtCore only.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClosedTabs
{
public:
    // Remembers the file of a tab just closed. A file closed before moves to
    // the front instead of appearing twice.
    void push(const QString& path);

    // Takes the most recently closed file that still exists and that
    // `passed_over` (when given) does not claim, such as a file open again
    // by now. Entries that fail on the way are dropped; nothing when none is
    // left.
    std::optional<QString> take_next(const std::function<bool(const QString&)>& passed_over = {});

    [[nodiscard]] const QStringList& paths() const { return paths_; }

private:
    QStringList paths_;
};
