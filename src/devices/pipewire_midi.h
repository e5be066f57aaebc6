#pragma once
// Aurelo's own MIDI source in a PipeWire graph: a node "Aurelo" (media class
// Midi/Source) with one MIDI output port, which JACK programs on PipeWire,
// pw-link and patchbays see and connect to.
//
// Messages go out sample-exact: each is stamped when sent, and the node's
// process callback places it on the tick's grid with the scheduler the
// built-in synthesizer uses (TickScheduler), on the graph's own clock, a
// constant delay (one graph cycle and a little) after its grid point; it then
// goes into the cycle that holds that frame, at its offset there. So what a
// listener records keeps the grid's rhythm, not the window timer's.
//
// Threads. The window's thread sends; libpipewire's loop thread runs the
// protocol; its data thread runs the process callback, which takes no lock,
// allocates nothing and never waits. Messages reach it through a
// preallocated single-producer ring. While the node is not in a graph,
// messages are not queued, only the channels' programs, volumes and pans are
// kept, and they go out first when it is there again, so that a listener
// hears the sound settings. While no one is linked the graph does not run
// the node: note-ons that waited that long are dropped rather than started late.
#include "devices/spsc_ring.h"
#include "devices/tick_scheduler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct spa_io_position;

class PipeWireMidiSource {
public:
    struct Options {
        std::string nodeName = "Aurelo";
        // The tick's length, for the grid the messages are placed on.
        std::int64_t gridNs = 50'000'000;
    };

    // Window's thread. The node, when a PipeWire daemon's socket is there;
    // else null. Never waits for the daemon: a frozen one leaves the node
    // unconnected.
    static std::unique_ptr<PipeWireMidiSource> Open(const Options& options);
    static std::unique_ptr<PipeWireMidiSource> Open() { return Open(Options{}); }
    // Window's thread. Never waits for the daemon.
    ~PipeWireMidiSource();
    PipeWireMidiSource(const PipeWireMidiSource&) = delete;
    PipeWireMidiSource& operator=(const PipeWireMidiSource&) = delete;

    // Window's thread. One channel message (2 or 3 bytes), stamped now.
    void Send(const std::uint8_t* bytes, std::size_t size);

    // Window's thread. MIDI clock on the port: 24 a quarter note, 3 a tick of
    // tickNs, made in the process callback at their exact frames on the grid
    // the notes are placed on, so a stalled window cannot stretch the beat.
    // On: a Start, then the clocks; off: a Stop.
    void SetClock(bool on, std::int64_t tickNs = 50'000'000);
    // Window's thread. The instrument's tick length, read by the process
    // callback each cycle: the grid and the clock follow the tempo. The
    // caller keeps it alive for the node's life; null: the fixed lengths.
    void FollowTempo(const std::atomic<std::int64_t>* tickNs) { tempo_.store(tickNs, std::memory_order_release); }
    // Any thread. The Stop of a clock switched off has gone out (or none was
    // due): the graph went on to the next cycle after the one that carried
    // it, so a listener linked to the node has had it.
    bool ClockStopped() const { return !clockWanted_.load() && !clockRunning_.load() && !stopUnsure_.load(); }

    // Any thread. The node is in the graph (connected and not in error).
    bool Connected() const { return connected_.load(std::memory_order_acquire); }
    // Any thread. The graph runs the node (something is linked to it).
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Any thread. The node was in a graph and is no longer (the daemon quit
    // or failed it): a new one is needed.
    bool Lost() const { return lost_.load(std::memory_order_acquire); }
    // Any thread. Messages the full ring refused.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

    struct Connection;

private:
    explicit PipeWireMidiSource(const Options& options);
    static void OnProcess(void* data, spa_io_position* position);
    static void OnStateChanged(void* data, int old, int state, const char* error);
    void Push(const std::uint8_t* bytes, std::size_t size, std::int64_t ns);

    struct Event {
        std::int64_t sentNs;
        std::int64_t frame;
        std::uint8_t bytes[3];
        std::uint8_t size;
    };

    Options options_;
    std::unique_ptr<Connection> connection_;
    void* port_ = nullptr; // the output port, as libpipewire hands it out

    // Window's thread -> data thread.
    SpscRing<Event> ring_;
    std::atomic<std::uint64_t> dropped_{0};
    // Set by the loop thread.
    std::atomic<bool> connected_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};

    // The window's thread: the channels' lasting state, sent again when the
    // node starts to run (-1: never set), and whether that has been done.
    std::int8_t program_[16];
    std::int8_t volume_[16];
    std::int8_t pan_[16];
    bool replayed_ = false;

    // Window's thread -> data thread: the clock asked for.
    std::atomic<bool> clockWanted_{false};
    std::atomic<std::int64_t> clockTickNs_{50'000'000};
    std::atomic<const std::atomic<std::int64_t>*> tempo_{nullptr};
    // Set by the data thread while it makes clocks.
    std::atomic<bool> clockRunning_{false};
    // Set by the data thread from the cycle that carries a Stop until the
    // graph has gone on from it.
    std::atomic<bool> stopUnsure_{false};

    // The data thread's.
    std::int64_t stopStart_ = 0, stopEnd_ = 0; // the cycle that carried the Stop
    std::int64_t lastEnd_ = -1; // the frame after the last cycle
    std::int64_t clockOrigin_ = 0; // a frame on the notes' grid
    std::int64_t clockIndex_ = 0; // clocks from the origin, the next one to make
    bool clockPhased_ = false;
    bool clockOnNotes_ = false; // phased onto a note-on since the clock started or the tempo changed
    std::int64_t clockOnNotesFrom_ = 0; // the frame of that first note-on
    std::int64_t clockStepNs_ = 0; // this cycle's tick length, the clock's lattice laid with it
    // The grid's tick length as the scheduler reads it: the tempo's when followed.
    std::shared_ptr<std::atomic<std::int64_t>> gridTick_;
    // Lays the clock's lattice through gridFrame: the start's first frame, or
    // a note-on's (note).
    void Phase(std::int64_t gridFrame, bool note);
    TickScheduler scheduler_;
    int rate_ = 0;
    static constexpr std::size_t kWaiting = 4096;
    std::unique_ptr<Event[]> waiting_;
    std::size_t waitingHead_ = 0;
    std::size_t waitingCount_ = 0;
};
