#pragma once
// The help window behind help.h: Japanese pages compiled in under ":/help/",
// one per help context, and the F1 key.
#include <QString>
#include <QWidget>

class QObject;
class QPushButton;
class QTextBrowser;
class QUrl;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QTextBrowser* Browser;
    QPushButton* ContentsButton;
    QPushButton* BackButton;
    QPushButton* ForwardButton;

    void ShowPage(const QString& url);
};

// The page of a help context; the contents page for a context without a topic.
QString HelpPageFor(int context);
// The context F1 asks for now: the highlighted menu item's (else its menu's),
// else the focused widget's or its nearest parent's that has one, else the
// active window's; 0 when none has one. Read from the "helpContext" property.
int CurrentHelpContext();
// The one help window, or null while none has been opened.
HelpWindow* CurrentHelpWindow();
// F1 anywhere in the program opens the help for CurrentHelpContext().
void InstallHelpKey();
// Before the application object goes.
void DestroyHelpWindow();
