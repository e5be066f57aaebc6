/*
 * Turns a take into the bytes of a type 1 MIDI file and hands them to the file helpers. Both save
 * functions go through EncodeMidiFile, which builds the header and three tracks in memory. Each
 * track is first a string of its own, because its chunk header carries a byte count known only
 * once the track is complete.
 */
#include "capture/midi_file.h"

#include "capture/files.h"

#include <filesystem>

namespace capture {

namespace {

void Be32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Seven bits per byte, highest group first, with the top bit set on all but the last byte: 480
// becomes 0x83 0x60. The groups come off v lowest first, so they are collected and then written
// backwards. The clamp is also what makes four bytes enough.
void VarLen(std::string& out, std::uint64_t v)
{
    // Delta times never come near the format's 28-bit limit for a take of
    // days; clamp rather than write a corrupt number.
    if (v > 0x0FFFFFFF)
        v = 0x0FFFFFFF;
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

std::string ColumnTrack(const Take& take, int channel, const char* name, std::int64_t endTicks)
{
    std::string track;
    Meta(track, 0x03, name);
    std::int64_t last = 0;
    for (const TakeEvent& e : take.events) {
        if (Channel(e.word) != channel)
            continue;
        // Rounding the absolute time before subtracting keeps errors from adding up: events at 520
        // and 1040 us land on ticks 0 and 1, while rounding each 520 us step alone would leave
        // both at 0.
        const std::int64_t at = FileTicks(e.time);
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

// For 50 ms, (300000 + 3125) / 6250 truncates to 48.
std::int64_t FileTicks(TakeTime time)
{
    // ticks = us * 960 / 1e6 = us * 6 / 6250, rounded half up; times are never negative.
    return (time * 6 + 3125) / 6250;
}

std::string EncodeMidiFile(const Take& take, const std::string& name)
{
    const std::int64_t endTicks = FileTicks(take.length);
    std::string out = "MThd";
    Be32(out, 6);
    out += std::string("\x00\x01\x00\x03", 4); // type 1, three tracks
    out.push_back(static_cast<char>(kTicksPerQuarter >> 8));
    out.push_back(static_cast<char>(kTicksPerQuarter & 0xFF));

    std::string conductor;
    Meta(conductor, 0x03, name);
    // Tempo in three bytes, high byte first: 500000 is 07 A1 20.
    Meta(conductor, 0x51,
         std::string{static_cast<char>((kMicrosPerQuarter >> 16) & 0xFF),
                     static_cast<char>((kMicrosPerQuarter >> 8) & 0xFF), static_cast<char>(kMicrosPerQuarter & 0xFF)});
    Meta(conductor, 0x58, std::string("\x04\x02\x18\x08", 4)); // 4/4
    EndTrack(conductor, endTicks);
    Chunk(out, conductor);
    Chunk(out, ColumnTrack(take, 0, "左", endTicks));
    Chunk(out, ColumnTrack(take, 1, "右", endTicks));
    return out;
}

std::string SaveTake(const Take& take, const std::string& folder)
{
    const std::string name = TakeName(take.startedAt);
    return WriteNewFile(folder, name, ".mid", EncodeMidiFile(take, name));
}

void WriteMidiFile(const Take& take, const std::string& path)
{
    const std::string name = std::filesystem::path(path).stem().string();
    WriteFileAtomically(path, EncodeMidiFile(take, name));
}

} // namespace capture
