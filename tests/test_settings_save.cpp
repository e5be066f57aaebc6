// The save at close against a real file that the system stops taking part-way
// through the sequence: the file ends wholly old or wholly new, the error is
// raised once, and a save that goes through replaces the file once.
#include "engine/error.h"
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "storage/design_settings.h"
#include "engine/instrument.h"
#include "engine/midi_device.h"
#include "engine/midi_port.h"
#include "support/read_only.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Fixed places for the save.
const WindowPlaces kPlaces{0, 11, 12, 613, 414, 15, 16, 17, 18};

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file every key of which the save changes.
const char* const kOld = "[General]\nWinState=2\nWinTop=1\nWinLeft=1\nWinWidth=1\nWinHeight=1\n"
                         "SoundDlgLeft=1\nSoundDlgTop=1\nDesignDlgLeft=1\nDesignDlgTop=1\n"
                         "[Color]\nBackground=1\nUpper0=1\nLower0=1\nUpper1=1\nLower1=1\nActive=1\n"
                         "[Design]\nBgImage=/old.png\nEnableBgImage=1\nStretchBgImage=1\nHideTitlebar=1\n"
                         "[Sound]\nDriver=1\nVolume=1\nStereo=1\n"
                         "Prg_00=2\nPrg_01=2\nPrg_02=2\nPrg_03=2\nPrg_04=2\nPrg_05=2\nPrg_06=2\nPrg_07=2\n"
                         "Prg_08=2\nPrg_09=2\nPrg_0A=2\nPrg_0B=2\nPrg_0C=2\nPrg_0D=2\nPrg_0E=2\nPrg_0F=2\n";

const char* const kNew = "[General]\nWinState=0\nWinTop=12\nWinLeft=11\nWinWidth=613\nWinHeight=414\n"
                         "SoundDlgLeft=15\nSoundDlgTop=16\nDesignDlgLeft=17\nDesignDlgTop=18\n"
                         "[Color]\nBackground=0\nUpper0=0\nLower0=0\nUpper1=0\nLower1=0\nActive=0\n"
                         "[Design]\nBgImage=\nEnableBgImage=0\nStretchBgImage=0\nHideTitlebar=0\n"
                         "[Sound]\nDriver=0\nVolume=90\nStereo=0\n"
                         "Prg_00=1\nPrg_01=1\nPrg_02=1\nPrg_03=1\nPrg_04=1\nPrg_05=1\nPrg_06=1\nPrg_07=1\n"
                         "Prg_08=1\nPrg_09=1\nPrg_0A=1\nPrg_0B=1\nPrg_0C=1\nPrg_0D=1\nPrg_0E=1\nPrg_0F=1\n";

TEST(SettingsSave, AFolderTurnedReadOnlyPartWayLeavesTheFileWholeAndRaisesOnce)
{
    const struct {
        const char* name;
        bool folderTurnsReadOnly, fileTurnsReadOnly;
        const char* after;
        bool raises;
    } cases[] = {
        {"nothing refuses", false, false, kNew, false},
        // The folder takes no temporary file: the file is rewritten in place.
        {"the folder turns read-only", true, false, kNew, false},
        {"the folder and the file turn read-only", true, true, kOld, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/aurelo-save-XXXXXX";
        const std::string dir = ::mkdtemp(name);
        const std::string path = dir + "/AURELO.INI";
        std::ofstream(path, std::ios::binary) << kOld;

        NoMidiOutput devices;
        Instrument instrument(devices);
        instrument.NewPort().DeviceId = 0;
        instrument.Sound.Volume = 90;
        instrument.Sound.Stereo = 0;
        TFieldPrm& field = instrument.Field.field_prm;
        field.LeftUpperColor = field.LeftLowerColor = field.RightUpperColor = 0;
        field.RightLowerColor = field.ActiveColor = 0;
        DesignSettings design;
        ProfileFile ini(path);
        // The file as it was is read before the save's writes, which are held
        // until they all go in at once: refusing from the start is refusing
        // part-way.
        EXPECT_EQ(ini.ReadInteger("General", "WinState", 0), 2);
        std::unique_ptr<ReadOnly> folder, file;
        if (c.folderTurnsReadOnly) {
            folder = std::make_unique<ReadOnly>(dir);
            if (c.fileTurnsReadOnly)
                file = std::make_unique<ReadOnly>(path);
        }
        int raised = 0;
        try {
            SaveSettings(ini, kPlaces, design, field, instrument);
        } catch (const ErrorException& e) {
            ++raised;
            EXPECT_EQ(e.error().code, ErrorCode::SettingsNotWritable);
            EXPECT_EQ(e.error().path, path);
        }
        if (folder && !folder->Ok()) {
            file.reset();
            folder.reset();
            fs::remove_all(dir);
            GTEST_SKIP() << "no way to make a folder refuse new files here";
        }
        EXPECT_EQ(raised, c.raises ? 1 : 0);
        EXPECT_EQ(Get(path), c.after);
        EXPECT_EQ(ini.Replacements(), c.raises ? 0u : 1u);
        file.reset();
        folder.reset();
        std::error_code ec;
        EXPECT_EQ(fs::directory_iterator(dir, ec)->path().filename(), "AURELO.INI");
        fs::remove_all(dir, ec);
    }
}

} // namespace
