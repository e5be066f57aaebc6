#pragma once
// The sections and keys of AURELO.INI, for the load and the save alike.
// Names are matched without regard to case ("driver" is read as "Driver").
namespace settings_keys {

inline constexpr const char* kFileName = "AURELO.INI";

inline constexpr const char* kGeneral = "General";
inline constexpr const char* kWinState = "WinState";
inline constexpr const char* kWinTop = "WinTop";
inline constexpr const char* kWinLeft = "WinLeft";
inline constexpr const char* kWinWidth = "WinWidth";
inline constexpr const char* kWinHeight = "WinHeight";
inline constexpr const char* kSoundDlgLeft = "SoundDlgLeft";
inline constexpr const char* kSoundDlgTop = "SoundDlgTop";
inline constexpr const char* kDesignDlgLeft = "DesignDlgLeft";
inline constexpr const char* kDesignDlgTop = "DesignDlgTop";

inline constexpr const char* kColor = "Color";
inline constexpr const char* kBackground = "Background";
inline constexpr const char* kUpper0 = "Upper0";
inline constexpr const char* kLower0 = "Lower0";
inline constexpr const char* kUpper1 = "Upper1";
inline constexpr const char* kLower1 = "Lower1";
inline constexpr const char* kActive = "Active";

inline constexpr const char* kDesign = "Design";
inline constexpr const char* kBgImage = "BgImage";
inline constexpr const char* kEnableBgImage = "EnableBgImage";
inline constexpr const char* kStretchBgImage = "StretchBgImage";
inline constexpr const char* kHideTitlebar = "HideTitlebar";

inline constexpr const char* kSound = "Sound";
// Read as "Driver"; the save has always written it as "driver", and a new
// file keeps that spelling.
inline constexpr const char* kDriver = "Driver";
inline constexpr const char* kDriverWritten = "driver";
// The chosen device's whole name, beside its row number: rows move as ports
// come and go, so at start the name wins when it is there.
inline constexpr const char* kDriverName = "DriverName";
inline constexpr const char* kVolume = "Volume";
inline constexpr const char* kStereo = "Stereo";
// Prg_00 .. Prg_0F: the program of each channel plus one.
inline constexpr const char* kProgramFormat = "Prg_%02X";
// The SoundFont file of the built-in synthesizer; absent or empty: the usual places.
inline constexpr const char* kSoundFont = "SoundFont";
// Beats per minute (40..300, 150 when absent) and the key's shift in
// semitones (-12..12, 0 when absent).
inline constexpr const char* kTempo = "Tempo";
inline constexpr const char* kTranspose = "Transpose";
// 1: MIDI clock on Aurelo's own port; absent or 0: none.
inline constexpr const char* kMidiClock = "MidiClock";
// The built-in synthesizer's latency choice: 0 low, 1 normal, 2 power saving;
// absent or another value: the program's default.
inline constexpr const char* kLatency = "Latency";

} // namespace settings_keys
