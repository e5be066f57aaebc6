#include "ui/application.h"

#include "engine/error.h"
#include "ui/error_text.h"
#include "ui/help_window.h"

#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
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

std::string DisplayName()
{
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return {};
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const std::string line = "aurelo: cannot open the display \"" + DisplayName() + "\"\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    g_held->push_back({type, QByteArray(context.file), QByteArray(context.function), QByteArray(context.category),
                       context.line, text});
}

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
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

void Application::ShowCurrentException()
{
    try {
        throw;
    } catch (const ErrorException& e) {
        ShowException(ErrorText(e.error()));
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QString());
    }
}

bool Application::notify(QObject* receiver, QEvent* event)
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

std::string NoDisplayReason()
{
    if (IsSet("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        if (platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
            return {};
    }
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return {};
    return "aurelo: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

Application* CreateApplication(int& argc, char** argv)
{
    std::vector<HeldMessage> held;
    g_held = &held;
    g_previous = qInstallMessageHandler(HoldMessage);
    auto* app = new Application(argc, argv);
    qInstallMessageHandler(g_previous);
    g_held = nullptr;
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
