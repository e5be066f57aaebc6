#include "devices/own_midi_port.h"

#include "devices/alsa_clock.h"
#include "devices/alsa_ports.h"
#include "devices/pipewire_midi.h"

#include <algorithm>
#include <ctime>

namespace {

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

constexpr std::int64_t kFirstPauseNs = 1'000'000'000;
constexpr std::int64_t kLongestPauseNs = 30'000'000'000;

} // namespace

OwnMidiPort::OwnMidiPort(const Options& options)
    : pipewire_(options.pipewire)
{
    if (options.pipewire)
        node_ = PipeWireMidiSource::Open();
    if (pipewire_ && !node_) {
        // A daemon that starts later is found at a later try.
        pauseNs_ = kFirstPauseNs;
        nextTryNs_ = MonotonicNs() + pauseNs_;
    }
    // Not exported from the start: the bridge keeps a port it has put into
    // the graph even after the port stops being exported.
    if (options.alsa)
        alsa_ = AlsaSequencer::Open(!(node_ && AlsaSequencer::BridgeRunning()));
    if (alsa_)
        alsaClock_ = std::make_unique<AlsaClock>(*alsa_);
    Update();
}

OwnMidiPort::~OwnMidiPort() = default;

void OwnMidiPort::SetClock(bool on, std::int64_t tickNs)
{
    clock_ = on;
    clockTickNs_ = tickNs;
    if (node_)
        node_->SetClock(on, tickNs);
    if (alsaClock_) {
        if (on)
            alsaClock_->Start(tickNs);
        else
            alsaClock_->Stop();
    }
}

void OwnMidiPort::FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    if (node_)
        node_->FollowTempo(nullptr);
    tempo_ = std::move(tickNs);
    if (node_)
        node_->FollowTempo(tempo_.get());
    if (alsaClock_)
        alsaClock_->FollowTempo(tempo_);
}

void OwnMidiPort::Reconnect()
{
    const std::int64_t now = MonotonicNs();
    if (now < nextTryNs_)
        return;
    // Setting up takes some tens of milliseconds: seldom, and more seldom
    // the longer the daemon stays away.
    node_.reset();
    node_ = PipeWireMidiSource::Open();
    if (node_ && tempo_)
        node_->FollowTempo(tempo_.get());
    if (node_ && clock_)
        node_->SetClock(true, clockTickNs_);
    pauseNs_ = pauseNs_ == 0 ? kFirstPauseNs : std::min(pauseNs_ * 2, kLongestPauseNs);
    nextTryNs_ = now + pauseNs_;
    Update();
}

bool OwnMidiPort::Send(const std::uint8_t* bytes, std::size_t size)
{
    if (pipewire_ && (!node_ || node_->Lost()))
        Reconnect();
    else if (node_ && node_->Connected())
        pauseNs_ = 0;
    if (node_)
        node_->Send(bytes, size);
    // Notes go out on the ALSA port now: the clock's lattice through the first.
    if (alsaClock_ && alsaClock_->Running() && size > 2 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0)
        alsaClock_->NoteSent(MonotonicNs());
    return !alsa_ || alsa_->Send(bytes, size);
}

void OwnMidiPort::Update()
{
    if (alsa_)
        alsa_->SetExported(!(node_ && alsa_->BridgePresent()));
}
