#pragma once
// Output ports of the ALSA sequencer (through RtMidi, ALSA API only: its JACK
// side crashes when no JACK server runs). No threads of their own: an object
// is used by one thread at a time (the window's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RtMidiOut;

// One opened sequencer port.
class AlsaPortOut {
public:
    ~AlsaPortOut();
    AlsaPortOut(const AlsaPortOut&) = delete;
    AlsaPortOut& operator=(const AlsaPortOut&) = delete;
    // Window's thread. Sends the bytes as they are; false when the sequencer
    // refused them.
    bool Send(const std::uint8_t* bytes, std::size_t size);

private:
    friend class AlsaPorts;
    AlsaPortOut() = default;
    std::unique_ptr<RtMidiOut> out_;
    bool failed_ = false;
};

class AlsaPorts {
public:
    // Any thread. True when this machine has an ALSA sequencer that can be opened.
    static bool SequencerPresent();

    // Window's thread. Lists the writable ports once, in the sequencer's
    // order, leaving out our own client. Without a sequencer the list is empty
    // and nothing is printed.
    AlsaPorts();
    ~AlsaPorts();
    AlsaPorts(const AlsaPorts&) = delete;
    AlsaPorts& operator=(const AlsaPorts&) = delete;

    // Window's thread. Full port names ("client:port c:p") in list order.
    const std::vector<std::string>& Names() const { return names_; }
    // Window's thread. Opens port i of the list; null when it is gone or refuses.
    std::unique_ptr<AlsaPortOut> Open(std::size_t index) const;

private:
    std::vector<std::string> names_;
};
