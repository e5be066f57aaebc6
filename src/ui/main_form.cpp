#include "ui/main_form.h"

#include "ui/colors.h"
#include "ui/window_placement.h"

#include "ui/error_text.h"
#include "ui/help.h"
#include "storage/profile_file.h"
#include "ui/about_box.h"
#include "storage/bitmap.h"
#include "ui/design_dlg.h"
#include "ui/sound_dlg.h"
#include "ui/translation.h"
#include "ui/take_controller.h"
#include "ui/background_picture.h"
#include "ui/tempo_actions.h"
#include "ui/tempo_controls.h"
#include "ui/mute_mark.h"
#include "capture/take_tap.h"
#include "engine/mute_gate.h"
#include "ui/notice.h"
#include "ui/port_follow.h"
#include "engine/midi_messages.h"
#include "engine/monotonic_clock.h"
#include "engine/midi_clock.h"
#include "engine/synth_control.h"
#include "storage/settings.h"

#include "ui_main_form.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>

namespace {

// At the default tempo; the tempo sets the tick's length (tempo::TickNs).
constexpr std::int64_t kTickPeriodNs = 50'000'000;
// A tick this late is on time: the timer's wake-up on a busy machine.
constexpr std::int64_t kTickToleranceNs = 3000000;
// The timer counts in whole milliseconds.
constexpr std::int64_t kTimerStepNs = 1000000;

} // namespace

// ---------------------------------------------------------------- the window

template <class F> void TAureloMainForm::Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        if (showError_)
            showError_(HandlerFailureText());
    }
}

