#pragma once
// The main window: the bar field over a colour or picture, the 50 ms tick, the
// menus, and the settings' load at creation/show and save at close.
//
// Help contexts: every window and menu action that has one carries the dynamic
// property "helpContext" (an int). F1 shows the context of the highlighted menu
// item (falling back to its menu's), else of the focused widget or the nearest
// parent that has one, else of the active window (see help.h).
#include "engine/error.h"
#include "engine/instrument.h"
#include "engine/tick_grid.h"
#include "engine/synth_control.h"
#include "storage/design_settings.h"
#include "ui/bar_widget.h"
#include "ui/error_display.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class DeviceWatch;
class MidiClockControl;
class MidiOutput;
class MuteGate;
class MuteMark;
class PortFollower;
class Notice;
class ProfileFile;
class SynthControl;
class TAboutBox;
class TDesignDlg;
class TSoundDlg;
class TakeController;
class TakeTap;
class TempoActions;
class WindowPlacement;
class QAction;
class QMenu;
class QMenuBar;
class QTimer;
namespace Ui {
class TAureloMainForm;
}

class TAureloMainForm : public QMainWindow {
    Q_OBJECT
public:
    // devices: the MIDI device layer the instrument plays on; synth: what the
    // windows may ask of its built-in synthesizer; both must outlive the
    // window. showError: shows what a handler raised. settingsPath empty: the
    // program's own settings file (SettingsFilePath()). The creation event
    // FormCreate runs at the end of construction; an error in it is shown and
    // the window is still created. watch: tells when devices come and go
    // (must outlive the window); null: the devices stay as they were at start.
    TAureloMainForm(MidiOutput& devices, SynthControl& synth, ErrorDisplay showError, QWidget* parent = nullptr,
                    std::string settingsPath = {}, DeviceWatch* watch = nullptr);
    ~TAureloMainForm() override;

    // Components, as named in main_form.ui.
    QWidget* Client; // the client area: background, bars, pointer coordinates
    QTimer* Timer1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* FileRecordItem;
    QAction* FileSaveAsItem;
    QAction* FileExitItem;
    QMenu* Option1;
    QAction* OptSoundItem;
    QAction* OptDesignItem;
    QAction* OptSoundFontItem;
    QAction* OptMuteItem; // also in the pop-up menu
    QMenu* Help1;
    QAction* Contents1;
    QAction* About1;
    QMenu* PopupMenu1;
    QAction* PopSoundItem;
    QAction* PopDesignItem;
    QAction* Pop_s1;
    QAction* PopRestoreItem;
    QAction* PopRecordItem;
    QAction* PopExitItem;

    // The state the window owns: the instrument it plays, and how it is drawn.
    // The instrument plays through the tap, which lets takes hear every
    // message; made first, gone last.
    std::unique_ptr<TakeTap> Tap;
    // In front of the tap: while muted no note reaches the device or a take.
    std::unique_ptr<MuteGate> Gate;
    Instrument Instr;
    DesignSettings Design;
    // Recording and saving takes.
    std::unique_ptr<TakeController> Takes;
    // Why the built-in synthesizer does not play, while it does not.
    Notice* SoundNotice;
    // Tap tempo and the key's semitone steps, in the settings menu.
    std::unique_ptr<TempoActions> Tempo;
    // Shown while muted.
    MuteMark* MuteSign;
    // Keeps the port on the chosen device by its name as devices come and go.
    PortFollower* Ports;

    // Fields, in the window's order.
    std::unique_ptr<ProfileFile> IniFile;
    bool Ready = false;
    std::int32_t MouseX = 0;
    std::int32_t MouseY = 0;

    std::array<BarWidget*, 24> BarWidgets{};

    // The dialogs the menus open and whose places are saved; they must
    // outlive the window or be handed over again as nullptr. The design
    // dialog's changes are shown at once.
    void SetDialogs(TSoundDlg* sound, TDesignDlg* design, TAboutBox* about);
    // Where MIDI clock goes when the settings ask for it (from the show to
    // the close); must outlive the window. Null: nowhere.
    void SetClockControl(MidiClockControl* clock) { clock_ = clock; }

