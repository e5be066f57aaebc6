#include "ui/application.h"

#include "engine/error.h"
#include "engine/monotonic_clock.h"
#include "ui/error_text.h"
#include "ui/help_window.h"
#include "ui/tick_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMetaEnum>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <vector>

namespace {

// What Qt says while the application object is being made is held back: if
// the display cannot be opened, Qt's several lines and its abort are replaced
// by one line of our own.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
std::vector<HeldMessage>* g_held = nullptr;
QtMessageHandler g_previous = nullptr;
// -platform's value while the application object is made (it wins over
// QT_QPA_PLATFORM, as it does for Qt).
const std::string* g_platformArgument = nullptr;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool IsSet(const char* name) { return !Variable(name).empty(); }

// The platforms Qt tries, in order: QT_QPA_PLATFORM's list ("wayland;xcb",
// each name perhaps with ":options"), or, when it is not set, wayland first
// on a Wayland session and xcb after it.
std::vector<std::string> PlatformsTried(const std::string& platform, const std::string& waylandDisplay)
{
    std::vector<std::string> tried;
    if (platform.empty()) {
        if (!waylandDisplay.empty())
            tried.push_back("wayland");
        tried.push_back("xcb");
        return tried;
    }
    std::size_t start = 0;
    while (start <= platform.size()) {
        std::size_t end = platform.find(';', start);
        if (end == std::string::npos)
            end = platform.size();
        const std::string entry = platform.substr(start, end - start);
        if (!entry.empty())
            tried.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    return tried;
}

bool IsWayland(const std::string& name) { return name.rfind("wayland", 0) == 0; }
bool IsXcb(const std::string& name) { return name == "xcb"; }

// Whether any folder Qt loads platform plugins from holds its Wayland plugin
// (libqwayland-egl.so and libqwayland-generic.so up to Qt 6.10, one
// libqwayland.so from 6.11 on). With the application object
// made, the folders include the ones a qt.conf beside the program names.
bool WaylandPluginInstalled()
{
    QStringList folders;
    if (IsSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"));
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        if (!QDir(folder)
                 .entryList({QStringLiteral("libqwayland.so"), QStringLiteral("libqwayland-*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

// The platform Qt is told to use: -platform, else QT_QPA_PLATFORM.
std::string PlatformAsked(const std::string& argument)
{
    return argument.empty() ? Variable("QT_QPA_PLATFORM") : argument;
}

// The plugins Qt names when it has none of the platform asked for.
std::string AvailablePlatforms(const QString& fatal)
{
    const QString lead = QStringLiteral("Available platform plugins are: ");
    const qsizetype at = fatal.indexOf(lead);
    if (at < 0)
        return {};
    QString list = fatal.mid(at + lead.size());
    list = list.left(list.indexOf(QLatin1Char('.'))).simplified();
    return list.toStdString();
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const std::string line =
            StartFailureLine(PlatformAsked(g_platformArgument ? *g_platformArgument : std::string()),
                             Variable("WAYLAND_DISPLAY"), Variable("DISPLAY"), WaylandPluginInstalled(),
                             AvailablePlatforms(text)) +
            "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    g_held->push_back({type, QByteArray(context.file), QByteArray(context.function), QByteArray(context.category),
                       context.line, text});
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The organisation and name give the per-user configuration folder and
    // the window class the desktop file names.
    setOrganizationName(QStringLiteral("Aurelo"));
    setApplicationName(QStringLiteral("Aurelo"));
    setDesktopFileName(QStringLiteral("aurelo"));
    QIcon icon;
    for (const char* file : {":/icons/aurelo.png", ":/icons/aurelo-48.png", ":/icons/aurelo-256.png"})
        icon.addFile(QString::fromLatin1(file));
    setWindowIcon(icon);
    InstallHelpKey();
}

Application::~Application() { DestroyHelpWindow(); }

void Application::ShowException(const QString& message)
{
    ++shown_;
    // A handler that fails on every tick would otherwise stack one box on
    // another inside each box's own event loop until the stack runs out.
    if (showing_) {
        std::fprintf(stderr, "aurelo: %s\n", message.toLocal8Bit().constData());
        return;
    }
    showing_ = true;
    QMessageBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok);
    box.exec();
    showing_ = false;
}

void Application::ShowCurrentException() { ShowException(HandlerFailureText()); }

bool Application::notify(QObject* receiver, QEvent* event)
{
    if (!slowEvents_)
        return Deliver(receiver, event);
    // Taken before the delivery, which may delete the receiver: the class
    // name is static text, the object name a shared copy.
    const char* className = receiver ? receiver->metaObject()->className() : "nothing";
    const QString objectName = receiver ? receiver->objectName() : QString();
    const int type = event->type();
    const std::int64_t start = MonotonicNs();
    ++depth_;
    const bool handled = Deliver(receiver, event);
    --depth_;
    const std::int64_t took = MonotonicNs() - start;
    // Named now (the receiver may be gone by the report); copied only for the
    // few slow events.
    if (took >= slowEvents_->Threshold()) {
        SlowEvents::Event e;
        e.startNs = start;
        e.durationNs = took;
        e.depth = depth_;
        e.type = type;
        e.typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        QByteArray name(className);
        if (!objectName.isEmpty())
            name += " \"" + objectName.toUtf8() + "\"";
        std::strncpy(e.receiver, name.constData(), sizeof e.receiver - 1);
        slowEvents_->Record(e);
    }
    return handled;
}

bool Application::Deliver(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        try {
            ShowCurrentException();
        } catch (...) {
            // Showing failed as well; the event loop must still not unwind.
        }
        return false;
    }
}

// These lines come before the interface language is known (it is chosen once
// the application object exists), so they are English, as Qt's own are.
std::string NoDisplayReason(const std::string& platformArgument)
{
    const std::string platform = PlatformAsked(platformArgument);
    const std::string wayland = Variable("WAYLAND_DISPLAY");
    std::vector<std::string> needed; // the variables that would name a display, in Qt's order
    for (const std::string& name : PlatformsTried(platform, wayland)) {
        const char* variable = IsWayland(name) ? "WAYLAND_DISPLAY" : IsXcb(name) ? "DISPLAY" : nullptr;
        if (variable == nullptr)
            return {}; // offscreen, vnc, eglfs...: no display server needed
        if (IsSet(variable))
            return {};
        if (std::find(needed.begin(), needed.end(), variable) == needed.end())
            needed.push_back(variable);
    }
    if (platform.empty() || needed.size() != 1)
        return "aurelo: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    const std::string asked = platformArgument.empty() ? "QT_QPA_PLATFORM=" + platform : "-platform " + platform;
    return "aurelo: no display to show the window on (" + asked + " needs " + needed.front() + ", which is not set)";
}

std::string StartFailureLine(const std::string& platform, const std::string& waylandDisplay, const std::string& display,
                             bool waylandPlugin, const std::string& available)
{
    const std::vector<std::string> tried = PlatformsTried(platform, waylandDisplay);
    // Only platforms Qt has no plugin for: that is the reason, not a display.
    const auto firstDisplay = std::find_if(tried.begin(), tried.end(),
                                           [](const std::string& name) { return IsWayland(name) || IsXcb(name); });
    if (!tried.empty() && firstDisplay == tried.end())
        return "aurelo: cannot start on the platform \"" + tried.front() + "\": Qt has no such platform plugin" +
            (available.empty() ? std::string() : " (available: " + available + ")");
    for (const std::string& name : tried) {
        if (IsWayland(name) && !waylandPlugin)
            return "aurelo: cannot show a window on the Wayland display \"" + waylandDisplay +
                "\": Qt's platform plugin \"wayland\" is not installed (install the package qt6-wayland, "
                "or set QT_QPA_PLATFORM=xcb to run through XWayland)";
    }
    // The first display Qt tried names the failure.
    const bool wayland = firstDisplay != tried.end() && IsWayland(*firstDisplay);
    const std::string name = wayland ? waylandDisplay : display;
    return "aurelo: cannot open the " + std::string(wayland ? "Wayland" : "X") + " display \"" + name + "\"";
}

Application* CreateApplication(int& argc, char** argv, const std::string& platformArgument)
{
    std::vector<HeldMessage> held;
    g_held = &held;
    g_platformArgument = &platformArgument;
    g_previous = qInstallMessageHandler(HoldMessage);
    auto* app = new Application(argc, argv);
    qInstallMessageHandler(g_previous);
    g_held = nullptr;
    g_platformArgument = nullptr;
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
                                         m.function.isEmpty() ? nullptr : m.function.constData(),
                                         m.category.isEmpty() ? nullptr : m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
    return app;
}

void MapJapaneseFonts()
{
    const QStringList gothic{
        QStringLiteral("IPAGothic"),        QStringLiteral("IPAゴシック"), QStringLiteral("Noto Sans Mono CJK JP"),
        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL Gothic"),   QStringLiteral("TakaoGothic")};
    const QStringList proportional{QStringLiteral("IPAPGothic"),       QStringLiteral("IPA Pゴシック"),
                                   QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                                   QStringLiteral("TakaoPGothic"),     QStringLiteral("IPAGothic")};
    for (const char* name : {"ＭＳ ゴシック", "MS Gothic"})
        QFont::insertSubstitutions(QString::fromUtf8(name), gothic);
    for (const char* name : {"ＭＳ Ｐゴシック", "MS PGothic"})
        QFont::insertSubstitutions(QString::fromUtf8(name), proportional);
}
