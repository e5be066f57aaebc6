// The built-in synthesizer on a private PipeWire server: it takes the native
// stream (not PipeWire's PulseAudio protocol), plays real FluidSynth notes into
// the null sink, leaves the graph while nothing sounds and plays the next note,
// lets go of the stream with the daemon frozen, comes back after the daemon
// was killed and started again or replaced by PulseAudio, and moves from
// pipewire-pulse to the native stream once a daemon frozen at its start answers.
#include "devices/builtin_synth.h"
#include "devices/pipewire_output.h"
#include "devices/system_midi.h"
#include "devices/system_midi_output.h"
#include "engine/midi_port.h"
#include "pipewire_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>

namespace {

const std::string kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = pulse_test::MonitorRecorder::kRate;

class PipeWireTest : public ::testing::Test {
protected:
    explicit PipeWireTest(int clockRate = 0)
        : graph(clockRate)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(graph.Ok()) << "a private PipeWire server did not start";
        graph.Point();
    }

    // The first frame above 'threshold' from 'from' on, waiting up to 8 s for it.
    static std::size_t Onset(pulse_test::MonitorRecorder& rec, std::size_t from, int threshold)
    {
        const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(8);
        std::size_t onset = rec.FirstAbove(from, threshold);
        while (onset == std::string::npos && pulse_test::Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            onset = rec.FirstAbove(from, threshold);
        }
        return onset;
    }

