#include "ui/help.h"

#include "ui/help_window.h"
#include "ui/translation.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QPointer<HelpWindow> g_window;

// The folder of the help pages in the interface language: the translation
// names the English one.
QString HelpFolder()
{
    return QCoreApplication::translate("HelpWindow", "qrc:/help/", "folder of the help pages in this language");
}

QString ContentsPage() { return HelpFolder() + QStringLiteral("index.html"); }

int ContextOf(const QObject* object) { return object != nullptr ? object->property("helpContext").toInt() : 0; }

int ContextOfChain(const QWidget* widget)
{
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (const int context = ContextOf(widget))
            return context;
    }
    return 0;
}

int ContextOfAction(const QAction* action)
{
    if (action == nullptr)
        return 0;
    if (const int context = ContextOf(action))
        return context;
    // A menu title in a menu bar is the action of its submenu.
    return ContextOf(action->menu());
}

class HelpKeyFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Key events reach the window object first, then the focused widget:
        // answer once, at the widget.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier)
            return false;
        if (!key->isAutoRepeat()) {
            const int context = CurrentHelpContext();
            // An open menu holds the pointer and keyboard; close it so the
            // help window can be used.
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            ShowHelpContext(context);
        }
        return true;
    }
};

// The help window, owned by the window it is asked from: the window manager
// keeps a window above its owner, and the settings dialogs stay above every
// other window, so their help must belong to them to be readable while they
// are open. A modal window blocks every window but its own: while one is
// open, the help belongs to it.
HelpWindow* Window(QWidget* asker)
{
    if (g_window.isNull())
        g_window = new HelpWindow;
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr)
        owner = asker;
    if (owner != nullptr && owner != g_window && g_window->parentWidget() != owner) {
        // A window shown before keeps its place; a new one is placed by the
        // window manager.
        const bool placed = g_window->testAttribute(Qt::WA_WState_ExplicitShowHide);
        const QRect place = g_window->geometry();
        g_window->setParent(owner, g_window->windowFlags());
        if (placed)
            g_window->setGeometry(place);
    }
    return g_window;
}

// Centred on the asker's frame, kept on the asker's screen. An asker that
// stays above every window is a settings dialog the help is about: the help
// goes beside it, on the side where it covers the least of it, so that both
// can be read.
void PlaceFor(QWidget& window, const QWidget& asker)
{
    // The size the window will show in: its layout may still widen it.
    if (QLayout* layout = window.layout())
        layout->activate();
    const QRect frame = asker.frameGeometry();
    // A window not shown yet has no frame: the asker's tells how large the
    // window manager will make it. move() places the frame.
    const QSize decoration =
        window.isVisible() ? window.frameGeometry().size() - window.size() : frame.size() - asker.size();
    QRect place(QPoint(0, 0), window.size() + decoration);
    place.moveCenter(frame.center());
    const QScreen* screen = asker.screen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
    const auto keepOnScreen = [&room](QRect r) {
        if (room.isValid()) {
            r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() + 1 - r.width())));
            r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() + 1 - r.height())));
        }
        return r;
    };
    if (asker.windowFlags() & Qt::WindowStaysOnTopHint) {
        constexpr int kGap = 8;
        QRect right = place;
        right.moveTopLeft(QPoint(frame.right() + 1 + kGap, frame.top()));
        QRect left = place;
        left.moveTopLeft(QPoint(frame.left() - kGap - place.width(), frame.top()));
        right = keepOnScreen(right);
        left = keepOnScreen(left);
        const auto covered = [&frame](const QRect& r) {
            const QRect both = r.intersected(frame);
            return both.isEmpty() ? 0 : both.width() * both.height();
        };
        place = covered(left) < covered(right) ? left : right;
    }
    window.move(keepOnScreen(place).topLeft());
}

} // namespace

HelpWindow::HelpWindow(QWidget* parent)
    // A dialog for the window manager: one that belongs to the window it
    // was asked from (see ShowHelpContext), sized and minimised freely.
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(tr("Aurelo ヘルプ"));
    // The help window never keeps the program running on its own.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(560, 480);

    ContentsButton = new QPushButton(tr("目次(&C)"), this);
    BackButton = new QPushButton(tr("戻る(&B)"), this);
    ForwardButton = new QPushButton(tr("進む(&F)"), this);
    Browser = new QTextBrowser(this);
    Browser->setAccessibleName(tr("ヘルプの本文"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ContentsButton);
    buttons->addWidget(BackButton);
    buttons->addWidget(ForwardButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(Browser, 1);
    NameControls(*this);

    BackButton->setEnabled(false);
    ForwardButton->setEnabled(false);
    // Closed from the keyboard as a document window is.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    connect(ContentsButton, &QPushButton::clicked, this, [this] { ShowPage(ContentsPage()); });
    connect(BackButton, &QPushButton::clicked, Browser, &QTextBrowser::backward);
    connect(ForwardButton, &QPushButton::clicked, Browser, &QTextBrowser::forward);
    connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QPushButton::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ForwardButton, &QPushButton::setEnabled);
}

void HelpWindow::ShowPage(const QString& url)
{
    if (Browser->source() != QUrl(url))
        Browser->setSource(QUrl(url));
}

QString HelpPageFor(int context)
{
    switch (context) {
    case 1:
        return HelpFolder() + QStringLiteral("main.html");
    case 2:
        return HelpFolder() + QStringLiteral("settings.html");
    case 3:
        return HelpFolder() + QStringLiteral("sound.html");
    case 4:
        return HelpFolder() + QStringLiteral("design.html");
    case 6:
        return HelpFolder() + QStringLiteral("about.html");
    case 7:
        return HelpFolder() + QStringLiteral("soundfont.html");
    case 8:
        return HelpFolder() + QStringLiteral("record.html");
    case 9:
        return HelpFolder() + QStringLiteral("saveas.html");
    default:
        return ContentsPage();
    }
}

int CurrentHelpContext()
{
    if (QWidget* popup = QApplication::activePopupWidget()) {
        if (auto* menu = qobject_cast<QMenu*>(popup)) {
            if (const int context = ContextOfAction(menu->activeAction()))
                return context;
        }
        if (const int context = ContextOfChain(popup))
            return context;
    }
    QWidget* focus = QApplication::focusWidget();
    // A menu bar walked with the keyboard, no menu open yet.
    if (auto* bar = qobject_cast<QMenuBar*>(focus)) {
        if (const int context = ContextOfAction(bar->activeAction()))
            return context;
    }
    if (const int context = ContextOfChain(focus))
        return context;
    return ContextOfChain(QApplication::activeWindow());
}

void ShowHelpContents() { ShowHelpContext(0); }

void ShowHelpContext(int context)
{
    // The window the help was asked from, before the help takes the focus.
    QWidget* asker = QApplication::activeWindow();
    HelpWindow* window = Window(asker != nullptr ? asker->window() : nullptr);
    window->ShowPage(HelpPageFor(context));
    // A help window that opens is put in front of the window that asked;
    // one already open stays where the user put it.
    if (!window->isVisible() && asker != nullptr && asker != window)
        PlaceFor(*window, *asker);
    window->show();
    window->raise();
    window->activateWindow();
}

HelpWindow* CurrentHelpWindow() { return g_window.data(); }

void InstallHelpKey()
{
    static HelpKeyFilter* filter = nullptr;
    if (filter == nullptr && qApp != nullptr) {
        filter = new HelpKeyFilter(qApp);
        qApp->installEventFilter(filter);
        QObject::connect(qApp, &QObject::destroyed, [] { filter = nullptr; });
    }
}

void DestroyHelpWindow() { delete g_window.data(); }
