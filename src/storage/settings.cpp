#include "storage/settings.h"

#include "storage/profile_file.h"
#include "storage/bitmap.h"
#include "storage/picture_loader.h"
#include "engine/midi_port.h"

#include <QStandardPaths>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kGeneral = "General";
const std::string kColor = "Color";
const std::string kDesign = "Design";
const std::string kSound = "Sound";
const std::string kFileName = "AURELO.INI";

std::string ProgramKey(int channel)
{
    char key[8];
    std::snprintf(key, sizeof key, "Prg_%02X", static_cast<unsigned>(channel));
    return key;
}

// A place plus an offset, held to the int range: places come from a file a
// user may have edited.
int Offset(int place, int offset)
{
    const std::int64_t sum = std::int64_t{place} + offset;
    if (sum > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

int Centred(int screen, int window)
{
    return static_cast<int>((std::int64_t{screen} - window) / 2);
}

// A file in the sense of "a picture the user chose": it exists (links followed)
// and is not a folder.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

std::string SettingsFilePathFor(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path beside = fs::path(folder) / kFileName;
    // Beside the program as long as it is there or can be put there; an
    // installed copy in a system folder keeps its settings per user instead.
    if (fs::exists(beside, ec) || ::access(folder.c_str(), W_OK) == 0)
        return beside.string();
    // Worked out here, so no application object is needed for it.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return (fs::path(config.toStdString()) / "Aurelo" / kFileName).string();
}

std::string SettingsFilePath()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return SettingsFilePathFor(ec ? std::string(".") : exe.parent_path().string());
}

void LoadDesignSettings(ProfileFile& ini, SettingsWindows& windows)
{
    TFieldPrm& p = field_prm;
    p.BackgroundColor = ini.ReadInteger(kColor, "Background", 0);
    p.ActiveColor = ini.ReadInteger(kColor, "Active", 0x0000FF);
    p.LeftLowerColor = ini.ReadInteger(kColor, "Lower0", 0x800000);
    p.LeftUpperColor = ini.ReadInteger(kColor, "Upper0", 0x800080);
    p.RightLowerColor = ini.ReadInteger(kColor, "Lower1", 0x800000);
    p.RightUpperColor = ini.ReadInteger(kColor, "Upper1", 0x00FF00);
    windows.SetColor(p.BackgroundColor);

    delete p.BgBitmap;
    p.BgBitmap = nullptr;
    p.BgBitmap = new Bitmap;

    p.EnableBgImage = ini.ReadBool(kDesign, "EnableBgImage", false);
    p.StretchBgImage = ini.ReadBool(kDesign, "StretchBgImage", false);
    p.BgImage = ini.ReadString(kDesign, "BgImage", "");
    if (FileExists(p.BgImage))
        LoadImageFile(p.BgImage, p.BgBitmap, 1);
    else
        p.BgImage.clear();

    p.HideTitlebar = ini.ReadBool(kDesign, "HideTitlebar", false);
}

void LoadSoundSettings(ProfileFile& ini)
{
    TFieldPrm& p = field_prm;
    delete MidiPort;
    MidiPort = nullptr;
    MidiPort = new TMidiPort;
    MidiPort->DeviceId = ini.ReadInteger(kSound, "Driver", 0);
    MidiPort->Open();

    p.Volume = ini.ReadInteger(kSound, "Volume", 90);
    p.Stereo = ini.ReadInteger(kSound, "Stereo", 0);

    for (int c = 0; c < 16; ++c) {
        // Stored as the program plus one; wraps rather than overflows on a
        // hand-edited extreme value.
        const std::uint32_t stored = static_cast<std::uint32_t>(ini.ReadInteger(kSound, ProgramKey(c), 1));
        MidiPort->SetProgram(c, static_cast<int>(stored - 1u));
    }

    MidiPort->SetVolume(0, p.Volume);
    MidiPort->SetVolume(1, p.Volume);
    if (p.Stereo == 1) {
        MidiPort->SetPan(0, 32);
        MidiPort->SetPan(1, 96);
    } else {
        MidiPort->SetPan(0, 64);
        MidiPort->SetPan(1, 64);
    }
}

void LoadWindowSettings(ProfileFile& ini, SettingsWindows& windows)
{
    int state = ini.ReadInteger(kGeneral, "WinState", 0);
    // The program writes only 0, 1 and 2; anything else is a normal window.
    if (state < 0 || state > 2)
        state = 0;
    windows.SetWindowState(state);

    windows.SetWidth(ini.ReadInteger(kGeneral, "WinWidth", 640));
    windows.SetHeight(ini.ReadInteger(kGeneral, "WinHeight", 480));
    windows.SetLeft(ini.ReadInteger(kGeneral, "WinLeft", Centred(windows.ScreenWidth(), windows.Width())));
    windows.SetTop(ini.ReadInteger(kGeneral, "WinTop", Centred(windows.ScreenHeight(), windows.Height())));

    windows.SetSoundDlgLeft(ini.ReadInteger(kGeneral, "SoundDlgLeft", Offset(windows.Left(), 50)));
    windows.SetSoundDlgTop(ini.ReadInteger(kGeneral, "SoundDlgTop", Offset(windows.Top(), 50)));
    windows.SetDesignDlgLeft(ini.ReadInteger(kGeneral, "DesignDlgLeft", Offset(windows.Left(), 100)));
    windows.SetDesignDlgTop(ini.ReadInteger(kGeneral, "DesignDlgTop", Offset(windows.Top(), 100)));
}

void SaveSettings(ProfileFile& ini, SettingsWindows& windows)
{
    const TFieldPrm& p = field_prm;
    ini.WriteInteger(kGeneral, "WinState", windows.WindowState());
    ini.WriteInteger(kGeneral, "WinTop", windows.Top());
    ini.WriteInteger(kGeneral, "WinLeft", windows.Left());
    ini.WriteInteger(kGeneral, "WinWidth", windows.Width());
    ini.WriteInteger(kGeneral, "WinHeight", windows.Height());
    ini.WriteInteger(kGeneral, "SoundDlgLeft", windows.SoundDlgLeft());
    ini.WriteInteger(kGeneral, "SoundDlgTop", windows.SoundDlgTop());
    ini.WriteInteger(kGeneral, "DesignDlgLeft", windows.DesignDlgLeft());
    ini.WriteInteger(kGeneral, "DesignDlgTop", windows.DesignDlgTop());

    ini.WriteInteger(kColor, "Background", p.BackgroundColor);
    ini.WriteInteger(kColor, "Upper0", p.LeftUpperColor);
    ini.WriteInteger(kColor, "Lower0", p.LeftLowerColor);
    ini.WriteInteger(kColor, "Upper1", p.RightUpperColor);
    ini.WriteInteger(kColor, "Lower1", p.RightLowerColor);
    ini.WriteInteger(kColor, "Active", p.ActiveColor);

    ini.WriteString(kDesign, "BgImage", p.BgImage);
    ini.WriteBool(kDesign, "EnableBgImage", p.EnableBgImage);
    ini.WriteBool(kDesign, "StretchBgImage", p.StretchBgImage);
    ini.WriteBool(kDesign, "HideTitlebar", p.HideTitlebar);

    // Without a port there is no device or program to save; the stored ones stay.
    if (MidiPort)
        ini.WriteInteger(kSound, "driver", MidiPort->DeviceId);
    ini.WriteInteger(kSound, "Volume", p.Volume);
    ini.WriteInteger(kSound, "Stereo", p.Stereo);
    if (MidiPort) {
        for (int c = 0; c < 16; ++c) {
            const std::uint32_t stored = static_cast<std::uint32_t>(MidiPort->ChanProgram[c]) + 1u;
            ini.WriteInteger(kSound, ProgramKey(c), static_cast<int>(stored));
        }
    }
}
