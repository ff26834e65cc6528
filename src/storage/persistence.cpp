/*
 * Reads and writes settings, memos and the session, with checks on the kind and size of a file
 * before its content is used. PrefStore holds a QSettings only while usable() accepts the settings
 * file; the constructor and the saving calls run that check before writing, while load() and
 * value() go by its last result. Memos and tavri's own files are looked at by path, opened without
 * blocking, checked again with refusal_for() on the descriptor and then read; memo bytes go on to
 * decoding. The session becomes bytes in session_to_json(), and its folder is made ready before
 * write_over() gets them.
 */
#include "storage/persistence.h"

#include "rules/failure.h"

#include "storage/private_files.h"
#include "storage/safe_write.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTime>
#include <QVariant>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

constexpr qsizetype ABBREV_MAX_CODE_POINTS = 60;
constexpr qsizetype ABBREV_TAIL_PARTS = 3;
constexpr char16_t FIRST_PRINTABLE = 0x20;
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
constexpr qint64 BYTES_PER_MB = qint64{1024} * 1024;
// Far past any settings file of ours.
constexpr qint64 PREFS_MAX_BYTES = BYTES_PER_MB;

// These names stand in users' settings files: after a rename, load() would find the old entry
// absent and use the default.
const QString KEY_SAVE_DIR = QStringLiteral("save_dir");
const QString KEY_AUTOSAVE_IDLE_SEC = QStringLiteral("autosave_idle_sec");
const QString KEY_CLIP_POLL_MS = QStringLiteral("clip_poll_ms");
const QString KEY_RECENT_MAX = QStringLiteral("recent_max");
const QString KEY_WINDOW_GEOMETRY = QStringLiteral("window_geometry");

QString with_path(const QString& path, const QString& reason)
{
    return path + QStringLiteral(": ") + reason;
}

void set_error(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString errno_text(int err)
{
    return errno_cause(err);
}

// Takes surrounding blanks, one optional sign and the digits 0 to 9, nothing else: " -12 " gives
// -12, while "1.5", "0x10" and "1 000" give nullopt.
std::optional<int> int_from_text(const QString& raw)
{
    const QString text = raw.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blank text or a lone sign has no digits, and must not pass as 0.
    if (i == text.size())
        return std::nullopt;
    // Accumulate toward the sign so INT_MIN fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // The magnitude may reach 2147483648, one past the largest int, because "-2147483648"
        // needs it; the same digits without a minus are turned down after the loop. Testing at
        // each digit also keeps the qint64 from overflowing on a long run of digits.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

// std::in_range compares by value across signed and unsigned types, so an unsigned 4294967295 is
// refused rather than turning into -1.
template <typename T> std::optional<int> int_in_range(T value)
{
    if (!std::in_range<int>(value))
        return std::nullopt;
    return int(value);
}

// Chooses by the stored type instead of calling toInt() on everything, so a type not listed here
// gives nullopt and the caller's fallback applies, not a silent 0.
std::optional<int> int_from_variant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return int_in_range(v.toLongLong());
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return int_in_range(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        // The fraction goes first, toward zero, so 2147483647.9 still fits as 2147483647 and -1.5
        // becomes -1. NaN, infinities and larger values must be refused before the cast, which is
        // undefined for them.
        const double d = std::trunc(v.toDouble());
        if (!std::isfinite(d) || d < double(std::numeric_limits<int>::min()) ||
            d > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(d);
    }
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::QString:
        return int_from_text(v.toString());
    default:
        return std::nullopt;
    }
}

// The fallback serves twice: QSettings returns it for an absent key, and value_or() for a value
// that is no int.
int read_int(const QSettings& settings, const QString& key, int fallback)
{
    return int_from_variant(settings.value(key, fallback)).value_or(fallback);
}

// Starts from the number of UTF-16 units and takes one off for each surrogate pair: a letter
// followed by one pair has 3 units and counts 2. A lone surrogate counts as one.
qsizetype code_point_count(QStringView s)
{
    qsizetype n = s.size();
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (s[i].isHighSurrogate() && s[i + 1].isLowSurrogate()) {
            --n;
            ++i;
        }
    }
    return n;
}

