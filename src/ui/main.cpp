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
#include "ui/tick_log.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    if (const CommandLineResult cl = ParseCommandLine(argc, argv); !cl.run) {
        std::fputs(cl.out.c_str(), stdout);
        std::fputs(cl.err.c_str(), stderr);
        return cl.status;
    }

    // Before anything else: a second copy shows nothing, reads no settings
    // and opens no device.
    SingleInstance lock;
    if (lock.Acquire() == SingleInstance::Result::AlreadyRuns)
        return -1;

    if (const std::string why = NoDisplayReason(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    std::unique_ptr<Application> app(CreateApplication(argc, argv));
    auto translation = std::make_unique<Translation>(InterfaceLanguage());
    std::unique_ptr<SystemMidiOutput> devices;
    // The ticks' times for the timing benchmarks, when asked for.
    std::unique_ptr<TickLog> tickLog;
    if (const char* path = std::getenv("AURELO_TICK_LOG"); path != nullptr && *path != '\0')
        tickLog = std::make_unique<TickLog>(path);
    std::unique_ptr<TAureloMainForm> mainForm;
    std::unique_ptr<TSoundDlg> soundDlg;
    std::unique_ptr<TDesignDlg> designDlg;
    std::unique_ptr<TAboutBox> aboutBox;
    // Logout, a closed terminal or Ctrl+C close the window as its close box
    // does: timer off, settings saved, all notes off, port closed; status 0.
    auto signalClose = std::make_unique<SignalClose>([&mainForm](int) {
        if (mainForm)
            mainForm->close();
        QCoreApplication::quit();
    });
    try {
        app->SetTitle(QStringLiteral("Aurelo"));
        MapJapaneseFonts();
        // The real MIDI devices; the main window opens one as it is created.
        devices = std::make_unique<SystemMidiOutput>();

        // The application's display, which also keeps a failing tick from stacking boxes.
        Application* shown = app.get();
        mainForm = std::make_unique<TAureloMainForm>(*devices, *devices,
                                                     [shown](const QString& text) { shown->ShowException(text); });
        if (tickLog)
            mainForm->SetTickObserver([log = tickLog.get()](std::int64_t ns) { log->Record(ns); });
        // The dialogs change what the main window owns.
        soundDlg = Dialog(std::make_unique<TSoundDlg>(mainForm->Instr));
        designDlg = Dialog(std::make_unique<TDesignDlg>(mainForm->Design, mainForm->Instr.Field));
        aboutBox = Dialog(std::make_unique<TAboutBox>());
        mainForm->SetDialogs(soundDlg.get(), designDlg.get(), aboutBox.get());
        mainForm->show();
        app->exec();
    } catch (...) {
        app->ShowCurrentException();
    }
    // Last in the close, after the port was closed: a log on disk says the
    // close ran to its end.
    if (tickLog)
        tickLog->Write();

    signalClose.reset();
    // The forms go last-made first; the main window's destruction releases the
    // port, the settings file object and the picture.
    aboutBox.reset();
    designDlg.reset();
    soundDlg.reset();
    mainForm.reset();
    devices.reset();
    translation.reset();
    app.reset();
    lock.Release();
    return 0;
}
