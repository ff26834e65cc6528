/*
 * Keeps what is known about memos in one JSON file: a codec turns MemoStateData into bytes and
 * back, leaving out entries it cannot use, and MemoStates holds the decoded facts in memory. The
 * constructor reads the file, or merges the earlier files when it is missing; after that, lookups
 * by path go from path to id to facts. by_id_ and by_path_ mirror each other, viewed_ lists the
 * ids that have a view, and closed_ refers to ids in by_id_, so an edit to one must keep the
 * others in step. Edits only set changed_ and reach the disk at the next save(), which a migration
 * calls itself.
 */
#include "storage/memo_state.h"

#include "rules/stored_paths.h"
#include "storage/persistence.h"
#include "storage/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include <sys/stat.h>

namespace
{

constexpr int ID_WORDS = 4; // 128 bits
constexpr int HEX_DIGITS_PER_WORD = 8;
constexpr int HEX_BASE = 16;
constexpr qsizetype ID_LENGTH = qsizetype{ID_WORDS} * HEX_DIGITS_PER_WORD;
// Longer than any encoding name QStringEncoder knows.
constexpr qsizetype ENCODING_NAME_MAX = 64;

const QString FILE_NAME = QStringLiteral("memo_state.json");
// The files of earlier versions, read once.
const QString OLD_IDS = QStringLiteral("memo_ids.json");
const QString OLD_VIEWS = QStringLiteral("view_state.json");
const QString OLD_CLOSED = QStringLiteral("closed_tabs.json");
const QString OLD_SESSION = QStringLiteral("session.json");

// These names are the file format, so changing one makes stored data unreadable. The path, index
// and view keys also read the earlier files during a migration.
const QString KEY_MEMOS = QStringLiteral("memos");
const QString KEY_CLOSED = QStringLiteral("closed");
const QString KEY_ID = QStringLiteral("id");
const QString KEY_PATH = QStringLiteral("path");
const QString KEY_VIEW = QStringLiteral("view");
const QString KEY_DOCUMENT = QStringLiteral("document");
const QString KEY_FORM = QStringLiteral("form");
const QString KEY_INDEX = QStringLiteral("index");
const QString KEY_ANCHOR = QStringLiteral("anchor");
const QString KEY_POSITION = QStringLiteral("position");
const QString KEY_V_SCROLL = QStringLiteral("v_scroll");
const QString KEY_H_SCROLL = QStringLiteral("h_scroll");
const QString KEY_ENCODING = QStringLiteral("encoding");
const QString KEY_BOM = QStringLiteral("bom");
const QString KEY_LINE_END = QStringLiteral("line_end");
const QString KEY_FINAL_NEWLINE = QStringLiteral("final_newline");
// Earlier files' keys.
const QString KEY_OLD_FILE = QStringLiteral("file");
const QString KEY_OLD_DOCUMENTS = QStringLiteral("documents");

// Read in both directions: form_from() looks up the name, form_to() the value. form_to() uses its
// match without checking for a miss, so a LineEnd that can reach it needs a row here.
constexpr std::array<std::pair<LineEnd, const char*>, 3> LINE_END_NAMES{
    {{LineEnd::lf, "lf"}, {LineEnd::crlf, "crlf"}, {LineEnd::cr, "cr"}}};

// Whether nothing stands at `path`: a look that fails for another reason
// (a folder not readable, a disk not there) proves nothing.
bool nothing_at(const QString& path)
{
    struct stat st {
    };
    // lstat does not follow a link, so a link whose target is gone still counts as something
    // there. ENOTDIR means that a parent in the path is no folder, so the file cannot exist
    // either.
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

// A whole number of at least `min` that fits an int.
std::optional<int> whole(const QJsonValue& value, int min)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined. With min 0, 3.0 gives 3, while 3.5, -1 and 2147483648 are refused.
    if (std::floor(number) != number || number < min || number > INT_MAX)
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<ViewState> view_from(const QJsonObject& object)
{
    const std::optional<int> anchor = whole(object.value(KEY_ANCHOR), 0);
    const std::optional<int> position = whole(object.value(KEY_POSITION), 0);
    const std::optional<int> v_scroll = whole(object.value(KEY_V_SCROLL), 0);
    const std::optional<int> h_scroll = whole(object.value(KEY_H_SCROLL), 0);
    // All four numbers are needed: one that is absent, negative or fractional refuses the whole
    // view, so a half-restored place is never returned.
    if (!anchor || !position || !v_scroll || !h_scroll)
        return std::nullopt;
    return ViewState{*anchor, *position, *v_scroll, *h_scroll};
}

QJsonObject view_to(const ViewState& view)
{
    return {{KEY_ANCHOR, view.anchor},
            {KEY_POSITION, view.position},
            {KEY_V_SCROLL, view.v_scroll},
            {KEY_H_SCROLL, view.h_scroll}};
}

// What of a form is the user's choice; the rest is found at every read.
TextForm kept_form(const TextForm& form)
{
    // Starts from a default form and copies four fields, so whatever else the last read found in
    // the file is not carried into the store.
    TextForm kept;
    kept.encoding = form.encoding;
    kept.bom = form.bom;
    kept.line_end = form.line_end;
    kept.final_newline = form.final_newline;
    return kept;
}

bool known_encoding(const QString& name)
{
    if (name.isEmpty() || name.size() > ENCODING_NAME_MAX)
        return false;
    // Only printable ASCII without spaces passes, which makes the toLatin1() below lossless. The
    // encoder is then built just to learn whether Qt knows the name.
    for (const QChar c : name) {
        if (c.unicode() <= u' ' || c.unicode() > u'~')
            return false;
    }
    return QStringEncoder(name.toLatin1().constData()).isValid();
}

std::optional<TextForm> form_from(const QJsonObject& object)
{
    const QJsonValue encoding = object.value(KEY_ENCODING);
    const QJsonValue bom = object.value(KEY_BOM);
    const QJsonValue final_newline = object.value(KEY_FINAL_NEWLINE);
    // A value that is not a string becomes an empty one here, matches no name in the table and so
    // refuses the form below.
    const QString line_end = object.value(KEY_LINE_END).toString();
    const auto end =
        std::find_if(LINE_END_NAMES.begin(), LINE_END_NAMES.end(), [&line_end](const auto& named) {
            return line_end == QLatin1String(named.second);
        });
    if (!encoding.isString() || !known_encoding(encoding.toString()) || !bom.isBool() ||
        !final_newline.isBool() || end == LINE_END_NAMES.end())
        return std::nullopt;
    TextForm form;
    form.encoding = encoding.toString().toLatin1();
    form.bom = bom.toBool();
    form.line_end = end->first;
    form.final_newline = final_newline.toBool();
    return form;
}

QJsonObject form_to(const TextForm& form)
{
    const auto end =
        std::find_if(LINE_END_NAMES.begin(), LINE_END_NAMES.end(),
                     [&form](const auto& named) { return named.first == form.line_end; });
    return {{KEY_ENCODING, QString::fromLatin1(form.encoding)},
            {KEY_BOM, form.bom},
            {KEY_LINE_END, QLatin1String(end->second)},
            {KEY_FINAL_NEWLINE, form.final_newline}};
}

bool same_form(const std::optional<TextForm>& a, const std::optional<TextForm>& b)
{
    // Two absent forms are equal, and an absent one differs from any present one. Past this check
    // both can be dereferenced.
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->writes_like(*b) && a->final_newline == b->final_newline;
}

// An earlier version's file in `dir`: its JSON, and whether anything stood
// there.
QJsonDocument old_file(const QString& dir, const QString& name, bool* found)
{
    // A missing file leaves `found` as it was, so one flag can gather the answer over several
    // calls. A file that is there but gives no JSON sets it and yields an empty document, which
    // callers see as an empty object or array.
    const OwnReadResult read = read_state_bytes(dir + u'/' + name);
    if (read.result == OwnRead::missing)
        return {};
    *found = true;
    return read.result == OwnRead::read ? QJsonDocument::fromJson(read.bytes) : QJsonDocument();
}

} // namespace

QString new_memo_id()
{
    // Four 32-bit words from the system's generator, each written as exactly eight digits. The
    // zero padding keeps the length fixed: a word of 0x2a becomes 0000002a, and is_memo_id() would
    // refuse a shorter id.
    std::array<quint32, ID_WORDS> words{};
    QRandomGenerator::system()->fillRange(words.data(), ID_WORDS);
    QString id;
    id.reserve(ID_LENGTH);
    for (const quint32 word : words)
        id += QStringLiteral("%1").arg(word, HEX_DIGITS_PER_WORD, HEX_BASE, QChar(u'0'));
    return id;
}

bool is_memo_id(const QString& id)
{
    return id.size() == ID_LENGTH && std::all_of(id.cbegin(), id.cend(), [](const QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Written out rather than defaulted so that forms are compared by same_form(), the same test
// put_form() uses to decide whether anything changed.
bool MemoFacts::operator==(const MemoFacts& other) const
{
    return id == other.id && path == other.path && view == other.view &&
           document == other.document && same_form(form, other.form);
}

// --- The codec ---

QByteArray encode_memo_state(const MemoStateData& data)
{
    // The order of data.memos is kept in the array, and it carries meaning: load() rebuilds the
    // order of recent views from it. Absent parts are left out, and a false `document` is not
    // written because it is the default when read.
    QJsonArray memos;
    for (const MemoFacts& facts : data.memos) {
        QJsonObject object{{KEY_ID, facts.id}, {KEY_PATH, facts.path}};
        if (facts.view)
            object.insert(KEY_VIEW, view_to(*facts.view));
        if (facts.document)
            object.insert(KEY_DOCUMENT, true);
        if (facts.form)
            object.insert(KEY_FORM, form_to(*facts.form));
        memos.append(object);
    }
    QJsonArray closed;
    for (const ClosedTab& tab : data.closed)
        closed.append(QJsonObject{{KEY_ID, tab.id}, {KEY_INDEX, tab.index}});
    return QJsonDocument(QJsonObject{{KEY_MEMOS, memos}, {KEY_CLOSED, closed}})
        .toJson(QJsonDocument::Compact);
}

MemoStateData decode_memo_state(const QByteArray& bytes, int* skipped)
{
    MemoStateData data;
    int bad = 0;
    // Bytes that are not a JSON object give an empty object here, so both loops below find nothing
    // and the result is empty.
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    QSet<QString> ids;
    QSet<QString> paths;
    int views = 0;
    for (const auto& value : top.value(KEY_MEMOS).toArray()) {
        const QJsonObject object = value.toObject();
        MemoFacts facts;
        facts.id = object.value(KEY_ID).toString();
        facts.path = object.value(KEY_PATH).toString();
        // The first entry with an id or a path wins and a later one is skipped whole. This keeps
        // the two tables that load() fills one to one.
        if (!is_memo_id(facts.id) || !is_stored_path(facts.path) || ids.contains(facts.id) ||
            paths.contains(facts.path)) {
            ++bad;
            continue;
        }
        // A part that is not as written goes alone: the id is worth more
        // than the rest.
        if (const QJsonValue view = object.value(KEY_VIEW); !view.isUndefined()) {
            // Views count in file order, the most recent first, so the bound drops the oldest. The
            // 501st good view is cleared without counting as bad, and its memo keeps its id, path
            // and other facts.
            facts.view = view_from(view.toObject());
            if (!facts.view)
                ++bad;
            else if (++views > MAX_KEPT_VIEWS)
                facts.view.reset();
        }
        if (const QJsonValue document = object.value(KEY_DOCUMENT); !document.isUndefined()) {
            if (document.isBool())
                facts.document = document.toBool();
            else
                ++bad;
        }
        if (const QJsonValue form = object.value(KEY_FORM); !form.isUndefined()) {
            facts.form = form_from(form.toObject());
            if (!facts.form)
                ++bad;
        }
        ids.insert(facts.id);
        paths.insert(facts.path);
        data.memos.append(std::move(facts));
    }
    // Read after the memos because a closed tab is used only when its id was accepted above.
    // Reading stops at the bound, so entries past the 50th are neither checked nor counted.
    QSet<QString> closed;
    for (const auto& value : top.value(KEY_CLOSED).toArray()) {
        if (data.closed.size() >= MAX_CLOSED_TABS)
            break;
        const QJsonObject object = value.toObject();
        const QString id = object.value(KEY_ID).toString();
        // The lower limit is -1 because that stands for an unknown place in the bar.
        const std::optional<int> index = whole(object.value(KEY_INDEX), -1);
        if (!ids.contains(id) || closed.contains(id) || !index) {
            ++bad;
            continue;
        }
        closed.insert(id);
        data.closed.append({id, *index});
    }
    if (skipped)
        *skipped = bad;
    return data;
}

// --- The store ---

MemoStates::MemoStates(QString path) : path_(std::move(path))
{
    const OwnReadResult read = read_state_bytes(path_);
    // Only a missing file starts a migration. One that is there but cannot be read leaves the
    // store empty with a warning, and the earlier files are not consulted.
    if (read.result == OwnRead::missing) {
        migrate();
        return;
    }
    if (read.result != OwnRead::read) {
        qWarning("tavri: %s", qUtf8Printable(read.error));
        return;
    }
    int skipped = 0;
    load(decode_memo_state(read.bytes, &skipped));
    // The raw bytes are kept so that save() can tell whether a new encoding differs from what is
    // on disk. Loading does not set changed_, so a start without edits writes nothing.
    saved_ = read.bytes;
    if (skipped > 0)
        qWarning("tavri: %s: %d entries not as written, ignored", qUtf8Printable(path_), skipped);
}

QString MemoStates::default_path()
{
    return app_support_dir() + u'/' + FILE_NAME;
}

// Appending in file order restores viewed_ with the most recent first. Ids and paths must already
// be unique, which decode_memo_state() sees to.
void MemoStates::load(const MemoStateData& data)
{
    for (const MemoFacts& facts : data.memos) {
        by_id_.insert(facts.id, facts);
        by_path_.insert(facts.path, facts.id);
        if (facts.view)
            viewed_.append(facts.id);
    }
    closed_ = data.closed;
}

// Merges the earlier files into the tables, then saves. The ids come first: the later steps go
// through entry(), which would give a file a new id if its old one were not in place, and what is
// stored elsewhere under the old id would lose its memo.
void MemoStates::migrate()
{
    const QString dir = QFileInfo(path_).path();
    bool found = false;
    int skipped = 0;

    const QJsonObject ids = old_file(dir, OLD_IDS, &found).object();
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        const QString id = it.value().toString();
        // The old registry maps path to id, so paths cannot repeat but ids can. A second path with
        // the same id is skipped, since by_id_ holds one path for each id.
        if (!is_stored_path(it.key()) || !is_memo_id(id) || by_id_.contains(id)) {
            ++skipped;
            continue;
        }
        by_id_.insert(id, {id, it.key(), {}, false, {}});
        by_path_.insert(it.key(), id);
    }
    for (const auto& value : old_file(dir, OLD_VIEWS, &found).array()) {
        const QJsonObject object = value.toObject();
        const QString file = object.value(KEY_OLD_FILE).toString();
        const std::optional<ViewState> view = view_from(object);
        if (!is_stored_path(file) || !view) {
            ++skipped;
            continue;
        }
        MemoFacts& facts = entry(file);
        // The first view listed for a file wins, and views past the bound are passed over without
        // counting as skipped. The file keeps the entry made just above either way.
        if (facts.view || viewed_.size() >= MAX_KEPT_VIEWS)
            continue;
        facts.view = view;
        viewed_.append(facts.id);
    }
    for (const auto& value : old_file(dir, OLD_CLOSED, &found).array()) {
        const QJsonObject object = value.toObject();
        const QString file = object.value(KEY_PATH).toString();
        const std::optional<int> index = whole(object.value(KEY_INDEX), -1);
        if (!is_stored_path(file) || !index) {
            ++skipped;
            continue;
        }
        // The id is copied out of the entry, since the list of closed tabs stores ids instead of
        // the paths the old file held. A file listed twice keeps its first place.
        const QString id = entry(file).id;
        if (closed_.size() < MAX_CLOSED_TABS &&
            std::none_of(closed_.cbegin(), closed_.cend(),
                         [&id](const ClosedTab& tab) { return tab.id == id; }))
            closed_.append({id, *index});
    }
    // The session is not ours to remove: it drops its list at its next write.
    bool session_found = false;
    const QJsonObject session = old_file(dir, OLD_SESSION, &session_found).object();
    for (const auto& value : session.value(KEY_OLD_DOCUMENTS).toArray()) {
        const QString file = value.toString();
        if (!is_stored_path(file)) {
            ++skipped;
            continue;
        }
        entry(file).document = true;
    }
    if (skipped > 0)
        qWarning("tavri: %s: %d entries of earlier files not usable, ignored", qUtf8Printable(dir),
                 skipped);
    // Nothing to merge, as on a first start: no file is written. The session has its own flag, so
    // it counts here only when it listed a usable document and thereby made an entry.
    if (!found && by_id_.isEmpty())
        return;
    // Both flags are set before save(): changed_ makes it write, and migrated_ makes it remove the
    // old files afterwards. If the write fails both stay set, so a later save() tries again and
    // the old files remain until then.
    migrated_ = true;
    changed_ = true;
    if (QString error; !save(&error))
        qWarning("tavri: %s not written: %s", qUtf8Printable(path_), qUtf8Printable(error));
}

// Finds or makes the entry for a path that is already cleaned. The reference points into by_id_
// and may not outlive the next insertion there, so callers finish with one entry before asking for
// another.
MemoFacts& MemoStates::entry(const QString& clean_path)
{
    if (const auto it = by_path_.constFind(clean_path); it != by_path_.cend())
        return by_id_[*it];
    const QString id = new_memo_id();
    by_path_.insert(clean_path, id);
    changed_ = true;
    return *by_id_.insert(id, {id, clean_path, {}, false, {}});
}

// Looks up without making an entry, unlike entry(), so questions about an unknown file leave the
// store unchanged. The pointer is good only until by_id_ is next edited.
const MemoFacts* MemoStates::find(const QString& path) const
{
    if (path.isEmpty())
        return nullptr;
    const auto it = by_path_.constFind(QDir::cleanPath(path));
    if (it == by_path_.cend())
        return nullptr;
    const auto facts = by_id_.constFind(*it);
    return facts == by_id_.cend() ? nullptr : &*facts;
}

// Takes an id out of all four tables. The entry is erased last because its path and view are still
// needed to find what to remove from the others.
void MemoStates::remove(QString id)
{
    const auto it = by_id_.find(id);
    if (it == by_id_.end())
        return;
    by_path_.remove(it->path);
    if (it->view)
        viewed_.removeOne(id);
    closed_.removeIf([&id](const ClosedTab& tab) { return tab.id == id; });
    by_id_.erase(it);
    changed_ = true;
}

void MemoStates::drop_views_beyond_bound()
{
    // The oldest ids are at the end, so they go first: with 502 views the last two are cleared.
    // Only the view goes; the entry keeps its id, path, kind and form.
    while (viewed_.size() > MAX_KEPT_VIEWS)
        by_id_[viewed_.takeLast()].view.reset();
}

bool MemoStates::knows(const QString& path) const
{
    return find(path) != nullptr;
}

QString MemoStates::id_for(const QString& path)
{
    return entry(QDir::cleanPath(path)).id;
}

QString MemoStates::path_of(const QString& id) const
{
    const auto it = by_id_.constFind(id);
    return it == by_id_.cend() ? QString() : it->path;
}

void MemoStates::assign(const QString& path, const QString& id)
{
    const QString clean = QDir::cleanPath(path);
    // Kept only as the file could give it back.
    if (!is_memo_id(id) || clean.isEmpty() || by_path_.value(clean) == id)
        return;
    // The memo that had this path goes entirely, with its view and closed tab, before the path is
    // given away. Otherwise two entries in by_id_ would claim one path.
    if (const auto other = by_path_.constFind(clean); other != by_path_.cend())
        remove(*other);
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) {
        by_id_.insert(id, {id, clean, {}, false, {}});
    } else {
        // The old path is taken out of by_path_ before it->path is overwritten, as it is the key
        // to remove. The facts stay in place under the id, which is how a rename keeps them.
        by_path_.remove(it->path);
        it->path = clean;
    }
    by_path_.insert(clean, id);
    changed_ = true;
}

void MemoStates::forget(const QString& path)
{
    if (const MemoFacts* facts = find(path))
        remove(facts->id);
}

bool MemoStates::prune_step(const IdUsers& users, int max_paths)
{
    if (!prune_started_) {
        // A pass works through a snapshot of the paths, so edits between steps cannot disturb it.
        // Paths added later wait for the next pass. With 25 paths and steps of 10, the calls
        // return true, true and false.
        pruning_ = by_path_.keys();
        prune_started_ = true;
    }
    for (int looked = 0; looked < max_paths && !pruning_.isEmpty(); ++looked) {
        const QString path = pruning_.takeLast();
        const auto it = by_path_.constFind(path);
        // A file still there settles it in one call, before the users are
        // asked what they keep (another call each).
        if (it == by_path_.cend() || (users.open && users.open(path)) || !nothing_at(path) ||
            (users.keeps && users.keeps(*it)))
            continue;
        remove(*it);
    }
    if (!pruning_.isEmpty())
        return true;
    prune_started_ = false;
    return false;
}

int MemoStates::prune(const IdUsers& users)
{
    // prune_step() does not report how many entries it removed, so the count is the difference in
    // size.
    const qsizetype before = by_id_.size();
    while (prune_step(users, INT_MAX)) {
    }
    return static_cast<int>(before - by_id_.size());
}

std::optional<ViewState> MemoStates::view(const QString& path) const
{
    const MemoFacts* facts = find(path);
    return facts ? facts->view : std::nullopt;
}

void MemoStates::put_view(const QString& path, const ViewState& state)
{
    put_views({{path, state}});
}

void MemoStates::put_views(const std::vector<FileView>& views)
{
    // The common quit: the same memos in the same places as the last one.
    const auto count = static_cast<qsizetype>(views.size());
    // Compares from the back of `views` with the front of viewed_, because the last one put is the
    // most recent. If state, path and order all match, the call ends without touching changed_. A
    // path spelled differently only fails this shortcut and is cleaned below.
    bool same = count <= viewed_.size();
    for (qsizetype i = 0; same && i < count; ++i) {
        const FileView& view = views[static_cast<size_t>(count - 1 - i)];
        const auto facts = by_id_.constFind(viewed_.at(i));
        same = facts != by_id_.cend() && facts->view == view.state && facts->path == view.file;
    }
    if (same)
        return;
    // Builds the new order beside the old one. Putting A, B and C gives C, B, A, followed by the
    // earlier ids not among them.
    QStringList front;
    QSet<QString> put;
    // The last one put comes first.
    for (qsizetype i = count - 1; i >= 0; --i) {
        const FileView& view = views[static_cast<size_t>(i)];
        if (view.file.isEmpty())
            continue;
        MemoFacts& facts = entry(QDir::cleanPath(view.file));
        // Going backwards, the first sight of a file is its last state in the list, so that one
        // wins and earlier duplicates are ignored.
        if (put.contains(facts.id))
            continue;
        put.insert(facts.id);
        front.append(facts.id);
        if (facts.view != view.state) {
            facts.view = view.state;
            changed_ = true;
        }
    }
    for (const QString& id : std::as_const(viewed_)) {
        if (!put.contains(id))
            front.append(id);
    }
    // A change of order alone counts as a change, since the order is stored and decides which
    // views the bound drops.
    if (front != viewed_) {
        viewed_ = std::move(front);
        changed_ = true;
    }
    // Runs after the new order is in place, so the views dropped are the ones left longest ago.
    drop_views_beyond_bound();
}

void MemoStates::forget_view(const QString& path)
{
    const MemoFacts* found = find(path);
    if (!found || !found->view)
        return;
    // The id is copied because `found` points into by_id_, which the next line opens for editing.
    // The id leaves viewed_ together with its view, or data() would list the memo twice or not in
    // step with its facts.
    const QString id = found->id;
    by_id_[id].view.reset();
    viewed_.removeOne(id);
    changed_ = true;
}

void MemoStates::push_closed(const QString& path, int index)
{
    const QString id = id_for(path);
    // Removing the earlier mention first keeps each id in the list at most once, so closing the
    // same file again moves it forward and pushes no other tab out.
    closed_.removeIf([&id](const ClosedTab& tab) { return tab.id == id; });
    closed_.prepend({id, index});
    if (closed_.size() > MAX_CLOSED_TABS)
        closed_.resize(MAX_CLOSED_TABS);
    changed_ = true;
}

std::optional<QString>
MemoStates::take_closed(const std::function<bool(const QString&)>& passed_over, int* index)
{
    while (!closed_.isEmpty()) {
        // The entry is taken out before it is tested, so one that fails is gone for good and
        // counts as a change. Only the closed tab goes; the memo's id and facts stay.
        const ClosedTab tab = closed_.takeFirst();
        changed_ = true;
        const QString path = path_of(tab.id);
        // exists() is false for a path that cannot be examined, too.
        if (!path.isEmpty() && QFileInfo::exists(path) && !(passed_over && passed_over(path))) {
            if (index)
                *index = tab.index;
            return path;
        }
    }
    return std::nullopt;
}

QStringList MemoStates::closed_paths() const
{
    QStringList out;
    // Each closed id has an entry in by_id_, because remove() also drops its closed tab, so
    // path_of() finds a path for it.
    out.reserve(closed_.size());
    for (const ClosedTab& tab : closed_)
        out.append(path_of(tab.id));
    return out;
}

void MemoStates::add_document(const QString& path)
{
    if (path.isEmpty())
        return;
    MemoFacts& facts = entry(QDir::cleanPath(path));
    if (!facts.document) {
        facts.document = true;
        changed_ = true;
    }
}

bool MemoStates::is_document(const QString& path) const
{
    const MemoFacts* facts = find(path);
    return facts && facts->document;
}

std::optional<TextForm> MemoStates::form(const QString& path) const
{
    const MemoFacts* facts = find(path);
    return facts ? facts->form : std::nullopt;
}

QByteArray MemoStates::chosen_encoding(const QString& path) const
{
    const std::optional<TextForm> chosen = form(path);
    return chosen ? chosen->encoding : QByteArray();
}

QHash<QString, QByteArray> MemoStates::chosen_encodings() const
{
    QHash<QString, QByteArray> out;
    // The walk follows the table's own order, which does not matter because the result is a table
    // too.
    for (const MemoFacts& facts : by_id_) {
        if (facts.form)
            out.insert(facts.path, facts.form->encoding);
    }
    return out;
}

void MemoStates::put_form(const QString& path, const TextForm& form)
{
    if (path.isEmpty())
        return;
    MemoFacts& facts = entry(QDir::cleanPath(path));
    // Reduced to the kept fields before comparing, so a difference in a field that is not stored
    // does not mark the store as changed.
    const std::optional<TextForm> kept = kept_form(form);
    if (!same_form(facts.form, kept)) {
        facts.form = kept;
        changed_ = true;
    }
}

void MemoStates::forget_form(const QString& path)
{
    const MemoFacts* found = find(path);
    if (!found || !found->form)
        return;
    by_id_[found->id].form.reset();
    changed_ = true;
}

MemoStateData MemoStates::data() const
{
    MemoStateData data;
    data.memos.reserve(by_id_.size());
    // Memos with a view are written in the order of viewed_, which is the only record of how
    // recent they are. The loop below adds those without one, so each memo appears once.
    for (const QString& id : viewed_)
        data.memos.append(by_id_.value(id));
    QList<MemoFacts> rest;
    for (const MemoFacts& facts : by_id_) {
        if (!facts.view)
            rest.append(facts);
    }
    // In a steady order, so the same facts give the same bytes.
    std::sort(rest.begin(), rest.end(),
              [](const MemoFacts& a, const MemoFacts& b) { return a.path < b.path; });
    data.memos.append(rest);
    data.closed = closed_;
    return data;
}

bool MemoStates::save(QString* error)
{
    if (!changed_)
        return true;
    QByteArray bytes = encode_memo_state(data());
    // Edits that cancel out, such as a form put and then forgotten on a known memo, set changed_
    // but encode to the same bytes, and the disk is left alone.
    if (bytes != saved_) {
        // On failure changed_, saved_ and migrated_ keep their values, so the next call tries the
        // whole save again.
        if (!write_state_bytes(path_, bytes, error))
            return false;
        saved_ = std::move(bytes);
    }
    changed_ = false;
    if (migrated_) {
        // Cleared before the removals, so they are tried once. An old file that stays behind is
        // not merged again while the new file exists, since the constructor migrates only when
        // that is missing.
        migrated_ = false;
        const QString dir = QFileInfo(path_).path();
        for (const QString& name : {OLD_IDS, OLD_VIEWS, OLD_CLOSED}) {
            const QString old = dir + u'/' + name;
            // exists() follows a link and is false when its target is gone, so isSymLink() is
            // asked as well to catch the link itself.
            if (QFileInfo(old).exists() || QFileInfo(old).isSymLink())
                if (!QFile::remove(old))
                    qWarning("tavri: %s not removed", qUtf8Printable(old));
        }
    }
    return true;
}
