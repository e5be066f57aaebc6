// The three settings sequences against real files, a stand-in for the windows
// and the recording MIDI device.
#include "storage/exception.h"
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "storage/bitmap.h"
#include "engine/instrument.h"
#include "storage/design_settings.h"
#include "support/recording_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Windows that hold what they are given, keep a log of the calls, and keep the
// window inside the screen as a real one would.
class FakeWindows : public SettingsWindows {
public:
    int state = 0, left = 0, top = 0, width = 100, height = 100;
    int soundLeft = 0, soundTop = 0, designLeft = 0, designTop = 0;
    int screenWidth = 1920, screenHeight = 1080;
    TColor colour = -1;
    std::vector<std::string> log;

    int WindowState() override { return state; }
    void SetWindowState(int s) override
    {
        state = s;
        log.push_back("state " + std::to_string(s));
    }
    int Left() override { return left; }
    int Top() override { return top; }
    int Width() override { return width; }
    int Height() override { return height; }
    void SetLeft(int v) override
    {
        left = v;
        log.push_back("left " + std::to_string(v));
    }
    void SetTop(int v) override
    {
        top = v;
        log.push_back("top " + std::to_string(v));
    }
    void SetWidth(int v) override
    {
        width = std::min(v, screenWidth);
        log.push_back("width " + std::to_string(v));
    }
    void SetHeight(int v) override
    {
        height = std::min(v, screenHeight);
        log.push_back("height " + std::to_string(v));
    }
    void SetColor(TColor c) override { colour = c; }
    int SoundDlgLeft() override { return soundLeft; }
    int SoundDlgTop() override { return soundTop; }
    void SetSoundDlgLeft(int v) override
    {
        soundLeft = v;
        log.push_back("sound left " + std::to_string(v));
    }
    void SetSoundDlgTop(int v) override
    {
        soundTop = v;
        log.push_back("sound top " + std::to_string(v));
    }
    int DesignDlgLeft() override { return designLeft; }
    int DesignDlgTop() override { return designTop; }
    void SetDesignDlgLeft(int v) override
    {
        designLeft = v;
        log.push_back("design left " + std::to_string(v));
    }
    void SetDesignDlgTop(int v) override
    {
        designTop = v;
        log.push_back("design top " + std::to_string(v));
    }
    int ScreenWidth() override { return screenWidth; }
    int ScreenHeight() override { return screenHeight; }
};

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/aurelo-settings-XXXXXX";
        dir = ::mkdtemp(name);
        path = dir + "/AURELO.INI";
        rec.names = {"Recorder 0", "Recorder 1", "Recorder 2"};
        Reset();
    }
    void TearDown() override
    {
        Reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Reset()
    {
        inst.MidiPort.reset();
        inst.Field.field_prm = TFieldPrm{};
        inst.Sound = SoundSettings{};
        design = DesignSettings{};
    }
    // The sequences on this fixture's instrument and design settings.
    void LoadDesignSettings(ProfileFile& ini, SettingsWindows& w) { ::LoadDesignSettings(ini, w, design, field_prm); }
    void LoadSoundSettings(ProfileFile& ini) { ::LoadSoundSettings(ini, inst); }
    void SaveSettings(ProfileFile& ini, SettingsWindows& w) { ::SaveSettings(ini, w, design, field_prm, inst); }
    void Put(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
    // The whole start: creation steps, then the show.
    void Start(ProfileFile& ini)
    {
        LoadDesignSettings(ini, windows);
        LoadSoundSettings(ini);
        LoadWindowSettings(ini, windows);
    }

    std::string dir, path;
    RecordingMidiOutput rec;
    FakeWindows windows;
    Instrument inst{rec};
    DesignSettings design;
    TFieldPrm& field_prm = inst.Field.field_prm;
    SoundSettings& sound = inst.Sound;
    std::unique_ptr<TMidiPort>& MidiPort = inst.MidiPort;
};

// What a first close writes after a start without a file, on a 1920 x 1080 screen.
const char* const kDefaultFile =
    "[General]\nWinState=0\nWinTop=300\nWinLeft=640\nWinWidth=640\nWinHeight=480\n"
    "SoundDlgLeft=690\nSoundDlgTop=350\nDesignDlgLeft=740\nDesignDlgTop=400\n"
    "[Color]\nBackground=0\nUpper0=8388736\nLower0=8388608\nUpper1=65280\nLower1=8388608\nActive=255\n"
    "[Design]\nBgImage=\nEnableBgImage=0\nStretchBgImage=0\nHideTitlebar=0\n"
    "[Sound]\ndriver=0\nVolume=90\nStereo=0\n"
    "Prg_00=1\nPrg_01=1\nPrg_02=1\nPrg_03=1\nPrg_04=1\nPrg_05=1\nPrg_06=1\nPrg_07=1\n"
    "Prg_08=1\nPrg_09=1\nPrg_0A=1\nPrg_0B=1\nPrg_0C=1\nPrg_0D=1\nPrg_0E=1\nPrg_0F=1\n";

TEST_F(SettingsTest, StartWithoutFileGivesDefaultsAndCreatesNothing)
{
    ProfileFile ini(path);
    Start(ini);

    EXPECT_EQ(design.BackgroundColor, 0);
    EXPECT_EQ(windows.colour, 0);
    EXPECT_EQ(field_prm.ActiveColor, 0x0000FF);
    EXPECT_EQ(field_prm.LeftLowerColor, 0x800000);
    EXPECT_EQ(field_prm.LeftUpperColor, 0x800080);
    EXPECT_EQ(field_prm.RightLowerColor, 0x800000);
    EXPECT_EQ(field_prm.RightUpperColor, 0x00FF00);
    ASSERT_NE(design.BgBitmap, nullptr);
    EXPECT_TRUE(design.BgBitmap->Empty());
    EXPECT_EQ(design.BgImage, "");
    EXPECT_FALSE(design.EnableBgImage);
    EXPECT_FALSE(design.StretchBgImage);
    EXPECT_FALSE(design.HideTitlebar);
    EXPECT_EQ(sound.Volume, 90);
    EXPECT_EQ(sound.Stereo, 0);

    // Device 0 opened, then the same 20 messages as the channel set-up.
    ASSERT_NE(MidiPort, nullptr);
    EXPECT_EQ(MidiPort->DeviceId, 0);
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.front().kind, RecordingMidiOutput::Kind::Open);
    EXPECT_EQ(rec.events.front().device, 0);
    EXPECT_THAT(rec.Messages(0),
                ElementsAre("C0 00 00", "C1 00 00", "C2 00 00", "C3 00 00", "C4 00 00", "C5 00 00", "C6 00 00",
                            "C7 00 00", "C8 00 00", "C9 00 00", "CA 00 00", "CB 00 00", "CC 00 00", "CD 00 00",
                            "CE 00 00", "CF 00 00", "B0 07 5A", "B1 07 5A", "B0 0A 40", "B1 0A 40"));

    EXPECT_THAT(windows.log,
                ElementsAre("state 0", "width 640", "height 480", "left 640", "top 300", "sound left 690",
                            "sound top 350", "design left 740", "design top 400"));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsTest, FirstSaveWritesEverySectionInOrderAndSecondSaveChangesNothing)
{
    ProfileFile ini(path);
    Start(ini);
    SaveSettings(ini, windows);
    EXPECT_EQ(Get(path), kDefaultFile);
    EXPECT_EQ(ini.Replacements(), 1u); // the whole save at once

    SaveSettings(ini, windows);
    EXPECT_EQ(Get(path), kDefaultFile);
    EXPECT_EQ(ini.Replacements(), 1u);

    // And a new start from that file sets everything as before.
    Reset();
    rec.Clear();
    FakeWindows again;
    LoadDesignSettings(ini, again);
    LoadSoundSettings(ini);
    LoadWindowSettings(ini, again);
    EXPECT_EQ(again.log, windows.log);
    EXPECT_EQ(rec.Messages(0).size(), 20u);
}

