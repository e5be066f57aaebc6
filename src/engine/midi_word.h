#pragma once
// One channel message as the device interface carries it (MidiOutput::ShortMsg):
// status | data1 << 8 | data2 << 16 in one 32-bit word. Packed and read here
// only, so that every layer agrees on the layout.
#include "engine/midi_messages.h"

#include <cstdint>

namespace midi {

// The bytes as given, unmasked: what the port sends is what it was asked to.
constexpr std::uint32_t PackWord(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return static_cast<std::uint32_t>(status) | static_cast<std::uint32_t>(data1) << 8 |
        static_cast<std::uint32_t>(data2) << 16;
}
// The three bytes as they stand in the word.
constexpr std::uint8_t StatusByte(std::uint32_t w) { return static_cast<std::uint8_t>(w & 0xFF); }
constexpr std::uint8_t Data1Byte(std::uint32_t w) { return static_cast<std::uint8_t>((w >> 8) & 0xFF); }
constexpr std::uint8_t Data2Byte(std::uint32_t w) { return static_cast<std::uint8_t>((w >> 16) & 0xFF); }

// As a receiver reads them: data bytes carry seven bits.
constexpr int Status(std::uint32_t w) { return static_cast<int>(w & 0xFF); }
constexpr int Data1(std::uint32_t w) { return static_cast<int>((w >> 8) & 0x7F); }
constexpr int Data2(std::uint32_t w) { return static_cast<int>((w >> 16) & 0x7F); }
constexpr int Kind(std::uint32_t w) { return static_cast<int>(w & kStatusMask); }
constexpr int Channel(std::uint32_t w) { return static_cast<int>(w & kChannelMask); }
// Masked to a status byte and two seven-bit data bytes.
constexpr std::uint32_t Pack(int status, int data1, int data2)
{
    return PackWord(static_cast<std::uint8_t>(status & 0xFF), static_cast<std::uint8_t>(data1 & 0x7F),
                    static_cast<std::uint8_t>(data2 & 0x7F));
}
// A note-on with velocity 0 is a note-off.
constexpr bool IsNoteOn(std::uint32_t w) { return Kind(w) == kNoteOn && Data2(w) != 0; }
constexpr bool IsNoteOff(std::uint32_t w) { return Kind(w) == kNoteOff || (Kind(w) == kNoteOn && Data2(w) == 0); }

} // namespace midi
