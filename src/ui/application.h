#pragma once
// The application object: its title, the display of errors that escape an
// event handler, the F1 key, and the font names of the program's windows.
#include <QApplication>
#include <QString>

#include <string>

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

private:
    QString title_;
    bool showing_ = false;
    int shown_ = 0;
};

// Why no window can be shown, before any attempt is made: neither an X nor a
// Wayland display is named. Empty when one is, or when Qt is told to use a
// platform that needs none.
std::string NoDisplayReason();

// Constructs the application; when Qt cannot open the display after all, one
// line goes to standard error and the process ends with status 1, without the
// abort Qt would otherwise raise.
Application* CreateApplication(int& argc, char** argv);

// The Japanese font names of the windows' definitions, mapped to the Japanese
// fonts that are installed.
void MapJapaneseFonts();
