#include "ui/latency_choice.h"

#include "engine/instrument.h"
#include "engine/synth_control.h"
#include "ui/translation.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>

namespace {

// As tall as each of the tempo and key rows above it.
constexpr int kRowHeight = 32;

} // namespace

LatencyChoice* LatencyChoice::AddTo(QDialog& dialog, Instrument& instrument, SynthControl* synth)
{
    if (!synth)
        synth = dynamic_cast<SynthControl*>(&instrument.Devices);
    auto* row = new LatencyChoice(dialog, instrument, synth);
    const int top = dialog.height();
    row->setGeometry(0, top, dialog.width(), kRowHeight);
    dialog.setFixedSize(dialog.width(), top + kRowHeight);
    return row;
}

LatencyChoice::LatencyChoice(QDialog& dialog, Instrument& instrument, SynthControl* synth)
    : QWidget(&dialog)
    , instrument_(instrument)
    , synth_(synth)
{
    setObjectName(QStringLiteral("LatencyChoice"));
    setAccessibleName(tr("遅延"));
    Label = new QLabel(tr("遅延(&A)"), this);
    Label->setObjectName(QStringLiteral("LatencyLabel"));
    Box = new QComboBox(this);
    Box->setObjectName(QStringLiteral("LatencyCmbBox"));
    Box->setAccessibleName(tr("遅延"));
    // A: the dialog's L is the left column's.
    Label->setBuddy(Box);
    // In the order of the stored values 0, 1 and 2.
    Box->addItem(tr("低 (約15 ms)"));
    Box->addItem(tr("標準 (約20 ms)"));
    Box->addItem(tr("省電力 (約40 ms)"));
    // Lined up with the tempo and key controls above.
    Label->move(24, 8);
    Label->adjustSize();
    Label->setAccessibleName(WithoutAccessKey(Label->text()));
    Box->setGeometry(88, 4, 193, 21);
    Box->setToolTip(tr("音が鳴るまでの時間。長いほど CPU の負担が軽くなります。"));
    // Only the user's pick is heard, not a row set from code.
    connect(Box, &QComboBox::activated, this, [this](int row) { Chosen(row); });
}

void LatencyChoice::showEvent(QShowEvent* event)
{
    const int stored = instrument_.Sound.Latency;
    Box->setCurrentIndex(stored >= 0 && stored <= 2 ? stored : kDefaultSynthLatency);
    QWidget::showEvent(event);
}

void LatencyChoice::Chosen(int row)
{
    if (row < 0 || row > 2)
        return;
    instrument_.Sound.Latency = row;
    if (synth_)
        synth_->SetLatency(row);
}
