#pragma once
// Aurelo's own MIDI output, there for the whole run whatever device plays:
// on the ALSA sequencer a client "Aurelo" with one output port, and in a
// PipeWire graph a MIDI source node "Aurelo". Every message the program sends
// goes out on both, to whoever is connected.
//
// One stream per listener: PipeWire's sequencer bridge would put the ALSA
// port into the graph beside the native node, and a program there that
// connects to both (or a session manager that links everything) would hear
// every note twice. While the node is in a graph that has the bridge, the
// ALSA port is therefore kept from being routed by third parties (the bridge,
// patchbays); ALSA programs may still subscribe themselves to it, and the
// native node is what the graph sees. Without a sequencer, without PipeWire,
// or without both, what is there works and the rest stays quiet. The MIDI
// clock keeps to the same rule: it goes out on both, and the ALSA port's
// copy is never in the graph beside the node's.
//
// Window's thread only (the ALSA port's messages and clock go out from a
// thread of their own, AlsaSender, which this class starts and joins).
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>

class AlsaSender;
class AlsaSequencer;
class PipeWireMidiSource;
struct SeqPort;

class OwnMidiPort {
public:
    struct Options {
        bool alsa = true;
        bool pipewire = true;
    };
    explicit OwnMidiPort(const Options& options);
    // Sends what waits and stops the clocks (their Stop goes out).
    ~OwnMidiPort();
    OwnMidiPort(const OwnMidiPort&) = delete;
    OwnMidiPort& operator=(const OwnMidiPort&) = delete;

    // Null where there is none.
    AlsaSequencer* Sequencer() const { return alsa_.get(); }
    PipeWireMidiSource* Node() const { return node_.get(); }

    // One channel message on both; false when the ALSA port's sender could
    // not take it (the node queues without an answer). On the ALSA port it
    // goes out on the tick's grid, a few milliseconds later (AlsaSender). A
    // node the daemon lost (it restarted) is made anew here, with a growing
    // pause between tries.
    bool Send(const std::uint8_t* bytes, std::size_t size);
    // Unsubscribes a sequencer port that played through ours, after what
    // waits for its grid time has gone out at once (it would otherwise no
    // longer reach it, and a note would hang); any notes-off it is still
    // owed go to it alone.
    void Release(const SeqPort& dest);
    // MIDI clock on the node (kept for a node made anew) and on the ALSA
    // port: on, a Start and then the clocks; off, a Stop.
    void SetClock(bool on, std::int64_t tickNs);
    // The ALSA port's sender (messages and clock); null without a sequencer.
    AlsaSender* SequencerSender() const { return alsaSender_.get(); }
    // The instrument's tick length: the node's grid and clock follow the
    // tempo (kept for a node made anew).
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs);
    // After the sequencer announced a change: whether the bridge came or went.
    void Update();

private:
    void Reconnect();

    bool pipewire_ = false;
    bool clock_ = false;
    std::int64_t clockTickNs_ = 50'000'000;
    std::int64_t nextTryNs_ = 0;
    std::int64_t pauseNs_ = 0;
    // Outlives node_, which reads it.
    std::shared_ptr<const std::atomic<std::int64_t>> tempo_;
    std::unique_ptr<PipeWireMidiSource> node_;
    std::unique_ptr<AlsaSequencer> alsa_;
    // Sends on alsa_'s port: stopped and joined before alsa_ closes.
    std::unique_ptr<AlsaSender> alsaSender_;
    // Notes started on the ALSA port and not ended, by channel * 128 + note.
    std::bitset<16 * 128> sounding_;
};
