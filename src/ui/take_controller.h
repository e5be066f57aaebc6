#pragma once
// Takes in the main window: recording with Ctrl+R into the music folder, the
// journal that keeps a take through a crash, saving the last take (or the
// one in progress up to now) as MIDI or audio, and what a close does with
// work in progress. The Save As dialog is take_save_dialog.h's, the audio
// render and its progress TakeExport's.
//
// Times: every message gets the time of the instrument's tick it was sent in
// on the instrument's clock (50 ms a tick at the default tempo), the grid the
// built-in synthesizer plays on; a take begins on an even tick, where the bars
// try their notes, so note-ons fall on sixteenths of the tempo. The take keeps
// its tempo and every change, from the tick that began it.
#include "capture/audio_export.h"
#include "capture/take.h"
#include "ui/error_display.h"
#include "ui/take_export.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Instrument;
class QAction;
class Notice;
class QPainter;
class QRegion;
class QTimer;
class QWidget;
class TakeTap;
namespace capture {
class TakeJournal;
}

class TakeController : public QObject {
    Q_OBJECT
public:
    // client: where the indicator and notices show; the tap must carry the
    // instrument's messages. All of them must outlive the controller.
    // showError: shows a failed save or export.
    TakeController(QWidget* client, Instrument& instrument, TakeTap& tap, ErrorDisplay showError);
    ~TakeController() override;

    // Where takes go: the user's music folder + "/Aurelo".
    static QString Folder();
    // The same as bytes, as the file system has it (capture::TakesFolder).
    static std::string FolderBytes();

    // Once at start: unfinished journals become takes; a notice says so.
    void RecoverJournals();

    bool Recording() const;
    // A take was recorded (or is being recorded): there is something to save.
    bool HasTake() const;
    bool Exporting() const { return export_->Running(); }
    // The take so far, or the last one.
    const capture::Take& LastTake() const { return recorder_.Current(); }

    // Ctrl+R: starts a take, or stops and saves the one running.
    void Toggle();
    void Start();
    // Stops and saves the take; returns the file written, or "" (nothing
    // recorded, or the save failed: then the error is shown and the journal
    // stays for the next start). Never throws: it runs in the close sequence.
    QString Stop();

    // The save dialog, then the export.
    void SaveAs();
    // Saves the last take, or the one in progress up to now, to path in the
    // format its extension names, else in `chosen`. Audio renders on a thread
    // of its own; MIDI is written at once.
    void ExportTo(QString path, capture::ExportFormat chosen);
    // Waits for a running export to end (for tests and the close).
    void WaitForExport();

    // The close box: settles the work in progress with the user. A running
    // export: wait for it or cancel it; a take whose save failed: Save As
    // first or not. False when the user chose not to close after all.
    bool ReadyToClose();
    // A session's end (a signal): nobody answers. A running export gets up
    // to `exportGrace` ms to end and is then cancelled; a take running is
    // saved; a take not saved keeps a journal (beside the takes, or in the
    // program's data folder) that the next start turns into a take.
    void SettleForSignal(int exportGrace = 5000);

    // Where a journal goes when the takes folder takes none; the next start
    // recovers from here into the takes folder: ~/.local/share/Aurelo/journals.
    static QString SpareJournalFolder();
    // Where earlier versions put them (~/.local/share/Aurelo/Aurelo/journals),
    // still recovered from.
    static QString EarlierSpareJournalFolder();

    // The red dot and the elapsed time, over the client's background, where
    // the paint's dirty region meets the indicator.
    void Paint(QPainter& canvas, const QRegion& dirty);
    // The indicator's place in the client.
    static QRect IndicatorRect();

    // The short notice shown last, "" when none is showing.
    QString NoticeText() const;
    // What a click on the notice of something saved does with its folder:
    // shows it in the desktop's file manager.
    std::function<void(const QString& folder)> OpenFolder;

    // The synth settings and SoundFont an audio export renders with.
    capture::ExportOptions RenderOptions() const;
    // The live synthesizer's SoundFont, set by the owner; "" or unset: the
    // first of the usual places.
    std::function<std::string()> SoundFont;
    // The synthesizer's SoundFont search (SynthControl::FindSoundFont), set by
    // the owner; unset: no SoundFont is found.
    std::function<std::string(const std::string& preferred)> FindSoundFont;

signals:
    // Recording began or ended, a take became available, an export began or ended.
    void StateChanged();

private:
    capture::TakeTime Now() const;
    // A take file in the takes folder, which no export may replace.
    static bool IsTakeFile(const QString& path);
    void ShowError(const QString& text);
    // text with "%1" for path, shortened in the middle to fit; folder: what a
    // click on the notice opens, "" for nothing.
    void ShowNotice(const QString& text, const QString& path = {}, const QString& folder = {});
    void ExportFinished(const TakeExport::Result& result);

    QWidget* client_;
    Instrument& instrument_;
    TakeTap& tap_;
    ErrorDisplay showError_;
    capture::TakeRecorder recorder_;
    std::unique_ptr<capture::TakeJournal> journal_;
    bool journalFailureShown_ = false;
    // The last take's save failed and no export has saved it since.
    bool unsaved_ = false;
    // ... and a journal of it is on the disk for the next start.
    bool unsavedHasJournal_ = false;
    // The session's end was settled without the user.
    bool settled_ = false;
    // The saved take's file name without ".mid" ("" until it is saved).
    QString ownName_;
    bool hasTake_ = false;
    QElapsedTimer elapsed_;
    QTimer* ticker_; // repaints the elapsed time and syncs the journal
    Notice* notice_;
    QString lastIndicator_;

    std::unique_ptr<TakeExport> export_;
};
