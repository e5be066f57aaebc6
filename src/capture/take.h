#pragma once
// A take: the channel messages the port sent while recording, each with its time
// on the take's own clock (microseconds from the start of the take).
//
// The recorder is given every time explicitly and has no clock of its own: the
// caller puts the take on its tick grid, so a note sounds in the file and in the
// rendered audio exactly where it sounded live.
#include "engine/held_keys.h"
#include "engine/midi_messages.h"
#include "engine/midi_word.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace capture {

// Microseconds. 50 ms ticks and 48 kHz sample frames both land on whole
// values; ticks at other tempos are rounded to the nearest microsecond.
using TakeTime = std::int64_t;
constexpr TakeTime kMicrosPerSecond = 1000000;

struct TakeEvent {
    TakeTime time; // from the take's start
    std::uint32_t word; // status | data1 << 8 | data2 << 16, as the device layer packs it
};

// The program, volume and pan in force on one channel when a take starts.
struct ChannelSetup {
    int program = 0;
    int volume = 90;
    int pan = 64;
};

struct Take {
    // Wall-clock start, seconds since the epoch; names the file.
    std::int64_t startedAt = 0;
    // Time of the take's end (its stop, or the last event of a recovered journal).
    TakeTime length = 0;
    std::vector<TakeEvent> events; // in time order
};

// Message helpers on packed words.
using midi::Channel;
using midi::Data1;
using midi::Data2;
using midi::IsNoteOff;
using midi::IsNoteOn;
using midi::Pack;
using midi::Status;
// A tempo change inside a take, in beats per minute: a word no channel message
// has (0xFF, a meta event's mark in a file), so it goes through the journal and
// the take's order as the messages do. Devices and renders never see it.
constexpr int kTakeDefaultBpm = 150; // a take without a tempo of its own
inline std::uint32_t TempoWord(int bpm) { return 0xFFu | static_cast<std::uint32_t>(bpm & 0xFFFF) << 8; }
inline bool IsTempo(std::uint32_t w) { return (w & 0xFF) == 0xFF; }
inline int TempoBpm(std::uint32_t w) { return static_cast<int>((w >> 8) & 0xFFFF); }

// Which keys sound on which channel, and the bookkeeping that gives every
// note-on exactly one note-off. Shared by the recorder and journal recovery.
class SoundingKeys {
public:
    using Emit = std::function<void(std::uint32_t word)>;
    // Passes word on through emit, adding the note-offs it implies: before a
    // second note-on of a sounding key, and before an all-notes-off for every
    // key of its channel. A note-off for a key that does not sound is dropped:
    // it changes nothing audible and would be unpaired in the file.
    void Feed(std::uint32_t word, const Emit& emit);
    // Note-offs for every sounding key, channel by channel, key by key.
    void EndAll(const Emit& emit);
    bool Any() const;

private:
    HeldKeys down_;
};

// Records one take at a time. Not thread-safe: the caller's thread feeds it.
class TakeRecorder {
public:
    // Observer of every event as it enters the take (the journal hangs here).
    using Listener = std::function<void(const TakeEvent&)>;

    bool Recording() const { return recording_; }
    // Begins a new take at the caller's time `now`, with the channel state then
    // in force on channels 0 and 1 as its first messages. False, and the take
    // in progress goes on, when already recording.
    bool Start(TakeTime now, std::int64_t wallClockSeconds, const std::array<ChannelSetup, 2>& channels,
               Listener listener = {});
    // One message the port sent at `now`. Ignored when not recording. A time
    // earlier than the previous one is taken as the previous one, so the take
    // stays in order.
    void Add(TakeTime now, std::uint32_t word);
    // The tempo from `now` on (the time of the tick that begins it). Ignored
    // when not recording. Start it at the take's start too: a take without
    // one is taken as played at 150 BPM.
    void SetTempo(TakeTime now, int bpm);
    // Ends the take at `now`; keys still sounding end there.
    void Stop(TakeTime now);
    // The take so far (the last one after Stop). Its length follows the latest
    // event while recording.
    const Take& Current() const { return take_; }
    // A copy of the take in progress, with its sounding notes ended at `now`,
    // for saving "up to now" without stopping.
    Take Snapshot(TakeTime now) const;

private:
    TakeTime Relative(TakeTime now);
    void Put(TakeTime t, std::uint32_t word);

    bool recording_ = false;
    TakeTime origin_ = 0;
    Take take_;
    SoundingKeys keys_;
    Listener listener_;
};

} // namespace capture
