// The program's entry point: one copy at a time, the four windows in their
// order, the event loop, and every error that escapes on the way shown.
#include "ui/application.h"
#include "storage/exception.h"
#include "ui/main_form.h"
#include "ui/single_instance.h"
#include "ui/about_box.h"
#include "ui/design_dlg.h"
#include "engine/midi_device.h"
#include "ui/sound_dlg.h"
#include "devices/system_midi.h"
#include "ui/signal_close.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace {

template <class Form>
Form* CreateForm(Form*& reference)
{
    reference = new Form;
    // Only the main window keeps the program running; closing it ends the
    // program even while a dialog is open.
    reference->setAttribute(Qt::WA_QuitOnClose, false);
    return reference;
}

template <class Form>
void DestroyForm(Form*& reference)
{
    delete reference;
    reference = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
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
    std::unique_ptr<MidiOutput> devices;
    // Logout, a closed terminal or Ctrl+C close the window as its close box
    // does: timer off, settings saved, all notes off, port closed; status 0.
    auto signalClose = std::make_unique<SignalClose>([](int) {
        if (AureloMainForm != nullptr)
            AureloMainForm->close();
        QCoreApplication::quit();
    });
    try {
        app->SetTitle(QStringLiteral("Aurelo"));
        MapJapaneseFonts();
        // The real MIDI devices; the main window opens one as it is created.
        devices = CreateSystemMidiOutput();
        InstallMidiOutput(devices.get());

        AureloMainForm = new TAureloMainForm;
        CreateForm(SoundDlg);
        CreateForm(DesignDlg);
        CreateForm(AboutBox);
        AureloMainForm->show();
        app->exec();
    } catch (...) {
        app->ShowCurrentException();
    }

    signalClose.reset();
    // The forms go last-made first; the main window's destruction releases the
    // port, the settings file object and the picture.
    DestroyForm(AboutBox);
    DestroyForm(DesignDlg);
    DestroyForm(SoundDlg);
    DestroyForm(AureloMainForm);
    InstallMidiOutput(nullptr);
    devices.reset();
    app.reset();
    lock.Release();
    return 0;
}
