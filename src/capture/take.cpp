/*
 * Turns the stream of sent channel messages into a take whose note-ons and note-offs pair up.
 * Start writes both channels' setup at time 0; after that Add passes each message through
 * SoundingKeys::Feed, and whatever Feed emits goes to Put, which appends it, moves the take's
 * length and tells the listener. Stop and Snapshot both end the sounding keys with EndAll, Stop in
 * the recorder's own state and Snapshot in copies.
 */
#include "capture/take.h"

#include <algorithm>

namespace capture {

void SoundingKeys::Feed(std::uint32_t word, const Emit& emit)
{
    const int kind = midi::Kind(word);
    const int ch = Channel(word);
    const int key = Data1(word);
    if (IsNoteOn(word)) {
        // A retrigger becomes two events: with key 60 down, a second note-on of 60 emits 60 at
        // velocity 0, then the new note.
        if (down_.Down(ch, key))
            emit(Pack(kNoteOn | ch, key, 0));
        down_.Press(ch, key, static_cast<std::uint8_t>(Data2(word)));
        emit(word);
    } else if (IsNoteOff(word)) {
        if (!down_.Down(ch, key))
            return;
        down_.Release(ch, key);
        emit(word);
    } else if (kind == kControlChange && key == kCtrlAllNotesOff) {
        // Must come before ReleaseChannel, which would leave no keys to walk.
        down_.ForEachDown(ch, [&](int k, std::uint8_t) { emit(Pack(kNoteOn | ch, k, 0)); });
        down_.ReleaseChannel(ch);
        emit(word);
    } else if (kind >= kNoteOff && kind <= kPitchBend) {
        emit(word);
    }
    // Anything else (system messages, a bare data byte) is not a channel message
    // of this instrument and stays out of the take.
}

void SoundingKeys::EndAll(const Emit& emit)
{
    for (int ch = 0; ch < HeldKeys::kChannels; ++ch) {
        down_.ForEachDown(ch, [&](int key, std::uint8_t) { emit(Pack(kNoteOn | ch, key, 0)); });
        down_.ReleaseChannel(ch);
    }
}

bool SoundingKeys::Any() const { return down_.Any(); }

bool TakeRecorder::Start(TakeTime now, std::int64_t wallClockSeconds, const std::array<ChannelSetup, 2>& channels,
                         Listener listener)
{
    if (recording_)
        return false;
    recording_ = true;
    origin_ = now;
    take_ = Take{};
    take_.startedAt = wallClockSeconds;
    // Keys held since before the start are unknown here, so Feed drops their later note-offs.
    keys_ = SoundingKeys{};
    listener_ = std::move(listener);
    for (int ch = 0; ch < 2; ++ch) {
        Put(0, Pack(kProgramChange | ch, channels[ch].program, 0));
        Put(0, Pack(kControlChange | ch, kCtrlVolume, channels[ch].volume));
        Put(0, Pack(kControlChange | ch, kCtrlPan, channels[ch].pan));
    }
    return true;
}

// Times never run backwards: with origin 1000000 and length 500000, a now of 1400000 gives 400000,
// raised to 500000.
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
    // Goes straight to Put, since Feed lets only channel messages through.
    Put(Relative(now), TempoWord(bpm));
}

void TakeRecorder::Stop(TakeTime now)
{
    if (!recording_)
        return;
    const TakeTime t = Relative(now);
    keys_.EndAll([&](std::uint32_t w) { Put(t, w); });
    // Set even when no key was sounding, so silence after the last event counts.
    take_.length = t;
    recording_ = false;
    // Dropped only after EndAll, so the listener also gets the closing note-offs.
    listener_ = {};
}

Take TakeRecorder::Snapshot(TakeTime now) const
{
    Take copy = take_;
    if (!recording_)
        return copy;
    const TakeTime t = std::max(now - origin_, take_.length);
    // Ending the notes on a copy leaves them sounding in the running take, and the listener hears
    // nothing of it.
    SoundingKeys keys = keys_;
    keys.EndAll([&](std::uint32_t w) { copy.events.push_back(TakeEvent{t, w}); });
    copy.length = t;
    return copy;
}

} // namespace capture
