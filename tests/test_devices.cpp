// The real device layer: the built-in synthesizer with real SoundFonts, rendered
// without an audio server, the device list, ALSA ports and the port on top.
#include "devices/alsa_ports.h"
#include "devices/builtin_synth.h"
#include "devices/pulse_output.h"
#include "engine/midi_port.h"
#include "devices/system_midi.h"
#include "devices/system_midi_output.h"
#include "pulse_null_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const std::string kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;
// The longest a SoundFont may take to load: FluidR3 takes half a second, and
// twenty under ThreadSanitizer.
constexpr int kLoadMs = 120000;
// Below -80 dBFS: what FluidSynth's reverb tails leave when nothing plays.
constexpr double kSilence = 1e-4;

// Sums of squares per channel and the peak over a stretch of rendered sound.
struct Sound {
    double left = 0;
    double right = 0;
    double peak = 0;
};

SystemMidiOptions RenderOnly(const std::string& font)
{
    SystemMidiOptions o;
    o.synth.soundFonts = {font};
    o.synth.audio = false;
    o.alsa = false;
    return o;
}

// Device 0 of a render-only layer, opened and loaded.
class SynthTest : public ::testing::Test {
protected:
    void OpenSynth(const std::string& font = kTimGM)
    {
        out = std::make_unique<SystemMidiOutput>(RenderOnly(font));
        ASSERT_EQ(out->Open(handle, 0), MMSYSERR_NOERROR);
        synth = out->SynthOf(handle);
        ASSERT_NE(synth, nullptr);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        ASSERT_TRUE(synth->Ready());
    }

    void Msg(int status, int d1, int d2 = 0)
    {
        ASSERT_EQ(out->ShortMsg(handle, static_cast<std::uint32_t>(status | d1 << 8 | d2 << 16)), MMSYSERR_NOERROR);
    }

    Sound Render(double seconds)
    {
        Sound s;
        const int frames = static_cast<int>(seconds * kRate);
        std::vector<float> l(512), r(512);
        for (int done = 0; done < frames; done += 512) {
            EXPECT_TRUE(synth->Render(l.data(), r.data(), 512));
            for (int i = 0; i < 512; ++i) {
                s.left += double(l[i]) * l[i];
                s.right += double(r[i]) * r[i];
                s.peak = std::max({s.peak, double(std::fabs(l[i])), double(std::fabs(r[i]))});
            }
        }
        return s;
    }

    std::unique_ptr<SystemMidiOutput> out;
    MidiOutHandle handle = 0;
    BuiltinSynth* synth = nullptr;
};

TEST_F(SynthTest, NoteOnAtVolume90IsClearlyAudibleAndSilenceBeforeIt)
{
    for (const std::string& font : {kTimGM, kFluidR3}) {
        SCOPED_TRACE(font);
        OpenSynth(font);
        Msg(0xB0, 7, 90);
        EXPECT_LT(Render(0.1).peak, kSilence);
        Msg(0x90, 60, 80);
        const Sound s = Render(0.3);
        // A moderate piano note peaks at -30 dBFS or louder (FluidSynth's own
        // gain leaves it near -37 dBFS), with room left for a dozen at once.
        EXPECT_GT(s.peak, 0.03);
        EXPECT_LT(s.peak, 0.25);
    }
}

TEST_F(SynthTest, VolumeZeroSilencesTheNextNote)
{
    OpenSynth();
    Msg(0xB0, 7, 0);
    Msg(0x90, 60, 127);
    EXPECT_LT(Render(0.3).peak, kSilence);
    Msg(0xB0, 7, 90);
    Msg(0x90, 64, 127);
    EXPECT_GT(Render(0.3).peak, 0.1);
}

TEST_F(SynthTest, PanPlacesTheNoteLeftOrRight)
{
    struct Case {
        int pan;
        bool leftLouder;
    };
    for (const Case c : {Case{32, true}, Case{96, false}}) {
        SCOPED_TRACE(c.pan);
        OpenSynth();
        Msg(0xB0, 10, c.pan);
        Msg(0x90, 60, 100);
        const Sound s = Render(0.5);
        ASSERT_GT(s.peak, 0.05);
        if (c.leftLouder)
            EXPECT_GT(s.left, 2 * s.right);
        else
            EXPECT_GT(s.right, 2 * s.left);
    }
}

TEST_F(SynthTest, AllNotesOffEndsASustainedNoteAfterItsRelease)
{
    // A church organ holds its note for as long as the key is down.
    for (const bool allOff : {false, true}) {
        SCOPED_TRACE(allOff);
        OpenSynth();
        Msg(0xC0, 19);
        Msg(0x90, 60, 100);
        Msg(0x91, 67, 100);
        ASSERT_GT(Render(0.5).peak, 0.05);
        if (allOff)
            Msg(0xB0, 123, 0); // channel 0 only
        Render(3.0);
        const double late = Render(0.2).peak;
        if (allOff) {
            Msg(0xB1, 123, 0);
            Render(3.0);
            EXPECT_LT(Render(0.2).peak, kSilence);
        } else {
            EXPECT_GT(late, 0.05);
        }
    }
}