TEST_F(SettingsTest, ChosenSoundFontIsSavedAfterTheSoundKeysAndReadBack)
{
    ProfileFile ini(path);
    Start(ini);
    EXPECT_EQ(sound.SoundFont, "");
    sound.SoundFont = "/home/me/音色/mine.sf2";
    SaveSettings(ini, windows);
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "SoundFont=/home/me/音色/mine.sf2\n");

    Reset();
    LoadSoundSettings(ini);
    EXPECT_EQ(sound.SoundFont, "/home/me/音色/mine.sf2");
}

TEST_F(SettingsTest, HandWrittenValuesAreReadAndSavedInTheirPlaces)
{
    Put("[Color]\n"
        "Background=0xFF\n"
        "Active=red\n"
        "[Design]\n"
        "EnableBgImage=2\n"
        "StretchBgImage=1\n"
        "HideTitlebar=1\n"
        "BgImage=/no/such/picture.png\n"
        "[Sound]\n"
        "Driver=2\n"
        "Volume=100\n"
        "Stereo=1\n"
        "Prg_03=42\n"
        "Prg_0a=0x10\n"
        "[General]\n"
        "WinState=7\n"
        "WinWidth=5000\n"
        "WinHeight=300\n");
    ProfileFile ini(path);
    Start(ini);

    EXPECT_EQ(design.BackgroundColor, 255);
    EXPECT_EQ(windows.colour, 255);
    EXPECT_EQ(field_prm.ActiveColor, 0x0000FF); // a word: the default
    EXPECT_TRUE(design.EnableBgImage);
    EXPECT_TRUE(design.StretchBgImage);
    EXPECT_TRUE(design.HideTitlebar);
    // A picture that is not there is dropped; the switch stays as read.
    EXPECT_EQ(design.BgImage, "");
    EXPECT_TRUE(design.BgBitmap->Empty());

    ASSERT_NE(MidiPort, nullptr);
    EXPECT_EQ(MidiPort->DeviceId, 2);
    EXPECT_EQ(rec.events.front().device, 2);
    EXPECT_EQ(MidiPort->ChanProgram[3], 41);
    EXPECT_EQ(MidiPort->ChanProgram[10], 15);
    const auto sent = rec.Messages(2);
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[3], "C3 29 00");
    EXPECT_EQ(sent[10], "CA 0F 00");
    EXPECT_THAT(std::vector<std::string>(sent.begin() + 16, sent.end()),
                ElementsAre("B0 07 64", "B1 07 64", "B0 0A 20", "B1 0A 60"));

    // An unknown state is a normal window; the width as the window took it
    // centres the window.
    EXPECT_EQ(windows.state, 0);
    EXPECT_EQ(windows.width, 1920);
    EXPECT_EQ(windows.left, 0);
    EXPECT_EQ(windows.top, 390);

    SaveSettings(ini, windows);
    const std::string saved = Get(path);
    EXPECT_NE(saved.find("[Sound]\nDriver=2\nVolume=100\nStereo=1\nPrg_03=42\nPrg_0a=16\n"), std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("driver="), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nEnableBgImage=1\n"), std::string::npos);
    EXPECT_NE(saved.find("\nBgImage=\n"), std::string::npos);
    EXPECT_NE(saved.find("\nBackground=255\n"), std::string::npos);
    EXPECT_NE(saved.find("\nActive=255\n"), std::string::npos);
    EXPECT_NE(saved.find("\nWinState=0\n"), std::string::npos);
}

