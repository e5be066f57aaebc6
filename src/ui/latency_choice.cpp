#include "ui/latency_choice.h"

#include "engine/instrument.h"
#include "engine/synth_control.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>

namespace {

constexpr int kRowHeight = 28;

} // namespace

LatencyChoice* LatencyChoice::AddTo(QDialog& dialog, Instrument& instrument, SynthControl* synth)
{
    if (!synth)
        synth = dynamic_cast<SynthControl*>(&instrument.Devices);
    auto* row = new LatencyChoice(dialog, instrument, synth);
    const int top = dialog.height();
    dialog.resize(dialog.width(), top + kRowHeight);
    row->setGeometry(0, top - 4, dialog.width(), kRowHeight);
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
    Label->move(8, 6);
    Label->adjustSize();
    Box->setGeometry(96, 2, 185, 21);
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
