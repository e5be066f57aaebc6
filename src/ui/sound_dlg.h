#pragma once
// The sound settings dialog: output device, instrument of each column, volume
// and stereo. Every change goes to the MIDI port at once; there is no OK button.
#include <QDialog>

#include <memory>

class DeviceWatch;
class Instrument;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QSlider;
namespace Ui {
class TSoundDlg;
}

class TSoundDlg : public QDialog {
    Q_OBJECT
public:
    // The instrument whose port and sound settings the dialog changes.
    explicit TSoundDlg(Instrument& instrument, QWidget* parent = nullptr);
    ~TSoundDlg() override;

    // The window's controls, as laid out in sound_dlg.ui.
    QLabel* Label1;
    QComboBox* MidiDevCmbBox;
    QGroupBox* GroupBox1;
    QLabel* Label2;
    QComboBox* PrgCmbBox1;
    QLabel* Label3;
    QComboBox* PrgCmbBox2;
    QLabel* Label4;
    QLabel* VolDisp;
    QSlider* VolTrackBar;
    QCheckBox* PanCtlCheck;

    void FormCreate();
    void FormShow();
    void MidiDevCmbBoxChange();
    void PrgChgChange(QObject* Sender);
    void PanCtlCheckClick();
    void VolTrackBarChange();

    // Devices that come and go: which rows are missing. Null: all are there.
    void SetDeviceWatch(DeviceWatch* watch);
    // Lists the devices again (they came, went or moved), the port's row selected.
    void RefreshDevices();

signals:
    // The user picked a device; its name is in the sound settings.
    void DeviceChosen();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // VolDisp shows Volume ("%i"), as wide as its text.
    void ShowVolume();
    // The device rows, one per device index; a missing device marked so.
    void FillDevices();

    std::unique_ptr<Ui::TSoundDlg> ui;
    Instrument& instrument_;
    DeviceWatch* watch_ = nullptr;
};
