// The three settings sequences against real files and the recording MIDI device.
#include "engine/error.h"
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

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WindowPlaces; moved into the anonymous namespace below, failed comparisons would no longer print
// the places in this form.
void PrintTo(const WindowPlaces& w, std::ostream* os)
{
    *os << "state " << w.state << ", " << w.left << "," << w.top << " " << w.width << "x" << w.height << ", sound "
        << w.soundDlgLeft << "," << w.soundDlgTop << ", design " << w.designDlgLeft << "," << w.designDlgTop;
}

namespace {

// Reads in binary mode so that comparisons are byte for byte, line ends included. A file that
// can't be opened gives an empty string, the same as an empty file.
std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets a folder of its own and an instrument that plays into a recorder. The helpers
// carry the names of the free functions and hide them inside the class, which is why they call
// those with a leading ::.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/aurelo-settings-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a pointer to a literal.
        dir = ::mkdtemp(name);
        path = dir + "/AURELO.INI";
        rec.names = {"Recorder 0", "Recorder 1", "Recorder 2"};
        Reset();
    }
    void TearDown() override
    {
        Reset();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    // Stands for closing the program between two starts: the port goes, and colours, sound and
    // design return to their initial values. The recorder, places, tempo and transpose are left
    // alone; LoadSoundSettings sets the last two on each load.
    void Reset()
    {
        inst.MidiPort.reset();
        // Assigned in place, as is Sound below, so the references field_prm and sound stay bound
        // to live objects.
        inst.Field.field_prm = TFieldPrm{};
        inst.Sound = SoundSettings{};
        design = DesignSettings{};
    }
    // The sequences on this fixture's instrument and design settings, the
    // sound applied as the main window applies it.
    void LoadDesignSettings(ProfileFile& ini) { ::LoadDesignSettings(ini, design, field_prm); }
    // The free function only returns the stored values; this applies them. Latency and midiClock
    // are not passed on to the instrument here, so tests look at those two through
    // LoadSoundSettingsOnly.
    void LoadSoundSettings(ProfileFile& ini)
    {
        const StoredSound stored = ::LoadSoundSettings(ini);
        sound.SoundFont = stored.soundFont;
        inst.OpenPort(stored.deviceId, stored.programs, stored.volume, stored.stereo);
        inst.Clock.SetTempo(stored.tempo);
        inst.Field.Transpose = stored.transpose;
    }
    // The fixed screen size makes centred places predictable: a 640 x 480 window gets left (1920 -
    // 640) / 2 = 640 and top (1080 - 480) / 2 = 300.
    WindowPlaces LoadWindowSettings(ProfileFile& ini) { return ::LoadWindowSettings(ini, 1920, 1080); }
    // Gives the stored values without opening a port, so a test can check the file while the
    // instrument keeps its state.
    StoredSound LoadSoundSettingsOnly(ProfileFile& ini) { return ::LoadSoundSettings(ini); }
    void SaveSettings(ProfileFile& ini) { ::SaveSettings(ini, places, design, field_prm, inst); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is written out before a ProfileFile reads it.
    void Put(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
    // The whole start: creation steps, then the show.
    void Start(ProfileFile& ini)
    {
        LoadDesignSettings(ini);
        LoadSoundSettings(ini);
        // Kept in the fixture because SaveSettings writes these places back; a test changes them
        // to imitate a moved window.
        places = LoadWindowSettings(ini);
    }

    std::string dir, path;
    RecordingMidiOutput rec;
    WindowPlaces places;
    // Built from rec, so it must be declared after it; the references below bind to parts of inst
    // and must in turn follow it.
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
    // The file holds the same colours in decimal: 0x0000FF is 255, 0x800000 is 8388608 and
    // 0x800080 is 8388736.
    EXPECT_EQ(field_prm.ActiveColor, 0x0000FF);
    EXPECT_EQ(field_prm.LeftLowerColor, 0x800000);
    EXPECT_EQ(field_prm.LeftUpperColor, 0x800080);
    EXPECT_EQ(field_prm.RightLowerColor, 0x800000);
    EXPECT_EQ(field_prm.RightUpperColor, 0x00FF00);
    // The bitmap object exists even without a picture, and is then empty. The assertion stops the
    // test before a null pointer could be followed.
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
    // Sixteen program changes, one for each channel, come first; a stored program of 1 goes out as
    // 0. Then controller 07 sets the volume of the first two channels to 5A, which is 90, and
    // controller 0A sets their pan to 40, the centre.
    EXPECT_THAT(rec.Messages(0),
                ElementsAre("C0 00 00", "C1 00 00", "C2 00 00", "C3 00 00", "C4 00 00", "C5 00 00", "C6 00 00",
                            "C7 00 00", "C8 00 00", "C9 00 00", "CA 00 00", "CB 00 00", "CC 00 00", "CD 00 00",
                            "CE 00 00", "CF 00 00", "B0 07 5A", "B1 07 5A", "B0 0A 40", "B1 0A 40"));

    // Centred on the 1920 x 1080 screen, the dialogs 50 and 100 pixels in.
    EXPECT_EQ(places, (WindowPlaces{0, 640, 300, 640, 480, 690, 350, 740, 400}));
    // Loading must not write: the file first appears with a save.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsTest, FirstSaveWritesEverySectionInOrderAndSecondSaveChangesNothing)
{
    ProfileFile ini(path);
    Start(ini);
    SaveSettings(ini);
    EXPECT_EQ(Get(path), kDefaultFile);
    EXPECT_EQ(ini.Replacements(), 1u); // the whole save at once

    // Nothing has changed since the first save, so the file must not be replaced again and the
    // count stays at 1.
    SaveSettings(ini);
    EXPECT_EQ(Get(path), kDefaultFile);
    EXPECT_EQ(ini.Replacements(), 1u);

    // And a new start from that file sets everything as before.
    Reset();
    // Without this the messages of the first start would be counted too, and the 20 expected below
    // (16 programs, 2 volumes, 2 pans) would be 40.
    rec.Clear();
    LoadDesignSettings(ini);
    LoadSoundSettings(ini);
    // This time the places come from the stored keys rather than from centring, and both ways must
    // agree.
    EXPECT_EQ(LoadWindowSettings(ini), places);
    EXPECT_EQ(rec.Messages(0).size(), 20u);
}

TEST_F(SettingsTest, ChosenSoundFontIsSavedAfterTheSoundKeysAndReadBack)
{
    ProfileFile ini(path);
    Start(ini);
    // An empty sound font leaves its key out, which is why the default file has no SoundFont line.
    EXPECT_EQ(sound.SoundFont, "");
    sound.SoundFont = "/home/me/音色/mine.sf2";
    SaveSettings(ini);
    // [Sound] is the last section, so a new sound key lands at the very end and the expected text
    // is the default file plus one line. The path's non-ASCII bytes must pass through unchanged.
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "SoundFont=/home/me/音色/mine.sf2\n");

    Reset();
    LoadSoundSettings(ini);
    EXPECT_EQ(sound.SoundFont, "/home/me/音色/mine.sf2");
}

TEST_F(SettingsTest, MidiClockSwitchedOffAgainIsSavedOff)
{
    ProfileFile ini(path);
    Start(ini);
    sound.MidiClock = 1;
    SaveSettings(ini);
    // The key is absent while the clock has never been on, and is added by the first save that
    // finds it on.
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "MidiClock=1\n");
    EXPECT_EQ(LoadSoundSettingsOnly(ini).midiClock, 1);
    // A stored 1 left in place would switch the clock on again at the next start.
    sound.MidiClock = 0;
    SaveSettings(ini);
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "MidiClock=0\n");
    EXPECT_EQ(LoadSoundSettingsOnly(ini).midiClock, 0);
}

