#pragma once

// The files of the tabs closed lately, most recent first, each with the
// place its tab had in the bar, so that they can be reopened one after
// another where they were. The list outlives the run when given a file to
// keep it in. QtCore only.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClosedTabs
{
public:
    // Older entries beyond this many are forgotten.
    static constexpr int MAX_ENTRIES = 50;

    // Without a `store_path`, the list lives only as long as this object.
    explicit ClosedTabs(const QString& store_path = {});

    // Remembers the file of a tab just closed at `index` in the bar (-1 when
    // unknown). A file closed before moves to the front instead of
    // appearing twice.
    void push(const QString& path, int index = -1);

    // Takes the most recently closed file that still exists and that
    // `passed_over` (when given) does not claim, such as a file open again
    // by now; `index` receives the place its tab had. Entries that fail on
    // the way are dropped; nothing when none is left.
    std::optional<QString> take_next(const std::function<bool(const QString&)>& passed_over = {},
                                     int* index = nullptr);

    [[nodiscard]] QStringList paths() const;

    // Writes the list to its file when it changed; true when there is
    // nothing to write.
    bool save(QString* error = nullptr);

private:
    struct Entry {
        QString path;
        int index = -1;
    };
    QList<Entry> entries_;
    QString store_path_;
    bool changed_ = false;
};
