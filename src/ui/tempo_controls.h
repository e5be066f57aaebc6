#pragma once
// Tempo and key in the sound dialog: a spin box and a slider for the tempo in
// beats per minute, and the key as a name with its shift from E ("A (+5)").
// Every change goes to the instrument at once and is heard from the next
// tick, as the dialog's other controls are. And whether MIDI clock goes out
// on Aurelo's own port, the beat a DAW can follow. Window thread only.
#include <QString>
#include <QWidget>

class Instrument;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QSlider;
class QSpinBox;

class TempoControls : public QWidget {
    Q_OBJECT
public:
    // Goes below what the dialog shows already, which grows by as much; it
    // shows the instrument's values whenever the dialog is shown.
    TempoControls(Instrument& instrument, QDialog& dialog);

    QLabel* TempoLabel;
    QSpinBox* TempoSpinBox;
    QSlider* TempoTrackBar;
    QLabel* KeyLabel;
    QComboBox* KeyCmbBox;
    QCheckBox* MidiClockCheckBox;

    // Shows the instrument's tempo and key (after a key or tap changed them).
    // Runs no handler.
    void Refresh();

    // The key's caption for a shift of -12..12 semitones from E: "E (0)",
    // "A (+5)", "C (-4)".
    static QString KeyName(int transpose);

signals:
    // The user switched MIDI clock on or off (the instrument's setting is set).
    void MidiClockChanged(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TempoChange(int bpm);
    void KeyChange(int row);

    Instrument& instrument_;
};