TEST_F(SynthTest, WhatIsSentBeforeTheSoundFontIsInTakesEffectWhenItIs)
{
    // The large font takes a good part of a second to load: these arrive first.
    out = std::make_unique<SystemMidiOutput>(RenderOnly(kFluidR3));
    ASSERT_EQ(out->Open(handle, 0), MMSYSERR_NOERROR);
    synth = out->SynthOf(handle);
    ASSERT_FALSE(synth->Ready());
    Msg(0xC0, 19); // an organ: it sounds for as long as its key is down
    Msg(0xC1, 19);
    Msg(0xC2, 19);
    Msg(0xB0, 7, 80);
    Msg(0xB0, 10, 0);
    Msg(0xB1, 10, 127);
    Msg(0xB2, 10, 127);
    Msg(0x90, 60, 100); // still down when the synth is in: it plays then
    Msg(0x91, 64, 100); // released before: it never plays
    Msg(0x91, 64, 0);
    Msg(0x92, 67, 100); // ended by all-notes-off: it never plays
    Msg(0xB2, 123, 0);
    ASSERT_FALSE(synth->Ready());
    ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
    ASSERT_TRUE(synth->Ready());

    struct Expect {
        int channel, program, volume, pan;
    };
    for (const Expect e : {Expect{0, 19, 80, 0}, Expect{1, 19, 100, 127}, Expect{3, 0, 100, 64}}) {
        int program = -1, volume = -1, pan = -1;
        ASSERT_TRUE(synth->ChannelState(e.channel, program, volume, pan));
        EXPECT_EQ(program, e.program) << "channel " << e.channel;
        EXPECT_EQ(volume, e.volume) << "channel " << e.channel;
        EXPECT_EQ(pan, e.pan) << "channel " << e.channel;
    }
    // Only the held note sounds, hard left; the right side stays silent.
    Render(1.0);
    const Sound held = Render(0.5);
    EXPECT_GT(held.peak, 0.03);
    EXPECT_LT(std::sqrt(held.right / held.left), 0.3); // what reverb spreads there
    Msg(0x80, 60, 0);
    Render(3.0);
    EXPECT_LT(Render(0.2).peak, kSilence);
}

TEST_F(SynthTest, DataBytesAreMaskedAndOtherStatusBytesRefused)
{
    OpenSynth();
    // Program 0x93 from a hand-edited file would turn into a status byte on a wire.
    ASSERT_EQ(out->ShortMsg(handle, 0xC0 | 0x93 << 8), MMSYSERR_NOERROR);
    ASSERT_EQ(out->ShortMsg(handle, 0xB0 | 0x87 << 8 | 0xD0 << 16), MMSYSERR_NOERROR); // cc 7 = 0x50
    Render(0.1); // messages reach the synth on its own clock
    int program = -1, volume = -1, pan = -1;
    ASSERT_TRUE(synth->ChannelState(0, program, volume, pan));
    EXPECT_EQ(program, 0x13);
    EXPECT_EQ(volume, 0x50);
    for (const std::uint32_t word : {0x00u, 0x7Fu, 0xF8u, 0xFFu})
        EXPECT_EQ(out->ShortMsg(handle, word), MMSYSERR_ERROR) << word;
}

