#include "ui/about_box.h"

#include "ui/dialog_setup.h"

#include "ui/version_text.h"
#include "devices/synth_version.h"
#include "storage/soundfont_name.h"
#include "ui_about_box.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>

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

    // The licence and the credits go between the panel and the button, which
    // moves down by their height; everything else keeps its place.
    constexpr int kCreditsHeight = 52;
    Credits = new QLabel(this);
    Credits->setObjectName(QStringLiteral("Credits"));
    Credits->setGeometry(Panel1->x(), Panel1->y() + Panel1->height() + 5, Panel1->width(), kCreditsHeight);
    Credits->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Credits->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Credits->setText(CreditsText({}));
    OKButton->move(OKButton->x(), OKButton->y() + kCreditsHeight);
    setFixedSize(width(), height() + kCreditsHeight);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

// Defined here because the unique_ptr needs the complete Ui::TAboutBox to delete it.
TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick() { done(QDialog::Accepted); }

QString TAboutBox::CreditsText(const std::string& path)
{
    QStringList lines;
    lines << tr("ライセンス: MIT");
    lines << tr("音源: %1").arg(QString::fromStdString(SynthLibraryName()));
    if (!path.empty()) {
        const QString file = QFileInfo(QFile::decodeName(path.c_str())).fileName();
        const QString name = QString::fromStdString(SoundFontName(path));
        lines << (name.isEmpty() ? tr("SoundFont: %1").arg(file) : tr("SoundFont: %1 (%2)").arg(name, file));
    }
    return lines.join(QLatin1Char('\n'));
}

void TAboutBox::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        // One line each, cut in the middle where a name is too long; the
        // whole text in the tip.
        const QString text = CreditsText(SoundFontPath ? SoundFontPath() : std::string());
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines)
            line = Credits->fontMetrics().elidedText(line, Qt::ElideMiddle, Credits->contentsRect().width());
        Credits->setText(lines.join(QLatin1Char('\n')));
        Credits->setToolTip(text);
    }
    // Centred on the screen, not over the main window.
    if (!event->spontaneous()) {
        QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (where != nullptr) {
            const QRect area = where->geometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    QDialog::showEvent(event);
}
