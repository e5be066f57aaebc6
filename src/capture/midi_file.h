#pragma once
// Standard MIDI Files, type 1: a conductor track with the tempo and the take's
// name, then one track per column: channel 0 as "Left", channel 1 as "Right"
// (ASCII: the file format leaves text meta events without an encoding, and
// readers take them as Latin-1).
#include "capture/take.h"

#include <string>

namespace capture {

// 120 beats per minute at 480 ticks per quarter note: 960 ticks a second, so
// every 50 ms tick of the instrument is exactly 48 file ticks.
constexpr int kTicksPerQuarter = 480;
constexpr int kMicrosPerQuarter = 500000;

// File ticks of a take time, rounded to the nearest tick.
std::int64_t FileTicks(TakeTime time);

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
