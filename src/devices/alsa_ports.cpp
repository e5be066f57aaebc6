#include "devices/alsa_ports.h"

#include "devices/library_logs.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

namespace {

// Our sequencer client's name; its own ports are never offered as devices.
constexpr const char* kClientName = "Aurelo";

// RtMidi reports through this instead of printing and throwing once it is set.
void NoteRtMidiError(RtMidiError::Type type, const std::string&, void* data)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING && data)
        *static_cast<bool*>(data) = true;
}

// A quiet RtMidi output client, or null when there is no sequencer.
std::unique_ptr<RtMidiOut> MakeClient(bool* failed)
{
    if (!AlsaPorts::SequencerPresent())
        return nullptr;
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        out->setErrorCallback(NoteRtMidiError, failed);
        return out;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

} // namespace

bool AlsaPorts::SequencerPresent()
{
    // RtMidi prints to standard error before it throws, so ask alsa-lib first,
    // with alsa-lib's own messages switched off.
    SilenceLibraryLogs();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}

AlsaPorts::AlsaPorts()
{
    bool failed = false;
    std::unique_ptr<RtMidiOut> lister = MakeClient(&failed);
    if (!lister)
        return;
    const std::string own = std::string(kClientName) + ":";
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string name = lister->getPortName(i);
        if (name.empty() || name.compare(0, own.size(), own) == 0)
            continue;
        names_.push_back(std::move(name));
    }
}

AlsaPorts::~AlsaPorts() = default;

std::unique_ptr<AlsaPortOut> AlsaPorts::Open(std::size_t index) const
{
    if (index >= names_.size())
        return nullptr;
    std::unique_ptr<AlsaPortOut> port(new AlsaPortOut);
    port->out_ = MakeClient(&port->failed_);
    if (!port->out_)
        return nullptr;
    // Ports come and go; find this one by its name rather than by its old place.
    const unsigned count = port->out_->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (port->out_->getPortName(i) != names_[index])
            continue;
        port->out_->openPort(i, kClientName);
        if (port->failed_ || !port->out_->isPortOpen())
            return nullptr;
        return port;
    }
    return nullptr;
}

AlsaPortOut::~AlsaPortOut() = default;

bool AlsaPortOut::Send(const std::uint8_t* bytes, std::size_t size)
{
    failed_ = false;
    out_->sendMessage(bytes, size);
    return !failed_;
}
