/*
 * Reads the command line in two passes over one parser definition and supplies the help and
 * version texts. The first pass, early_request, sees the raw arguments and must know the toolkit's
 * options to tell them from mistakes. The second, start_request, runs on what the toolkit left,
 * knows just the program's own options, and yields the flags and absolute file paths. Both report
 * a parse failure through an error pointer that may be null.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>

#include <array>
#include <utility>

namespace
{

// The option names carry no dashes, as the parser wants them; help_text spells them out
// separately, so a rename has to touch both.
const QString PROGRAM = QStringLiteral("tavri");
const QString NEW_MEMO = QStringLiteral("new-memo");
const QString SEARCH = QStringLiteral("search");

// The options QGuiApplication, QApplication and the xcb platform take from
// the command line, so the program can refuse others before the toolkit
// (which needs a display) starts.
constexpr std::array TOOLKIT_VALUE_OPTIONS{"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "geometry",
                                           "qwindowtitle",
                                           "title",
                                           "qwindowicon",
                                           "icon",
                                           "session",
                                           "style",
                                           "stylesheet",
                                           "display",
                                           "name",
                                           "visual",
                                           "ncols",
                                           "cmap",
                                           "qmljsdebugger"};
// An option's list decides how the next word is read: "-style fusion" consumes "fusion" as the
// value, while "-reverse notes.txt" leaves "notes.txt" as a file.
constexpr std::array TOOLKIT_FLAG_OPTIONS{"reverse", "widgetcount", "nograb",
                                          "dograb",  "sync",        "testability"};

// The options are members so that callers can query the parser with the same objects; their
// initializers run before the constructor body registers them.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}};
    QCommandLineOption new_memo{NEW_MEMO};
    QCommandLineOption search{SEARCH};

    explicit Parser(bool with_toolkit_options = false)
    {
        // The toolkit's options are single-dash words ("-style"); reading
        // them as one name keeps "-style" from turning into "-s -t -y ...".
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, new_memo, search});
        parser.addPositionalArgument(QStringLiteral("FILE"), QString());
        if (!with_toolkit_options)
            return;
        for (const char* name : TOOLKIT_VALUE_OPTIONS)
            parser.addOption(
                QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
        for (const char* name : TOOLKIT_FLAG_OPTIONS)
            parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    }
};

} // namespace

EarlyRequest early_request(const QStringList& raw_args, QString* error)
{
    Parser p(true);
    const bool parsed = p.parser.parse(raw_args);
    // Checked before the parse result, because the parser records known options even when another
    // one is unknown: "--help --bogus" shows the help instead of an error. With both given, help
    // wins over version.
    if (p.parser.isSet(p.help))
        return EarlyRequest::help;
    if (p.parser.isSet(p.version))
        return EarlyRequest::version;
    if (!parsed) {
        if (error)
            *error = p.parser.errorText();
        return EarlyRequest::usage_error;
    }
    return EarlyRequest::none;
}

QString help_text()
{
    // Each %1 becomes the program name, so "%1(1)" reads "tavri(1)". The exit statuses listed here
    // have to match the values run_tavri returns.
    return QStringLiteral("Usage: %1 [options] [FILE...]\n"
                          "A memo pad: one window of plain-text tabs that save themselves.\n"
                          "\n"
                          "Each FILE opens in a tab, in the running %1 if there is one;\n"
                          "a file that cannot be read is named in a box and not opened.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -v, --version  Show the version, the copyright and the licence,\n"
                          "                 and exit.\n"
                          "  --new-memo     Open a new memo.\n"
                          "  --search       Open the memo search.\n"
                          "\n"
                          "Qt's own options (-style, -platform, ...) are accepted as well.\n"
                          "\n"
                          "Memos are kept in ~/Documents/%1/ unless the settings name another\n"
                          "folder; %1's own files are in ~/.config/%1/ and ~/.local/share/%1/.\n"
                          "The keys and the files are listed in %1(1).\n"
                          "\n"
                          "Exit status: 0 when done or when the files went to the running %1,\n"
                          "1 when the running %1 did not answer, 2 for an unknown option.\n"
                          "\n"
                          "Report bugs to: " TAVRI_BUG_ADDRESS "\n")
        .arg(PROGRAM);
}

QString version_text()
{
    // The macros must expand to string literals, since they are joined to their neighbours at
    // compile time.
    return PROGRAM +
           QStringLiteral(" " TAVRI_VERSION "\n" TAVRI_COPYRIGHT "\nLicense: " TAVRI_LICENSE "\n");
}

// Drops the new-memo and search flags. No value means a parse error, whereas an empty list means
// no files were named.
std::optional<QStringList> file_arguments(const QStringList& args, const QString& working_dir,
                                          QString* error)
{
    std::optional<StartRequest> request = start_request(args, working_dir, error);
    if (!request)
        return std::nullopt;
    return std::move(request->files);
}

std::optional<StartRequest> start_request(const QStringList& args, const QString& working_dir,
                                          QString* error)
{
    // Built without the toolkit's options, so one still present fails as unknown. Help and version
    // parse but are not acted on, which is why early_request has to come first.
    Parser p;
    if (!p.parser.parse(args)) {
        if (error)
            *error = p.parser.errorText();
        return std::nullopt;
    }
    StartRequest request;
    request.new_memo = p.parser.isSet(p.new_memo);
    request.search = p.parser.isSet(p.search);
    const QDir base(working_dir);
    for (const QString& arg : p.parser.positionalArguments()) {
        // An empty argument would resolve to the working directory itself, so it is skipped.
        // Otherwise "../a//b.txt" in /home/u becomes /home/a/b.txt, and an absolute path is only
        // cleaned. This works on the text alone: the file need not exist, links are not resolved,
        // and order and duplicates stay.
        if (!arg.isEmpty())
            request.files.append(QDir::cleanPath(base.absoluteFilePath(arg)));
    }
    return request;
}
