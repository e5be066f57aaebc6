#include "devices/own_midi_port.h"

#include "devices/alsa_sender.h"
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
        alsaSender_ = std::make_unique<AlsaSender>(*alsa_);
    Update();
}

OwnMidiPort::~OwnMidiPort() = default;

void OwnMidiPort::SetClock(bool on, std::int64_t tickNs)
{
    clock_ = on;
    clockTickNs_ = tickNs;
    if (node_)
        node_->SetClock(on, tickNs);
    if (alsaSender_) {
        if (on)
            alsaSender_->StartClock(tickNs);
        else
            alsaSender_->StopClock();
    }
}

void OwnMidiPort::FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    if (node_)
        node_->FollowTempo(nullptr);
    tempo_ = std::move(tickNs);
    if (node_)
        node_->FollowTempo(tempo_.get());
    if (alsaSender_)
        alsaSender_->FollowTempo(tempo_);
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
    if (!alsaSender_)
        return true;
    if (size > 2 && (bytes[0] & 0xE0) == 0x80) {
        const std::size_t key = std::size_t(bytes[0] & 0x0F) * 128 + (bytes[1] & 0x7F);
        sounding_.set(key, (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0);
    } else if (size > 2 && (bytes[0] & 0xF0) == 0xB0 && (bytes[1] == 123 || bytes[1] == 120)) {
        for (std::size_t note = 0; note < 128; ++note)
            sounding_.reset(std::size_t(bytes[0] & 0x0F) * 128 + note);
    }
    return alsaSender_->Send(bytes, size);
}

void OwnMidiPort::Release(const SeqPort& dest)
{
    if (!alsa_)
        return;
    // What was sent before the release reaches it, early by a few
    // milliseconds at most; then it is unsubscribed, so nothing sent later
    // does.
    const bool flushed = alsaSender_->Flush();
    alsa_->Disconnect(dest);
    // Notes it heard start and not end (none, as a rule: a port closes with
    // all notes off), and, when the sender was held up, all notes off on
    // every channel, which what it was sent may have held.
    for (std::size_t key = 0; key < sounding_.size(); ++key) {
        if (sounding_.test(key)) {
            const std::uint8_t off[3] = {std::uint8_t(0x80 | key / 128), std::uint8_t(key % 128), 0};
            alsa_->SendTo(dest, off, 3);
        }
    }
    for (std::uint8_t channel = 0; channel < 16 && !flushed; ++channel) {
        const std::uint8_t all[3] = {std::uint8_t(0xB0 | channel), 123, 0};
        alsa_->SendTo(dest, all, 3);
    }
}

void OwnMidiPort::Update()
{
    if (alsa_)
        alsa_->SetExported(!(node_ && alsa_->BridgePresent()));
}
