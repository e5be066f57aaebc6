#include "devices/audio_output.h"

#include "devices/pipewire_output.h"
#include "devices/pulse_output.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeSignal::WakeSignal()
    : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeSignal::~WakeSignal()
{
    if (fd_ >= 0)
        close(fd_);
}

void WakeSignal::Raise() const
{
    const std::uint64_t one = 1;
    // EAGAIN only when the count is near overflow: it is pending anyway.
    if (fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }
}

bool WakeSignal::Take() const
{
    std::uint64_t count = 0;
    return fd_ >= 0 && read(fd_, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
}

std::unique_ptr<AudioOutput> OpenAudioOutput(const AudioOutputRequest& request)
{
    // PipeWire first: where it plays audio it also serves the PulseAudio
    // protocol, but only at the cost of a second buffer and a thread of
    // libpulse's in between.
    // A graph cycle of two periods: against one, it halves the wake-ups of
    // the daemon and of the graph's thread here (measured at 128 frames: 5.6
    // against 3.7 % of a core for this process alone while playing), and a
    // note is still heard about 12 ms after its tick.
    const std::string name = request.name.empty() ? "Aurelo" : request.name;
    if (request.render && (request.only.empty() || request.only == "pipewire"))
        if (auto out = PipeWireOutput::Open(request.rate, request.quantum > 0 ? request.quantum : request.period * 2,
                                            request.render, request.stillResting, request.wake, name))
            return out;
    if (request.render && (request.only.empty() || request.only == "pulseaudio"))
        return PulseOutput::Open(request.rate, request.period, request.periods, request.render, request.wake, name);
    return nullptr;
}
