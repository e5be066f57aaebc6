#include "ui/sound_dlg.h"

#include "engine/device_watch.h"
#include "engine/instrument.h"
#include "engine/instrument_names.h"
#include "ui/dialog_setup.h"
#include "ui/latency_choice.h"
#include "ui/tempo_controls.h"
#include "ui/translation.h"
#include "ui_sound_dlg.h"

#include <QCheckBox>
#include <QFont>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QShowEvent>
#include <QSlider>

#include <string>

TSoundDlg::TSoundDlg(Instrument& instrument, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TSoundDlg>())
    , instrument_(instrument)
{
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

    SetUpFixedDialog(*this, DialogLayer::StaysOnTop);
    move(397, 222);
    // Labels are as wide as their text, from their top-left corner, so that
    // no caption is cut where the installed face is wider than the original.
    for (QLabel* label : {Label1, Label2, Label3, Label4, VolDisp})
        label->adjustSize();
    // 128 instruments drop down as a scrolling list of about 20, not over the
    // whole screen: styles that pop a list up around the current row (Fusion,
    // the default) ignore the count unless told to drop a plain list.
    for (QComboBox* list : {PrgCmbBox1, PrgCmbBox2}) {
        list->setMaxVisibleItems(20);
        list->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    }

    // A list row picked from code must run no handler, so only the user's pick
    // (activated) is heard. The slider and the check box run their handlers on
    // every real change, whether from the user or from FormShow.
    connect(MidiDevCmbBox, &QComboBox::activated, this, [this] { MidiDevCmbBoxChange(); });
    connect(PrgCmbBox1, &QComboBox::activated, this, [this] { PrgChgChange(PrgCmbBox1); });
    connect(PrgCmbBox2, &QComboBox::activated, this, [this] { PrgChgChange(PrgCmbBox2); });
    connect(PanCtlCheck, &QCheckBox::toggled, this, [this] { PanCtlCheckClick(); });
    connect(VolTrackBar, &QSlider::valueChanged, this, [this] { VolTrackBarChange(); });

    FormCreate();
    new TempoControls(instrument_, *this);
    // Latency choice: a row of its own below the tempo and key.
    LatencyChoice::AddTo(*this, instrument_);
}

TSoundDlg::~TSoundDlg() = default;

void TSoundDlg::showEvent(QShowEvent* event)
{
    // Spontaneous shows (a window manager restoring the window) are no new showing.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TSoundDlg::FormCreate()
{
    FillDevices();
    // The program's own abbreviated names, or the full General MIDI ones,
    // which the English interface shows.
    const bool full =
        tr("short", "instrument names: short (the program's own list) or full (General MIDI)") == QLatin1String("full");
    for (int p = 0; p < 128; ++p) {
        const QString name = QString::fromLatin1(full ? GeneralMidiNames[p] : InstrumentNames[p]);
        PrgCmbBox1->addItem(name);
        PrgCmbBox2->addItem(name);
    }
    MidiDevCmbBox->setCurrentIndex(-1);
    PrgCmbBox1->setCurrentIndex(-1);
    PrgCmbBox2->setCurrentIndex(-1);
}

namespace {
// An index outside the list leaves no row selected.
void SelectRow(QComboBox* box, int row) { box->setCurrentIndex(row >= 0 && row < box->count() ? row : -1); }
} // namespace

void TSoundDlg::FillDevices()
{
    // The count is asked again before each row; a row's index is the device index.
    MidiOutput& devices = instrument_.Devices;
    TMidiPort* MidiPort = instrument_.MidiPort.get();
    for (int i = 0; MidiPort != nullptr && i < MidiPort->GetNumDevs(); ++i) {
        std::string name;
        if (devices.GetDevName(i, name) != MMSYSERR_NOERROR)
            MidiDevCmbBox->addItem(QStringLiteral("<none>"));
        else if (watch_ && !watch_->Present(i))
            MidiDevCmbBox->addItem(tr("[見つかりません] %1").arg(DeviceCaption(name)));
        else
            MidiDevCmbBox->addItem(DeviceCaption(name));
        // The whole name, for names wider than the box.
        MidiDevCmbBox->setItemData(i, DeviceCaption(name), Qt::ToolTipRole);
    }
    // The list opens as wide as its longest name, the box keeps its place.
    MidiDevCmbBox->view()->setMinimumWidth(MidiDevCmbBox->view()->sizeHintForColumn(0) + 24);
}

void TSoundDlg::SetDeviceWatch(DeviceWatch* watch)
{
    if (watch == watch_)
        return;
    watch_ = watch;
    RefreshDevices();
}

void TSoundDlg::RefreshDevices()
{
    // Before the first showing no row is selected, and none is now.
    const bool selected = MidiDevCmbBox->currentIndex() >= 0;
    MidiDevCmbBox->clear();
    FillDevices();
    const TMidiPort* MidiPort = instrument_.MidiPort.get();
    SelectRow(MidiDevCmbBox, selected && MidiPort != nullptr ? MidiPort->DeviceId : -1);
}

void TSoundDlg::FormShow()
{
    const TMidiPort* MidiPort = instrument_.MidiPort.get();
    const SoundSettings& sound = instrument_.Sound;
    if (MidiPort != nullptr) {
        SelectRow(MidiDevCmbBox, MidiPort->DeviceId);
        SelectRow(PrgCmbBox1, MidiPort->ChanProgram[0]);
        SelectRow(PrgCmbBox2, MidiPort->ChanProgram[1]);
    }
    ShowVolume();
    // Runs VolTrackBarChange only when the position really moves; a Volume
    // outside 0-127 thus becomes the nearer end of the slider.
    VolTrackBar->setValue(sound.Volume);
    PanCtlCheck->setChecked(sound.Stereo != 0);
}

void TSoundDlg::ShowVolume()
{
    VolDisp->setText(QString::number(instrument_.Sound.Volume));
    VolDisp->adjustSize();
}

void TSoundDlg::MidiDevCmbBoxChange()
{
    TMidiPort* MidiPort = instrument_.MidiPort.get();
    if (MidiPort == nullptr)
        return;
    // The old device gets its all-notes-off before it is released; the new one
    // gets the remembered programs, the volume and the pan.
    MidiPort->Close();
    MidiPort->DeviceId = MidiDevCmbBox->currentIndex();
    MidiPort->Open();
    MidiPort->ApplyChannelSetup(instrument_.Sound.Volume, instrument_.Sound.Stereo);
    // Remembered by its name too, which finds it again when its row moves.
    std::string name;
    if (instrument_.Devices.GetDevName(MidiPort->DeviceId, name) == MMSYSERR_NOERROR)
        instrument_.Sound.DriverName = name;
    emit DeviceChosen();
}

void TSoundDlg::PrgChgChange(QObject* Sender)
{
    auto* box = qobject_cast<QComboBox*>(Sender);
    TMidiPort* MidiPort = instrument_.MidiPort.get();
    if (box == nullptr || MidiPort == nullptr)
        return;
    // The tag is the channel, the row the program number.
    MidiPort->SetProgram(box->property("tag").toInt(), box->currentIndex());
}

void TSoundDlg::PanCtlCheckClick()
{
    instrument_.Sound.Stereo = PanCtlCheck->isChecked() ? 1 : 0;
    if (instrument_.MidiPort)
        instrument_.MidiPort->ApplyStereo(instrument_.Sound.Stereo);
}

void TSoundDlg::VolTrackBarChange()
{
    instrument_.Sound.Volume = VolTrackBar->value();
    ShowVolume();
    if (instrument_.MidiPort)
        instrument_.MidiPort->ApplyVolume(instrument_.Sound.Volume);
}
