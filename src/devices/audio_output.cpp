#include "devices/audio_output.h"

#include "devices/pipewire_output.h"
#include "devices/pulse_output.h"

std::unique_ptr<AudioOutput> OpenAudioOutput(const AudioOutputRequest& request)
{
    // PipeWire first: where it plays audio it also serves the PulseAudio
    // protocol, but only at the cost of a second buffer and a thread of
    // libpulse's in between.
    if (request.realTimeRender && (request.only.empty() || request.only == "pipewire"))
        if (auto out = PipeWireOutput::Open(request.rate, request.period, request.realTimeRender))
            return out;
    if (request.render && (request.only.empty() || request.only == "pulseaudio"))
        return PulseOutput::Open(request.rate, request.period, request.periods, request.render);
    return nullptr;
}