TEST_F(SettingsTest, MaximisedWindowSavesStateAndMaximisedBounds)
{
    ProfileFile ini(path);
    Start(ini);
    windows.state = 2;
    windows.left = 0;
    windows.top = 0;
    windows.width = 1920;
    windows.height = 1080;
    MidiPort->SetProgram(1, 127);
    design.HideTitlebar = true;
    SaveSettings(ini, windows);
    const std::string saved = Get(path);
    EXPECT_NE(saved.find("[General]\nWinState=2\nWinTop=0\nWinLeft=0\nWinWidth=1920\nWinHeight=1080\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\nPrg_01=128\n"), std::string::npos);
    EXPECT_NE(saved.find("\nHideTitlebar=1\n"), std::string::npos);

    Reset();
    FakeWindows again;
    LoadWindowSettings(ini, again);
    EXPECT_EQ(again.state, 2);
    EXPECT_EQ(again.width, 1920);
}

TEST_F(SettingsTest, PictureInTheSettingsIsLoadedAtCreation)
{
    const std::string picture = dir + "/絵.png";
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));
    const std::string broken = dir + "/broken.png";
    std::ofstream(broken) << "not a picture";

    Put("[Design]\nBgImage=" + picture + "\n");
    {
        ProfileFile ini(path);
        LoadDesignSettings(ini, windows);
    }
    EXPECT_EQ(design.BgImage, picture);
    ASSERT_EQ(design.BgBitmap->Width(), 5);
    EXPECT_EQ(design.BgBitmap->Height(), 3);
    EXPECT_EQ(design.BgBitmap->ScanLine(2)[0], 30); // blue first

    // A file that is there but cannot be decoded keeps its path and no picture.
    Reset();
    Put("[Design]\nBgImage=" + broken + "\n");
    ProfileFile ini(path);
    LoadDesignSettings(ini, windows);
    EXPECT_EQ(design.BgImage, broken);
    EXPECT_TRUE(design.BgBitmap->Empty());
}

