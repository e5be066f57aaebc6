#pragma once
// Standard MIDI Files, type 1: a conductor track with the take's name and its
// tempo (a tempo event at its start and at every change), then one track per column: channel 0 as "Left", channel 1 as
// "Right" (ASCII: the file format leaves text meta events without an encoding, and readers take them as Latin-1).
#include "capture/take.h"

#include <string>
#include <vector>

namespace capture {

// 480 ticks per quarter note at the tempo the take was played at: one tick of
// the instrument (a thirty-second note) is exactly 60 file ticks at every
// tempo, and a note try (every second tick) a sixteenth, 120 file ticks.
constexpr int kTicksPerQuarter = 480;

// A take's tempo changes: take time to file ticks.
class TempoMap {
public:
    explicit TempoMap(const Take& take);
    // File ticks of a take time, rounded to the nearest tick.
    std::int64_t FileTicks(TakeTime time) const;
    struct Segment {
        TakeTime time;
        int bpm;
        std::int64_t ticks; // file ticks at its start
    };
    // The first begins at 0.
    const std::vector<Segment>& Segments() const { return segments_; }

private:
    std::vector<Segment> segments_;
};

// The whole file as bytes. Messages of other channels than 0 and 1 are left
// out: the instrument plays only those two, and the rest are the program
// changes a device switch sends to silent channels.
std::string EncodeMidiFile(const Take& take, const std::string& name);

// Saves a take under its own name (from its start time) in folder, never over
// an existing file; makes the folder when missing. Returns the path written.
std::string SaveTake(const Take& take, const std::string& folder);

// Writes a take to exactly this path (replacing a file there), atomically.
void WriteMidiFile(const Take& take, const std::string& path);

} // namespace capture
