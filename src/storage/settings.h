#pragma once
// The load and save sequences of AURELO.INI, in the order the program relies on.
#include "engine/bars.h"

#include <string>

class Instrument;
class ProfileFile;
struct DesignSettings;

// What the sequences need of the windows, so they run without a real window.
class SettingsWindows {
public:
    virtual ~SettingsWindows() = default;
    // Main window: 0 normal, 1 minimised, 2 maximised.
    virtual int WindowState() = 0;
    virtual void SetWindowState(int state) = 0;
    // Outer bounds in screen pixels (while minimised: those it will have when restored).
    virtual int Left() = 0;
    virtual int Top() = 0;
    virtual int Width() = 0;
    virtual int Height() = 0;
    virtual void SetLeft(int left) = 0;
    virtual void SetTop(int top) = 0;
    virtual void SetWidth(int width) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void SetColor(TColor colour) = 0; // the main window's background colour
    virtual int SoundDlgLeft() = 0;
    virtual int SoundDlgTop() = 0;
    virtual void SetSoundDlgLeft(int left) = 0;
    virtual void SetSoundDlgTop(int top) = 0;
    virtual int DesignDlgLeft() = 0;
    virtual int DesignDlgTop() = 0;
    virtual void SetDesignDlgLeft(int left) = 0;
    virtual void SetDesignDlgTop(int top) = 0;
    virtual int ScreenWidth() = 0; // primary screen
    virtual int ScreenHeight() = 0;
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
// bars' into the field), the window colour, a new BgBitmap, the picture, HideTitlebar.
void LoadDesignSettings(ProfileFile& ini, SettingsWindows& windows, DesignSettings& design, TFieldPrm& field_prm);
// Load at creation: a new port on the instrument's devices, opened; the
// volume, stereo and programs sent.
void LoadSoundSettings(ProfileFile& ini, Instrument& instrument);
// Load at show: the main window's state, size and place, then the dialogs' places.
void LoadWindowSettings(ProfileFile& ini, SettingsWindows& windows);
// Save at close, every key in order, put in the file with one replacement.
// Throws Exception when the file cannot be written; the file is then unchanged.
void SaveSettings(ProfileFile& ini, SettingsWindows& windows, const DesignSettings& design, const TFieldPrm& field_prm,
                  const Instrument& instrument);