TAureloMainForm::TAureloMainForm(MidiOutput& devices, SynthControl& synth, ErrorDisplay showError, QWidget* parent,
                                 std::string settingsPath, DeviceWatch* watch)
    : QMainWindow(parent)
    , Tap(std::make_unique<TakeTap>(devices))
    , Gate(std::make_unique<MuteGate>(*Tap))
    , Instr(*Gate)
    , ui(std::make_unique<Ui::TAureloMainForm>())
    , synth_(synth)
    , watch_(watch)
    , showError_(std::move(showError))
    , settingsPath_(std::move(settingsPath))
    , tickGrid_(kTickPeriodNs, kTickToleranceNs)
{
    ui->setupUi(this);
    Client = ui->Client;
    // The client area's paint fills its own background (see eventFilter):
    // Qt's fill would take a second painter for every tick's paint.
    Client->setAttribute(Qt::WA_OpaquePaintEvent);
    MainMenu1 = ui->MainMenu1;
    File1 = ui->File1;
    FileRecordItem = ui->FileRecordItem;
    FileSaveAsItem = ui->FileSaveAsItem;
    FileExitItem = ui->FileExitItem;
    Option1 = ui->Option1;
    OptSoundItem = ui->OptSoundItem;
    OptDesignItem = ui->OptDesignItem;
    OptSoundFontItem = ui->OptSoundFontItem;
    OptMuteItem = ui->OptMuteItem;
    Help1 = ui->Help1;
    Contents1 = ui->Contents1;
    About1 = ui->About1;
    PopSoundItem = ui->PopSoundItem;
    PopDesignItem = ui->PopDesignItem;
    Pop_s1 = ui->Pop_s1;
    PopRestoreItem = ui->PopRestoreItem;
    PopRecordItem = ui->PopRecordItem;
    PopExitItem = ui->PopExitItem;
    placement_ = std::make_unique<WindowPlacement>(*this, *MainMenu1, QGuiApplication::platformName());

    // The timer and the pop-up menu cannot be described in the window file.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(static_cast<int>(kTickPeriodNs / 1000000));
    Timer1->setTimerType(Qt::PreciseTimer);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setAccessibleName(tr("ポップアップメニュー"));
    PopupMenu1->addAction(PopSoundItem);
    PopupMenu1->addAction(PopDesignItem);
    // With the menu bar hidden (maximised without a title bar) this menu is
    // the only way to the rest: everything the menu bar holds is here too.
    PopupMenu1->addAction(OptSoundFontItem);
    PopupMenu1->addAction(OptMuteItem);
    PopupMenu1->addAction(Pop_s1);
    PopupMenu1->addAction(PopRestoreItem);
    PopupMenu1->addAction(PopRecordItem);
    PopupMenu1->addAction(FileSaveAsItem);
    PopupMenu1->addMenu(Help1);
    PopupMenu1->addAction(PopExitItem);
    // The record twin carries no shortcut of its own (two actions with one
    // key would leave the key to neither); it shows its twin's.
    PopRecordItem->setText(PopRecordItem->text() + QLatin1Char('\t') +
                           FileRecordItem->shortcut().toString(QKeySequence::NativeText));
    // F1 opens the help for what the pointer or the focus is on (see help.h),
    // the contents where there is no topic; not a shortcut of this item.
    Contents1->setText(Contents1->text() + QStringLiteral("\tF1"));
    // The shortcuts work with the menu bar hidden too.
    addAction(FileRecordItem);
    addAction(FileSaveAsItem);
    addAction(FileExitItem);
    addAction(OptMuteItem);

    connect(Timer1, &QTimer::timeout, this, [this] {
        Guarded([this] { Timer1Timer(); });
        KeepTickOnGrid();
    });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        PopupMenu1Popup();
        Guarded([this] { ShowSoundFontName(); });
    });
    soundFontCaption_ = OptSoundFontItem->text();
    connect(Option1, &QMenu::aboutToShow, this, [this] { Guarded([this] { ShowSoundFontName(); }); });
    connect(PopRestoreItem, &QAction::triggered, this, [this] { Guarded([this] { PopRestoreItemClick(); }); });
    for (QAction* a : {FileExitItem, PopExitItem})
        connect(a, &QAction::triggered, this, [this] { Guarded([this] { FileExitClick(); }); });
    for (QAction* a : {OptSoundItem, PopSoundItem})
        connect(a, &QAction::triggered, this, [this] { Guarded([this] { OptSoundItemClick(); }); });
    for (QAction* a : {OptDesignItem, PopDesignItem})
        connect(a, &QAction::triggered, this, [this] { Guarded([this] { OptDesignClick(); }); });
    connect(OptSoundFontItem, &QAction::triggered, this, [this] { Guarded([this] { OptSoundFontClick(); }); });
    connect(OptMuteItem, &QAction::triggered, this, [this] { Guarded([this] { OptMuteItemClick(); }); });
    for (QAction* a : {FileRecordItem, PopRecordItem})
        connect(a, &QAction::triggered, this, [this] { Guarded([this] { FileRecordClick(); }); });
    connect(FileSaveAsItem, &QAction::triggered, this, [this] { Guarded([this] { FileSaveAsClick(); }); });
    connect(Contents1, &QAction::triggered, this, [this] { Guarded([this] { HelpContentsClick(); }); });
    connect(About1, &QAction::triggered, this, [this] { Guarded([this] { HelpAboutClick(); }); });

    // Client 630 x 426 below the menu bar.
    resize(630, 426 + MainMenu1->sizeHint().height());

    for (int i = 0; i < 24; ++i) {
        BarWidgets[i] = new BarWidget(Client);
        BarWidgets[i]->setObjectName(QStringLiteral("Bar%1").arg(i));
        // Rows counted from the bottom, as the bars are.
        BarWidgets[i]->setAccessibleName(i < 12 ? tr("左のバー %1").arg(i + 1) : tr("右のバー %1").arg(i - 11));
    }
    Client->installEventFilter(this);

    Takes = std::make_unique<TakeController>(Client, Instr, *Tap, showError_);
    MuteSign = new MuteMark(Client);
    connect(Takes.get(), &TakeController::StateChanged, this, [this] {
        for (QAction* a : {FileRecordItem, PopRecordItem})
            a->setChecked(Takes->Recording());
        ShowMuteSign();
        FileSaveAsItem->setEnabled(Takes->HasTake() && !Takes->Exporting());
    });
    // Audio exports render with the SoundFont the live synthesizer plays;
    // with another device open, with the one chosen for it.
    Takes->SoundFont = [this] { return SoundFontInUse(); };
    Takes->FindSoundFont = [this](const std::string& preferred) { return synth_.FindSoundFont(preferred); };

    Tempo = std::make_unique<TempoActions>(*this, *Option1, *Client, Instr);
    connect(Tempo.get(), &TempoActions::Changed, this, [this] {
        if (auto* shown = soundDlg_ ? soundDlg_->findChild<TempoControls*>() : nullptr)
            shown->Refresh();
    });

    // The synthesizer's state is looked at once a second: a sound server that
    // comes or goes, a SoundFont chosen, show within that.
    SoundNotice = new Notice(Client, Notice::Place::Top);
    SoundNotice->setObjectName(QStringLiteral("SoundNotice"));
    soundWatch_ = new QTimer(this);
    soundWatch_->setObjectName(QStringLiteral("soundWatch"));
    soundWatch_->setInterval(1000);
    connect(soundWatch_, &QTimer::timeout, this, [this] { Guarded([this] { WatchSound(); }); });
    Ports = new PortFollower(Client, Instr, watch_, this);

    Ready = false;
    Guarded([this] { FormCreate(); });
}

