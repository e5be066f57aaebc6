#pragma once
// The MIDI channel messages the program sends: status bytes (channel added to
// the low nibble) and the controller numbers it uses.
#include <cstdint>

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90; // a note-on with velocity 0 ends the note
constexpr std::uint8_t kKeyPressure = 0xA0;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;
// Status bytes from here on are system messages, not channel messages.
constexpr std::uint8_t kSystemMessage = 0xF0;
// The message's kind and its channel in a status byte.
constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kChannelMask = 0x0F;
// The release velocity of a note-off that carries none of its own.
constexpr std::uint8_t kNoteOffVelocity = 0x40;

constexpr std::uint8_t kCtrlVolume = 7;
constexpr std::uint8_t kCtrlPan = 10;
constexpr std::uint8_t kCtrlAllSoundOff = 120;
constexpr std::uint8_t kCtrlAllNotesOff = 123;
