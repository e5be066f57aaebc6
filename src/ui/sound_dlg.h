#pragma once
// The sound settings dialog: output device, instrument of each column, volume
// and stereo. Every change goes to the MIDI port at once; there is no OK button.
#include <QDialog>

#include <memory>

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    // VolDisp shows Volume ("%i"), as wide as its text.
    void ShowVolume();

    std::unique_ptr<Ui::TSoundDlg> ui;
    Instrument& instrument_;
};