TAureloMainForm::~TAureloMainForm()
{
    Timer1->stop();
    FormDestroy();
}

void TAureloMainForm::SetDialogs(TSoundDlg* sound, TDesignDlg* design, TAboutBox* about)
{
    if (designDlg_)
        designDlg_->disconnect(this);
    if (soundDlg_) {
        soundDlg_->disconnect(Ports);
        if (auto* tempo = soundDlg_->findChild<TempoControls*>())
            tempo->disconnect(this);
        Ports->disconnect(soundDlg_);
    }
    soundDlg_ = sound;
    designDlg_ = design;
    aboutBox_ = about;
    placement_->SetDialogs(sound, design);
    if (sound != nullptr) {
        // The dialog lists the devices as they come and go, and tells which one was picked.
        sound->SetDeviceWatch(watch_);
        connect(Ports, &PortFollower::ListChanged, sound, &TSoundDlg::RefreshDevices);
        connect(sound, &TSoundDlg::DeviceChosen, Ports, &PortFollower::Chosen);
        // Switched in the dialog: the clock starts (with a Start) or stops at once.
        if (auto* tempo = sound->findChild<TempoControls*>()) {
            connect(tempo, &TempoControls::MidiClockChanged, this, [this](bool on) {
                if (clock_)
                    clock_->SetMidiClock(on, kTickPeriodNs);
            });
        }
    }
    if (design == nullptr)
        return;
    // A new outline colour shows at the next tick.
    connect(design, &TDesignDlg::ColorsChanged, this, [this] {
        SetColor(Design.BackgroundColor);
        SyncBars();
    });
    connect(design, &TDesignDlg::PictureChanged, this, [this] { RepaintNow(); });
}

int TAureloMainForm::ClientWidth() const { return Client->width(); }
bool TAureloMainForm::TitlebarHidden() const { return placement_->TitlebarHidden(); }
int TAureloMainForm::ClientHeight() const { return Client->height(); }

void TAureloMainForm::SetColor(TColor colour)
{
    QPalette pal = Client->palette();
    pal.setColor(QPalette::Window, ToQColor(colour));
    Client->setPalette(pal);
}

void TAureloMainForm::RepaintNow()
{
    prepared_ = QPixmap();
    pictureBits_ = nullptr;
    SyncBars();
    Client->repaint();
}

void TAureloMainForm::SyncBars()
{
    for (int i = 0; i < 24; ++i)
        BarWidgets[i]->Apply(Instr.Field.Bars[i].Shape);
}

// ---------------------------------------------------------------- handlers