    // What pw-dump shows of the graph; "" if it fails.
    std::string Dump()
    {
        const std::string file = (graph.Folder() / "pw-dump.json").string();
        if (!graph.Run("pw-dump >" + file))
            return "";
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The properties of the graph's node of that name, as pw-dump shows them; "" if there is none.
    std::string NodeProps(const std::string& name)
    {
        const std::string dump = Dump();
        const std::size_t at = dump.find("\"node.name\": \"" + name + "\"");
        if (at == std::string::npos)
            return "";
        const std::size_t from = dump.rfind("\"props\": {", at);
        const std::size_t to = dump.find('}', at);
        return from == std::string::npos || to == std::string::npos ? "" : dump.substr(from, to - from);
    }

    pulse_test::PipeWireGraph graph;
};

TEST_F(PipeWireTest, SynthPlaysThroughTheNativeStream)
{
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    // Mixers show the stream by the name the windows give it, in their language.
    o.synth.streamName = "Built-in Synthesizer";
    o.alsa = false;
    SystemMidiOutput out(o);
    TMidiPort port(out);
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    BuiltinSynth* synth = out.SynthOf(port.Handle);
    ASSERT_TRUE(synth->WaitLoaded(20000));
    ASSERT_EQ(synth->AudioDriverName(), "pipewire");
    // The graph shows the program's own node, from a native client: a stream
    // through pipewire-pulse would carry that server's client API instead.
    const std::string props = NodeProps("aurelo");
    EXPECT_NE(props.find("\"application.name\": \"Aurelo\""), std::string::npos) << props;
    EXPECT_NE(props.find("\"media.class\": \"Stream/Output/Audio\""), std::string::npos) << props;
    EXPECT_EQ(props.find("pipewire-pulse"), std::string::npos) << props;
    EXPECT_NE(props.find("\"media.name\": \"Built-in Synthesizer\""), std::string::npos) << props;

    port.SetProgram(0, 19); // an organ holds its note as long as the key is down
    port.ApplyChannelSetup(90, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t quietFrom = rec.Frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t noteFrom = rec.Frames();
    EXPECT_LT(rec.Peak(quietFrom, noteFrom), 64) << "sound before any note";

    port.NoteOn(0, 60, 80, 100, 0);
    const std::size_t onset = Onset(rec, noteFrom, 64);
    ASSERT_NE(onset, std::string::npos) << "no sound came out";
    ASSERT_TRUE(rec.WaitFrames(onset + kRate / 2));
    // Loud (above -40 dBFS) and held: the stream keeps running at the graph's pace.
    EXPECT_GT(rec.Peak(onset, onset + kRate / 4), 330);
    EXPECT_GT(rec.Peak(onset + kRate / 4, onset + kRate / 2), 330);

    port.Close();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t afterClose = rec.Frames();
    ASSERT_TRUE(rec.WaitFrames(afterClose + kRate / 5));
    EXPECT_EQ(rec.Peak(afterClose, afterClose + kRate / 5), 0) << "sound after the device closed";
    EXPECT_EQ(NodeProps("aurelo"), "") << "the stream outlived the close";
}

// The latency choice asks the graph for its quantum, and a change opens the
// native stream again with the new one (no reconnection counted).
TEST_F(PipeWireTest, TheLatencyChoiceSetsTheNodesQuantum)
{
    SystemMidiOptions o;
    o.synth.soundFonts = {kTimGM};
    o.alsa = false;
    SystemMidiOutput out(o);
    out.SetLatency(0);
    TMidiPort port(out);
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    BuiltinSynth* synth = out.SynthOf(port.Handle);
    ASSERT_TRUE(synth->WaitLoaded(20000));
    ASSERT_EQ(synth->AudioDriverName(), "pipewire");
    EXPECT_NE(NodeProps("aurelo").find("\"node.latency\": \"256/48000\""), std::string::npos) << NodeProps("aurelo");
    out.SetLatency(2);
    std::string props;
    for (int i = 0; i < 100 && props.find("\"node.latency\": \"1024/48000\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        props = NodeProps("aurelo");
    }
    EXPECT_NE(props.find("\"node.latency\": \"1024/48000\""), std::string::npos) << props;
    EXPECT_EQ(synth->AudioDriverName(), "pipewire");
    EXPECT_EQ(synth->Reconnections(), 0);
}

TEST_F(PipeWireTest, AStreamThatRestsLeavesTheGraphUntilWokenThenPlays)
{
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    // A tone while 'sound' is set; silence, and a rest, while it is not.
    WakeSignal wake;
    std::atomic<bool> sound{false};
    double phase = 0; // the graph thread's
    auto stream = PipeWireOutput::Open(
        48000, 128,
        [&](float* l, float* r, int frames, std::int64_t) {
            const bool on = sound.load();
            for (int i = 0; i < frames; ++i, phase += 2 * M_PI * 440 / 48000)
                l[i] = r[i] = on ? 0.5f * float(std::sin(phase)) : 0.0f;
            return !on;
        },
        [&] { return !sound.load(); }, &wake);
    ASSERT_NE(stream, nullptr);
    auto waitFor = [](auto done) {
        const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(5);
        while (!done() && pulse_test::Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return stream->Inactive(); })) << "a silent stream stayed on the graph";
    const std::int64_t restingCycles = stream->Cycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stream->Cycles(), restingCycles) << "a resting stream was still run";

    // Woken: back on the graph, and the tone is heard.
    const std::size_t wakeFrom = rec.Frames();
    sound = true;
    wake.Raise();
    ASSERT_TRUE(waitFor([&] { return !stream->Inactive() && stream->Cycles() > restingCycles + 10; }))
        << "the wake signal did not bring the stream back";
    EXPECT_NE(Onset(rec, wakeFrom, 3000), std::string::npos) << "the tone after the rest was not heard";
}

TEST_F(PipeWireTest, TheSynthRestsOnTheNativeStreamAndTheNextNoteIsHeard)
{
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    BuiltinSynthOptions o;
    o.idleAfterSeconds = 0.3;
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(20000));
    ASSERT_EQ(synth.AudioDriverName(), "pipewire");
    synth.Send(0xC0, 19, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(5);
        while (!synth.Resting() && pulse_test::Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(synth.Resting()) << "the stream did not rest";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t from = rec.Frames();
        synth.Send(0x90, 60, 100);
        const std::size_t onset = Onset(rec, from, 300);
        EXPECT_NE(onset, std::string::npos) << "the note after a rest was not heard";
        if (onset != std::string::npos) {
            EXPECT_LT(onset - from, std::size_t(kRate / 5)) << "the note after a rest came late";
        }
        synth.Send(0x80, 60, 0);
        synth.Send(0xB0, 120, 0); // all sound off: no release tail
    }
}

TEST_F(PipeWireTest, SwitchingAndClosingWithTheDaemonFrozenReturn)
{
    // Closing the stream directly, and the synthesizer that owns one (after a
    // SoundFont switch), while the daemon is stopped: none may wait for it.
    for (const bool wholeSynth : {false, true}) {
        SCOPED_TRACE(wholeSynth ? "the synthesizer" : "the stream");
        std::unique_ptr<PipeWireOutput> stream;
        std::unique_ptr<BuiltinSynth> synth;
        if (wholeSynth) {
            BuiltinSynthOptions o;
            o.soundFonts = {kTimGM};
            synth = std::make_unique<BuiltinSynth>(kTimGM, o);
            ASSERT_TRUE(synth->WaitLoaded(20000));
            ASSERT_EQ(synth->AudioDriverName(), "pipewire");
            synth->Send(0xC0, 19, 0);
            synth->Send(0x90, 60, 100);
        } else {
            stream = PipeWireOutput::Open(48000, 128, [](float* l, float* r, int frames, std::int64_t) {
                for (int i = 0; i < frames; ++i)
                    l[i] = r[i] = 0.1f;
            });
            ASSERT_NE(stream, nullptr);
            const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(5);
            while (stream->Cycles() < 10 && pulse_test::Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_GE(stream->Cycles(), 10) << "the graph never ran the stream";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        graph.Freeze();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (wholeSynth) {
            // A SoundFont switch meanwhile: the new font takes over without the daemon.
            auto switched = std::make_shared<std::promise<Error>>();
            auto result = switched->get_future();
            synth->SwitchSoundFont(kTimGM, [switched](const Error& e) { switched->set_value(e); });
            const bool done = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(done) << "the SoundFont switch waited for the frozen daemon";
            if (done) {
                EXPECT_FALSE(result.get()) << "the switch failed";
            }
        }
        auto closed = std::async(std::launch::async, [&] {
            stream.reset();
            synth.reset();
        });
        // A hang is what this looks for, not a speed: the bound is generous.
        const bool returned = closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        graph.Resume();
        closed.wait();
        EXPECT_TRUE(returned) << "the close waited for the frozen daemon";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

TEST_F(PipeWireTest, StreamFailsWhenTheDaemonDiesAndTheSynthComesBack)
{
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(20000));
    ASSERT_EQ(synth.AudioDriverName(), "pipewire");

    auto stream = PipeWireOutput::Open(48000, 128, [](float* l, float* r, int frames, std::int64_t) {
        std::fill(l, l + frames, 0.0f);
        std::fill(r, r + frames, 0.0f);
    });
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->Failed());
    graph.Restart();
    const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(10);
    while (!stream->Failed() && pulse_test::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(stream->Failed()) << "a stream whose daemon died still looks alive";
    ASSERT_TRUE(graph.Ok()) << "the private PipeWire server did not come back";

    // The synthesizer opens a native stream again, and a key pressed now sounds.
    while (synth.Reconnections() < 1 && pulse_test::Clock::now() < deadline + std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(synth.Reconnections(), 1);
    // Natively, at once or after a stream through pipewire-pulse, which may
    // answer first while the daemon comes back.
    while (synth.AudioDriverName() != "pipewire" && pulse_test::Clock::now() < deadline + std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(synth.AudioDriverName(), "pipewire");
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));
    synth.Send(0xC0, 19, 0);
    synth.Send(0x90, 67, 100);
    const std::size_t onset = Onset(rec, 0, 300);
    EXPECT_NE(onset, std::string::npos) << "silent after the daemon came back";
}

// A graph set to run at 44.1 kHz, as some desktops are.
class PipeWireAt44100Test : public PipeWireTest {
protected:
    PipeWireAt44100Test()
        : PipeWireTest(44100)
    {
    }
};

// The period in frames of what sounds in [from, to) of the left channel, by
// autocorrelation over lags from 'shortest' to 'longest'.
int PeriodFrames(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t to, int shortest, int longest)
{
    int best = 0;
    double bestScore = -1;
    for (int lag = shortest; lag <= longest; ++lag) {
        double score = 0;
        for (std::size_t i = from; i + std::size_t(lag) < to; ++i)
            score += double(stereo[2 * i]) * double(stereo[2 * (i + std::size_t(lag))]);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The synth renders at the graph's rate: its stream's format is the graph's
// (a stream at 48 kHz would be resampled every cycle), an A sounds at 440 Hz
// (rendered for 48 kHz it would sound at 404 Hz), and two notes sent half a
// second apart still sound half a second apart.
TEST_F(PipeWireAt44100Test, TheSynthRendersAtTheGraphsRate)
{
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    BuiltinSynth synth(kTimGM, BuiltinSynthOptions{});
    ASSERT_TRUE(synth.WaitLoaded(20000));
    ASSERT_EQ(synth.AudioDriverName(), "pipewire");
    const std::string dump = Dump();
    const std::size_t node = dump.find("\"node.name\": \"aurelo\"");
    ASSERT_NE(node, std::string::npos) << dump;
    const std::size_t from = dump.rfind("\"info\": {", node);
    const std::size_t format = dump.find("\"Format\": [", from);
    ASSERT_NE(format, std::string::npos) << dump.substr(from, 4000);
    const std::size_t rate = dump.find("\"rate\": ", format);
    ASSERT_NE(rate, std::string::npos);
    EXPECT_EQ(std::atoi(dump.c_str() + rate + 8), 44100) << dump.substr(format, 400);

    synth.Send(0xC0, 19, 0); // an organ: a steady tone while the key is down
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t quiet = rec.Frames();
    const auto first = pulse_test::Clock::now();
    synth.Send(0x90, 69, 100);
    std::this_thread::sleep_until(first + std::chrono::milliseconds(400));
    synth.Send(0x80, 69, 0);
    synth.Send(0xB0, 120, 0); // all sound off: nothing rings into the second note
    std::this_thread::sleep_until(first + std::chrono::milliseconds(500));
    synth.Send(0x90, 69, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    synth.Send(0x80, 69, 0);

    const std::size_t onset = Onset(rec, quiet, 300);
    ASSERT_NE(onset, std::string::npos) << "no sound came out";
    const std::size_t silent = onset + kRate * 45 / 100; // between the two notes
    ASSERT_TRUE(rec.WaitFrames(silent + kRate / 2));
    const std::size_t second = rec.FirstAbove(silent, 300);
    ASSERT_NE(second, std::string::npos) << "the second note was not heard";
    EXPECT_NEAR(double(second - onset) / kRate, 0.5, 0.006) << "the second note was not half a second after the first";

    const int period = PeriodFrames(rec.Samples(), onset + kRate / 10, onset + kRate / 10 + 4096, 80, 125);
    EXPECT_NEAR(double(kRate) / period, 440.0, 5.0) << "the A was out of tune";
}

// Waits up to 'seconds' for done(); its last answer.
template <class F> bool WaitUntil(F done, int seconds)
{
    const auto deadline = pulse_test::Clock::now() + std::chrono::seconds(seconds);
    while (!done() && pulse_test::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
}

// The longest run of 10 ms windows without sound (peak under 64) in [from, to).
double LongestSilenceSeconds(pulse_test::MonitorRecorder& rec, std::size_t from, std::size_t to)
{
    const std::size_t window = kRate / 100;
    std::size_t run = 0, longest = 0;
    for (std::size_t at = from; at + window <= to; at += window) {
        run = rec.Peak(at, at + window) < 64 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / 100;
}

TEST_F(PipeWireTest, ALostStreamComesBackThroughPulseAudioWhenThatAnswersInstead)
{
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(20000));
    ASSERT_EQ(synth.AudioDriverName(), "pipewire");

    // PipeWire stops for good, and PulseAudio starts in its place, at the
    // socket the environment names.
    graph.Kill();
    std::error_code ec;
    for (const char* stale : {"native", "pid"})
        std::filesystem::remove(graph.PulseSocket().parent_path() / stale, ec);
    pid_t pulse = pulse_test::Spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disallow-module-loading",
         "-L", std::string("module-null-sink sink_name=") + pulse_test::NullSinkServer::kSink + " rate=48000", "-L",
         "module-native-protocol-unix auth-anonymous=1"},
        {}, -1, -1);
    struct StopPulse {
        pid_t& pid;
        ~StopPulse() { pulse_test::Stop(pid); }
    } stopPulse{pulse};
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(graph.PulseSocket()); }, 10))
        << "PulseAudio did not start";

    ASSERT_TRUE(WaitUntil([&] { return synth.AudioDriverName() == "pulseaudio"; }, 20))
        << "no stream after the server changed (" << synth.AudioDriverName() << ")";
    EXPECT_EQ(synth.Reconnections(), 1);
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));
    synth.Send(0xC0, 19, 0);
    synth.Send(0x90, 67, 100);
    EXPECT_NE(Onset(rec, 0, 300), std::string::npos) << "silent on the server that answers now";
    synth.Send(0xB0, 120, 0);
}

TEST_F(PipeWireTest, StartedWhilePipeWireDoesNotAnswerItMovesToTheNativeStreamOnceItDoes)
{
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));

    // Started with the daemon frozen: the native stream is given up after
    // two seconds, and the PulseAudio protocol (pipewire-pulse, which waits
    // for the daemon too) answers once the daemon is thawed a second later.
    graph.Freeze();
    BuiltinSynthOptions o;
    o.soundFonts = {kTimGM};
    BuiltinSynth synth(kTimGM, o);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    graph.Resume();
    ASSERT_TRUE(synth.WaitLoaded(20000));
    // An organ holds its note as long as the key is down, across the move.
    synth.Send(0xC0, 19, 0);
    synth.Send(0x90, 60, 100);
    ASSERT_EQ(synth.AudioDriverName(), "pulseaudio") << "the start did not come through pipewire-pulse";
    const std::size_t onset = Onset(rec, 0, 300);
    ASSERT_NE(onset, std::string::npos) << "silent through pipewire-pulse";

    ASSERT_TRUE(WaitUntil([&] { return synth.AudioDriverName() == "pipewire"; }, 20))
        << "still on " << synth.AudioDriverName() << " with PipeWire answering";
    EXPECT_EQ(synth.Reconnections(), 0);
    const std::string props = NodeProps("aurelo");
    EXPECT_NE(props.find("\"media.class\": \"Stream/Output/Audio\""), std::string::npos) << props;
    EXPECT_EQ(props.find("pipewire-pulse"), std::string::npos) << props;

    // The held note sounds on through the native stream, with no gap longer
    // than a reconnection's, and ends when released.
    const std::size_t moved = rec.Frames();
    ASSERT_TRUE(rec.WaitFrames(moved + kRate / 2));
    EXPECT_GT(rec.Peak(moved + kRate / 4, moved + kRate / 2), 330) << "the held note was lost in the move";
    const double gap = LongestSilenceSeconds(rec, onset, moved + kRate / 2);
    EXPECT_LT(gap, 0.5);
    std::printf("the move to the native stream: longest silence %.2f s\n", gap);
    synth.Send(0x80, 60, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t released = rec.Frames();
    ASSERT_TRUE(rec.WaitFrames(released + kRate / 5));
    EXPECT_LT(rec.Peak(released, released + kRate / 5), 64) << "a note hangs after the move";
}

} // namespace
