#include "capture/take.h"

#include <algorithm>

namespace capture {

void SoundingKeys::Feed(std::uint32_t word, const Emit& emit)
{
    const int kind = word & 0xF0;
    const int ch = Channel(word);
    if (IsNoteOn(word)) {
        bool& down = down_[ch][Data1(word)];
        if (down)
            emit(Pack(0x90 | ch, Data1(word), 0));
        down = true;
        emit(word);
    } else if (IsNoteOff(word)) {
        bool& down = down_[ch][Data1(word)];
        if (!down)
            return;
        down = false;
        emit(word);
    } else if (kind == 0xB0 && Data1(word) == 123) {
        for (int key = 0; key < 128; ++key)
            if (down_[ch][key]) {
                down_[ch][key] = false;
                emit(Pack(0x90 | ch, key, 0));
            }
        emit(word);
    } else if (kind >= 0x80 && kind <= 0xE0) {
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
                emit(Pack(0x90 | ch, key, 0));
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
        Put(0, Pack(0xC0 | ch, channels[ch].program, 0));
        Put(0, Pack(0xB0 | ch, 7, channels[ch].volume));
        Put(0, Pack(0xB0 | ch, 10, channels[ch].pan));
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