void TAureloMainForm::FormCreate()
{
    // Paint goes through Qt's back buffer already; nothing to switch on.

    // A step that fails does not keep the later ones from running: the error
    // is shown once, at the end, and the window still has its bars and its
    // tick and plays.
    std::exception_ptr failed;
    const auto step = [&failed](auto&& run) {
        try {
            run();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    };
    IniFile = std::make_unique<ProfileFile>(settingsPath_.empty() ? SettingsFilePath() : settingsPath_);
    step([this] {
        LoadDesignSettings(*IniFile, Design, Instr.Field.field_prm);
        SetColor(Design.BackgroundColor);
    });

    // The sensors sample the pointer fields at each tick.
    Instr.SensorX.InitFilter(0, 4);
    Instr.SensorY.InitFilter(0, 4);

    step([this] {
        const StoredSound sound = LoadSoundSettings(*IniFile);
        Instr.Sound.MidiClock = sound.midiClock;
        // Latency choice: the stored one, or the default, for the synthesizer about to open.
        Instr.Sound.Latency = sound.latency;
        synth_.SetLatency(sound.latency >= 0 ? sound.latency : kDefaultSynthLatency);
        // The SoundFont chosen before goes to the synthesizer about to open.
        ChooseSoundFont(sound.soundFont);
        Instr.OpenPort(Ports->StoredDevice(sound.deviceId, sound.driverName), sound.programs, sound.volume,
                       sound.stereo);
        Instr.Clock.SetTempo(sound.tempo);
        Instr.Field.Transpose = sound.transpose;
    });

    Instr.Field.CreateBars();
    SyncBars();

    Timer1->start();
    if (failed)
        std::rethrow_exception(failed);
}

void TAureloMainForm::FormShow()
{
    if (IniFile) {
        const QSize screen = WindowPlacement::PrimaryScreenSize();
        placement_->Apply(LoadWindowSettings(*IniFile, screen.width(), screen.height()));
    }

    Instr.SensorX.SetRange(0, ClientWidth());
    Instr.SensorY.SetRange(0, ClientHeight());
    Instr.Field.LayoutBars(ClientWidth(), ClientHeight());
    for (int i = 0; i < 24; ++i)
        Instr.Field.PlaceBar(i, ClientWidth());
    SyncBars();

    MouseX = ClientWidth() / 2;
    MouseY = ClientHeight() / 2;
    placement_->CentrePointer(*Client, [this](QPoint centre) {
        MouseX = centre.x();
        MouseY = centre.y();
    });

    Ready = true;
    Takes->RecoverJournals();
    WatchSound();
    soundWatch_->start();
    Ports->Start();
    if (clock_ && Instr.Sound.MidiClock != 0)
        clock_->SetMidiClock(true, kTickPeriodNs);
}

void TAureloMainForm::FormMouseMove(int X, int Y)
{
    MouseX = X;
    MouseY = Y;
}

void TAureloMainForm::FormResize()
{
    if (!Ready)
        return;
    Instr.SensorX.SetRange(0, ClientWidth());
    Instr.SensorY.SetRange(0, ClientHeight());
    Instr.Field.LayoutBars(ClientWidth(), ClientHeight());
    // The rectangles take their new heights now; their lefts, tops and widths
    // are still the last tick's until the next tick places them.
    SyncBars();
}

void TAureloMainForm::FormClick()
{
    TFieldPrm& field_prm = Instr.Field.field_prm;
    field_prm.SplitView = field_prm.SplitView == 0 ? 1 : 0;
}

void TAureloMainForm::Timer1Timer()
{
    Instr.Tick(MouseX, MouseY, ClientWidth());
    SyncBars();
    if (tickObserver_)
        tickObserver_(MonotonicNs());
}

// Qt's timer keeps its phase through a late tick, but after a stall longer
// than its interval it starts counting from the stall's end: every later note
// would be off the grid the takes and the synthesizer play on. The next tick
// waits for the grid's next step instead; the ticks missed are not made up.
// A tick that is no whole number of milliseconds (62.5 ms at 120 BPM) cannot
// be a timer's interval: each tick then sets the wait for the next step, so
// the ticks keep the grid and no error adds up. A new tempo, applied by the
// tick just run, begins its grid there.
void TAureloMainForm::KeepTickOnGrid()
{
    if (!Timer1->isActive())
        return;
    const std::int64_t period = tempo::TickNs(Instr.Clock.TempoNow());
    const bool whole = period % kTimerStepNs == 0;
    if (period != tickGrid_.Period()) {
        tickGrid_.SetPeriod(period);
        tickOffGrid_ = true; // the timer's interval is set anew below
    }
    const std::int64_t now = MonotonicNs();
    const std::int64_t wait = tickGrid_.Fired(now, kTimerStepNs);
    if (wait == 0) {
        if (!whole) {
            // Rounded up: a tick is never early, at most a millisecond late.
            Timer1->start(static_cast<int>((tickGrid_.UntilNext(now) + kTimerStepNs - 1) / kTimerStepNs));
            tickOffGrid_ = false;
        } else if (tickOffGrid_) {
            tickOffGrid_ = false;
            Timer1->start(static_cast<int>(period / kTimerStepNs));
        }
        return;
    }
    tickOffGrid_ = true;
    Timer1->start(static_cast<int>((wait + kTimerStepNs - 1) / kTimerStepNs));
}

void TAureloMainForm::FormClose()
{
    Timer1->stop();
    soundWatch_->stop();
    if (clock_ && Instr.Sound.MidiClock != 0)
        clock_->SetMidiClock(false, kTickPeriodNs);
    // A take running is saved before the port's last all-notes-off.
    Takes->Stop();
    Ready = false;
    placement_->Closed();
    try {
        // The program ends right after: the save does not wait for the disk
        // where the file system keeps the replacement whole by itself (a
        // sync there costs as much as a busy disk makes it, seconds at times).
        if (IniFile)
            IniFile->SetDurability(fileio::Durability::Ordered);
        if (IniFile)
            SaveSettings(*IniFile, placement_->Places(), Design, Instr.Field.field_prm, Instr);
    } catch (...) {
        // The error is shown, and the port is still closed: no note may be left hanging.
        if (Instr.MidiPort)
            Instr.MidiPort->Close();
        throw;
    }
    if (Instr.MidiPort)
        Instr.MidiPort->Close();
}

void TAureloMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    Instr.MidiPort.reset();
    IniFile.reset();
    Design.BgBitmap.reset();
    prepared_ = QPixmap();
}

