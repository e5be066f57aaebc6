// Saves the settings again and again, alternating between two sets of values that
// differ in every key, through the program's own save sequence. The kill test
// (kill9_saves.py) kills it at random moments and checks the file after each kill.
// Usage: save_loop <ini path> once   - one save of set A, then exit
//        save_loop <ini path> loop   - "ready" on stdout, then saves B, A, B, ... forever
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "engine/instrument.h"
#include "storage/design_settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Values {
    int state, top, left, width, height, sdl, sdt, ddl, ddt;
    TColor bg, lu, ll, ru, rl, active;
    const char* image;
    bool enable, stretch, hide;
    int driver, volume, stereo, program0;
};

// Set A is what a fresh start writes; set B changes every key.
const Values kSets[2] = {
    {0,        272,      320,      640, 480,   370,   322,   420, 372, 0, 0x800080, 0x800000,
     0x00FF00, 0x800000, 0x0000FF, "",  false, false, false, 0,   90,  0, 0},
    {2,    -19,  -7,       1294,     1054,       11, 12,         13,
     14,   255,  0x123456, 0x654321, 0x00ABCDEF, 7,  0x00FF00FF, "/tmp/背景 picture.png",
     true, true, true,     3,        17,         1,  40},
};

WindowPlaces Places(const Values& v) { return {v.state, v.left, v.top, v.width, v.height, v.sdl, v.sdt, v.ddl, v.ddt}; }

// What the main window owns, saved as it would be at close.
struct Owned {
    NoMidiOutput devices;
    Instrument inst{devices};
    DesignSettings design;
};

void Apply(const Values& v, Owned& o)
{
    TFieldPrm& field_prm = o.inst.Field.field_prm;
    DesignSettings& design = o.design;
    SoundSettings& sound = o.inst.Sound;
    TMidiPort* MidiPort = o.inst.MidiPort.get();
    design.BackgroundColor = v.bg;
    field_prm.LeftUpperColor = v.lu;
    field_prm.LeftLowerColor = v.ll;
    field_prm.RightUpperColor = v.ru;
    field_prm.RightLowerColor = v.rl;
    field_prm.ActiveColor = v.active;
    design.BgImage = v.image;
    design.EnableBgImage = v.enable;
    design.StretchBgImage = v.stretch;
    design.HideTitlebar = v.hide;
    sound.Volume = v.volume;
    sound.Stereo = v.stereo;
    MidiPort->DeviceId = v.driver;
    for (int c = 0; c < 16; ++c)
        MidiPort->ChanProgram[c] = v.program0 == 0 ? 0 : v.program0 + c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    ProfileFile ini(argv[1]);
    Owned o;
    o.inst.NewPort();
    if (std::strcmp(argv[2], "once") == 0) {
        Apply(kSets[0], o);
        SaveSettings(ini, Places(kSets[0]), o.design, o.inst.Field.field_prm, o.inst);
        return 0;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned n = 1;; ++n) {
        Apply(kSets[n % 2], o);
        SaveSettings(ini, Places(kSets[n % 2]), o.design, o.inst.Field.field_prm, o.inst);
    }
}