TEST_F(SettingsTest, TempoAndKeyAreSavedOnceSetAndReadBackInTheirRanges)
{
    ProfileFile ini(path);
    Start(ini);
    EXPECT_EQ(inst.Clock.Tempo(), 150);
    EXPECT_EQ(inst.Field.Transpose, 0);
    inst.Clock.SetTempo(90);
    inst.Field.Transpose = -3;
    SaveSettings(ini);
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "Tempo=90\nTranspose=-3\n");
    Reset();
    LoadSoundSettings(ini);
    EXPECT_EQ(inst.Clock.Tempo(), 90);
    EXPECT_EQ(inst.Field.Transpose, -3);

    // Back at the defaults, the keys keep up rather than keep the old values.
    inst.Clock.SetTempo(150);
    inst.Field.Transpose = 0;
    SaveSettings(ini);
    // Both keys are now in the file, so they are written even at their defaults, unlike in a file
    // that never had them. Prg_0F in the tail shows that they directly follow the sound keys
    // without duplicates.
    const std::string tail = "Prg_0F=1\nTempo=150\nTranspose=0\n";
    EXPECT_EQ(Get(path).substr(Get(path).size() - tail.size()), tail);

    // Hand-written values outside the ranges take the nearer end; words the default.
    struct Case {
        const char *tempo, *transpose;
        int bpm, key;
    } const cases[] = {{"1000", "-40", 300, -12}, {"12", "13", 40, 12}, {"fast", "up", 150, 0}, {"0x78", "7", 120, 7}};
    // Traced: 1000 and -40 are cut to 300 and -12, 12 and 13 to 40 and 12. Words give 150 and 0,
    // and hexadecimal is understood, so 0x78 is 120.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        Put(std::string("[Sound]\nTempo=") + c.tempo + "\nTranspose=" + c.transpose + "\n");
        Reset();
        ProfileFile again(path);
        LoadSoundSettings(again);
        EXPECT_EQ(inst.Clock.Tempo(), c.bpm);
        EXPECT_EQ(inst.Field.Transpose, c.key);
    }
}