void TAureloMainForm::FormPaint(QPainter& canvas, const QRect& dirty)
{
    if (!Design.EnableBgImage)
        return;
    try {
        DrawBgBitmap(canvas, dirty);
    } catch (...) {
        // The picture is switched off without a word; the plain colour shows.
        Design.EnableBgImage = false;
        prepared_ = QPixmap();
    }
}

void TAureloMainForm::DrawBgBitmap(QPainter& canvas, const QRect& dirty)
{
    const Bitmap* bitmap = Design.BgBitmap.get();
    if (bitmap == nullptr || bitmap->Empty())
        return;

    // Made from the bitmap's own rows once per picture and client size, so a
    // paint only copies: a tiny picture tiled one draw at a time would cost a
    // draw per tile. No full-size copy of the picture is kept beside the bitmap.
    const QSize client(ClientWidth(), ClientHeight());
    if (client.isEmpty())
        return;
    if (prepared_.isNull() || pictureBits_ != bitmap->Bits() || pictureWidth_ != bitmap->Width() ||
        pictureHeight_ != bitmap->Height() || prepared_.size() != client ||
        preparedStretched_ != Design.StretchBgImage) {
        prepared_ = Design.StretchBgImage
            ? QPixmap::fromImage(StretchedPicture(*bitmap, client))
            : TileBgBitmap(QPixmap::fromImage(FirstTile(*bitmap, client)), client.width(), client.height());
        if (prepared_.isNull())
            throw std::bad_alloc();
        pictureBits_ = bitmap->Bits();
        pictureWidth_ = bitmap->Width();
        pictureHeight_ = bitmap->Height();
        preparedStretched_ = Design.StretchBgImage;
    }
    canvas.drawPixmap(dirty, prepared_, dirty);
}

QPixmap TAureloMainForm::TileBgBitmap(const QPixmap& picture, int clientWidth, int clientHeight)
{
    if (picture.isNull() || clientWidth <= 0 || clientHeight <= 0)
        return QPixmap();
    QPixmap tiled(clientWidth, clientHeight);
    if (tiled.isNull())
        return tiled;
    // Filled span by span from the picture repeated from the origin, however
    // small the picture: not a draw per tile.
    QPainter painter(&tiled);
    painter.drawTiledPixmap(tiled.rect(), picture, QPoint(0, 0));
    return tiled;
}

void TAureloMainForm::PopupMenu1Popup()
{
    PopRestoreItem->setVisible(Design.HideTitlebar && (isMaximized() || placement_->TitlebarHidden()));
}

