#include "ui/command_line.h"

#include "ui/version_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace {

// The options QGuiApplication and QApplication read themselves; they are
// accepted here so that a caller's -platform or -style keeps working.
const char* const kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "title"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "sync"};

// A mistyped command line is answered in one line a terminal shows whole,
// however many unknown options it held.
constexpr qsizetype kErrorChars = 160;

std::string ErrorLine(QString what)
{
    what = what.simplified();
    if (what.size() > kErrorChars)
        what = what.left(kErrorChars - 3) + QStringLiteral("...");
    return "aurelo: " + what.toStdString() + " (see aurelo --help)\n";
}

} // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        args << QStringLiteral("aurelo");

    QCommandLineParser parser;
    // Qt's options are single-dash words; "-style" is one option, not six.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Move the mouse over the window and it turns into music.\n"
                       "Qt's standard options (-platform, -display, -style, ...) are accepted too."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const char* name : kQtValueOptions) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    CommandLineResult result;
    if (!parser.parse(args)) {
        result.run = false;
        result.status = 2;
        result.err = ErrorLine(parser.errorText());
        return result;
    }
    // The program opens no files named on its command line.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        result.run = false;
        result.status = 2;
        result.err = ErrorLine(QStringLiteral("unexpected argument '%1'").arg(extra.constFirst()));
        return result;
    }
    // --help-all would add Qt's own options; without an application object
    // they are not at hand, so it answers as --help does.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        result.run = false;
        // Without an application object Qt cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("aurelo"));
        result.out = text.toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        result.run = false;
        const std::string v = ProductVersion();
        result.out = "aurelo " + (v.empty() ? std::string("(unknown version)") : v) + "\n";
        return result;
    }
    if (parser.isSet(QStringLiteral("stylesheet"))) {
        // A missing file is Qt's to warn about; one that never ends is ours to refuse.
        const QByteArray sheet = parser.value(QStringLiteral("stylesheet")).toLocal8Bit();
        struct stat st { };
        const char* why = nullptr;
        if (::stat(sheet.constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                why = "not a regular file";
            else if (st.st_size > kMaxStyleSheetBytes)
                why = "larger than 1 MiB";
        }
        if (why != nullptr) {
            result.run = false;
            result.status = 2;
            result.err = ErrorLine(QStringLiteral("cannot use the style sheet \"%1\": %2")
                                       .arg(QString::fromLocal8Bit(sheet), QString::fromLatin1(why)));
            return result;
        }
    }
    if (parser.isSet(QStringLiteral("platform")))
        result.platform = parser.value(QStringLiteral("platform")).toStdString();
    return result;
}

std::vector<std::string> QtArguments(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg == "--") {
            // What follows is no option, for Qt either.
            for (; i < argc; ++i)
                args.emplace_back(argv[i]);
            break;
        }
        bool split = false;
        if (i > 0 && arg.size() > 1 && arg[0] == '-') {
            const std::string_view bare = arg.substr(arg[1] == '-' ? 2 : 1);
            const auto eq = bare.find('=');
            for (const char* name : kQtValueOptions) {
                if (eq != std::string_view::npos && bare.substr(0, eq) == name) {
                    args.push_back("-" + std::string(name));
                    args.emplace_back(bare.substr(eq + 1));
                    split = true;
                    break;
                }
            }
        }
        if (!split)
            args.emplace_back(arg);
    }
    return args;
}

int PrintCommandLineResult(const CommandLineResult& result)
{
    // A closed pipe is a write error like any other, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    std::fputs(result.out.c_str(), stdout);
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int err = errno;
    std::fputs(result.err.c_str(), stderr);
    if (!written) {
        std::fprintf(stderr, "aurelo: cannot write to standard output: %s\n", std::strerror(err != 0 ? err : EIO));
        return result.status != 0 ? result.status : 1;
    }
    return result.status;
}
