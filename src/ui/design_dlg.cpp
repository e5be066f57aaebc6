#include "ui/design_dlg.h"

#include "storage/design_settings.h"
#include "storage/picture_loader.h"
#include "ui/colors.h"
#include "ui/dialog_setup.h"
#include "ui/pictures_folder.h"
#include "ui_design_dlg.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Every picture format the loader reads (it leaves what it does not decode
// itself to Qt's image reader), as patterns.
QString EveryPicturePattern()
{
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    patterns.removeDuplicates();
    return patterns.join(QLatin1Char(' '));
}

QStringList PictureFilters()
{
    // The patterns match without regard to case (SetUpOpenPictDialog); the
    // JPEG entry also lists the long extension, which cameras and browsers write.
    return {
        QCoreApplication::translate("TDesignDlg", "ビットマップ (*.bmp)"),
        QCoreApplication::translate("TDesignDlg", "JPEGファイル(*.JPG *.JPEG)"),
        QCoreApplication::translate("TDesignDlg", "PNGファイル(*.PNG)"),
        QCoreApplication::translate("TDesignDlg", "GIFファイル(*.GIF)"),
        QCoreApplication::translate("TDesignDlg", "すべての画像ファイル (%1)").arg(EveryPicturePattern()),
    };
}

// The pane beside the file list that shows the highlighted picture and its size.
void AddPicturePreview(QFileDialog& dialog)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr)
        return;
    auto* pane = new QWidget(&dialog);
    pane->setObjectName(QStringLiteral("PicturePreview"));
    auto* column = new QVBoxLayout(pane);
    auto* picture = new QLabel(pane);
    picture->setObjectName(QStringLiteral("PreviewImage"));
    picture->setFixedSize(160, 160);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
    auto* size = new QLabel(pane);
    size->setObjectName(QStringLiteral("PreviewSize"));
    size->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    column->addWidget(size);
    column->addStretch();
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);

    QObject::connect(&dialog, &QFileDialog::currentChanged, pane, [picture, size](const QString& path) {
        picture->clear();
        size->clear();
        if (!QFileInfo(path).isFile())
            return;
        QImageReader reader(path);
        const QSize full = reader.size();
        if (full.isValid() && (full.width() > picture->width() || full.height() > picture->height()))
            reader.setScaledSize(full.scaled(picture->size(), Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull())
            return;
        picture->setPixmap(QPixmap::fromImage(image));
        if (full.isValid())
            size->setText(QStringLiteral("%1 x %2").arg(full.width()).arg(full.height()));
    });
}

// The file the user chose, as the original platform finds it: names there do
// not depend on case, so "photo" with the default extension BMP finds
// photo.bmp. Empty when there is no such file (or it is a folder).
QString ExistingFile(const QString& chosen)
{
    const QFileInfo info(chosen);
    if (info.isFile())
        return chosen;
    if (info.exists())
        return {};
    const QDir folder = info.dir();
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        if (name.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return folder.filePath(name);
    return {};
}

} // namespace

// The setting that a colour button's tag picks.
TColor* TDesignDlg::ColorSetting(int tag)
{
    switch (tag) {
    case 0:
        return &design_.BackgroundColor;
    case 1:
        return &field_.field_prm.LeftUpperColor;
    case 2:
        return &field_.field_prm.LeftLowerColor;
    case 3:
        return &field_.field_prm.RightUpperColor;
    case 4:
        return &field_.field_prm.RightLowerColor;
    case 5:
        return &field_.field_prm.ActiveColor;
    default:
        return nullptr;
    }
}

TDesignDlg::TDesignDlg(DesignSettings& design, BarField& field, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TDesignDlg>())
    , design_(design)
    , field_(field)
{
    ui->setupUi(this);
    GroupBox1 = ui->GroupBox1;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    ColBtn1 = ui->ColBtn1;
    ColBtn2 = ui->ColBtn2;
    ColBtn3 = ui->ColBtn3;
    ColBtn4 = ui->ColBtn4;
    ColBtn5 = ui->ColBtn5;
    ColBtn6 = ui->ColBtn6;
    GroupBox2 = ui->GroupBox2;
    BgImgEdit = ui->BgImgEdit;
    BgImgBtn = ui->BgImgBtn;
    BgImgCheckBox = ui->BgImgCheckBox;
    StretchChkBox = ui->StretchChkBox;
    HideTbarChkBox = ui->HideTbarChkBox;
    ColorDialog1 = new QColorDialog(this);
    ColorDialog1->setObjectName(QStringLiteral("ColorDialog1"));

    SetUpFixedDialog(*this, DialogLayer::StaysOnTop);
    // Labels are as wide as their text, from their top-left corner.
    Label1->adjustSize();
    Label2->adjustSize();
    // The check boxes are lower than the style's tick box: draw it a size
    // smaller rather than cut off at the bottom.
    for (QCheckBox* box : {BgImgCheckBox, StretchChkBox, HideTbarChkBox}) {
        if (box->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box) > box->height())
            box->setStyleSheet(
                QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(box->height() - 1));
    }

    // The path box is for reading only and looks like the window behind it.
    QPalette pathPalette = BgImgEdit->palette();
    pathPalette.setColor(QPalette::Base, pathPalette.color(QPalette::Window));
    BgImgEdit->setPalette(pathPalette);

    // Under each colour button a strip of the colour it holds; the captions
    // stay as they are.
    for (QPushButton* button : {ColBtn1, ColBtn2, ColBtn3, ColBtn4, ColBtn5, ColBtn6}) {
        auto* swatch = new QFrame(GroupBox1);
        swatch->setObjectName(button->objectName() + QStringLiteral("Swatch"));
        swatch->setFrameShape(QFrame::Box);
        swatch->setLineWidth(1);
        swatch->setAutoFillBackground(true);
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QRect at = button->geometry();
        swatch->setGeometry(at.left() + 3, at.bottom() + 2, at.width() - 6, 5);
        swatches_.push_back(swatch);
    }
    ShowSwatches();

    ExecColorDialog = [](QColorDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    ExecOpenPictDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };

    for (QPushButton* button : {ColBtn1, ColBtn2, ColBtn3, ColBtn4, ColBtn5, ColBtn6})
        connect(button, &QPushButton::clicked, this, [this, button] { ColButtonClick(button); });
    connect(BgImgBtn, &QPushButton::clicked, this, [this] { BgImgBtnClick(); });
    // A state set from code runs these just as a click does, when it changes.
    connect(BgImgCheckBox, &QCheckBox::toggled, this, [this] { BgImgCheckBoxClick(); });
    connect(StretchChkBox, &QCheckBox::toggled, this, [this] { StretchChkBoxClick(); });
    connect(HideTbarChkBox, &QCheckBox::toggled, this, [this] { HideTbarChkBoxClick(); });
}

