/*
 * Holds a recency-ordered list of view states in memory and mirrors it to a JSON array, whose
 * order is the recency order. The constructor loads the list, put and put_all move files to the
 * front, and save writes it back. Lookups compare cleaned paths as plain strings, so entries must
 * be stored cleaned to be found. changed_ notes that the list may differ from the file, and
 * saved_, the list as last read or written, lets save settle whether it really does.
 */
#include "storage/view_state.h"

#include "rules/stored_paths.h"
#include "storage/persistence.h"
#include "storage/state_file.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <utility>

namespace
{

const QString KEY_FILE = QStringLiteral("file");
const QString KEY_ANCHOR = QStringLiteral("anchor");
const QString KEY_POSITION = QStringLiteral("position");
const QString KEY_V_SCROLL = QStringLiteral("v_scroll");
const QString KEY_H_SCROLL = QStringLiteral("h_scroll");

// A count read back from the file: a whole, non-negative number, else 0.
int count_member(const QJsonObject& object, const QString& key)
{
    // toInt falls back to -1 for a missing, non-numeric or fractional value, so 3.5 and -7 both
    // end as 0.
    const int value = object.value(key).toInt(-1);
    return std::max(value, 0);
}

} // namespace

ViewStates::ViewStates(const QString& store_path)
    : store_path_(store_path.isEmpty() ? app_support_dir() + QStringLiteral("/view_state.json")
                                       : store_path)
{
    const QJsonArray array = read_state_file(store_path_).array();
    int dropped = 0;
    for (const auto& value : array) {
        const QJsonObject object = value.toObject();
        const QString file = object.value(KEY_FILE).toString();
        // The file is ordered most recent first, so stopping at the cap loses the oldest entries.
        if (file.isEmpty() || entries_.size() >= MAX_ENTRIES)
            continue;
        if (!is_stored_path(file)) {
            ++dropped;
            continue;
        }
        entries_.append({file,
                         {count_member(object, KEY_ANCHOR), count_member(object, KEY_POSITION),
                          count_member(object, KEY_V_SCROLL), count_member(object, KEY_H_SCROLL)}});
    }
    saved_ = entries_;
    if (dropped > 0)
        qWarning("tavri: %s: %d paths not absolute and clean, ignored", qUtf8Printable(store_path_),
                 dropped);
}

std::optional<ViewState> ViewStates::find(const QString& file) const
{
    const QString clean = QDir::cleanPath(file);
    for (const Entry& entry : entries_) {
        if (entry.file == clean)
            return entry.state;
    }
    return std::nullopt;
}

void ViewStates::put(const QString& file, const ViewState& state)
{
    if (file.isEmpty())
        return;
    const QString clean = QDir::cleanPath(file);
    // Only the front entry may be skipped: the same state further down must still move to the
    // front.
    if (!entries_.isEmpty() && entries_.constFirst().file == clean &&
        entries_.constFirst().state == state)
        return;
    // Removing the old entry first keeps one entry per file.
    forget(clean);
    entries_.prepend({clean, state});
    if (entries_.size() > MAX_ENTRIES)
        entries_.resize(MAX_ENTRIES);
    changed_ = true;
}

void ViewStates::put_all(const QList<std::pair<QString, ViewState>>& states)
{
    std::vector<FileView> views;
    views.reserve(states.size());
    for (const auto& [file, state] : states)
        views.push_back({file, state});
    put_all(views);
}

void ViewStates::put_all(const std::vector<FileView>& views)
{
    // The common quit: the same memos in the same places as the last one.
    const auto count = static_cast<qsizetype>(views.size());
    const QList<Entry>& entries = entries_; // read only: no detach per entry
    bool same = count <= entries.size();
    for (qsizetype i = 0; same && i < count; ++i) {
        // Views are walked backwards because the last one put stands first in the list. An
        // uncleaned path merely fails this match and takes the full pass below.
        const FileView& view = views[count - 1 - i];
        same = entries[i].state == view.state && entries[i].file == view.file;
    }
    if (same)
        return;
    QList<Entry> front;
    QSet<QString> put;
    // The last one put comes first.
    for (qsizetype i = count - 1; i >= 0; --i) {
        const QString& file = views[i].file;
        const ViewState& state = views[i].state;
        const QString clean = QDir::cleanPath(file);
        // Walking from the end, the first sight of a file is its latest state, so earlier
        // duplicates are skipped. Views A, B, A over a list C, B give A, B, C, as single puts
        // would.
        if (file.isEmpty() || put.contains(clean))
            continue;
        put.insert(clean);
        front.append({clean, state});
    }
    for (const Entry& entry : std::as_const(entries_)) {
        if (front.size() >= MAX_ENTRIES)
            break;
        if (!put.contains(entry.file))
            front.append(entry);
    }
    // Needed when the views alone exceed the cap; those put earliest fall off.
    if (front.size() > MAX_ENTRIES)
        front.resize(MAX_ENTRIES);
    if (front != entries_) {
        entries_ = std::move(front);
        changed_ = true;
    }
}

void ViewStates::forget(const QString& file)
{
    const QString clean = QDir::cleanPath(file);
    // The removal stands left of the || so that it runs even when changed_ is already true.
    changed_ =
        entries_.removeIf([&clean](const Entry& entry) { return entry.file == clean; }) > 0 ||
        changed_;
}

bool ViewStates::save(QString* error)
{
    if (!changed_)
        return true;
    // Changes that cancelled out, such as a file moved away and back, need no write.
    if (entries_ == saved_) {
        changed_ = false;
        return true;
    }
    QJsonArray array;
    for (const Entry& entry : entries_)
        array.append(QJsonObject{{KEY_FILE, entry.file},
                                 {KEY_ANCHOR, entry.state.anchor},
                                 {KEY_POSITION, entry.state.position},
                                 {KEY_V_SCROLL, entry.state.v_scroll},
                                 {KEY_H_SCROLL, entry.state.h_scroll}});
    // On failure changed_ and saved_ stay as they were, so a later save tries again.
    if (!write_state_file(store_path_, QJsonDocument(array), error))
        return false;
    saved_ = entries_;
    changed_ = false;
    return true;
}