TEST_F(SettingsTest, RefusedSaveThrowsAndStopsAtTheFirstWrite)
{
    ProfileFile ini(path);
    Start(ini);
    const std::string blocker = dir + "/blocker";
    std::ofstream(blocker) << "x";
    ProfileFile refused(blocker + "/AURELO.INI");
    try {
        SaveSettings(refused, windows);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), blocker + "/AURELO.INI に書き込めません");
    }
    EXPECT_EQ(refused.Replacements(), 0u);
}

TEST(SettingsFilePath, BesideTheProgramUnlessItsFolderIsClosedToUs)
{
    char name[] = "/tmp/aurelo-place-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    const std::string config = dir + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    EXPECT_EQ(SettingsFilePathFor(dir), dir + "/AURELO.INI");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    if (::access(exe.parent_path().c_str(), W_OK) == 0) {
        EXPECT_EQ(SettingsFilePath(), (exe.parent_path() / "AURELO.INI").string());
    }

    // A folder we may not write: root may write nearly anywhere, but not here.
    std::string closed = "/proc/self";
    if (::geteuid() != 0) {
        closed = dir + "/installed";
        fs::create_directory(closed);
        std::ofstream(closed + "/AURELO.INI") << "[Sound]\nVolume=1\n";
        ::chmod(closed.c_str(), 0555);
        // A file already there is used where it is.
        EXPECT_EQ(SettingsFilePathFor(closed), closed + "/AURELO.INI");
        ::chmod(closed.c_str(), 0755);
        fs::remove(closed + "/AURELO.INI");
        ::chmod(closed.c_str(), 0555);
    }
    EXPECT_EQ(SettingsFilePathFor(closed), config + "/Aurelo/AURELO.INI");

    ::unsetenv("XDG_CONFIG_HOME");
    if (::geteuid() != 0)
        ::chmod(closed.c_str(), 0755);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(SettingsFilePath, AnInstalledCopyKeepsEachUsersOwn)
{
    char name[] = "/tmp/aurelo-place-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    const std::string config = dir + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // Under a system prefix, writable or not (root writes /usr/bin), with a
    // file left beside it or not: always the user's own.
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/usr/games", "/opt/aurelo/bin", "/usr/bin/../bin"}) {
        EXPECT_TRUE(IsInstalledProgramFolder(folder)) << folder;
        EXPECT_EQ(SettingsFilePathFor(folder), config + "/Aurelo/AURELO.INI") << folder;
    }
    // Names that only begin like one, and a build folder.
    for (const std::string& folder : {std::string("/usrx/bin"), std::string("/optional"), dir, dir + "/usr/bin"})
        EXPECT_FALSE(IsInstalledProgramFolder(folder)) << folder;
    // An unpacked package's program keeps its file beside itself.
    fs::create_directories(dir + "/usr/bin");
    EXPECT_EQ(SettingsFilePathFor(dir + "/usr/bin"), dir + "/usr/bin/AURELO.INI");

    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
