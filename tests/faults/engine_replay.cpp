// Replays long random pointer paths through the sensors, the bar dynamics and the
// port, with device switches, failing devices, resizes, split views and channel
// changes in between, and watches the message stream of every device:
//  - when a device is closed, no note it was sent may still sound on it;
//  - after the last tick the slots are drained and nothing may sound anywhere.
// Usage: engine_replay [ticks] [seed]. Exit status 0 only when no note was stuck.
// Built once normally and once under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "engine/instrument.h"
#include "support/recording_output.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// A small fixed generator, so a seed gives the same run with any standard library.
struct SplitMix {
    std::uint64_t s;
    std::uint64_t Next()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
};

// Notes sounding per device, counted from the recorded stream.
class StreamWatch {
public:
    long noteOns = 0;
    long noteOffs = 0;
    long allNotesOffs = 0;
    long closes = 0;
    long opens = 0;
    long stuckAtClose = 0;
    std::string firstFault;

    void Consume(RecordingMidiOutput& out)
    {
        for (const auto& e : out.events) {
            switch (e.kind) {
            case RecordingMidiOutput::Kind::Open:
                ++opens;
                break;
            case RecordingMidiOutput::Kind::Send:
                Message(e.device, e.word);
                break;
            case RecordingMidiOutput::Kind::Close: {
                ++closes;
                long left = Sounding(e.device);
                if (left > 0) {
                    stuckAtClose += left;
                    Fault("device " + std::to_string(e.device) + " closed with " + std::to_string(left) +
                          " notes sounding");
                }
                std::erase_if(sounding_, [&](const auto& kv) { return kv.first.first == e.device; });
                break;
            }
            }
        }
        out.Clear();
    }

    long Sounding(int device) const
    {
        long n = 0;
        for (const auto& [key, count] : sounding_)
            if (key.first == device)
                n += count;
        return n;
    }

    long SoundingAnywhere() const
    {
        long n = 0;
        for (const auto& [key, count] : sounding_)
            n += count;
        return n;
    }

private:
    // (device, channel << 8 | note) -> note-ons not yet ended on that device.
    std::map<std::pair<int, int>, long> sounding_;

    void Fault(const std::string& what)
    {
        if (firstFault.empty())
            firstFault = what;
    }

    void Message(int device, std::uint32_t word)
    {
        const int status = word & 0xFF;
        const int d1 = (word >> 8) & 0xFF;
        const int d2 = (word >> 16) & 0xFF;
        const int channel = status & 0x0F;
        if ((status & 0xF0) == 0x90) {
            const auto key = std::make_pair(device, channel << 8 | d1);
            if (d2 > 0) {
                ++noteOns;
                ++sounding_[key];
            } else {
                ++noteOffs;
                // A note started on an earlier device ends here too; only count real ones.
                auto it = sounding_.find(key);
                if (it != sounding_.end() && --it->second == 0)
                    sounding_.erase(it);
            }
        } else if ((status & 0xF0) == 0xB0 && d1 == 123) {
            ++allNotesOffs;
            for (auto it = sounding_.begin(); it != sounding_.end();) {
                if (it->first.first == device && (it->first.second >> 8) == channel)
                    it = sounding_.erase(it);
                else
                    ++it;
            }
        }
    }
};

std::int32_t MouseX = 0;
std::int32_t MouseY = 0;

} // namespace

