#pragma once
// Tempo and key from the keyboard, in the settings menu: tap tempo (T) sets
// the tempo from the average of the last taps, shown while tapping; Ctrl+Down
// and Ctrl+Up move the key by a semitone. The shortcuts work with the menu
// bar hidden too. Window thread only.
#include "engine/tempo.h"

#include <QObject>

#include <cstdint>

class Instrument;
class Notice;
class QAction;
class QMenu;
class QWidget;

class TempoActions : public QObject {
    Q_OBJECT
public:
    // window: where the shortcuts work; menu: gets the three items at its
    // end; client: where the notice shows. All outlive the actions.
    TempoActions(QWidget& window, QMenu& menu, QWidget& client, Instrument& instrument);

    QAction* OptTapTempoItem;
    QAction* OptKeyDownItem;
    QAction* OptKeyUpItem;

    // A tap at nowNs (monotonic): the tempo once three taps are in, the
    // count until then, on the notice.
    void TapTempoClick(std::int64_t nowNs);
    void KeyStepClick(int semitones);
    // The notice's text, "" when none shows.
    QString NoticeText() const;

signals:
    // The tempo or the key changed: the sound dialog shows the new values.
    void Changed();

private:
    Instrument& instrument_;
    Notice* notice_;
    tempo::TapTempo taps_;
};
