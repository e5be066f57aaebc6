// Saves the settings again and again, alternating between two sets of values that
// differ in every key, through the program's own save sequence. The kill test
// (kill9_saves.py) kills it at random moments and checks the file after each kill.
// Usage: save_loop <ini path> once   - one save of set A, then exit
//        save_loop <ini path> loop   - "ready" on stdout, then saves B, A, B, ... forever
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "engine/midi_port.h"
#include "engine/bars.h"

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
    {0, 272, 320, 640, 480, 370, 322, 420, 372, 0, 0x800080, 0x800000, 0x00FF00, 0x800000, 0x0000FF,
     "", false, false, false, 0, 90, 0, 0},
    {2, -19, -7, 1294, 1054, 11, 12, 13, 14, 255, 0x123456, 0x654321, 0x00ABCDEF, 7, 0x00FF00FF,
     "/tmp/背景 picture.png", true, true, true, 3, 17, 1, 40},
};

class FixedWindows final : public SettingsWindows {
public:
    const Values* v = &kSets[0];
    int WindowState() override { return v->state; }
    void SetWindowState(int) override {}
    int Left() override { return v->left; }
    int Top() override { return v->top; }
    int Width() override { return v->width; }
    int Height() override { return v->height; }
    void SetLeft(int) override {}
    void SetTop(int) override {}
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void SetColor(TColor) override {}
    int SoundDlgLeft() override { return v->sdl; }
    int SoundDlgTop() override { return v->sdt; }
    void SetSoundDlgLeft(int) override {}
    void SetSoundDlgTop(int) override {}
    int DesignDlgLeft() override { return v->ddl; }
    int DesignDlgTop() override { return v->ddt; }
    void SetDesignDlgLeft(int) override {}
    void SetDesignDlgTop(int) override {}
    int ScreenWidth() override { return 1280; }
    int ScreenHeight() override { return 1024; }
};

void Apply(const Values& v, FixedWindows& w)
{
    w.v = &v;
    field_prm.BackgroundColor = v.bg;
    field_prm.LeftUpperColor = v.lu;
    field_prm.LeftLowerColor = v.ll;
    field_prm.RightUpperColor = v.ru;
    field_prm.RightLowerColor = v.rl;
    field_prm.ActiveColor = v.active;
    field_prm.BgImage = v.image;
    field_prm.EnableBgImage = v.enable;
    field_prm.StretchBgImage = v.stretch;
    field_prm.HideTitlebar = v.hide;
    field_prm.Volume = v.volume;
    field_prm.Stereo = v.stereo;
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
    FixedWindows windows;
    MidiPort = new TMidiPort();
    if (std::strcmp(argv[2], "once") == 0) {
        Apply(kSets[0], windows);
        SaveSettings(ini, windows);
        return 0;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned n = 1;; ++n) {
        Apply(kSets[n % 2], windows);
        SaveSettings(ini, windows);
    }
}
