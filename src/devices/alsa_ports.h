#pragma once
// Aurelo's own client of the ALSA sequencer: a client named "Aurelo" with one
// readable, subscribable output port, made at start and kept for the whole
// run. Everything Aurelo plays goes out of this one port to whoever is
// subscribed to it; a port picked as the output device is simply subscribed
// to it as well, so a listener that is both picked and connected by hand
// still hears each note once.
//
// The port list is read from the sequencer whenever asked; the client also
// subscribes to the sequencer's announcements, so that its descriptor becomes
// readable when clients or ports come and go.
//
// The sequencer is opened without blocking, so no call waits for a busy
// receiver. Window's thread only, but for Send and SendRealtime (the port's
// sender thread, AlsaSender).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _snd_seq;

// A port of another client that takes MIDI.
struct SeqPort {
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    // "client:port" by name, whole: how the port is listed and remembered.
    std::string Name() const { return clientName + ":" + portName; }
};

class AlsaSequencer {
public:
    // Any thread. True when this machine has an ALSA sequencer that can be opened.
    static bool SequencerPresent();

    // Our client and its output port, or null without a sequencer. exported
    // false: other clients may still subscribe themselves to the port, but a
    // third party (a patchbay, PipeWire's sequencer bridge) may not route it;
    // used where the same stream is in a PipeWire graph already.
    static std::unique_ptr<AlsaSequencer> Open(bool exported = true);
    ~AlsaSequencer();
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    int Client() const { return client_; }
    int Port() const { return port_; }

    // Ports that take MIDI from others (writable and subscribable), in the
    // sequencer's order, without our own client and the system's.
    std::vector<SeqPort> Destinations() const;

    // Becomes readable when the sequencer announces a change; -1 for none.
    int WatchFd() const { return watchFd_; }
    // Reads what has come in; true when a client or a port came, went or changed.
    bool TakeAnnouncements();

    // Subscribes the port to dest; true when it is subscribed now (already
    // was, or is). made: whether this call made the subscription.
    bool Connect(const SeqPort& dest, bool& made);
    void Disconnect(const SeqPort& dest);

    // PipeWire's bridge of the sequencer into its graph runs (its clients
    // are there).
    bool BridgePresent() const;
    // The same, asked before our client is made; false without a sequencer.
    static bool BridgeRunning();
    // Lets third parties route the port, or not (see Open).
    void SetExported(bool exported);
    bool Exported() const { return exported_; }

    // The sender's thread (AlsaSender), beside the window's: one channel
    // message to every subscriber, at once; false when the sequencer refused
    // it. A fixed-size event is one write to the sequencer and touches none
    // of the client's buffers, so it may run beside the window thread's calls.
    bool Send(const std::uint8_t* bytes, std::size_t size);
    // Window's thread: one channel message to dest alone, at once, whether
    // or not it is subscribed (what a released port is still owed).
    bool SendTo(const SeqPort& dest, const std::uint8_t* bytes, std::size_t size);

    // The sender's thread, as Send: a MIDI real-time message to every
    // subscriber, at once.
    enum class Realtime { Clock, Start, Stop };
    bool SendRealtime(Realtime what);

private:
    AlsaSequencer() = default;
    _snd_seq* seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    int watchFd_ = -1;
    bool exported_ = true;
};
