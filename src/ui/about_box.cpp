/*
 * Builds a fixed dialog from its generated form, restyles two labels and fills in the version
 * line. The constructor does this once; showEvent then positions the window, and the OK button
 * closes it with Accepted. The control pointers refer to widgets that the form makes as children
 * of the dialog, so they hold only after setupUi and while the dialog lives.
 */
#include "ui/about_box.h"

#include "ui/dialog_setup.h"

#include "ui/version_text.h"
#include "ui_about_box.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {
void SetLabelFont(QLabel* label, const QString& family, int pixels, bool italic, const QColor& colour)
{
    // Sized in pixels, so the text does not grow with the font DPI and outrun the form's layout.
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setItalic(italic);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
} // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TAboutBox>())
{
    ui->setupUi(this);
    Panel1 = ui->Panel1;
    Image1 = ui->Image1;
    ProductName = ui->ProductName;
    Label1 = ui->Label1;
    Version = ui->Version;
    OKButton = ui->OKButton;

    SetUpFixedDialog(*this, DialogLayer::Normal);

    Image1->setPixmap(QPixmap(QStringLiteral(":/icons/aurelo.png")));
    SetLabelFont(ProductName, QStringLiteral("ＭＳ ゴシック"), 21, true, QColor(0, 0, 0));
    SetLabelFont(Label1, QStringLiteral("ＭＳ Ｐゴシック"), 16, false, QColor(0, 0, 0x80));
    // The Japanese name is sized to its text, from its top-left corner.
    Label1->adjustSize();

    // Worked out once per run; an empty line when the program carries no version.
    Version->setText(QString::fromStdString(VersionText(ProductVersion())));

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

// Defined here because the unique_ptr needs the complete Ui::TAboutBox to delete it.
TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick() { done(QDialog::Accepted); }

void TAboutBox::showEvent(QShowEvent* event)
{
    // Centred on the screen, not over the main window.
    if (!event->spontaneous()) {
        QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (where != nullptr) {
            const QRect area = where->geometry();
            // On a 1920 x 1080 screen at the origin the centre is (959, 539), so a 300 x 200
            // dialog goes to (809, 439).
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QDialog::showEvent(event);
}