int main(int argc, char** argv)
{
    const long ticks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261215;
    SplitMix rng{seed};

    RecordingMidiOutput out;
    out.names = {"Recorder 0", "Recorder 1", "Recorder 2 (fails)", "Recorder 3"};
    out.failing = {2};
    Instrument inst(out);
    TFieldPrm& field_prm = inst.Field.field_prm;
    Sensor& SensorX = inst.SensorX;
    Sensor& SensorY = inst.SensorY;

    // The defaults a fresh start has.
    field_prm.LeftUpperColor = 0x800080;
    field_prm.LeftLowerColor = 0x800000;
    field_prm.RightUpperColor = 0x00FF00;
    field_prm.RightLowerColor = 0x800000;
    field_prm.ActiveColor = 0x0000FF;
    inst.Sound.Volume = 90;
    inst.Sound.Stereo = 0;

    TMidiPort* MidiPort = &inst.NewPort();
    MidiPort->DeviceId = 0;
    MidiPort->Open();
    for (int c = 0; c < 16; ++c)
        MidiPort->SetProgram(c, 0);
    MidiPort->ApplyChannelSetup(inst.Sound.Volume, inst.Sound.Stereo);

    int width = 630;
    int height = 426;
    SensorX.InitFilter(0, 4);
    SensorY.InitFilter(0, 4);
    inst.Field.CreateBars();
    SensorX.SetRange(0, width);
    SensorY.SetRange(0, height);
    inst.Field.LayoutBars(width, height);
    for (int i = 0; i < 24; ++i)
        inst.Field.PlaceBar(i, width);

    StreamWatch watch;
    long switches = 0;
    long closesByUser = 0;
    int vx = 0;
    int vy = 0;
    MouseX = width / 2;
    MouseY = height / 2;

    for (long t = 0; t < ticks; ++t) {
        // Pointer: mostly smooth strokes, sometimes a jump or a rest, sometimes
        // held at an edge or outside the client area (as a captured drag would give).
        const int r = rng.Below(1000);
        if (r < 40) {
            vx = rng.Between(-40, 40);
            vy = rng.Between(-40, 40);
        } else if (r < 45) {
            MouseX = rng.Between(-200, width + 200);
            MouseY = rng.Between(-200, height + 200);
        } else if (r < 60) {
            vx = vy = 0;
        }
        MouseX += vx;
        MouseY += vy;
        if (MouseX < -300 || MouseX > width + 300)
            vx = -vx;
        if (MouseY < -300 || MouseY > height + 300)
            vy = -vy;

        // User actions between ticks, as the dialogs and the window would do them.
        const int a = rng.Below(20000);
        if (a < 10) {
            // Picking a device row: close, switch, open, set the channels up again.
            MidiPort->Close();
            MidiPort->DeviceId = rng.Between(-1, 4); // -1 and 4 name no listed device
            MidiPort->Open();
            MidiPort->ApplyChannelSetup(inst.Sound.Volume, inst.Sound.Stereo);
            ++switches;
        } else if (a < 14) {
            // The window closing and the next start opening the port again.
            MidiPort->Close();
            watch.Consume(out);
            MidiPort->Open();
            MidiPort->ApplyChannelSetup(inst.Sound.Volume, inst.Sound.Stereo);
            ++closesByUser;
        } else if (a < 24) {
            width = rng.Between(120, 1900);
            height = rng.Between(80, 1200);
            SensorX.SetRange(0, width);
            SensorY.SetRange(0, height);
            inst.Field.LayoutBars(width, height);
        } else if (a < 34) {
            field_prm.SplitView ^= 1;
        } else if (a < 44) {
            MidiPort->SetProgram(rng.Below(2), rng.Below(128));
        } else if (a < 54) {
            inst.Sound.Volume = rng.Below(128);
            MidiPort->ApplyVolume(inst.Sound.Volume);
        }

        inst.Tick(MouseX, MouseY, width);
        watch.Consume(out);
        if (!watch.firstFault.empty())
            break;
    }

    // Let every timed note run out, then nothing may still sound on the open device.
    int drain = 0;
    for (; drain < 100000; ++drain) {
        bool busy = false;
        for (const auto& s : MidiPort->Slots)
            busy = busy || s.Busy != 0;
        if (!busy)
            break;
        MidiPort->Tick();
    }
    watch.Consume(out);
    const long leftAfterDrain = watch.SoundingAnywhere();
    MidiPort->Close();
    watch.Consume(out);
    inst.MidiPort.reset();

    std::printf("ticks %ld seed %" PRIu64 "\n", ticks, seed);
    std::printf("note-ons %ld, note-offs %ld, all-notes-off %ld\n", watch.noteOns, watch.noteOffs, watch.allNotesOffs);
    std::printf("opens %ld, closes %ld (device switches %ld, window closes %ld)\n", watch.opens, watch.closes, switches,
                closesByUser);
    std::printf("notes stuck at a close: %ld\n", watch.stuckAtClose);
    std::printf("notes still sounding after the slots drained (%d ticks): %ld\n", drain, leftAfterDrain);
    if (!watch.firstFault.empty())
        std::printf("first fault: %s\n", watch.firstFault.c_str());
    const bool ok = watch.stuckAtClose == 0 && leftAfterDrain == 0 && watch.noteOns > 0 && watch.firstFault.empty();
    std::printf("%s\n", ok ? "0 stuck notes" : "STUCK NOTES");
    return ok ? 0 : 1;
}
