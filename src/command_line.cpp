/*
 * Reads the command line in two steps. early_request() looks for help and version in the raw
 * arguments and ignores parse errors. file_arguments() is strict and turns the remaining arguments
 * into absolute paths, so the toolkit's own options must be gone from its list by then. Each call
 * builds a fresh Parser, so no state passes between them.
 */
#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>

namespace
{

const QString PROGRAM = QStringLiteral("tavri");

// The options are members so that they exist before the constructor body adds them, and so that
// isSet() can be asked with the same objects.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}};

    Parser()
    {
        // The toolkit's options are single-dash words ("-style"); reading
        // them as one name keeps "-style" from turning into "-s -t -y ...".
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
        parser.addPositionalArgument(QStringLiteral("FILE"), QString());
    }
};

} // namespace

EarlyRequest early_request(const QStringList& raw_args)
{
    Parser p;
    // Unknown options are the toolkit's; only ours matter here.
    (void)p.parser.parse(raw_args);
    // Help is tested first, so "-v -h" gives help.
    if (p.parser.isSet(p.help))
        return EarlyRequest::help;
    if (p.parser.isSet(p.version))
        return EarlyRequest::version;
    return EarlyRequest::none;
}

QString help_text()
{
    return QStringLiteral("Usage: %1 [options] [FILE...]\n"
                          "A memo pad: one window of plain-text tabs that save themselves.\n"
                          "\n"
                          "Each FILE opens in a tab, in the running %1 if there is one.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -v, --version  Show the version and exit.\n"
                          "\n"
                          "Qt's own options (-style, -platform, ...) are accepted as well.\n"
                          "\n"
                          "Report bugs to: " TAVRI_BUG_ADDRESS "\n")
        .arg(PROGRAM);
}

QString version_text()
{
    return PROGRAM +
           QStringLiteral(" " TAVRI_VERSION "\n" TAVRI_COPYRIGHT "\nLicense: " TAVRI_LICENSE "\n");
}

std::optional<QStringList> file_arguments(const QStringList& args, const QString& working_dir,
                                          QString* error)
{
    Parser p;
    // The first element counts as the program's name and is skipped. An option other than help or
    // version fails here.
    if (!p.parser.parse(args)) {
        if (error)
            *error = p.parser.errorText();
        return std::nullopt;
    }
    const QDir base(working_dir);
    QStringList paths;
    for (const QString& arg : p.parser.positionalArguments()) {
        // An empty argument would resolve to the working directory itself. With "/home/u" as base,
        // "../a.txt" becomes "/home/a.txt".
        if (!arg.isEmpty())
            paths.append(QDir::cleanPath(base.absoluteFilePath(arg)));
    }
    return paths;
}