void TAureloMainForm::PopRestoreItemClick() { placement_->Restore(); }

void TAureloMainForm::FileExitClick() { close(); }

void TAureloMainForm::FileRecordClick() { Takes->Toggle(); }

void TAureloMainForm::FileSaveAsClick() { Takes->SaveAs(); }

void TAureloMainForm::OptSoundItemClick()
{
    if (soundDlg_ == nullptr)
        return;
    soundDlg_->show();
    soundDlg_->raise();
    soundDlg_->activateWindow();
}

void TAureloMainForm::OptDesignClick()
{
    if (designDlg_ == nullptr)
        return;
    designDlg_->show();
    designDlg_->raise();
    designDlg_->activateWindow();
}

std::string TAureloMainForm::SoundFontShown()
{
    const bool synthOpen = synth_.Status().state != SynthState::Closed;
    std::string current = synthOpen ? synth_.CurrentSoundFont() : Instr.Sound.SoundFont;
    if (current.empty() && synthOpen)
        return current; // none plays
    if (current.empty())
        current = synth_.FindSoundFont("");
    return current;
}

void TAureloMainForm::ShowSoundFontName()
{
    // The file's name in the item's second column, where a shortcut would go.
    const std::string current = SoundFontShown();
    const QString name = current.empty() ? QString() : QFileInfo(QFile::decodeName(current.c_str())).fileName();
    OptSoundFontItem->setText(name.isEmpty() ? soundFontCaption_ : soundFontCaption_ + QLatin1Char('\t') + name);
}

void TAureloMainForm::OptSoundFontClick()
{
    // Opens at the SoundFont that plays (or would play), that file chosen.
    const std::string current = SoundFontShown();
    const QString at = current.empty() ? QString() : QFileInfo(QFile::decodeName(current.c_str())).absoluteFilePath();
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("サウンドフォント"), at, QStringLiteral("SoundFont (*.sf2 *.sf3)"));
    if (chosen.isEmpty())
        return;
    const std::string path = QFile::encodeName(chosen).toStdString();
    // The new font loads in the background while the current one plays on;
    // with another device open, the choice waits for the synthesizer.
    QPointer<TAureloMainForm> self(this);
    synth_.SwitchSoundFont(path, [self, path](const Error& error) {
        QMetaObject::invokeMethod(
            qApp,
            [self, path, error] {
                if (self)
                    self->SoundFontSwitched(path, error);
            },
            Qt::QueuedConnection);
    });
}

void TAureloMainForm::ChooseSoundFont(const std::string& path)
{
    Instr.Sound.SoundFont = path;
    synth_.PreferSoundFont(path);
}

std::string TAureloMainForm::SoundFontInUse()
{
    return synth_.Status().state == SynthState::Closed ? Instr.Sound.SoundFont : synth_.CurrentSoundFont();
}

void TAureloMainForm::SoundFontSwitched(const std::string& path, const Error& error)
{
    if (error) {
        QMessageBox::warning(this, QStringLiteral("Aurelo"), ErrorText(error));
        return;
    }
    ChooseSoundFont(path);
    WatchSound();
}

void TAureloMainForm::OptMuteItemClick()
{
    const bool mute = OptMuteItem->isChecked();
    if (mute == Gate->Muted())
        return;
    if (mute && Instr.MidiPort) {
        // The notes sounding now end at once, on the device and in a take;
        // the port's own ends for them are held back with the rest.
        for (const NoteSlot& slot : Instr.MidiPort->Slots) {
            if (slot.Busy != 0)
                Instr.MidiPort->Send(static_cast<std::uint8_t>(kNoteOn + slot.Channel),
                                     static_cast<std::uint8_t>(slot.Note), 0);
        }
    }
    Gate->SetMuted(mute);
    ShowMuteSign();
}

void TAureloMainForm::ShowMuteSign()
{
    MuteSign->Update(Gate->Muted(), Takes->Recording() ? TakeController::IndicatorRect().right() + 1 : 0);
}

