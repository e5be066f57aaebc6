#include "storage/settings.h"

#include "engine/instrument.h"
#include "storage/bitmap.h"
#include "storage/design_settings.h"
#include "storage/picture_loader.h"
#include "storage/profile_file.h"
#include "storage/settings_keys.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

using namespace settings_keys;

namespace {

std::string ProgramKey(int channel)
{
    char key[8];
    std::snprintf(key, sizeof key, kProgramFormat, static_cast<unsigned>(channel));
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

int Centred(int screen, int window) { return static_cast<int>((std::int64_t{screen} - window) / 2); }

// A file in the sense of "a picture the user chose": it exists (links followed)
// and is not a folder.
bool FileExists(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

bool IsInstalledProgramFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path where = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec)
        where = fs::path(folder).lexically_normal();
    // The prefix this copy was built for, and the system's own places for
    // programs, whoever put them there.
    for (const fs::path& prefix : {fs::path(AURELO_INSTALL_PREFIX), fs::path("/usr"), fs::path("/opt")}) {
        fs::path p = prefix.lexically_normal();
        if (!p.has_filename())
            p = p.parent_path(); // "/usr/local/" -> "/usr/local"
        if (!p.is_absolute() || p == p.root_path())
            continue;
        if (std::mismatch(p.begin(), p.end(), where.begin(), where.end()).first == p.end())
            return true;
    }
    return false;
}

std::string SettingsFilePathFor(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path beside = fs::path(folder) / kFileName;
    // An installed copy is shared by every user of the machine, root
    // included: its settings are each user's own, and a file beside it (left
    // by a root run, say) is never read. A copy in a build or unpacked folder
    // keeps them beside itself as long as they are there or can be put there.
    if (!IsInstalledProgramFolder(folder) && (fs::exists(beside, ec) || ::access(folder.c_str(), W_OK) == 0))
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

void LoadDesignSettings(const ProfileFile& ini, DesignSettings& design, TFieldPrm& field_prm)
{
    DesignSettings& d = design;
    TFieldPrm& p = field_prm;
    d.BackgroundColor = ini.ReadInteger(kColor, kBackground, 0);
    p.ActiveColor = ini.ReadInteger(kColor, kActive, 0x0000FF);
    p.LeftLowerColor = ini.ReadInteger(kColor, kLower0, 0x800000);
    p.LeftUpperColor = ini.ReadInteger(kColor, kUpper0, 0x800080);
    p.RightLowerColor = ini.ReadInteger(kColor, kLower1, 0x800000);
    p.RightUpperColor = ini.ReadInteger(kColor, kUpper1, 0x00FF00);

    d.BgBitmap.reset();
    d.BgBitmap = std::make_unique<Bitmap>();

    d.EnableBgImage = ini.ReadBool(kDesign, kEnableBgImage, false);
    d.StretchBgImage = ini.ReadBool(kDesign, kStretchBgImage, false);
    d.BgImage = ini.ReadString(kDesign, kBgImage, "");
    if (FileExists(d.BgImage))
        LoadImageFile(d.BgImage, d.BgBitmap.get());
    else
        d.BgImage.clear();

    d.HideTitlebar = ini.ReadBool(kDesign, kHideTitlebar, false);
}

StoredSound LoadSoundSettings(const ProfileFile& ini)
{
    StoredSound sound;
    sound.deviceId = ini.ReadInteger(kSound, kDriver, 0);
    sound.driverName = ini.ReadString(kSound, kDriverName, "");
    sound.volume = ini.ReadInteger(kSound, kVolume, 90);
    sound.stereo = ini.ReadInteger(kSound, kStereo, 0);
    sound.soundFont = ini.ReadString(kSound, kSoundFont, "");
    sound.midiClock = ini.ReadInteger(kSound, kMidiClock, 0);
    sound.latency = ini.ReadInteger(kSound, kLatency, -1);
    if (sound.latency < 0 || sound.latency > 2)
        sound.latency = -1;
    for (int c = 0; c < 16; ++c) {
        // Stored as the program plus one; wraps rather than overflows on a
        // hand-edited extreme value.
        const std::uint32_t stored = static_cast<std::uint32_t>(ini.ReadInteger(kSound, ProgramKey(c), 1));
        sound.programs[c] = static_cast<int>(stored - 1u);
    }
    sound.tempo = tempo::ClampBpm(ini.ReadInteger(kSound, kTempo, tempo::kDefaultBpm));
    sound.transpose = tempo::ClampTranspose(ini.ReadInteger(kSound, kTranspose, 0));
    return sound;
}

WindowPlaces LoadWindowSettings(const ProfileFile& ini, int screenWidth, int screenHeight)
{
    WindowPlaces w;
    w.state = ini.ReadInteger(kGeneral, kWinState, 0);
    // The program writes only 0, 1 and 2; anything else is a normal window.
    if (w.state < 0 || w.state > 2)
        w.state = 0;

    w.width = ini.ReadInteger(kGeneral, kWinWidth, 640);
    w.height = ini.ReadInteger(kGeneral, kWinHeight, 480);
    w.left = ini.ReadInteger(kGeneral, kWinLeft, Centred(screenWidth, w.width));
    w.top = ini.ReadInteger(kGeneral, kWinTop, Centred(screenHeight, w.height));

    w.soundDlgLeft = ini.ReadInteger(kGeneral, kSoundDlgLeft, Offset(w.left, 50));
    w.soundDlgTop = ini.ReadInteger(kGeneral, kSoundDlgTop, Offset(w.top, 50));
    w.designDlgLeft = ini.ReadInteger(kGeneral, kDesignDlgLeft, Offset(w.left, 100));
    w.designDlgTop = ini.ReadInteger(kGeneral, kDesignDlgTop, Offset(w.top, 100));
    return w;
}

void SaveSettings(ProfileFile& ini, const WindowPlaces& places, const DesignSettings& design,
                  const TFieldPrm& field_prm, const Instrument& instrument)
{
    const DesignSettings& d = design;
    const TFieldPrm& p = field_prm;
    const TMidiPort* port = instrument.MidiPort.get();
    // Every key goes into the file at once: a kill or a refusal part-way
    // leaves the file wholly as it was.
    ProfileBatch batch(ini);
    const WindowPlaces& w = places;
    ini.WriteInteger(kGeneral, kWinState, w.state);
    ini.WriteInteger(kGeneral, kWinTop, w.top);
    ini.WriteInteger(kGeneral, kWinLeft, w.left);
    ini.WriteInteger(kGeneral, kWinWidth, w.width);
    ini.WriteInteger(kGeneral, kWinHeight, w.height);
    ini.WriteInteger(kGeneral, kSoundDlgLeft, w.soundDlgLeft);
    ini.WriteInteger(kGeneral, kSoundDlgTop, w.soundDlgTop);
    ini.WriteInteger(kGeneral, kDesignDlgLeft, w.designDlgLeft);
    ini.WriteInteger(kGeneral, kDesignDlgTop, w.designDlgTop);

    ini.WriteInteger(kColor, kBackground, d.BackgroundColor);
    ini.WriteInteger(kColor, kUpper0, p.LeftUpperColor);
    ini.WriteInteger(kColor, kLower0, p.LeftLowerColor);
    ini.WriteInteger(kColor, kUpper1, p.RightUpperColor);
    ini.WriteInteger(kColor, kLower1, p.RightLowerColor);
    ini.WriteInteger(kColor, kActive, p.ActiveColor);

    ini.WriteString(kDesign, kBgImage, d.BgImage);
    ini.WriteBool(kDesign, kEnableBgImage, d.EnableBgImage);
    ini.WriteBool(kDesign, kStretchBgImage, d.StretchBgImage);
    ini.WriteBool(kDesign, kHideTitlebar, d.HideTitlebar);

    // Without a port there is no device or program to save; the stored ones stay.
    if (port)
        ini.WriteInteger(kSound, kDriverWritten, port->DeviceId);
    // Only once a device was chosen by name: other files stay as they were.
    if (!instrument.Sound.DriverName.empty())
        ini.WriteString(kSound, kDriverName, instrument.Sound.DriverName);
    ini.WriteInteger(kSound, kVolume, instrument.Sound.Volume);
    ini.WriteInteger(kSound, kStereo, instrument.Sound.Stereo);
    if (port) {
        for (int c = 0; c < 16; ++c) {
            const std::uint32_t stored = static_cast<std::uint32_t>(port->ChanProgram[c]) + 1u;
            ini.WriteInteger(kSound, ProgramKey(c), static_cast<int>(stored));
        }
    }
    // Only once chosen: files of those who never chose stay as they were.
    if (!instrument.Sound.SoundFont.empty())
        ini.WriteString(kSound, kSoundFont, instrument.Sound.SoundFont);
    // Likewise once set away from the default, and kept up to date after.
    const auto keep = [&ini](const char* key, int value, int byDefault) {
        if (value != byDefault || !ini.ReadString(kSound, key, "").empty())
            ini.WriteInteger(kSound, key, value);
    };
    keep(kTempo, instrument.Clock.Tempo(), tempo::kDefaultBpm);
    keep(kTranspose, instrument.Field.Transpose, 0);
    // Switched off again, a stored 1 must become 0, or the clock comes back.
    keep(kMidiClock, instrument.Sound.MidiClock, 0);
    if (instrument.Sound.Latency >= 0)
        ini.WriteInteger(kSound, kLatency, instrument.Sound.Latency);
    batch.Commit();
}
