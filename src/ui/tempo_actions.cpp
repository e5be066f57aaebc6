#include "ui/tempo_actions.h"

#include "engine/instrument.h"
#include "engine/monotonic_clock.h"
#include "ui/notice.h"
#include "ui/tempo_controls.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace {
// Long enough to read, short enough to be gone before the next series.
constexpr int kNoticeMs = 2500;
// The sound dialog's help topic.
constexpr int kSoundHelpContext = 3;
} // namespace

TempoActions::TempoActions(QWidget& window, QMenu& menu, QWidget& client, Instrument& instrument)
    : QObject(&window)
    , instrument_(instrument)
    , notice_(new Notice(&client, Notice::Place::Bottom))
{
    notice_->setObjectName(QStringLiteral("TempoNotice"));
    OptTapTempoItem = new QAction(tr("タップテンポ(&T)"), &window);
    OptTapTempoItem->setObjectName(QStringLiteral("OptTapTempoItem"));
    // A plain key: tapped in time, often and fast.
    OptTapTempoItem->setShortcut(QKeySequence(Qt::Key_T));
    OptKeyDownItem = new QAction(tr("キーを半音下げる(&L)"), &window);
    OptKeyDownItem->setObjectName(QStringLiteral("OptKeyDownItem"));
    OptKeyDownItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    OptKeyUpItem = new QAction(tr("キーを半音上げる(&H)"), &window);
    OptKeyUpItem->setObjectName(QStringLiteral("OptKeyUpItem"));
    OptKeyUpItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    menu.addSeparator();
    for (QAction* a : {OptTapTempoItem, OptKeyDownItem, OptKeyUpItem}) {
        a->setProperty("helpContext", kSoundHelpContext);
        // Held down, a key repeats: a tap is a press, a step a step.
        a->setAutoRepeat(a != OptTapTempoItem);
        menu.addAction(a);
        window.addAction(a);
    }
    connect(OptTapTempoItem, &QAction::triggered, this, [this] { TapTempoClick(MonotonicNs()); });
    connect(OptKeyDownItem, &QAction::triggered, this, [this] { KeyStepClick(-1); });
    connect(OptKeyUpItem, &QAction::triggered, this, [this] { KeyStepClick(1); });
}

void TempoActions::TapTempoClick(std::int64_t nowNs)
{
    const int bpm = taps_.Tap(nowNs);
    const int count = taps_.Taps(nowNs);
    if (bpm == 0) {
        notice_->Show(tr("タップテンポ: %1 回目 (3 回から)").arg(count), {}, {}, kNoticeMs);
        return;
    }
    instrument_.Clock.SetTempo(bpm);
    notice_->Show(tr("テンポ %1 BPM (タップ %2 回)").arg(bpm).arg(count), {}, {}, kNoticeMs);
    emit Changed();
}

void TempoActions::KeyStepClick(int semitones)
{
    int& key = instrument_.Field.Transpose;
    // The notes sounding end as they were started; the next ones are in the new key.
    key = tempo::ClampTranspose(key + semitones);
    notice_->Show(tr("キー: %1").arg(TempoControls::KeyName(key)), {}, {}, kNoticeMs);
    emit Changed();
}

QString TempoActions::NoticeText() const { return notice_->FullText(); }