// The latency choice: absent until one is made (a file stays as it was), then
// saved after the sound keys; a hand-written value out of range is the default.
TEST_F(SettingsTest, LatencyChoiceIsSavedOnlyOnceMadeAndReadBack)
{
    ProfileFile ini(path);
    Start(ini);
    // -1 stands for no choice made; a save in that state adds no Latency line.
    EXPECT_EQ(LoadSoundSettingsOnly(ini).latency, -1);
    SaveSettings(ini);
    EXPECT_EQ(Get(path), kDefaultFile);
    sound.Latency = 2;
    SaveSettings(ini);
    EXPECT_EQ(Get(path), std::string(kDefaultFile) + "Latency=2\n");
    EXPECT_EQ(LoadSoundSettingsOnly(ini).latency, 2);
    // Unlike the tempo, a number past the end is not moved to the nearest valid one: 3 gives -1,
    // not 2.
    for (const char* bad : {"3", "-1", "x"}) {
        Put(std::string(kDefaultFile) + "Latency=" + bad + "\n");
        ProfileFile again(path);
        EXPECT_EQ(LoadSoundSettingsOnly(again).latency, -1) << bad;
    }
}

TEST_F(SettingsTest, HandWrittenValuesAreReadAndSavedInTheirPlaces)
{
    // The sections are in another order than a save creates them in, many keys are missing, and
    // Driver and Prg_0a differ in case from the names in the default file. Both the reading and
    // the later save have to cope with that.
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
    EXPECT_EQ(field_prm.ActiveColor, 0x0000FF); // a word: the default
    // Any doubt about 2 is settled here: it counts as on, and the save below writes it back as 1.
    EXPECT_TRUE(design.EnableBgImage);
    EXPECT_TRUE(design.StretchBgImage);
    EXPECT_TRUE(design.HideTitlebar);
    // A picture that is not there is dropped; the switch stays as read.
    EXPECT_EQ(design.BgImage, "");
    EXPECT_TRUE(design.BgBitmap->Empty());

    ASSERT_NE(MidiPort, nullptr);
    EXPECT_EQ(MidiPort->DeviceId, 2);
    EXPECT_EQ(rec.events.front().device, 2);
    // Programs are stored from 1 but held and sent from 0: 42 becomes 41, sent as 29 hexadecimal,
    // and 0x10 is 16, which becomes 15, sent as 0F.
    EXPECT_EQ(MidiPort->ChanProgram[3], 41);
    EXPECT_EQ(MidiPort->ChanProgram[10], 15);
    const auto sent = rec.Messages(2);
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[3], "C3 29 00");
    EXPECT_EQ(sent[10], "CA 0F 00");
    // Volume 100 is 64 hexadecimal. With stereo on, the pans move apart from the centre 40 to 20
    // on the first channel and 60 on the second.
    EXPECT_THAT(std::vector<std::string>(sent.begin() + 16, sent.end()),
                ElementsAre("B0 07 64", "B1 07 64", "B0 0A 20", "B1 0A 60"));

    // An unknown state is a normal window; the size read centres the window
    // (the window brings one wider than the screen back onto it).
    EXPECT_EQ(places.state, 0);
    EXPECT_EQ(places.width, 5000);
    // This is -1540, so a window wider than the screen starts left of it. The height of 300 is
    // centred separately: (1080 - 300) / 2 = 390.
    EXPECT_EQ(places.left, (1920 - 5000) / 2);
    EXPECT_EQ(places.top, 390);
    EXPECT_EQ(places.soundDlgLeft, (1920 - 5000) / 2 + 50);

    SaveSettings(ini);
    const std::string saved = Get(path);
    // Existing keys match regardless of case and are rewritten where they stand in their own
    // spelling, so no second driver key appears. The hexadecimal 0x10 comes back as decimal 16.
    EXPECT_NE(saved.find("[Sound]\nDriver=2\nVolume=100\nStereo=1\nPrg_03=42\nPrg_0a=16\n"), std::string::npos)
        << saved;
    EXPECT_EQ(saved.find("driver="), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nEnableBgImage=1\n"), std::string::npos);
    // The path dropped at loading is emptied in the file as well, so the next start does not look
    // for that picture.
    EXPECT_NE(saved.find("\nBgImage=\n"), std::string::npos);
    EXPECT_NE(saved.find("\nBackground=255\n"), std::string::npos);
    EXPECT_NE(saved.find("\nActive=255\n"), std::string::npos);
    EXPECT_NE(saved.find("\nWinState=0\n"), std::string::npos);
}