TEST(SystemMidiTest, WithoutSoundFontTheSynthOpensSilentAndNothingIsPrinted)
{
    char dir[] = "/tmp/aurelo-nofont-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    SystemMidiOptions o;
    o.synth.soundFonts = {std::string(dir) + "/default-GM.sf2", std::string(dir)};
    o.synth.audio = false;
    {
        testing::internal::CaptureStderr();
        SystemMidiOutput out(o);
        const std::unique_ptr<AlsaSequencer> seq = AlsaSequencer::Open();
        const int alsaPorts = seq ? int(seq->Destinations().size()) : 0;
        // The synthesizer, the sequencer's ports, and Aurelo's own port alone, last.
        ASSERT_EQ(out.GetNumDevs(), 1 + alsaPorts + 1);
        std::string own;
        ASSERT_EQ(out.GetDevName(out.GetNumDevs() - 1, own), MMSYSERR_NOERROR);
        EXPECT_EQ(own, kOwnPortName);
        std::string name;
        ASSERT_EQ(out.GetDevName(0, name), MMSYSERR_NOERROR);
        EXPECT_EQ(name, kBuiltinSynthName);
        EXPECT_EQ(out.GetDevName(out.GetNumDevs(), name), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(out.GetDevName(-1, name), MMSYSERR_BADDEVICEID);

        // The synthesizer (0, or -1 for the old mapper) opens and takes every
        // message, silent, until a SoundFont is chosen; other numbers fail.
        for (const int id : {0, -1, -2, out.GetNumDevs(), 1000}) {
            SCOPED_TRACE(id);
            const bool opens = id == 0 || id == -1;
            TMidiPort port(out);
            port.DeviceId = id;
            port.Open();
            EXPECT_EQ(port.Handle != 0, opens);
            EXPECT_EQ(port.Send(0x90, 60, 100), opens ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE);
            port.SetProgram(0, 5);
            port.ApplyChannelSetup(90, 1);
            EXPECT_EQ(port.AllNotesOff(0), opens ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE);
            EXPECT_EQ(port.ChanProgram[0], 5);
            if (opens) {
                BuiltinSynth* synth = out.SynthOf(port.Handle);
                ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
                EXPECT_FALSE(synth->Ready());
                EXPECT_EQ(out.Status().state, SynthState::NoSoundFont);
                float l[64], r[64];
                EXPECT_FALSE(synth->Render(l, r, 64));
            }
            port.Close();
        }
        EXPECT_EQ(out.ShortMsg(0, 0x90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(out.ShortMsg(0x1234, 0x90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(out.Close(0x1234), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    fs::remove_all(dir);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        had_ = std::getenv(name) != nullptr;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(SystemMidiTest, WithoutAudioServerTheSynthOpensAndStaysQuiet)
{
    // Point the sound server lookup at nothing; the synth must still take every
    // message and close cleanly, whatever driver (if any) it found.
    ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/aurelo/native");
    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.alsa = false;
    testing::internal::CaptureStderr();
    {
        SystemMidiOutput out(o);
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, -1), MMSYSERR_NOERROR);
        BuiltinSynth* synth = out.SynthOf(h);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        EXPECT_NE(synth->AudioDriverName(), "pulseaudio");
        for (const std::uint32_t w : {0x13C0u, 0x5A07B0u, 0x643C90u, 0x003C90u, 0x007BB0u})
            EXPECT_EQ(out.ShortMsg(h, w), MMSYSERR_NOERROR);
        float buf[64];
        EXPECT_FALSE(synth->Render(buf, buf, 64)); // never pulls from a synth a driver may own
        EXPECT_EQ(out.Close(h), MMSYSERR_NOERROR);
        EXPECT_EQ(out.ShortMsg(h, 0x643C90u), MMSYSERR_INVALHANDLE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The outcome of a SoundFont switch, from whichever thread reports it.
class SwitchOutcome {
public:
    std::function<void(const Error&)> Callback()
    {
        return [this](const Error& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = e;
            done_ = true;
            cv_.notify_all();
        };
    }
    // The error once reported; code Other if nothing came in two minutes.
    Error Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(kLoadMs), [this] { return done_; }))
            return Error{ErrorCode::Other, {}, 0, "no answer"};
        done_ = false;
        return error_;
    }
    // The error if one was reported since the last look.
    bool Poll(Error& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_)
            return false;
        done_ = false;
        error = error_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Error error_;
};

// Peak of a rendered stretch of the synth behind a render-only layer.
float RenderPeak(BuiltinSynth& synth, double seconds)
{
    float peak = 0;
    std::vector<float> l(512), r(512);
    for (int done = 0; done < int(seconds * kRate); done += 512) {
        EXPECT_TRUE(synth.Render(l.data(), r.data(), 512));
        for (int i = 0; i < 512; ++i)
            peak = std::max({peak, std::fabs(l[std::size_t(i)]), std::fabs(r[std::size_t(i)])});
    }
    return peak;
}

struct SwitchCase {
    std::string path;
    ErrorCode code;
};

TEST(SystemMidiTest, SynthControlTellsTheStateAndASwitchStartsASilentSynth)
{
    char dir[] = "/tmp/aurelo-control-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path d = dir;
    std::ofstream(d / "notes.sf2") << "not a SoundFont";
    const std::string gone = (d / "gone.sf2").string(), notes = (d / "notes.sf2").string();

    SystemMidiOutput out(RenderOnly(gone));
    SynthControl& control = out;
    EXPECT_EQ(control.Status().state, SynthState::Closed);
    SwitchOutcome outcome;
    {
        // No device open: a switch checks the file and keeps it for the next opening.
        for (const SwitchCase& c :
             {SwitchCase{gone, ErrorCode::FileNotFound}, SwitchCase{notes, ErrorCode::NotASoundFont},
              SwitchCase{dir, ErrorCode::NotASoundFont}, SwitchCase{kFluidR3, ErrorCode::None}}) {
            SCOPED_TRACE(c.path);
            control.SwitchSoundFont(c.path, outcome.Callback());
            const Error e = outcome.Wait();
            EXPECT_EQ(e.code, c.code);
            if (c.code != ErrorCode::None) {
                EXPECT_EQ(e.path, c.path);
            }
        }
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
        ASSERT_TRUE(out.SynthOf(h)->WaitLoaded(kLoadMs));
        EXPECT_EQ(control.Status().state, SynthState::Playing);
        EXPECT_EQ(control.Status().soundFont, kFluidR3);
        EXPECT_EQ(control.CurrentSoundFont(), kFluidR3);
        EXPECT_EQ(out.Close(h), MMSYSERR_NOERROR);
        EXPECT_EQ(control.Status().state, SynthState::Closed);
    }

    // No SoundFont anywhere: the synthesizer opens silent and says why.
    control.PreferSoundFont("");
    MidiOutHandle h = 0;
    ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
    BuiltinSynth& synth = *out.SynthOf(h);
    ASSERT_TRUE(synth.WaitLoaded(kLoadMs));
    SynthStatus status = control.Status();
    EXPECT_EQ(status.state, SynthState::NoSoundFont);
    EXPECT_EQ(status.problem.code, ErrorCode::NoSoundFont);
    EXPECT_EQ(status.soundFont, "");
    EXPECT_EQ(control.CurrentSoundFont(), "");
    // What it is sent meanwhile is remembered: an organ, its key held down.
    for (const std::uint32_t w : {0x13C0u, 0x5007B0u, 0x643C90u})
        ASSERT_EQ(out.ShortMsg(h, w), MMSYSERR_NOERROR);

    // A bad choice changes nothing; a good one starts it at once, with what
    // it was sent.
    for (const SwitchCase& c : {SwitchCase{gone, ErrorCode::FileNotFound}, SwitchCase{notes, ErrorCode::NotASoundFont},
                                SwitchCase{kTimGM, ErrorCode::None}}) {
        SCOPED_TRACE(c.path);
        control.SwitchSoundFont(c.path, outcome.Callback());
        const Error e = outcome.Wait();
        EXPECT_EQ(e.code, c.code);
        if (c.code != ErrorCode::None) {
            EXPECT_EQ(e.path, c.path);
            EXPECT_EQ(control.Status().state, SynthState::NoSoundFont);
        }
    }
    status = control.Status();
    EXPECT_EQ(status.state, SynthState::Playing);
    EXPECT_EQ(status.problem.code, ErrorCode::None);
    EXPECT_EQ(status.soundFont, kTimGM);
    int program = -1, volume = -1, pan = -1;
    ASSERT_TRUE(synth.ChannelState(0, program, volume, pan));
    EXPECT_EQ(program, 19);
    EXPECT_EQ(volume, 80);
    EXPECT_GT(RenderPeak(synth, 0.5), 0.03) << "the held organ note does not sound";

    // While it plays: an error names the file and the font stays.
    for (const SwitchCase& c : {SwitchCase{gone, ErrorCode::FileNotFound}, SwitchCase{notes, ErrorCode::NotASoundFont},
                                SwitchCase{kFluidR3, ErrorCode::None}}) {
        SCOPED_TRACE(c.path);
        control.SwitchSoundFont(c.path, outcome.Callback());
        // The switch is handed over between two blocks of rendering.
        Error e;
        while (!outcome.Poll(e))
            RenderPeak(synth, 0.01);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(control.CurrentSoundFont(), c.code == ErrorCode::None ? c.path : kTimGM);
        if (c.code != ErrorCode::None) {
            EXPECT_EQ(e.path, c.path);
        }
    }
    EXPECT_GT(RenderPeak(synth, 0.5), 0.03) << "the held note does not sound with the new font";
    EXPECT_EQ(out.Close(h), MMSYSERR_NOERROR);
    EXPECT_EQ(control.Status().state, SynthState::Closed);
    fs::remove_all(d);
}

TEST(SystemMidiTest, ASoundFontThatDoesNotLoadIsPassedOverAndNamed)
{
    char dir[] = "/tmp/aurelo-badfont-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path d = dir;
    std::string real;
    {
        std::ifstream in(kTimGM, std::ios::binary);
        real.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The head of a real SoundFont; the whole of it, as a 4 GiB sparse file.
    std::ofstream(d / "head.sf2", std::ios::binary) << real.substr(0, 1 << 20);
    std::ofstream(d / "sparse.sf2", std::ios::binary) << real;
    fs::resize_file(d / "sparse.sf2", std::uintmax_t(4) << 30);
    std::ofstream(d / "riff.sf2", std::ios::binary) << real.substr(0, 12) << std::string(4096, '\0');

    for (const char* name : {"head.sf2", "sparse.sf2", "riff.sf2"}) {
        const std::string bad = (d / name).string();
        SCOPED_TRACE(bad);
        SystemMidiOutput out(RenderOnly(kTimGM));
        out.PreferSoundFont(bad);
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
        ASSERT_TRUE(out.SynthOf(h)->WaitLoaded(kLoadMs));
        // The next candidate plays, and the one passed over is named.
        const SynthStatus status = out.Status();
        EXPECT_EQ(status.state, SynthState::Playing);
        EXPECT_EQ(status.soundFont, kTimGM);
        EXPECT_EQ(status.problem.path, bad);
        EXPECT_TRUE(status.problem.code == ErrorCode::SoundFontLoadFailed ||
                    status.problem.code == ErrorCode::NotASoundFont);
        ASSERT_EQ(out.ShortMsg(h, 0x643C90u), MMSYSERR_NOERROR);
        EXPECT_GT(RenderPeak(*out.SynthOf(h), 0.3), 0.03);
    }

    // Nothing but a bad one: silent, named, and a menu choice still starts it.
    SystemMidiOutput out(RenderOnly((d / "head.sf2").string()));
    MidiOutHandle h = 0;
    ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
    ASSERT_TRUE(out.SynthOf(h)->WaitLoaded(kLoadMs));
    EXPECT_EQ(out.Status().state, SynthState::NoSoundFont);
    EXPECT_EQ(out.Status().problem.code, ErrorCode::SoundFontLoadFailed);
    EXPECT_EQ(out.Status().problem.path, (d / "head.sf2").string());
    SwitchOutcome outcome;
    out.SwitchSoundFont(kTimGM, outcome.Callback());
    EXPECT_EQ(outcome.Wait().code, ErrorCode::None);
    EXPECT_EQ(out.Status().state, SynthState::Playing);
    EXPECT_EQ(out.Status().problem.code, ErrorCode::None);
    ASSERT_EQ(out.ShortMsg(h, 0x643C90u), MMSYSERR_NOERROR);
    EXPECT_GT(RenderPeak(*out.SynthOf(h), 0.3), 0.03);
    fs::remove_all(d);
}

TEST(SystemMidiTest, WithoutSoundServerTheStateSaysSo)
{
    ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/aurelo/native");
    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.alsa = false;
    testing::internal::CaptureStderr();
    {
        SystemMidiOutput out(o);
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
        BuiltinSynth* synth = out.SynthOf(h);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        if (synth->AudioDriverName().empty()) {
            EXPECT_EQ(out.Status().state, SynthState::NoSoundServer);
            EXPECT_EQ(out.Status().problem.code, ErrorCode::NoSoundServer);
            EXPECT_EQ(out.Status().soundFont, kTimGM);
        }
        out.Close(h);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SystemMidiTest, PlaysThroughARealSoundServer)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.synth.idleAfterSeconds = 0.3;
    o.alsa = false;
    SystemMidiOutput out(o);
    {
        TMidiPort port(out);
        port.Open();
        ASSERT_NE(port.Handle, 0u);
        BuiltinSynth* synth = out.SynthOf(port.Handle);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        ASSERT_EQ(synth->AudioDriverName(), "pulseaudio");
        port.SetProgram(0, 19); // an organ holds its note as long as the key is down
        port.ApplyChannelSetup(90, 0);

        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t quietFrom = rec.Frames();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t noteFrom = rec.Frames();
        const int noise = rec.Peak(quietFrom, noteFrom);
        EXPECT_LT(noise, 64) << "sound before any note";

        port.NoteOn(0, 60, 80, 100, 0);
        ASSERT_TRUE(rec.WaitFrames(noteFrom + kRate / 2));
        const std::size_t onset = rec.FirstAbove(noteFrom, 64);
        ASSERT_NE(onset, std::string::npos) << "no sound came out";
        // The note is heard at once (the bench times it; the bound here allows
        // for a busy machine), and is loud: above -40 dBFS.
        EXPECT_LT(onset - noteFrom, std::size_t(kRate / 2));
        EXPECT_GT(rec.Peak(onset, onset + kRate / 4), 330);

        // Nothing sounds for longer than the idle time, so the stream rests;
        // the next note starts it again and is heard.
        port.AllNotesOff(0);
        port.Send(0xB0, 120, 0); // all sound off: no release tail
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(synth->Resting()) << "the stream did not rest";
        const std::size_t wakeFrom = rec.Frames();
        port.NoteOn(0, 64, 80, 100, 0);
        ASSERT_TRUE(rec.WaitFrames(wakeFrom + kRate / 2));
        EXPECT_NE(rec.FirstAbove(wakeFrom, 64), std::string::npos) << "the note after a rest was not heard";

        port.Close(); // all notes off, then the synth and its stream go
        EXPECT_EQ(out.SynthOf(port.Handle), nullptr);
        // What arrives a second later was played after the close.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::size_t afterClose = rec.Frames();
        ASSERT_TRUE(rec.WaitFrames(afterClose + kRate / 5));
        EXPECT_EQ(rec.Peak(afterClose, afterClose + kRate / 5), 0) << "sound after the device closed";
    }
}

TEST(PulseOutputTest, AStreamThatRestsAsksForNothingUntilWokenThenPlays)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    // A tone while 'sound' is set; silence, and a rest, while it is not.
    WakeSignal wake;
    std::atomic<bool> sound{false};
    std::atomic<int> calls{0};
    double phase = 0; // the stream's thread's
    auto out = PulseOutput::Open(
        kRate, 128, 4,
        [&](float* left, float* right, int frames, std::int64_t) {
            calls.fetch_add(1);
            const bool on = sound.load();
            for (int i = 0; i < frames; ++i, phase += 2 * M_PI * 440 / kRate)
                left[i] = right[i] = on ? 0.5f * float(std::sin(phase)) : 0.0f;
            return !on;
        },
        &wake);
    ASSERT_TRUE(out) << server.Log();
    const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(5);
    while (calls.load() < 1 && pulse_test::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Resting from its first period on: the stream runs dry and is not
    // asked to render again, however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 1);

    sound.store(true);
    const std::size_t from = rec.Frames();
    wake.Raise();
    std::size_t onset = std::string::npos;
    while (onset == std::string::npos && pulse_test::Clock::now() < deadline + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onset = rec.FirstAbove(from, 8000);
    }
    ASSERT_NE(onset, std::string::npos) << "silent after the wake";
    EXPECT_GT(calls.load(), 2);
    EXPECT_FALSE(out->Failed());
}

TEST(PulseOutputTest, AFrozenServerHoldsNeitherTheEndOfAStreamNorAnOpen)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    auto render = [](float* left, float* right, int frames, std::int64_t) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return false;
    };
    auto out = PulseOutput::Open(kRate, 128, 4, render, nullptr);
    ASSERT_TRUE(out) << server.Log();
    struct Frozen {
        pid_t pid;
        ~Frozen() { kill(pid, SIGCONT); }
    } frozen{server.Pid()};
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(out->Failed());
    // Both return while the server is still stopped (a hang ends the test by its timeout).
    out.reset();
    EXPECT_EQ(PulseOutput::Open(kRate, 128, 4, render, nullptr), nullptr);
    std::ifstream stat("/proc/" + std::to_string(server.Pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    EXPECT_EQ(state, "T") << "the server was not frozen";
}

TEST(SystemMidiTest, SynthPlaysAgainAfterTheSoundServerRestarts)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(kLoadMs));
    ASSERT_EQ(synth.AudioDriverName(), "pulseaudio");
    // Organs hold their notes while the keys are down: channel 0 hard left.
    for (const std::uint32_t w : {0x13C0u, 0x1381u, 0x6407B0u, 0x000AB0u, 0x7F0AB1u, 0x643C90u})
        synth.Send(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);

    // Left and right peaks over the second half second after the first sound.
    auto heard = [](pulse_test::MonitorRecorder& rec, int& left, int& right) {
        const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(8);
        std::size_t onset = std::string::npos;
        while (onset == std::string::npos && pulse_test::Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            onset = rec.FirstAbove(0, 300);
        }
        if (onset == std::string::npos || !rec.WaitFrames(onset + kRate))
            return false;
        const std::vector<std::int16_t> s = rec.Samples();
        left = right = 0;
        for (std::size_t f = onset + kRate / 2; f < onset + kRate; ++f) {
            left = std::max(left, std::abs(int(s[2 * f])));
            right = std::max(right, std::abs(int(s[2 * f + 1])));
        }
        return true;
    };
    int left = 0, right = 0;
    {
        pulse_test::MonitorRecorder rec(server);
        ASSERT_TRUE(heard(rec, left, right)) << "no sound before the restart";
        EXPECT_GT(left, 330);
        EXPECT_LT(right, left / 3);
    }

    const auto killed = pulse_test::Clock::now();
    ASSERT_TRUE(server.Restart()) << server.Log();
    // A key pressed while no stream plays sounds once one does: channel 1, right.
    synth.Send(0x91, 67, 100);
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(heard(rec, left, right)) << "silent after the sound server came back";
    EXPECT_LT(pulse_test::Clock::now() - killed, std::chrono::seconds(6));
    EXPECT_EQ(synth.Reconnections(), 1);
    // The held note on the left, in its program and place, and the new one on the right.
    EXPECT_GT(left, 330);
    EXPECT_GT(right, 330);
    int program = -1, volume = -1, pan = -1;
    ASSERT_TRUE(synth.ChannelState(0, program, volume, pan));
    EXPECT_EQ(program, 19);
    EXPECT_EQ(pan, 0);
}

// The notes go on while the sound server is away for seconds, as the pointer
// may: when it is back, what was sent meanwhile is not heard all at once, and
// the first fifth of a second is no louder than the playing was before.
TEST(SystemMidiTest, NoBurstWhenTheSoundServerComesBack)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(kLoadMs));
    ASSERT_EQ(synth.AudioDriverName(), "pulseaudio");
    std::atomic<bool> stop{false};
    // The only sending thread: a piano note on each column in turn every tick.
    std::thread ticks([&] {
        for (const std::uint32_t w : {0x00C0u, 0x00C1u, 0x5A07B0u, 0x5A07B1u})
            synth.Send(w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF);
        int key[2] = {0, 0};
        for (int n = 0; !stop.load(); ++n) {
            const int c = n % 2;
            if (key[c])
                synth.Send(std::uint8_t(0x80 | c), std::uint8_t(key[c]), 0);
            key[c] = 48 + (n * 5) % 24;
            synth.Send(std::uint8_t(0x90 | c), std::uint8_t(key[c]), 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join()
        {
            stop.store(true);
            t.join();
        }
    } join{stop, ticks};

    // The first frame heard in a recording, or npos after 8 s.
    auto onset = [](pulse_test::MonitorRecorder& rec) {
        const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(8);
        std::size_t at = std::string::npos;
        while (at == std::string::npos && pulse_test::Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            at = rec.FirstAbove(0, 100);
        }
        return at;
    };
    // Peaks wander by some 10 % from one stretch of this playing to the next;
    // a burst of the notes held up was 1.5 to 2.5 times the steady peak.
    constexpr double kWander = 1.2;
    int steady = 0;
    int start = 0;
    {
        pulse_test::MonitorRecorder rec(server);
        const std::size_t at = onset(rec);
        ASSERT_NE(at, std::string::npos) << "no sound before the server went away";
        ASSERT_TRUE(rec.WaitFrames(at + 2 * kRate));
        steady = rec.Peak(at + kRate / 2, at + 2 * kRate);
        start = rec.Peak(at, at + kRate / 5);
    }
    ASSERT_GT(steady, 1000);
    // The null sink takes its first frames and then nothing for a second or
    // two: the notes of that wait came all at once.
    EXPECT_LE(start, steady * kWander) << "a burst as the stream started (steady peak " << steady << ")";

    // Killed as a crash would; back at the same address 3 s later.
    kill(server.Pid(), SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(server.Restart()) << server.Log();
    pulse_test::MonitorRecorder rec(server);
    const std::size_t at = onset(rec);
    ASSERT_NE(at, std::string::npos) << "silent after the sound server came back";
    ASSERT_TRUE(rec.WaitFrames(at + kRate));
    const int first = rec.Peak(at, at + kRate / 5);
    EXPECT_LE(first, steady * kWander) << "a burst when the server came back (steady peak " << steady << ")";
    EXPECT_LT(rec.Peak(at, at + kRate), 32767);
    EXPECT_EQ(synth.Reconnections(), 1);
}

// The buffer latency the server reports for the one stream playing into it,
// in microseconds (pactl, on the server PULSE_SERVER names); -1 for none.
long StreamBufferUsec()
{
    FILE* p = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (!p)
        return -1;
    long usec = -1;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if (const char* at = std::strstr(line, "Buffer Latency:"))
            usec = std::atol(at + std::strlen("Buffer Latency:"));
    pclose(p);
    return usec;
}

// The latency choice reaches a stream that plays: it is opened again with the
// choice's buffer (not counted as a reconnection), and the note held plays on.
TEST(SystemMidiTest, ALatencyChoiceOpensThePlayingStreamAgainWithItsBuffer)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    o.latency = 0;
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(kLoadMs));
    ASSERT_EQ(synth.AudioDriverName(), "pulseaudio");
    // An organ holds its note while the key is down.
    synth.Send(0xC0, 19, 0);
    synth.Send(0x90, 60, 100);
    long low = -1;
    for (int i = 0; i < 100 && low <= 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(30)))
        low = StreamBufferUsec();
    ASSERT_GT(low, 0) << "the server shows no stream";
    synth.SetLatency(2);
    long saving = low;
    for (int i = 0; i < 100 && saving < 2 * low; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(30)))
        saving = StreamBufferUsec();
    EXPECT_GE(saving, 2 * low) << "low " << low << " us";
    EXPECT_EQ(synth.AudioDriverName(), "pulseaudio");
    EXPECT_EQ(synth.Reconnections(), 0);
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate));
    EXPECT_GT(rec.Peak(kRate / 2, kRate), 300) << "the held note stopped with the new stream";
}

TEST(SystemMidiTest, SynthPlaysAsSoonAsASoundServerAnswers)
{
    // Nothing answers where the synth looks for a server, at first.
    char dir[] = "/tmp/aurelo-later-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string socket = std::string(dir) + "/native";
    ScopedEnv env("PULSE_SERVER", "unix:" + socket);
    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.alsa = false;
    SystemMidiOutput out(o);
    TMidiPort port(out);
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    BuiltinSynth* synth = out.SynthOf(port.Handle);
    ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
    if (!synth->AudioDriverName().empty())
        GTEST_SKIP() << "a sound card answered: " << synth->AudioDriverName();
    EXPECT_EQ(out.Status().state, SynthState::NoSoundServer);
    port.SetProgram(0, 19); // an organ, its key held down meanwhile
    port.ApplyChannelSetup(90, 0);
    port.NoteOn(0, 60, 100, 5, 0);

    // Then a server comes up there: the synth plays, with no new start.
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << server.Log();
    fs::create_symlink(server.Address().substr(std::strlen("unix:")), socket);
    pulse_test::MonitorRecorder rec(server);
    const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(20);
    std::size_t onset = std::string::npos;
    while (onset == std::string::npos && pulse_test::Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        onset = rec.FirstAbove(0, 300);
    }
    ASSERT_NE(onset, std::string::npos) << "silent after the server came";
    EXPECT_EQ(out.Status().state, SynthState::Playing);
    EXPECT_EQ(synth->AudioDriverName(), "pulseaudio");
    EXPECT_EQ(synth->Reconnections(), 0);
    port.Close();
    EXPECT_TRUE(out.WaitClosed(kLoadMs));
    fs::remove_all(dir);
}

TEST(SystemMidiTest, AFrozenSoundServerHoldsNeitherACloseNorASwitch)
{
    pulse_test::NullSinkServer server;
    ASSERT_TRUE(server.Ok()) << "a private PulseAudio server did not start:\n" << server.Log();
    ScopedEnv env("PULSE_SERVER", server.Address());
    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.alsa = false;
    SystemMidiOutput out(o);
    TMidiPort port(out);
    port.Open();
    BuiltinSynth* synth = out.SynthOf(port.Handle);
    ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
    ASSERT_EQ(synth->AudioDriverName(), "pulseaudio");
    port.SetProgram(0, 19);
    port.ApplyChannelSetup(90, 0);
    port.NoteOn(0, 60, 100, 5, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The server stops answering.
    struct Frozen {
        pid_t pid;
        ~Frozen() { kill(pid, SIGCONT); }
    } frozen{server.Pid()};
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // A SoundFont switch is loaded and handed over without the server.
    SwitchOutcome outcome;
    out.SwitchSoundFont(kFluidR3, outcome.Callback());
    EXPECT_EQ(outcome.Wait().code, ErrorCode::None);
    EXPECT_EQ(out.CurrentSoundFont(), kFluidR3);
    for (int i = 0; i < 5; ++i)
        port.Tick();

    // A device switch and a close return at once, and the synthesizers they
    // close end while the server is still frozen: the playing one's stream,
    // and the new one's attempt to open one, give up on it.
    port.Close();
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    port.Close();
    EXPECT_EQ(out.Status().state, SynthState::Closed);
    EXPECT_TRUE(out.WaitClosed(kLoadMs)) << "a synthesizer waits for the frozen server";
    std::ifstream stat("/proc/" + std::to_string(server.Pid()) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    EXPECT_EQ(state, "T") << "the server was not frozen";
}

TEST(SystemMidiTest, PreferredSoundFontIsTriedFirstAndAMissingOneIsPassedOverQuietly)
{
    struct Case {
        std::string preferred, expect;
    };
    for (const Case& c : {Case{kFluidR3, kFluidR3}, Case{"/nonexistent/aurelo/gone.sf2", kTimGM}, Case{"", kTimGM}}) {
        SCOPED_TRACE(c.preferred);
        testing::internal::CaptureStderr();
        SystemMidiOutput out(RenderOnly(kTimGM));
        out.PreferSoundFont(c.preferred);
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
        BuiltinSynth* synth = out.SynthOf(h);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        EXPECT_TRUE(synth->Ready());
        EXPECT_EQ(synth->SoundFont(), c.expect);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(SystemMidiTest, ClosingWhileTheSoundFontLoadsIsSafe)
{
    SystemMidiOutput out(RenderOnly(kFluidR3));
    for (int i = 0; i < 3; ++i) {
        MidiOutHandle h = 0;
        ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(out.ShortMsg(h, 0x05C0), MMSYSERR_NOERROR);
        EXPECT_EQ(out.Close(h), MMSYSERR_NOERROR);
        EXPECT_EQ(out.Close(h), MMSYSERR_INVALHANDLE);
    }
    // Left open on purpose: the layer releases it when it goes.
    MidiOutHandle h = 0;
    ASSERT_EQ(out.Open(h, 0), MMSYSERR_NOERROR);
}

TEST(SystemMidiTest, SoundFontSearchTakesTheFirstRealSoundFont)
{
    // A dangling link (an alternatives entry whose package is gone) and a file
    // that is no SoundFont are passed over, and the search goes on.
    char dir[] = "/tmp/aurelo-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path d = dir;
    fs::create_symlink(d / "gone.sf2", d / "default-GM.sf2");
    std::ofstream(d / "broken.sf2") << "RIFF but not a SoundFont";
    fs::create_symlink(kTimGM, d / "small.sf2");
    const std::vector<std::string> candidates = {(d / "default-GM.sf2").string(), (d / "missing.sf2").string(),
                                                 (d / "broken.sf2").string(), (d / "small.sf2").string(), kFluidR3};
    EXPECT_EQ(BuiltinSynth::FindSoundFont(candidates), (d / "small.sf2").string());
    EXPECT_EQ(BuiltinSynth::FindSoundFont({candidates.begin(), candidates.begin() + 3}), "");
    fs::remove_all(d);
}

TEST(SystemMidiTest, RealAlsaPortListsAndOpens)
{
    if (!AlsaSequencer::SequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    SystemMidiOutput out;
    for (int i = 1; i < out.GetNumDevs(); ++i) {
        std::string name;
        ASSERT_EQ(out.GetDevName(i, name), MMSYSERR_NOERROR);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name.rfind("Aurelo:", 0), 0u) << "our own client is listed";
        EXPECT_EQ(name.find(" 1"), std::string::npos) << "numbers in a name: " << name;
    }
    if (out.GetNumDevs() < 2)
        GTEST_SKIP() << "the sequencer has no writable port";
    MidiOutHandle h = 0;
    ASSERT_EQ(out.Open(h, 1), MMSYSERR_NOERROR);
    EXPECT_EQ(out.ShortMsg(h, 0x643C90u), MMSYSERR_NOERROR);
    EXPECT_EQ(out.ShortMsg(h, 0x003C90u), MMSYSERR_NOERROR);
    EXPECT_EQ(out.Close(h), MMSYSERR_NOERROR);
}

TEST_F(SynthTest, PortPlaysThroughTheBuiltinSynthEndToEnd)
{
    out = std::make_unique<SystemMidiOutput>(RenderOnly(kTimGM));
    {
        TMidiPort port(*out);
        port.DeviceId = -1; // the old mapper opens the synthesizer
        port.Open();
        ASSERT_NE(port.Handle, 0u);
        handle = port.Handle;
        synth = out->SynthOf(port.Handle);
        ASSERT_NE(synth, nullptr);
        port.SetProgram(0, 19 + 256); // low 8 bits go out: 19
        port.SetProgram(1, 0x80 | 40); // 7-bit masked by the device: 40
        port.ApplyChannelSetup(90, 1);
        ASSERT_TRUE(synth->WaitLoaded(kLoadMs));
        int program = -1, volume = -1, pan = -1;
        ASSERT_TRUE(synth->ChannelState(1, program, volume, pan));
        EXPECT_EQ(program, 40);
        EXPECT_EQ(volume, 90);
        EXPECT_EQ(pan, 96);

        ASSERT_EQ(port.NoteOn(0, 60, 100, 5, 0), 0);
        const Sound first = Render(0.3);
        EXPECT_GT(first.peak, 0.08); // -22 dBFS; the organ peaks a little lower at 48 kHz than at 44.1
        EXPECT_GT(first.left, 2 * first.right); // stereo: the left column on the left
        for (int i = 0; i < 5; ++i)
            port.Tick();
        EXPECT_EQ(port.Slots[0].Busy, 0);
        Render(3.0);
        EXPECT_LT(Render(0.2).peak, kSilence); // the organ stopped with its note-off

        ASSERT_EQ(port.NoteOn(1, 67, 100, 100, 12), 0);
        const Sound second = Render(0.25);
        EXPECT_GT(second.right, 2 * second.left);
        port.Close(); // all-notes-off, then the synth goes
        EXPECT_EQ(out->SynthOf(handle), nullptr);
        EXPECT_EQ(port.Send(0x90, 60, 100), MMSYSERR_INVALHANDLE);
    }
    synth = nullptr;
}

} // namespace
