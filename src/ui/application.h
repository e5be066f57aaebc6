#pragma once
// The application object: its title, the display of errors that escape an
// event handler, the F1 key, and the font names of the program's windows.
#include <QApplication>
#include <QString>

#include <string>

class SlowEvents;

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    // The taskbar text and the caption of the program's message boxes.
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    // Shows message in a message box captioned Title() with the error icon.
    void ShowException(const QString& message);
    // Shows the error that is being handled: an ErrorException's sentence, an
    // exception's own text, or an empty message for anything else. Call only
    // inside a catch block.
    void ShowCurrentException();

    // An error thrown by a handler is shown here and the program goes on; it
    // never unwinds through Qt.
    bool notify(QObject* receiver, QEvent* event) override;

    // Errors shown so far (including the ones that came while a box was open).
    int ExceptionsShown() const { return shown_; }

    // Window's thread. Every event delivered from now on that takes at least
    // the record's threshold goes into it; null stops that.
    void SetSlowEvents(SlowEvents* events) { slowEvents_ = events; }

private:
    bool Deliver(QObject* receiver, QEvent* event);

    QString title_;
    bool showing_ = false;
    int shown_ = 0;
    SlowEvents* slowEvents_ = nullptr;
    int depth_ = 0;
};

// Why no window can be shown, before any attempt is made: no display is
// named that one of the platforms Qt will try (QT_QPA_PLATFORM, or Wayland
// and X11 when it is not set) can use. Empty when one is, or when Qt is told
// to use a platform that needs none. platformArgument: -platform's value
// (empty when not given), which wins over QT_QPA_PLATFORM.
std::string NoDisplayReason(const std::string& platformArgument = {});

// The one line said when Qt could start on none of its platforms, from
// QT_QPA_PLATFORM (platform), WAYLAND_DISPLAY, DISPLAY and whether Qt's
// Wayland platform plugin is installed: a missing plugin is named with what
// to install or set, a platform Qt has no plugin for with the ones it has
// (available, as Qt lists them), otherwise the display that could not be opened.
std::string StartFailureLine(const std::string& platform, const std::string& waylandDisplay, const std::string& display,
                             bool waylandPlugin, const std::string& available = {});

// Constructs the application; when Qt cannot open the display after all, one
// line goes to standard error and the process ends with status 1, without the
// abort Qt would otherwise raise.
Application* CreateApplication(int& argc, char** argv, const std::string& platformArgument = {});

// The Japanese font names of the windows' definitions, mapped to the Japanese
// fonts that are installed.
void MapJapaneseFonts();
