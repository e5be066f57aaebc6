#include "devices/own_midi_port.h"

#include "devices/alsa_ports.h"
#include "devices/pipewire_midi.h"

OwnMidiPort::OwnMidiPort(const Options& options)
{
    if (options.pipewire)
        node_ = PipeWireMidiSource::Open();
    // Not exported from the start: the bridge keeps a port it has put into
    // the graph even after the port stops being exported.
    if (options.alsa)
        alsa_ = AlsaSequencer::Open(!(node_ && AlsaSequencer::BridgeRunning()));
    Update();
}

OwnMidiPort::~OwnMidiPort() = default;

bool OwnMidiPort::Send(const std::uint8_t* bytes, std::size_t size)
{
    if (node_)
        node_->Send(bytes, size);
    return !alsa_ || alsa_->Send(bytes, size);
}

void OwnMidiPort::Update()
{
    if (alsa_)
        alsa_->SetExported(!(node_ && alsa_->BridgePresent()));
}
