#pragma once
// The latency choice of the sound dialog: a row of its own, below the rest,
// that picks how long the built-in synthesizer's sound takes from a tick
// (low, normal, power saving). The pick applies at once, to the synthesizer
// playing now and to the settings saved at the end; notes keep their grid at
// every choice, only the constant delay and the CPU it costs change.
#include <QWidget>

class Instrument;
class QComboBox;
class QDialog;
class QLabel;
class SynthControl;

class LatencyChoice : public QWidget {
    Q_OBJECT
public:
    // Window's thread, as is everything here. Adds the row at the bottom of
    // the dialog and fixes the dialog's size taller by the row. synth: where
    // the choice goes; null: the instrument's devices, if they take one.
    static LatencyChoice* AddTo(QDialog& dialog, Instrument& instrument, SynthControl* synth = nullptr);

    QLabel* Label;
    QComboBox* Box;

protected:
    // Shows the choice in force each time the dialog is shown.
    void showEvent(QShowEvent* event) override;

private:
    LatencyChoice(QDialog& dialog, Instrument& instrument, SynthControl* synth);
    void Chosen(int row);

    Instrument& instrument_;
    SynthControl* synth_;
};
