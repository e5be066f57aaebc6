/*
 * Turns a take into the bytes of a three-track MIDI file and saves them. A TempoMap built from the
 * take's tempo events converts microseconds to ticks; the first track carries the tempos, the
 * other two the events of channels 0 and 1. Tracks are built in strings of their own because a
 * chunk states its length before its data. Events need to be in time order, since the file stores
 * the distance from one to the next.
 */
#include "capture/midi_file.h"

#include "capture/files.h"

#include <algorithm>
#include <filesystem>

namespace capture {

namespace {

void Be32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Writes seven bits a byte, high group first, with the top bit set on all but the last byte. The
// loop collects the groups from the low end, so they are emitted in reverse: 480 gives 0x60, then
// 0x83, and is written as 83 60.
void VarLen(std::string& out, std::uint64_t v)
{
    // Delta times never come near the format's 28-bit limit for a take of
    // days; clamp rather than write a corrupt number.
    if (v > 0x0FFFFFFF)
        v = 0x0FFFFFFF;
    // Four bytes are enough because the clamp leaves at most 28 bits, four groups of seven.
    char bytes[4];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while (v >>= 7)
        bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    while (n > 0)
        out.push_back(bytes[--n]);
}

void Meta(std::string& track, int type, const std::string& data)
{
    VarLen(track, 0);
    track.push_back(static_cast<char>(0xFF));
    track.push_back(static_cast<char>(type));
    VarLen(track, data.size());
    track += data;
}

void EndTrack(std::string& track, std::int64_t delta)
{
    VarLen(track, static_cast<std::uint64_t>(delta));
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    track += std::string("\xFF\x2F\x00", 3);
}

void Chunk(std::string& out, const std::string& track)
{
    out += "MTrk";
    Be32(out, static_cast<std::uint32_t>(track.size()));
    out += track;
}

std::string ColumnTrack(const Take& take, const TempoMap& tempo, int channel, const char* name, std::int64_t endTicks)
{
    std::string track;
    Meta(track, 0x03, name);
    std::int64_t last = 0;
    for (const TakeEvent& e : take.events) {
        // Skipped events leave last alone, so the next delta still covers the time they took up.
        if (IsTempo(e.word) || Channel(e.word) != channel)
            continue;
        // Deltas are differences of absolute ticks, so the rounding of single events does not add
        // up over a long take.
        const std::int64_t at = tempo.FileTicks(e.time);
        VarLen(track, static_cast<std::uint64_t>(at - last));
        last = at;
        const int kind = e.word & kStatusMask;
        if (IsNoteOff(e.word)) {
            // A plain note-off with the usual release velocity: what sequencers expect.
            track.push_back(static_cast<char>(kNoteOff | channel));
            track.push_back(static_cast<char>(Data1(e.word)));
            track.push_back(static_cast<char>(kNoteOffVelocity));
        } else {
            track.push_back(static_cast<char>(Status(e.word)));
            track.push_back(static_cast<char>(Data1(e.word)));
            // These two kinds carry one data byte; a second would be read as the next delta time.
            if (kind != kProgramChange && kind != kChannelPressure)
                track.push_back(static_cast<char>(Data2(e.word)));
        }
    }
    EndTrack(track, std::max<std::int64_t>(0, endTicks - last));
    return track;
}

} // namespace

namespace {
// File ticks in `span` microseconds at bpm: span * bpm * 480 / 60e6, rounded
// half up; spans are never negative.
std::int64_t TicksIn(TakeTime span, int bpm) { return (span * bpm + 62500) / 125000; }
} // namespace

TempoMap::TempoMap(const Take& take)
{
    // A segment at time 0 means FileTicks has one to start from even when the take has no tempo
    // events.
    segments_.push_back({0, kTakeDefaultBpm, 0});
    for (const TakeEvent& e : take.events) {
        // A tempo of zero or less is ignored, as EncodeMidiFile divides by it.
        if (!IsTempo(e.word) || TempoBpm(e.word) <= 0)
            continue;
        Segment& last = segments_.back();
        if (e.time <= last.time) {
            // Several at one time: the last one holds.
            last.bpm = TempoBpm(e.word);
            continue;
        }
        if (TempoBpm(e.word) == last.bpm)
            continue;
        // Each segment stores the ticks reached at its start. With 120 BPM for one second and 90
        // after it, the second segment starts at tick 960, and two seconds come to 960 + 720 =
        // 1680.
        segments_.push_back({e.time, TempoBpm(e.word), last.ticks + TicksIn(e.time - last.time, last.bpm)});
    }
}

std::int64_t TempoMap::FileTicks(TakeTime time) const
{
    // Segments rise in time, so the last one that has begun wins. A time right on a tempo change
    // gets that segment's stored ticks, which puts a note and a tempo event of the same moment on
    // the same tick.
    const Segment* s = &segments_.front();
    for (const Segment& segment : segments_)
        if (segment.time <= time)
            s = &segment;
    return s->ticks + TicksIn(time - s->time, s->bpm);
}

std::string EncodeMidiFile(const Take& take, const std::string& name)
{
    const TempoMap tempo(take);
    // All three tracks are padded to this tick, so silence after the last note is kept.
    const std::int64_t endTicks = tempo.FileTicks(take.length);
    std::string out = "MThd";
    Be32(out, 6);
    out += std::string("\x00\x01\x00\x03", 4); // type 1, three tracks
    out.push_back(static_cast<char>(kTicksPerQuarter >> 8));
    out.push_back(static_cast<char>(kTicksPerQuarter & 0xFF));

    std::string conductor;
    Meta(conductor, 0x03, name);
    Meta(conductor, 0x58, std::string("\x04\x02\x18\x08", 4)); // 4/4
    std::int64_t last = 0;
    // The first segment lies at tick 0, so the file states a tempo from its start even if the take
    // never set one.
    for (const TempoMap::Segment& segment : tempo.Segments()) {
        // Microseconds per quarter note, rounded: 90 BPM is 666667.
        const std::uint32_t us = static_cast<std::uint32_t>((60'000'000 + segment.bpm / 2) / segment.bpm);
        VarLen(conductor, static_cast<std::uint64_t>(segment.ticks - last));
        last = segment.ticks;
        conductor += std::string("\xFF\x51\x03", 3);
        conductor += std::string{static_cast<char>((us >> 16) & 0xFF), static_cast<char>((us >> 8) & 0xFF),
                                 static_cast<char>(us & 0xFF)};
    }
    EndTrack(conductor, std::max<std::int64_t>(0, endTicks - last));
    Chunk(out, conductor);
    Chunk(out, ColumnTrack(take, tempo, 0, "Left", endTicks));
    Chunk(out, ColumnTrack(take, tempo, 1, "Right", endTicks));
    return out;
}

std::string SaveTake(const Take& take, const std::string& folder)
{
    // The track name inside the file stays the unnumbered one even when the file is saved as
    // name-2. RecoverJournals encodes with the same name and compares bytes to spot a take already
    // saved, so equal takes must keep giving equal bytes.
    const std::string name = TakeName(take.startedAt);
    return WriteNewFile(folder, name, ".mid", EncodeMidiFile(take, name));
}

void WriteMidiFile(const Take& take, const std::string& path)
{
    // The track is named after the chosen file, without folder or extension; unlike SaveTake, this
    // replaces a file already there.
    const std::string name = std::filesystem::path(path).stem().string();
    WriteFileAtomically(path, EncodeMidiFile(take, name));
}

} // namespace capture