// Why the file with this status is no memo; empty when it may be one.
QString refusal_for(const struct stat& status)
{
    // The kind is judged before the size, since st_size says little about a pipe or device. A file
    // of exactly MEMO_MAX_BYTES is accepted.
    if (QString refusal = file_kind_cause(status.st_mode); !refusal.isEmpty())
        return refusal;
    if (status.st_size > MEMO_MAX_BYTES)
        return QStringLiteral("larger than %1 MB, too large for a memo")
            .arg(MEMO_MAX_BYTES / BYTES_PER_MB);
    return {};
}

// Works on UTF-8 bytes, not characters. The bytes of a non-ASCII character are all 0x80 or above,
// so they match no escape and are copied as they are.
void append_json_string(QByteArray& out, const QString& s)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const QByteArray utf8 = s.toUtf8();
    out += '"';
    // Copy runs that need no escape in one go; paths rarely hold any.
    qsizetype run_start = 0;
    const auto flush = [&](qsizetype end) {
        out.append(utf8.constData() + run_start, end - run_start);
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char ch = utf8[i];
        // Unsigned because plain char may be negative for bytes above 0x7F: such a byte would then
        // look like a control character and give HEX a negative index.
        const auto byte = static_cast<unsigned char>(ch);
        const char* escape = nullptr;
        switch (ch) {
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        default:
            // This continues the for loop, not the switch, and so leaves the byte in the pending
            // run. Control bytes without a short escape drop out of the switch with escape still
            // null.
            if (byte >= FIRST_PRINTABLE)
                continue;
        }
        flush(i);
        // The next run starts after the escaped byte, which would otherwise be written a second
        // time by the next flush.
        run_start = i + 1;
        if (escape) {
            out += escape;
        } else {
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    flush(utf8.size());
    out += '"';
}

// The indents are fixed at four spaces for items and two for the closing bracket, which suits only
// a direct member of the top-level object.
void append_json_array(QByteArray& out, const QStringList& items)
{
    if (items.isEmpty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (qsizetype i = 0; i < items.size(); ++i) {
        out += "    ";
        append_json_string(out, items[i]);
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out += "  ]";
}

} // namespace

// --- Preferences ---

PrefStore::PrefStore()
{
    // The result can be ignored: after a refusal settings_ stays null, so load() gives the
    // defaults, and the reason waits in problem().
    usable();
}

PrefStore::~PrefStore() = default;

// Built by hand, and it has to name the file QSettings chooses for the same organization and
// application. The checks and make_private() act on this path, so a mismatch would leave them
// looking at another file.
QString PrefStore::file_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           QString::fromLatin1(ORG_NAME) + u'/' + QString::fromLatin1(APP_NAME) +
           QStringLiteral(".conf");
}

bool PrefStore::usable()
{
    QString problem = own_file_problem(file_path());
    // Settings are a few lines: a huge file would hold the start for seconds.
    if (problem.isEmpty() && QFileInfo(file_path()).size() > PREFS_MAX_BYTES)
        problem = with_path(file_path(), QStringLiteral("大きすぎます"));
    if (!problem.isEmpty()) {
        // Dropped unsynced: its destructor would write over what stands there.
        settings_.reset();
        problem_ = std::move(problem);
        return false;
    }
    // A QSettings already there is kept. If an earlier call dropped it, the next call that finds
    // the file in order makes a new one, so saving works again without a restart.
    if (!settings_)
        settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QString::fromLatin1(ORG_NAME),
                                                QString::fromLatin1(APP_NAME));
    return true;
}

// Runs no check of its own: a null settings_ means the last usable() refused the file, and the
// defaults are returned whole.
AppPrefs PrefStore::load() const
{
    AppPrefs prefs;
    prefs.save_dir = default_save_dir();
    if (!settings_)
        return prefs;
    // The type is tested because the INI-style store reads an unquoted comma as a list separator:
    // a path written by hand as /a,b arrives as a string list, and the default folder stays.
    const QVariant dir = settings_->value(KEY_SAVE_DIR, QString());
    if (dir.typeId() == QMetaType::QString && !dir.toString().isEmpty())
        prefs.save_dir = dir.toString();
    // A value set by hand is used as it is, within what tavri can live with.
    const auto read_setting = [this](const QString& key, const SettingRange& range) {
        return kept_setting(range, read_int(*settings_, key, range.fallback));
    };
    prefs.autosave_idle_sec = read_setting(KEY_AUTOSAVE_IDLE_SEC, AUTOSAVE_IDLE_SEC_RANGE);
    prefs.clip_poll_ms = read_setting(KEY_CLIP_POLL_MS, CLIP_POLL_MS_RANGE);
    prefs.recent_max = read_setting(KEY_RECENT_MAX, RECENT_MAX_RANGE);
    return prefs;
}