    // The window's background colour (0x00BBGGRR).
    void SetColor(TColor colour);
    // Picture or settings changed: forget the prepared picture, take the bars'
    // records, and repaint the whole client area now (runs FormPaint).
    void RepaintNow();
    // The bar widgets take their records' geometry and colours.
    void SyncBars();

    int ClientWidth() const;
    int ClientHeight() const;
    // While maximised with the title bar hidden (full screen, no frame, no menu bar).
    bool TitlebarHidden() const;

    // Called at the end of every tick with its time (CLOCK_MONOTONIC, ns), on
    // the window's thread; it must not allocate or block. Empty: none.
    using TickObserver = std::function<void(std::int64_t ns)>;
    void SetTickObserver(TickObserver observer) { tickObserver_ = std::move(observer); }

    // Handlers, in the order of the window's description.
    void FormCreate();
    void FormShow();
    void FormMouseMove(int X, int Y);
    void FormResize();
    void FormClick();
    void Timer1Timer();
    void FormClose();
    void FormDestroy();
    void FormPaint(QPainter& canvas, const QRect& dirty);
    void PopupMenu1Popup();
    void PopRestoreItemClick();
    void FileExitClick();
    void FileRecordClick();
    void FileSaveAsClick();
    void OptSoundItemClick();
    void OptDesignClick();
    void OptSoundFontClick();
    void OptMuteItemClick();
    // The SoundFont the built-in synthesizer plays, or the one it would open
    // with while another device is open; "" when none is found.
    std::string SoundFontShown();
    // The SoundFont item shows that file's name beside its caption.
    void ShowSoundFontName();
    // Looks at the built-in synthesizer's state (a slow timer) and shows or
    // takes away the notice that says why it cannot play.
    void WatchSound();
    void HelpContentsClick();
    void HelpAboutClick();

    // The picture tiled over a client area of the given size: repeated from
    // the origin, cut at the edges. Null when there is nothing to tile or no
    // memory for it.
    static QPixmap TileBgBitmap(const QPixmap& picture, int clientWidth, int clientHeight);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Draws the picture, stretched or tiled, over the background colour; the
    // caller switches the picture off when it throws.
    virtual void DrawBgBitmap(QPainter& canvas, const QRect& dirty);

private:
    // Runs a handler; what it raises is shown and goes no further.
    template <class F> void Guarded(F&& handler);
    void KeepTickOnGrid();
    void SoundFontSwitched(const std::string& path, const Error& error);
    // The user's SoundFont: kept in the sound settings (saved with them) and
    // handed to the synthesizer to try first, here only.
    void ChooseSoundFont(const std::string& path);
    // The one that plays, or with another device open the one chosen.
    std::string SoundFontInUse();
    // The mute mark shown while muted, beside the recording indicator.
    void ShowMuteSign();

    std::unique_ptr<Ui::TAureloMainForm> ui;
    SynthControl& synth_;
    DeviceWatch* watch_;
    MidiClockControl* clock_ = nullptr;
    ErrorDisplay showError_;
    std::unique_ptr<WindowPlacement> placement_;
    std::string settingsPath_;
    // Cleared by Qt when a dialog goes first.
    QPointer<TSoundDlg> soundDlg_;
    QPointer<TDesignDlg> designDlg_;
    QPointer<TAboutBox> aboutBox_;
    bool shown_ = false;
    bool closed_ = false;
    bool destroyed_ = false;
    bool leftPressed_ = false;
    // The picture stretched or tiled for the client size, made once per picture and size.
    QPixmap prepared_;
    bool preparedStretched_ = false;
    const std::uint8_t* pictureBits_ = nullptr;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    TickObserver tickObserver_;
    // Timer1's 50 ms steps, kept after a stall of the window's thread.
    TickGrid tickGrid_;
    bool tickOffGrid_ = false; // Timer1 waits for the grid's next step
    QTimer* soundWatch_;
    QString soundFontCaption_;
    SynthState shownSound_{};
};
