// The program's entry point: one copy at a time, the four windows in their
// order, the event loop, and every error that escapes on the way shown.
#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/main_form.h"
#include "ui/single_instance.h"
#include "ui/translation.h"
#include "ui/about_box.h"
#include "ui/design_dlg.h"
#include "ui/sound_dlg.h"
#include "devices/system_midi_output.h"
#include "ui/signal_close.h"
#include "ui/take_controller.h"
#include "ui/tick_log.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Only the main window keeps the program running; closing it ends the
// program even while a dialog is open.
template <class Form> std::unique_ptr<Form> Dialog(std::unique_ptr<Form> form)
{
    form->setAttribute(Qt::WA_QuitOnClose, false);
    return form;
}

} // namespace

int main(int argc, char** argv)
{
    // --help and --version answer without a display and beside a running copy.
    const CommandLineResult cl = ParseCommandLine(argc, argv);
    if (!cl.run)
        return PrintCommandLineResult(cl);
    // Under a file-size limit a write past it fails with EFBIG, which the
    // journal and the saves report, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    // Before anything else: a second copy shows nothing, reads no settings
    // and opens no device; it only asks the running copy to come forward.
    SingleInstance lock;
    const SingleInstance::Result locked = lock.Acquire();
    if (locked == SingleInstance::Result::AlreadyRuns) {
        // Someone at a terminal is told why nothing new appeared.
        const bool answered = lock.AskRunningCopyToFront();
        if (::isatty(STDERR_FILENO))
            std::fputs(answered ? "Aurelo is already running; its window was brought to the front.\n"
                                : "Aurelo is already running; its window could not be brought to the front.\n",
                       stderr);
        return -1;
    }

    if (const std::string why = NoDisplayReason(cl.platform); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    const UiLanguage language = InterfaceLanguage();
    SetQtLocaleTo(language);
    // Qt keeps the arguments for the application's life.
    std::vector<std::string> qtArgs = QtArguments(argc, argv);
    std::vector<char*> qtArgv;
    for (std::string& arg : qtArgs)
        qtArgv.push_back(arg.data());
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    std::unique_ptr<Application> app(CreateApplication(qtArgc, qtArgv.data(), cl.platform));
    auto translation = std::make_unique<Translation>(language);
    std::unique_ptr<SystemMidiOutput> devices;
    // The ticks' times for the timing benchmarks, and the stalls of the
    // window's thread over 20 ms, when asked for.
    std::unique_ptr<TickLog> tickLog;
    std::unique_ptr<TickStalls> tickStalls;
    std::unique_ptr<SlowEvents> slowEvents;
    if (const char* path = std::getenv("AURELO_TICK_LOG"); path != nullptr && *path != '\0') {
        tickLog = std::make_unique<TickLog>(path);
        tickStalls = std::make_unique<TickStalls>(50000000, 20000000);
        // Each stall is reported with the event handled longest meanwhile.
        slowEvents = std::make_unique<SlowEvents>(5000000);
        tickStalls->SetEvents(slowEvents.get());
        app->SetSlowEvents(slowEvents.get());
    }
    // The event loop's own end: a loop that Qt ends with a status (a lost
    // display, for one) ends the program with it, not with 0.
    int status = 0;
    std::unique_ptr<TAureloMainForm> mainForm;
    std::unique_ptr<TSoundDlg> soundDlg;
    std::unique_ptr<TDesignDlg> designDlg;
    std::unique_ptr<TAboutBox> aboutBox;
    // Logout, a closed terminal or Ctrl+C close the window as its close box
    // does: timer off, settings saved, all notes off, port closed; status 0.
    // Later signals wait for that; message boxes give way to standard error.
    auto signalClose = std::make_unique<SignalClose>([&mainForm](int) {
        if (mainForm) {
            // Nobody answers: an export gets a few seconds, a take not saved a journal.
            mainForm->Takes->SettleForSignal();
            mainForm->close();
        }
        QCoreApplication::quit();
    });
    try {
        app->SetTitle(QStringLiteral("Aurelo"));
        MapJapaneseFonts();
        // The real MIDI devices; the main window opens one as it is created.
        // Mixers show the synthesizer's stream by its name in this language.
        SystemMidiOptions deviceOptions;
        deviceOptions.synth.streamName = DeviceCaption(kBuiltinSynthName).toStdString();
        devices = std::make_unique<SystemMidiOutput>(deviceOptions);

        // The application's display, which also keeps a failing tick from
        // stacking boxes; at a session's end nobody answers a box: stderr.
        Application* shown = app.get();
        const SignalClose* session = signalClose.get();
        mainForm = std::make_unique<TAureloMainForm>(
            *devices, *devices,
            [shown, session](const QString& text) {
                if (session->Closing())
                    std::fprintf(stderr, "aurelo: %s\n", text.toLocal8Bit().constData());
                else
                    shown->ShowException(text);
            },
            nullptr, std::string(), devices.get());
        if (tickLog) {
            mainForm->SetTickObserver([log = tickLog.get(), stalls = tickStalls.get()](std::int64_t ns) {
                log->Record(ns);
                stalls->Record(ns);
            });
        }
        // The dialogs change what the main window owns.
        soundDlg = Dialog(std::make_unique<TSoundDlg>(mainForm->Instr));
        designDlg = Dialog(std::make_unique<TDesignDlg>(mainForm->Design, mainForm->Instr.Field));
        aboutBox = Dialog(std::make_unique<TAboutBox>());
        aboutBox->SoundFontPath = [form = mainForm.get()] { return form->SoundFontShown(); };
        mainForm->SetDialogs(soundDlg.get(), designDlg.get(), aboutBox.get());
        mainForm->SetClockControl(devices.get());
        mainForm->show();
        // A second start brings this window forward (only the lock's holder
        // may take the door).
        FrontDoor door(locked == SingleInstance::Result::Acquired ? lock.DoorPath() : std::string(),
                       [&mainForm] { BringToFront(*mainForm); });
        // A signal that came while the start still ran (a box of its own
        // may have held it): its close, and no event loop after it.
        if (signalClose->Closing()) {
            mainForm->Takes->SettleForSignal();
            mainForm->close();
        } else
            status = app->exec();
    } catch (...) {
        app->ShowCurrentException();
    }
    // The forms go last-made first; the main window's destruction releases the
    // port, the settings file object and the picture.
    aboutBox.reset();
    designDlg.reset();
    soundDlg.reset();
    mainForm.reset();
    // The port is closed and its synthesizer is being ended by a thread of
    // its own: a few milliseconds normally, never while the sound server
    // hangs. Such a thread is still inside the sound libraries, which must not
    // be torn down beside it by exit's destructors: the program then leaves
    // without them, and the kernel drops the stream.
    const bool devicesIdle = !devices || devices->WaitClosed(250);
    if (devicesIdle)
        devices.reset();
    // Only now: a later signal of the session's end (the terminal's HUP after
    // a logout's TERM) that comes during the wait above is ignored, not the
    // program's end by that signal.
    signalClose.reset();
    translation.reset();
    app.reset();
    lock.Release();
    // Last in the close, after the port was closed and the lock let go (a
    // slow disk holds up no new start): a log on disk says the close ran to
    // its end.
    if (tickLog) {
        tickLog->Write();
        tickStalls->Report(stderr);
    }
    if (!devicesIdle) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