bool PrefStore::save(const AppPrefs& prefs)
{
    if (!usable())
        return false;
    settings_->setValue(KEY_SAVE_DIR, prefs.save_dir);
    settings_->setValue(KEY_AUTOSAVE_IDLE_SEC, prefs.autosave_idle_sec);
    settings_->setValue(KEY_CLIP_POLL_MS, prefs.clip_poll_ms);
    settings_->setValue(KEY_RECENT_MAX, prefs.recent_max);
    // setValue() only changes the values in memory, so sync() has to come before make_private(),
    // which needs the file to be there on a first save.
    settings_->sync();
    make_private(file_path());
    return true;
}

QByteArray PrefStore::window_geometry() const
{
    if (!settings_)
        return {};
    const QVariant value = settings_->value(KEY_WINDOW_GEOMETRY);
    // Caches what was found, with an absent key or another type counting as an empty geometry.
    // While the settings are unusable nothing is cached, so a later save still goes through
    // usable().
    geometry_ = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
    return *geometry_;
}

// geometry_ holds no value until a geometry is read or saved, and an optional without a value
// equals no byte array, not even an empty one. The first call therefore looks at the settings
// unless window_geometry() ran before.
bool PrefStore::save_window_geometry(const QByteArray& geometry)
{
    // The same place as before is no change: a quit that moved nothing
    // rewrites no settings file.
    if (geometry_ == geometry)
        return true;
    if (!usable())
        return false;
    // Compares with the settings themselves, which matters when nothing is cached yet: an equal
    // value is remembered below without a write.
    if (settings_->value(KEY_WINDOW_GEOMETRY).toByteArray() != geometry) {
        settings_->setValue(KEY_WINDOW_GEOMETRY, geometry);
        settings_->sync();
        make_private(file_path());
    }
    // Set only after usable() agreed. Were it set before a refusal, the next call with the same
    // geometry would return true though nothing was stored.
    geometry_ = geometry;
    return true;
}

QVariant PrefStore::value(const QString& key) const
{
    return settings_ ? settings_->value(key) : QVariant();
}

// Writes the whole batch with one sync(). When the file is refused the values are dropped without
// a return value to tell; problem() has the reason.
void PrefStore::set_values(const QVariantHash& values)
{
    if (!usable())
        return;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings_->setValue(it.key(), it.value());
    settings_->sync();
    make_private(file_path());
}

namespace
{

const QString KEY_FOLD_KANA = QStringLiteral("search_fold_kana");

} // namespace

FoldRules load_fold_rules(const PrefStore& settings)
{
    FoldRules rules;
    // The native store hands back text; anything but "true" keeps kana apart.
    rules.kana = settings.value(KEY_FOLD_KANA).toString() == QLatin1String("true");
    return rules;
}

void save_fold_rules(PrefStore& settings, const FoldRules& rules)
{
    // Stored as a bool, whose text form is "true" or "false", so load_fold_rules() can compare
    // text both for a value just set and for one read back from the file.
    settings.set_values({{KEY_FOLD_KANA, rules.kana}});
}

// --- Path and time helpers ---

bool ensure_dir(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        set_error(error, QStringLiteral("empty folder path"));
        return false;
    }
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    // exists() follows links and says no for a dangling one, so isSymLink() is needed to notice
    // that the name is taken.
    if (info.exists() || info.isSymLink()) {
        set_error(error, with_path(path, QStringLiteral("a file stands in its place")));
        return false;
    }
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;

    // Find out why: the nearest existing ancestor is either not a folder,
    // or the next level below it cannot be made.
    QString missing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString parent = QFileInfo(missing).path();
    // Climbs until parent exists and missing is the level just below it. For /a/b/c/d with only /a
    // present it stops at parent /a and missing /a/b. The root is its own parent, which ends the
    // loop in any case, and a dangling link stops it as an obstacle.
    while (parent != missing && !QFileInfo::exists(parent) && !QFileInfo(parent).isSymLink()) {
        missing = parent;
        parent = QFileInfo(missing).path();
    }
    if (!QFileInfo(parent).isDir()) {
        set_error(error, with_path(path, parent + QStringLiteral(" is not a folder")));
        return false;
    }
    // mkpath() tells only that it failed, so the step that should have failed is repeated with a
    // call that sets errno. EEXIST means the folder appeared in the meantime; then, as after a
    // success here, the check of the full path below decides.
    if (::mkdir(QFile::encodeName(missing).constData(), 0777) != 0 && errno != EEXIST) {
        set_error(error, with_path(path, errno_text(errno)));
        return false;
    }
    if (QFileInfo(path).isDir())
        return true; // made by someone else meanwhile
    set_error(error, with_path(path, QStringLiteral("cannot create folder")));
    return false;
}

