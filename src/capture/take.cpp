#include "capture/take.h"

#include <algorithm>

namespace capture {

void SoundingKeys::Feed(std::uint32_t word, const Emit& emit)
{
    const int kind = word & kStatusMask;
    const int ch = Channel(word);
    if (IsNoteOn(word)) {
        bool& down = down_[ch][Data1(word)];
        if (down)
            emit(Pack(kNoteOn | ch, Data1(word), 0));
        down = true;
        emit(word);
    } else if (IsNoteOff(word)) {
        bool& down = down_[ch][Data1(word)];
        if (!down)
            return;
        down = false;
        emit(word);
    } else if (kind == kControlChange && Data1(word) == kCtrlAllNotesOff) {
        for (int key = 0; key < 128; ++key)
            if (down_[ch][key]) {
                down_[ch][key] = false;
                emit(Pack(kNoteOn | ch, key, 0));
            }
        emit(word);
    } else if (kind >= kNoteOff && kind <= kPitchBend) {
        emit(word);
    }
    // Anything else (system messages, a bare data byte) is not a channel message
    // of this instrument and stays out of the take.
}

void SoundingKeys::EndAll(const Emit& emit)
{
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (down_[ch][key]) {
                down_[ch][key] = false;
                emit(Pack(kNoteOn | ch, key, 0));
            }
}

bool SoundingKeys::Any() const
{
    for (const auto& channel : down_)
        if (std::find(channel.begin(), channel.end(), true) != channel.end())
            return true;
    return false;
}

bool TakeRecorder::Start(TakeTime now, std::int64_t wallClockSeconds, const std::array<ChannelSetup, 2>& channels,
                         Listener listener)
{
    if (recording_)
        return false;
    recording_ = true;
    origin_ = now;
    take_ = Take{};
    take_.startedAt = wallClockSeconds;
    keys_ = SoundingKeys{};
    listener_ = std::move(listener);
    for (int ch = 0; ch < 2; ++ch) {
        Put(0, Pack(kProgramChange | ch, channels[ch].program, 0));
        Put(0, Pack(kControlChange | ch, kCtrlVolume, channels[ch].volume));
        Put(0, Pack(kControlChange | ch, kCtrlPan, channels[ch].pan));
    }
    return true;
}

TakeTime TakeRecorder::Relative(TakeTime now) { return std::max(now - origin_, take_.length); }

void TakeRecorder::Put(TakeTime t, std::uint32_t word)
{
    take_.events.push_back(TakeEvent{t, word});
    take_.length = t;
    if (listener_)
        listener_(take_.events.back());
}

void TakeRecorder::Add(TakeTime now, std::uint32_t word)
{
    if (!recording_)
        return;
    const TakeTime t = Relative(now);
    keys_.Feed(word, [&](std::uint32_t w) { Put(t, w); });
}

void TakeRecorder::SetTempo(TakeTime now, int bpm)
{
    if (!recording_ || bpm <= 0)
        return;
    Put(Relative(now), TempoWord(bpm));
}

void TakeRecorder::Stop(TakeTime now)
{
    if (!recording_)
        return;
    const TakeTime t = Relative(now);
    keys_.EndAll([&](std::uint32_t w) { Put(t, w); });
    take_.length = t;
    recording_ = false;
    listener_ = {};
}

Take TakeRecorder::Snapshot(TakeTime now) const
{
    Take copy = take_;
    if (!recording_)
        return copy;
    const TakeTime t = std::max(now - origin_, take_.length);
    SoundingKeys keys = keys_;
    keys.EndAll([&](std::uint32_t w) { copy.events.push_back(TakeEvent{t, w}); });
    copy.length = t;
    return copy;
}

} // namespace capture