TEST_F(SettingsTest, MaximisedWindowSavesStateAndMaximisedBounds)
{
    ProfileFile ini(path);
    Start(ini);
    places.state = 2;
    places.left = 0;
    places.top = 0;
    places.width = 1920;
    places.height = 1080;
    // 127 is the highest MIDI program and is stored as 128. The save takes it from the open port,
    // so the port must still exist when SaveSettings runs.
    MidiPort->SetProgram(1, 127);
    design.HideTitlebar = true;
    SaveSettings(ini);
    const std::string saved = Get(path);
    EXPECT_NE(saved.find("[General]\nWinState=2\nWinTop=0\nWinLeft=0\nWinWidth=1920\nWinHeight=1080\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\nPrg_01=128\n"), std::string::npos);
    EXPECT_NE(saved.find("\nHideTitlebar=1\n"), std::string::npos);

    // places still holds the maximised values, so the result goes into a new variable that can
    // only have come from the file.
    Reset();
    const WindowPlaces again = LoadWindowSettings(ini);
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
        LoadDesignSettings(ini);
    }
    EXPECT_EQ(design.BgImage, picture);
    // An assertion rather than an expectation, because ScanLine below must not be called on a
    // bitmap that failed to load.
    ASSERT_EQ(design.BgBitmap->Width(), 5);
    EXPECT_EQ(design.BgBitmap->Height(), 3);
    // Row 2 is the last of the three rows, and its first value is the blue part of the colour (10,
    // 20, 30).
    EXPECT_EQ(design.BgBitmap->ScanLine(2)[0], 30); // blue first

    // A file that is there but cannot be decoded keeps its path and no picture.
    Reset();
    Put("[Design]\nBgImage=" + broken + "\n");
    ProfileFile ini(path);
    LoadDesignSettings(ini);
    // Contrast with a picture that does not exist, whose path is cleared at loading.
    EXPECT_EQ(design.BgImage, broken);
    EXPECT_TRUE(design.BgBitmap->Empty());
}

