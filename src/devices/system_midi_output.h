#pragma once
// The device layer of a Linux desktop: device 0 is the built-in synthesizer,
// devices 1.. are the ALSA sequencer's ports that take MIDI, as they are now
// (Refresh reads them again), then Aurelo's own MIDI port alone, then a
// device that is wanted but missing. Whatever device plays, every message
// also goes out on Aurelo's own port (OwnMidiPort); a sequencer port plays
// by being subscribed to that port.
// Every method is called on the window's thread; what it starts in the
// background (a synthesizer's loader and stream) reports back by callbacks
// that say on which thread they run. The built-in synthesizer opens even
// without a SoundFont (silent, remembering the channels, until one is
// chosen) and without a sound server (it keeps trying). Closing it never
// waits for the sound server: a thread of its own ends it, and may hang
// there while the server does.
#include "devices/builtin_synth.h"
#include "devices/alsa_ports.h"
#include "engine/device_watch.h"
#include "engine/midi_clock.h"
#include "engine/midi_device.h"
#include "engine/synth_control.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OwnMidiPort;

struct SystemMidiOptions {
    BuiltinSynthOptions synth;
    // False: offer the built-in synthesizer only.
    bool alsa = true;
    // False: no port of Aurelo's own (neither on the sequencer nor in a
    // PipeWire graph), and no device entry for it.
    bool ownPort = true;
};

// The built-in synthesizer's entry in the device list: an id in no language,
// which the windows name in theirs.
extern const char* const kBuiltinSynthName;
// The name of Aurelo's own MIDI port, alone, in the device list.
extern const char* const kOwnPortName;

class SystemMidiOutput final : public MidiOutput, public SynthControl, public DeviceWatch, public MidiClockControl {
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
    // Before Open: the synthesizer and Aurelo's own PipeWire node place
    // their messages on a grid of this tick length, so they follow the tempo.
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs) override;

    // The built-in synthesizer behind an open handle, or null.
    BuiltinSynth* SynthOf(MidiOutHandle handle);
    // A SoundFont to try before the others when the synthesizer opens next;
    // "" for none. A missing one is passed over quietly, one that does not
    // load is passed over and named in Status().problem.
    void PreferSoundFont(const std::string& path) override { preferred_ = path; }

    // The built-in synthesizer as the windows see it. SwitchSoundFont's done
    // runs on the synthesizer's loader thread, or before SwitchSoundFont
    // returns, on this thread, when no synthesizer is open.
    SynthStatus Status() override;
    std::string CurrentSoundFont() override;
    std::string FindSoundFont(const std::string& preferred) override; // synth_control_impl.cpp
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done) override;
    // Latency choice, for the open synthesizer and those opened later.
    void SetLatency(int latency) override;

    // The devices as they come and go.
    int ChangeFd() override;
    bool Refresh() override;
    void Want(const std::string& name) override;
    bool Present(int index) override;
    // MIDI clock on the own port's PipeWire node.
    void SetMidiClock(bool on, std::int64_t tickNs) override;
    // Aurelo's own port; null with ownPort off.
    OwnMidiPort* Own() const { return own_.get(); }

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

    enum class Kind { Synth, Sequencer, Own, Missing };
    struct Entry {
        Kind kind = Kind::Synth;
        std::string name;
        SeqPort port;
    };
    struct OpenDevice {
        int index = 0;
        std::unique_ptr<BuiltinSynth> synth;
        // A sequencer port that plays through our own port's subscription;
        // made: we subscribed it, and unsubscribe it at the close.
        bool sequencer = false;
        SeqPort port;
        bool made = false;
    };
    std::vector<Entry> ReadEntries() const;
    OpenDevice* Find(MidiOutHandle handle);
    BuiltinSynth* OpenSynth();

    SystemMidiOptions options_;
    std::string preferred_;
    std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
    std::unique_ptr<OwnMidiPort> own_;
    std::vector<Entry> entries_;
    std::string wanted_;
    std::vector<std::unique_ptr<OpenDevice>> open_;
};