void TAureloMainForm::WatchSound()
{
    const SynthStatus status = synth_.Status();
    const SynthState state = status.state;
    // The chosen SoundFont did not load and another plays instead: say so
    // once, and keep the choice out of the settings, so that the next start
    // does not try it first again.
    if (state == SynthState::Playing && !Instr.Sound.SoundFont.empty() && status.soundFont != Instr.Sound.SoundFont &&
        status.problem.code == ErrorCode::SoundFontLoadFailed && status.problem.path == Instr.Sound.SoundFont) {
        ChooseSoundFont({});
        SoundNotice->Show(ErrorText(status.problem), {}, {}, Notice::kShowMs);
        shownSound_ = state;
        return;
    }
    // Nothing new: a reason stays up while it holds; a timed notice shown
    // while playing is left to its timer.
    const bool silent = state == SynthState::NoSoundServer || state == SynthState::NoSoundFont;
    if (state == shownSound_ && (!silent || SoundNotice->isVisibleTo(Client)))
        return;
    shownSound_ = state;
    switch (state) {
    case SynthState::NoSoundServer:
        SoundNotice->Show(tr("音が出ません: サウンドサーバー (PulseAudio または PipeWire) につながりません。"
                             "つながりしだい鳴らします。"),
                          {}, {}, 0);
        break;
    case SynthState::NoSoundFont:
        // A click opens the SoundFont chooser the notice names.
        SoundNotice->Show(
            tr("音が出ません: SoundFont が見つかりません。fluid-soundfont-gm を入れるか、"
               "設定 → サウンドフォントで .sf2 ファイルを選んでください。"),
            {}, [this] { Guarded([this] { OptSoundFontClick(); }); }, 0);
        break;
    default:
        SoundNotice->Hide();
        break;
    }
}

void TAureloMainForm::HelpContentsClick() { ShowHelpContents(); }

void TAureloMainForm::HelpAboutClick()
{
    if (aboutBox_ != nullptr)
        aboutBox_->exec();
}

// ---------------------------------------------------------------- events

bool TAureloMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Client)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint: {
        // The window's colour first, the picture over it, the recording
        // indicator, then the bars. The widgets over the bars (notices, the
        // mute mark) paint after. Qt clips all of it to the dirty region.
        const auto* paint = static_cast<QPaintEvent*>(event);
        const QRegion& dirty = paint->region();
        QPainter canvas(Client);
        canvas.fillRect(paint->rect(), Client->palette().color(QPalette::Window));
        FormPaint(canvas, paint->rect());
        Takes->Paint(canvas, dirty);
        for (const BarWidget* bar : BarWidgets)
            if (bar != nullptr && !bar->isHidden() && dirty.intersects(bar->geometry()))
                bar->Paint(canvas);
        return true;
    }
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        const QPoint p = e->position().toPoint();
        FormMouseMove(p.x(), p.y());
        placement_->UserMovedPointer();
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton)
            leftPressed_ = true;
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        // The second press of a double-click is the double-click, not a
        // click: its release must not flip the split back.
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton)
            leftPressed_ = false;
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && leftPressed_) {
            leftPressed_ = false;
            // A click is a press and a release over the window itself.
            if (Client->rect().contains(e->position().toPoint()))
                Guarded([this] { FormClick(); });
        }
        return false;
    }
    case QEvent::Resize:
        Guarded([this] { FormResize(); });
        prepared_ = QPixmap(); // scaled again at the next paint, for the new size
        return false;
    default:
        return false;
    }
}

void TAureloMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_ || event->spontaneous())
        return;
    shown_ = true;
    Guarded([this] { FormShow(); });
}

void TAureloMainForm::closeEvent(QCloseEvent* event)
{
    // Work in progress first: a running export, a take that was not saved.
    if (!closed_ && !Takes->ReadyToClose()) {
        event->ignore();
        return;
    }
    if (!closed_) {
        closed_ = true;
        Guarded([this] { FormClose(); });
    }
    event->accept();
}

void TAureloMainForm::contextMenuEvent(QContextMenuEvent* event)
{
    // Anywhere over the client area, bars included: they leave it to us.
    const QPoint inClient = Client->mapFrom(this, event->pos());
    if (!Client->rect().contains(inClient)) {
        event->ignore();
        return;
    }
    event->accept();
    PopupMenu1->popup(event->globalPos());
}

void TAureloMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        placement_->StateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState(), Design.HideTitlebar);
}
