#pragma once
// The load and save sequences of AURELO.INI, in the order the program relies on.
#include "engine/bars.h"

#include <array>

#include <string>

class Instrument;
class ProfileFile;
struct DesignSettings;

// The places of the main window and the two dialogs, as the file holds them.
struct WindowPlaces {
    int state = 0; // 0 normal, 1 minimised, 2 maximised
    // The main window's outer bounds in screen pixels (while minimised: those
    // it has when restored).
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int soundDlgLeft = 0;
    int soundDlgTop = 0;
    int designDlgLeft = 0;
    int designDlgTop = 0;

    bool operator==(const WindowPlaces&) const = default;
};

// The sound settings as the file holds them; the owner opens the port with them.
struct StoredSound {
    int deviceId = 0;
    // The device's name as chosen; "" when none is stored (the row decides).
    std::string driverName;
    int volume = 90;
    int stereo = 0;
    // Each channel's program (the stored value is the program plus one).
    std::array<int, 16> programs{};
    // The built-in synthesizer's SoundFont; "" for the usual places.
    std::string soundFont;
    // Clamped to their ranges as read.
    int tempo = 150;
    int transpose = 0;
    // MIDI clock on the own port (non-zero: on).
    int midiClock = 0;
    // The latency choice (0, 1 or 2); -1: never chosen, the default.
    int latency = -1;
};

// "AURELO.INI" beside the executable, or in the user's configuration folder
// ($XDG_CONFIG_HOME/Aurelo, normally ~/.config/Aurelo) when the executable is
// an installed one (IsInstalledProgramFolder) or its folder cannot be written
// and holds no file.
std::string SettingsFilePath();
// The same choice for the executable's folder given.
std::string SettingsFilePathFor(const std::string& folder);
// Whether folder lies under the prefix the program was built to be installed
// in, /usr or /opt.
bool IsInstalledProgramFolder(const std::string& folder);

// Load at creation: colours (the background's into the design settings, the
// bars' into the field), a new BgBitmap, the picture, HideTitlebar. The owner
// gives its window the background colour.
void LoadDesignSettings(const ProfileFile& ini, DesignSettings& design, TFieldPrm& field_prm);
// Load at creation: the device (row, then name), volume, stereo, SoundFont, the 16 programs,
// then tempo and key, read in that order. Opens nothing: the owner opens the port with them
// (Instrument::OpenPort).
StoredSound LoadSoundSettings(const ProfileFile& ini);
// Load at show: the main window's state, size and place, then the dialogs'
// places. A missing place is worked out from the primary screen's size and the
// size read, a missing dialog's place from the main window's.
WindowPlaces LoadWindowSettings(const ProfileFile& ini, int screenWidth, int screenHeight);
// Save at close, every key in order, put in the file with one replacement.
// Throws ErrorException (SettingsNotWritable) when the file cannot be written;
// the file is then unchanged.
void SaveSettings(ProfileFile& ini, const WindowPlaces& places, const DesignSettings& design,
                  const TFieldPrm& field_prm, const Instrument& instrument);