QString app_support_dir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString default_save_dir()
{
    return QDir::homePath() + QStringLiteral("/Documents/") + QString::fromLatin1(APP_NAME);
}

// The C locale keeps the digits at 0 to 9 whatever the user's locale is.
QString now_datestr()
{
    return QLocale::c().toString(QDate::currentDate(), QStringLiteral("yyyy-MM-dd"));
}

QString now_timestr()
{
    return QLocale::c().toString(QTime::currentTime(), QStringLiteral("HHmmss"));
}

QString abbreviate_path(const QString& path)
{
    QString s = path;
    const QString home = QDir::homePath();
    if (s.startsWith(home))
        s = QStringLiteral("~") + s.mid(home.size());
    // Measured after the home folder has become ~, so the limit applies to the text as shown;
    // exactly 60 code points still pass uncut.
    if (code_point_count(s) <= ABBREV_MAX_CODE_POINTS)
        return s;
    // Keeps the last three parts: an overlong ~/a/b/c/d/e.txt becomes ~…/c/d/e.txt. The names
    // themselves are not shortened, so the result can still exceed the limit.
    const QStringList parts = s.split(u'/');
    const QString tail = parts.size() >= ABBREV_TAIL_PARTS
                             ? parts.sliced(parts.size() - ABBREV_TAIL_PARTS).join(u'/')
                             : s;
    return (s.startsWith(u'~') ? QStringLiteral("~\u2026/") : QStringLiteral("\u2026/")) + tail;
}

// --- Memo files ---

std::optional<QString> read_memo_file(const QString& path, QString* error, DiskStamp* stamp,
                                      TextForm* form, const QByteArray& chosen)
{
    // Returns nullopt itself, so a failing step can set the reason and leave in one statement.
    const auto fail = [&](const QString& reason) {
        set_error(error, with_path(path, reason));
        return std::nullopt;
    };
    // Looked at before anything opens it: opening a pipe waits for a writer,
    // and a device such as /dev/zero never ends.
    const QByteArray name = QFile::encodeName(path);
    struct stat status {
    };
    // stat() follows links, so a memo reached through a link is judged by its target, unlike
    // read_regular_file(), which refuses links.
    if (::stat(name.constData(), &status) != 0)
        return fail(errno_text(errno));
    if (QString refusal = refusal_for(status); !refusal.isEmpty())
        return fail(refusal);

    // Non-blocking and checked again, in case something else was put at the
    // path in between.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(errno_text(errno));
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every later return. Only a
    // failed open leaves the closing to us.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    // Overwrites the status taken by path with that of the file actually open; the second refusal
    // test and the stamp both rely on this one.
    if (::fstat(fd, &status) != 0)
        return fail(errno_text(errno));
    if (QString refusal = refusal_for(status); !refusal.isEmpty())
        return fail(refusal);
    // The status before the bytes, so a write that races the read shows up
    // as a change at the next check.
    const DiskStamp known = stamp ? status_of(status) : DiskStamp{};
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so without this test a partly read memo would
    // pass for the whole text.
    if (file.error() != QFileDevice::NoError) {
        set_error(error, with_path(path, file.errorString()));
        return std::nullopt;
    }
    std::optional<QString> text = decode_memo_bytes(bytes, form, chosen);
    if (!text) {
        set_error(error, with_path(path, QStringLiteral("テキストファイルではありません")));
        return std::nullopt;
    }
    // Filled only once the text is decoded. A failed read leaves the caller's stamp as it was, and
    // the form too, since decode_memo_bytes() sets that only on success.
    if (stamp)
        *stamp = stamped(known, bytes);
    return text;
}

