/*
 * Adds a strip of controls under the sound dialog's own and keeps it in step with the instrument's
 * tempo, key shift and MIDI clock setting. The instrument holds the values and the widgets show
 * them: a user's change is written there at once, and Refresh reads everything back with signals
 * blocked, so that showing a value never counts as a change. Refresh runs at the end of the
 * constructor and, through an event filter, when the program shows the dialog; a change made
 * elsewhere while it is open needs a call of its own.
 */
#include "ui/tempo_controls.h"

#include "engine/instrument.h"
#include "engine/tempo.h"
#include "ui/translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {
// Rows of the key list: -12 at the top, +12 at the bottom.
int RowOf(int transpose) { return transpose - tempo::kMinTranspose; }
} // namespace

QString TempoControls::KeyName(int transpose)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // In C++ the remainder of a negative sum is negative, so 12 is added and the remainder taken
    // again: the index stays within 0..11. From E, index 4, a shift of +5 gives 9, "A (+5)", and
    // -4 gives 0, "C (-4)".
    const int pitch = ((tempo::kBaseNote + transpose) % 12 + 12) % 12;
    const QString shift = transpose > 0 ? QStringLiteral("+%1").arg(transpose) : QString::number(transpose);
    return QStringLiteral("%1 (%2)").arg(QLatin1String(names[pitch]), shift);
}

TempoControls::TempoControls(Instrument& instrument, QDialog& dialog)
    : QWidget(&dialog)
    , instrument_(instrument)
{
    setObjectName(QStringLiteral("TempoControls"));
    setAccessibleName(tr("テンポとキー"));
    // Places as the dialog's own controls have them, 8 pixels to a row gap.
    TempoLabel = new QLabel(tr("テンポ(&T)"), this);
    TempoLabel->setObjectName(QStringLiteral("TempoLabel"));
    TempoLabel->move(24, 8);
    TempoSpinBox = new QSpinBox(this);
    TempoSpinBox->setObjectName(QStringLiteral("TempoSpinBox"));
    TempoSpinBox->setRange(tempo::kMinBpm, tempo::kMaxBpm);
    TempoSpinBox->setSuffix(QStringLiteral(" BPM"));
    TempoSpinBox->setGeometry(88, 4, 80, 21);
    TempoSpinBox->setAccessibleName(tr("テンポ (BPM)"));
    TempoTrackBar = new QSlider(Qt::Horizontal, this);
    TempoTrackBar->setObjectName(QStringLiteral("TempoTrackBar"));
    TempoTrackBar->setRange(tempo::kMinBpm, tempo::kMaxBpm);
    TempoTrackBar->setPageStep(10);
    TempoTrackBar->setTickPosition(QSlider::TicksBelow);
    TempoTrackBar->setTickInterval(20);
    TempoTrackBar->setGeometry(176, 0, 105, 33);
    TempoTrackBar->setAccessibleName(tr("テンポ (BPM)"));
    TempoLabel->setBuddy(TempoSpinBox);

    KeyLabel = new QLabel(tr("キー(&K)"), this);
    KeyLabel->setObjectName(QStringLiteral("KeyLabel"));
    KeyLabel->move(24, 40);
    KeyCmbBox = new QComboBox(this);
    KeyCmbBox->setObjectName(QStringLiteral("KeyCmbBox"));
    KeyCmbBox->setGeometry(88, 36, 193, 21);
    // Row 0 is the lowest shift and each row is one semitone more. RowOf and KeyChange count on
    // this order: shift 0 is row 12.
    for (int t = tempo::kMinTranspose; t <= tempo::kMaxTranspose; ++t)
        KeyCmbBox->addItem(KeyName(t));
    KeyCmbBox->setMaxVisibleItems(tempo::kMaxTranspose - tempo::kMinTranspose + 1);
    KeyLabel->setBuddy(KeyCmbBox);
    // No layout sizes these children, so each label takes the size of its own text.
    for (QLabel* label : {TempoLabel, KeyLabel}) {
        label->adjustSize();
        label->setAccessibleName(WithoutAccessKey(label->text()));
    }
    KeyCmbBox->setAccessibleName(WithoutAccessKey(KeyLabel->text()));

    MidiClockCheckBox = new QCheckBox(tr("MIDI クロックを送る(&C)"), this);
    MidiClockCheckBox->setObjectName(QStringLiteral("MidiClockCheckBox"));
    MidiClockCheckBox->move(24, 68);
    MidiClockCheckBox->adjustSize();
    MidiClockCheckBox->setAccessibleName(WithoutAccessKey(MidiClockCheckBox->text()));

    // The spin box and the slider move together; either applies at once.
    connect(TempoSpinBox, &QSpinBox::valueChanged, this, [this](int v) { TempoChange(v); });
    connect(TempoTrackBar, &QSlider::valueChanged, this, [this](int v) { TempoChange(v); });
    // Unlike valueChanged above, activated and clicked are not emitted when setCurrentIndex or
    // setChecked changes the widget.
    connect(KeyCmbBox, &QComboBox::activated, this, [this](int row) { KeyChange(row); });
    connect(MidiClockCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        instrument_.Sound.MidiClock = on ? 1 : 0;
        emit MidiClockChanged(on);
    });

    // Below the dialog's controls, as wide as the dialog; it grows by as much.
    const QSize grown(dialog.width(), dialog.height() + 92);
    // Uses the height from before the dialog grows: in a dialog 300 high the strip starts at 300
    // and the dialog becomes 392.
    setGeometry(0, dialog.height(), dialog.width(), 92);
    dialog.setFixedSize(grown);
    dialog.installEventFilter(this);
    Refresh();
}

void TempoControls::Refresh()
{
    // Without the blockers the first setValue would run TempoChange in the middle of the refresh.
    const QSignalBlocker a(TempoSpinBox), b(TempoTrackBar), c(KeyCmbBox), d(MidiClockCheckBox);
    MidiClockCheckBox->setChecked(instrument_.Sound.MidiClock != 0);
    TempoSpinBox->setValue(instrument_.Clock.Tempo());
    TempoTrackBar->setValue(instrument_.Clock.Tempo());
    // Clamped first, so that a shift outside the list still lands on a row.
    KeyCmbBox->setCurrentIndex(RowOf(tempo::ClampTranspose(instrument_.Field.Transpose)));
}

bool TempoControls::eventFilter(QObject* watched, QEvent* event)
{
    // A spontaneous show comes from the window system, such as a minimised window restored, and
    // refreshes nothing.
    if (event->type() == QEvent::Show && !event->spontaneous())
        Refresh();
    // The event is passed on: returning true would keep the dialog from handling it.
    return QWidget::eventFilter(watched, event);
}

void TempoControls::TempoChange(int bpm)
{
    instrument_.Clock.SetTempo(bpm);
    const QSignalBlocker a(TempoSpinBox), b(TempoTrackBar);
    // Both are set from what the clock holds after SetTempo, not from bpm, so they agree with it
    // and with each other.
    TempoSpinBox->setValue(instrument_.Clock.Tempo());
    TempoTrackBar->setValue(instrument_.Clock.Tempo());
}

// The inverse of RowOf: row 17 gives 17 - 12 = +5.
void TempoControls::KeyChange(int row)
{
    // The notes sounding end as they were started; the next ones are in the new key.
    instrument_.Field.Transpose = tempo::ClampTranspose(row + tempo::kMinTranspose);
}
