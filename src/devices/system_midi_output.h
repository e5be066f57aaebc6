#pragma once
// The device layer of a Linux desktop: device 0 is the built-in synthesizer,
// devices 1.. are the ALSA sequencer's output ports as found at creation.
// Every method is called on the window's thread; what it starts in the
// background (a synthesizer's loader and stream) reports back by callbacks
// that say on which thread they run. The built-in synthesizer opens even
// without a SoundFont (silent, remembering the channels, until one is
// chosen) and without a sound server (it keeps trying). Closing it never
// waits for the sound server: a thread of its own ends it, and may hang
// there while the server does.
#include "devices/builtin_synth.h"
#include "engine/midi_device.h"
#include "engine/synth_control.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AlsaPorts;
class AlsaPortOut;

struct SystemMidiOptions {
    BuiltinSynthOptions synth;
    // False: offer the built-in synthesizer only.
    bool alsa = true;
};

// The name of the built-in synthesizer in the device list.
extern const char* const kBuiltinSynthName;

// At most maxChars characters of a UTF-8 name, never splitting a character.
std::string CutDeviceName(const std::string& name, std::size_t maxChars = 31);

class SystemMidiOutput final : public MidiOutput, public SynthControl {
public:
    // Window's thread, as is everything below.
    explicit SystemMidiOutput(const SystemMidiOptions& options = {});
    // Ends what is still open in the background, then gives the devices a
    // quarter of a second to let go of the sound server.
    ~SystemMidiOutput() override;

    int GetNumDevs() override;
    unsigned GetDevName(int index, std::string& name) override;
    unsigned Open(MidiOutHandle& handle, int deviceId) override;
    unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) override;
    unsigned Close(MidiOutHandle handle) override;

    // The built-in synthesizer behind an open handle, or null.
    BuiltinSynth* SynthOf(MidiOutHandle handle);
    // A SoundFont to try before the others when the synthesizer opens next;
    // "" for none. A missing one is passed over quietly, one that does not
    // load is passed over and named in Status().problem.
    void PreferSoundFont(const std::string& path) override { preferred_ = path; }

    // The built-in synthesizer as the windows see it. SwitchSoundFont's done
    // runs on the synthesizer's loader thread, or at once on this thread when
    // no synthesizer is open.
    SynthStatus Status() override;
    std::string CurrentSoundFont() override;
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done) override;
    // Latency choice, for the open synthesizer and those opened later.
    void SetLatency(int latency) override;

    // Waits until every device closed so far has let go of its sound server,
    // or the timeout passed; true if all have.
    bool WaitClosed(int timeoutMs);

private:
    // The devices being closed in the background; shared with their threads,
    // which may outlive this object.
    struct Closing {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
    };
    void CloseInBackground(std::unique_ptr<BuiltinSynth> synth);

    struct OpenDevice {
        int index = 0;
        std::unique_ptr<BuiltinSynth> synth;
        std::unique_ptr<AlsaPortOut> port;
    };
    OpenDevice* Find(MidiOutHandle handle);
    BuiltinSynth* OpenSynth();

    SystemMidiOptions options_;
    std::string preferred_;
    std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
    std::unique_ptr<AlsaPorts> alsa_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<OpenDevice>> open_;
};