std::optional<QString> decode_memo_bytes(const QByteArray& bytes, TextForm* form,
                                         const QByteArray& chosen)
{
    std::optional<DecodedText> decoded = decode_text(bytes);
    // A guess can be wrong for a short text; the user's choice stands while
    // it fits the bytes, and a mark always decides.
    if (!chosen.isEmpty() && !(decoded && decoded->form.bom)) {
        // A guess equal to the choice only loses its guessed flag. Otherwise the bytes are decoded
        // again as chosen, and that replaces the first result if nothing was lost, even when
        // decode_text() had found no text. A lossy choice leaves the first result standing, be it
        // a text or none.
        if (decoded && decoded->form.encoding == chosen)
            decoded->form.guessed = false;
        else if (DecodedText as_chosen = decode_text_as(bytes, chosen); !as_chosen.lossy)
            decoded = std::move(as_chosen);
    }
    if (!decoded)
        return std::nullopt;
    if (form)
        *form = std::move(decoded->form);
    // The move is spelled out because a member of a local object is not moved from implicitly;
    // without it the whole text would be copied.
    return std::move(decoded->text);
}

// --- Session file ---

QString session_file_path()
{
    return app_support_dir() + QStringLiteral("/session.json");
}

// nullopt has two meanings: with problem untouched nothing is there, with problem set the file was
// refused or could not be read. A caller that reuses the string must clear it first.
std::optional<QByteArray> read_own_file(const QString& path, QString* problem)
{
    const auto refuse = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // Looked at before anything opens it: a pipe would hold the start, a
    // device never end.
    if (QString why = own_file_problem(path); !why.isEmpty())
        return refuse(why);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A missing file or folder is the normal state of a first start, so it gives no reason. It can
    // also vanish between the check above and this open.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::nullopt
                                                   : refuse(with_path(path, errno_text(errno)));
    struct stat status {
    };
    std::optional<QByteArray> bytes;
    // Causes are gathered here instead of returned at once, so that every way out passes the
    // single close().
    QString refusal;
    if (::fstat(fd, &status) != 0)
        refusal = errno_text(errno);
    else
        refusal = refusal_for(status);
    if (refusal.isEmpty()) {
        bytes = read_open_file(fd, status.st_size);
        // Turned into text before close(), which may change errno.
        if (!bytes)
            refusal = errno_text(errno);
    }
    ::close(fd);
    if (!refusal.isEmpty())
        return refuse(with_path(path, refusal));
    return bytes;
}

// Returns the same empty object for a file that is absent, refused or malformed. Only
// read_own_file() fills problem, so bytes that do not parse give no reason.
QJsonObject load_session(QString* problem)
{
    const std::optional<QByteArray> read = read_own_file(session_file_path(), problem);
    if (!read || read->startsWith(UTF8_BOM))
        return {};
    const QByteArray& bytes = *read;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

// Written by hand to fix member order and spacing, so equal data gives equal bytes. A default
// SessionData gives "open_files": [], "active_index": -1 and "recent_files": [], each on its own
// line.
QByteArray session_to_json(const SessionData& data)
{
    QByteArray out;
    out += "{\n  \"open_files\": ";
    append_json_array(out, data.open_files);
    out += ",\n  \"active_index\": ";
    out += QByteArray::number(data.active_index);
    out += ",\n  \"recent_files\": ";
    append_json_array(out, data.recent_files);
    out += "\n}";
    return out;
}

bool save_session(const SessionData& data, QString* error, DiskStamp* written)
{
    return write_session_file(session_file_path(), session_to_json(data), error, written);
}

bool write_session_file(const QString& path, const QByteArray& bytes, QString* error,
                        DiskStamp* written)
{
    QString dir_error;
    // The folder comes first, as write_over() needs a place to write. Its reason is put behind the
    // file's path, so the message names the file that was not saved.
    if (!ensure_private_dir(QFileInfo(path).path(), &dir_error)) {
        set_error(error, with_path(path, dir_error));
        // write_over() is not reached on this way out, so the stamp is reset here; otherwise the
        // caller could take an older one for that of this write.
        if (written)
            *written = {};
        return false;
    }
    return write_over(path, bytes, error, written);
}