TDesignDlg::~TDesignDlg() = default;

void TDesignDlg::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TDesignDlg::ShowSwatches()
{
    QPushButton* const buttons[] = {ColBtn1, ColBtn2, ColBtn3, ColBtn4, ColBtn5, ColBtn6};
    for (std::size_t i = 0; i < swatches_.size(); ++i) {
        const TColor* setting = ColorSetting(buttons[i]->property("tag").toInt());
        if (setting == nullptr)
            continue;
        const QColor colour = ToQColor(*setting);
        QPalette palette = swatches_[i]->palette();
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, QColor(80, 80, 80));
        swatches_[i]->setPalette(palette);
        // The colour's value too, for who cannot tell colours apart.
        buttons[i]->setToolTip(colour.name(QColor::HexRgb).toUpper());
    }
}

void TDesignDlg::FormShow()
{
    ShowSwatches();
    BgImgEdit->setText(QString::fromStdString(design_.BgImage));
    BgImgCheckBox->setChecked(design_.EnableBgImage);
    StretchChkBox->setChecked(design_.StretchBgImage);
    HideTbarChkBox->setChecked(design_.HideTitlebar);
}

void TDesignDlg::ColButtonClick(QObject* Sender)
{
    if (Sender == nullptr)
        return;
    TColor* setting = ColorSetting(Sender->property("tag").toInt());
    if (setting == nullptr)
        return;
    ColorDialog1->setCurrentColor(ToQColor(*setting));
    if (!ExecColorDialog(*ColorDialog1))
        return;
    *setting = FromQColor(ColorDialog1->currentColor());
    // Whichever colour changed, the window takes the background colour again
    // and the bars their gradients; a new outline colour shows at the next tick.
    field_.RecolorBars();
    ShowSwatches();
    emit ColorsChanged();
}

void TDesignDlg::SetUpOpenPictDialog(QFileDialog& dialog)
{
    // Our own dialog rather than the desktop's, so that the patterns match
    // without regard to case ("*.JPG" lists photo.jpg) and a preview fits in.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setWindowTitle(tr("背景画像の選択"));
    dialog.setNameFilters(PictureFilters());
    const int entry =
        OpenPictFilterIndex >= 1 && OpenPictFilterIndex <= PictureFilters().size() ? OpenPictFilterIndex : 1;
    dialog.selectNameFilter(PictureFilters().at(entry - 1));
    dialog.setDefaultSuffix(QStringLiteral("BMP"));
    // Start in the current picture's folder; with none (or when it has gone),
    // in the user's pictures folder, never in the folder the program was
    // started from.
    const QString current = QString::fromStdString(design_.BgImage);
    const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash >= 0 ? current.left(slash + 1) : QString();
    dialog.setDirectory(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : PicturesFolder());
    dialog.selectFile(QString());
    AddPicturePreview(dialog);
}

void TDesignDlg::BgImgBtnClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenPictDialog"));
    SetUpOpenPictDialog(dialog);
    if (!ExecOpenPictDialog(dialog))
        return;
    const int entry = static_cast<int>(PictureFilters().indexOf(dialog.selectedNameFilter()));
    if (entry >= 0)
        OpenPictFilterIndex = entry + 1;
    const QStringList chosen = dialog.selectedFiles();
    const QString path = chosen.isEmpty() ? QString() : ExistingFile(chosen.first());
    if (path.isEmpty())
        return;

    // The picture is switched off while it is replaced, and on again even when
    // the new file cannot be decoded: the previous picture then stays shown.
    BgImgCheckBox->setChecked(false);
    design_.EnableBgImage = false;
    design_.BgImage = path.toStdString();
    BgImgEdit->setText(QString::fromStdString(design_.BgImage));
    LoadImageFile(design_.BgImage, design_.BgBitmap.get());
    BgImgCheckBox->setChecked(true);
    design_.EnableBgImage = true;
    emit PictureChanged();
}

void TDesignDlg::BgImgCheckBoxClick()
{
    design_.EnableBgImage = BgImgCheckBox->isChecked();
    emit PictureChanged();
}

void TDesignDlg::StretchChkBoxClick()
{
    design_.StretchBgImage = StretchChkBox->isChecked();
    emit PictureChanged();
}

void TDesignDlg::HideTbarChkBoxClick()
{
    // Used the next time the main window is maximised; nothing moves now.
    design_.HideTitlebar = HideTbarChkBox->isChecked();
}
