#include "ui/sound_dlg.h"

#include "engine/instrument_names.h"
#include "engine/midi_device.h"
#include "engine/midi_port.h"
#include "engine/bars.h"
#include "ui_sound_dlg.h"

#include <QCheckBox>
#include <QFont>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QShowEvent>
#include <QSlider>

#include <string>

TSoundDlg* SoundDlg = nullptr;

TSoundDlg::TSoundDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TSoundDlg>()) {
    ui->setupUi(this);
    Label1 = ui->Label1;
    MidiDevCmbBox = ui->MidiDevCmbBox;
    GroupBox1 = ui->GroupBox1;
    Label2 = ui->Label2;
    PrgCmbBox1 = ui->PrgCmbBox1;
    Label3 = ui->Label3;
    PrgCmbBox2 = ui->PrgCmbBox2;
    Label4 = ui->Label4;
    VolDisp = ui->VolDisp;
    VolTrackBar = ui->VolTrackBar;
    PanCtlCheck = ui->PanCtlCheck;

    // A fixed dialog frame that stays above the main window while it plays on.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    move(397, 222);
    // The default font of the program's windows: the proportional Japanese
    // gothic at 12 pixels, the face the controls' places were laid out for.
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    setFont(font);
    // Labels are as wide as their text, from their top-left corner, so that
    // no caption is cut where the installed face is wider than the original.
    for (QLabel* label : {Label1, Label2, Label3, Label4, VolDisp})
        label->adjustSize();

    // A list row picked from code must run no handler, so only the user's pick
    // (activated) is heard. The slider and the check box run their handlers on
    // every real change, whether from the user or from FormShow.
    connect(MidiDevCmbBox, &QComboBox::activated, this, [this] { MidiDevCmbBoxChange(); });
    connect(PrgCmbBox1, &QComboBox::activated, this, [this] { PrgChgChange(PrgCmbBox1); });
    connect(PrgCmbBox2, &QComboBox::activated, this, [this] { PrgChgChange(PrgCmbBox2); });
    connect(PanCtlCheck, &QCheckBox::toggled, this, [this] { PanCtlCheckClick(); });
    connect(VolTrackBar, &QSlider::valueChanged, this, [this] { VolTrackBarChange(); });

    FormCreate();
}

TSoundDlg::~TSoundDlg() = default;

void TSoundDlg::showEvent(QShowEvent* event) {
    // Spontaneous shows (a window manager restoring the window) are no new showing.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TSoundDlg::FormCreate() {
    // The count is asked again before each row; a row's index is the device index.
    MidiOutput& devices = CurrentMidiOutput();
    for (int i = 0; MidiPort != nullptr && i < MidiPort->GetNumDevs(); ++i) {
        std::string name;
        if (devices.GetDevName(i, name) == MMSYSERR_NOERROR)
            MidiDevCmbBox->addItem(QString::fromUtf8(name.c_str()));
        else
            MidiDevCmbBox->addItem(QStringLiteral("<none>"));
    }
    for (int p = 0; p < 128; ++p) {
        const QString name = QString::fromLatin1(InstrumentNames[p]);
        PrgCmbBox1->addItem(name);
        PrgCmbBox2->addItem(name);
    }
    MidiDevCmbBox->setCurrentIndex(-1);
    PrgCmbBox1->setCurrentIndex(-1);
    PrgCmbBox2->setCurrentIndex(-1);
}

namespace {
// An index outside the list leaves no row selected.
void SelectRow(QComboBox* box, int row) {
    box->setCurrentIndex(row >= 0 && row < box->count() ? row : -1);
}
} // namespace

void TSoundDlg::FormShow() {
    if (MidiPort != nullptr) {
        SelectRow(MidiDevCmbBox, MidiPort->DeviceId);
        SelectRow(PrgCmbBox1, MidiPort->ChanProgram[0]);
        SelectRow(PrgCmbBox2, MidiPort->ChanProgram[1]);
    }
    ShowVolume();
    // Runs VolTrackBarChange only when the position really moves; a Volume
    // outside 0-127 thus becomes the nearer end of the slider.
    VolTrackBar->setValue(field_prm.Volume);
    PanCtlCheck->setChecked(field_prm.Stereo != 0);
}

void TSoundDlg::ShowVolume() {
    VolDisp->setText(QString::number(field_prm.Volume));
    VolDisp->adjustSize();
}

void TSoundDlg::MidiDevCmbBoxChange() {
    if (MidiPort == nullptr)
        return;
    // The old device gets its all-notes-off before it is released; the new one
    // gets the remembered programs, the volume and the pan.
    MidiPort->Close();
    MidiPort->DeviceId = MidiDevCmbBox->currentIndex();
    MidiPort->Open();
    MidiPort->ApplyChannelSetup(field_prm.Volume, field_prm.Stereo);
}

void TSoundDlg::PrgChgChange(QObject* Sender) {
    auto* box = qobject_cast<QComboBox*>(Sender);
    if (box == nullptr || MidiPort == nullptr)
        return;
    // The tag is the channel, the row the program number.
    MidiPort->SetProgram(box->property("tag").toInt(), box->currentIndex());
}

void TSoundDlg::PanCtlCheckClick() {
    field_prm.Stereo = PanCtlCheck->isChecked() ? 1 : 0;
    if (MidiPort == nullptr)
        return;
    if (field_prm.Stereo == 1) {
        MidiPort->SetPan(0, 32);
        MidiPort->SetPan(1, 96);
    } else {
        MidiPort->SetPan(0, 64);
        MidiPort->SetPan(1, 64);
    }
}

void TSoundDlg::VolTrackBarChange() {
    field_prm.Volume = VolTrackBar->value();
    ShowVolume();
    if (MidiPort == nullptr)
        return;
    MidiPort->SetVolume(0, field_prm.Volume);
    MidiPort->SetVolume(1, field_prm.Volume);
}