TEST_F(SettingsTest, RefusedSaveThrowsAndStopsAtTheFirstWrite)
{
    ProfileFile ini(path);
    Start(ini);
    // A plain file in the place of a folder makes the path unusable with ENOTDIR. That holds for
    // root too, whom permission bits would not stop.
    const std::string blocker = dir + "/blocker";
    std::ofstream(blocker) << "x";
    ProfileFile refused(blocker + "/AURELO.INI");
    try {
        SaveSettings(refused);
        FAIL() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ErrorCode::SettingsNotWritable);
        EXPECT_EQ(e.error().path, blocker + "/AURELO.INI");
        EXPECT_EQ(e.error().sysErrno, ENOTDIR);
    }
    // The settings came from the other ProfileFile, so the save had valid values to write and
    // still replaced nothing.
    EXPECT_EQ(refused.Replacements(), 0u);
}

TEST(SettingsFilePath, BesideTheProgramUnlessItsFolderIsClosedToUs)
{
    char name[] = "/tmp/aurelo-place-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    const std::string config = dir + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // The folder is writable and has no settings file yet, so the path beside the program is
    // chosen.
    EXPECT_EQ(SettingsFilePathFor(dir), dir + "/AURELO.INI");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    // Where the test program's own folder is not writable, the expected path would be a different
    // one, so the check is left out.
    if (::access(exe.parent_path().c_str(), W_OK) == 0) {
        EXPECT_EQ(SettingsFilePath(), (exe.parent_path() / "AURELO.INI").string());
    }

    // A folder we may not write: root may write nearly anywhere, but not here.
    std::string closed = "/proc/self";
    // Permission bits do not hold root back, so root keeps /proc/self, while other users get a
    // real folder with its write permission removed.
    if (::geteuid() != 0) {
        closed = dir + "/installed";
        fs::create_directory(closed);
        std::ofstream(closed + "/AURELO.INI") << "[Sound]\nVolume=1\n";
        ::chmod(closed.c_str(), 0555);
        // A file already there is used where it is.
        EXPECT_EQ(SettingsFilePathFor(closed), closed + "/AURELO.INI");
        ::chmod(closed.c_str(), 0755);
        // Deleting a file needs write permission on its folder, hence the change to 0755 before
        // and back to 0555 after. With the file gone, the choice falls to the user's configuration
        // folder.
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
        // The last entry shows that the folder is judged by where it leads: /usr/bin/../bin is
        // /usr/bin.
        EXPECT_TRUE(IsInstalledProgramFolder(folder)) << folder;
        EXPECT_EQ(SettingsFilePathFor(folder), config + "/Aurelo/AURELO.INI") << folder;
    }
    // Names that only begin like one, and a build folder.
    for (const std::string& folder : {std::string("/usrx/bin"), std::string("/optional"), dir, dir + "/usr/bin"})
        EXPECT_FALSE(IsInstalledProgramFolder(folder)) << folder;
    // An unpacked package's program keeps its file beside itself.
    fs::create_directories(dir + "/usr/bin");
    // A system prefix in the middle of a path does not count, only one at its start. The folder is
    // created first so that it exists and can be written to.
    EXPECT_EQ(SettingsFilePathFor(dir + "/usr/bin"), dir + "/usr/bin/AURELO.INI");

    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
