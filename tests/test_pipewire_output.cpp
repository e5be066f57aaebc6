// The built-in synthesizer on a private PipeWire server: it takes the native
// stream (not PipeWire's PulseAudio protocol), plays real FluidSynth notes into
// the null sink, leaves the graph while nothing sounds and plays the next note,
// lets go of the stream with the daemon frozen, and comes back after the
// daemon was killed and started again.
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

    // The properties of the graph's node of that name, as pw-dump shows them; "" if there is none.
    std::string NodeProps(const std::string& name)
    {
        const std::string file = testing::TempDir() + "/pw-dump.json";
        if (!graph.Run("pw-dump >" + file))
            return "";
        std::ifstream in(file);
        const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    EXPECT_EQ(synth.AudioDriverName(), "pipewire");
    pulse_test::NullSinkServer server{pulse_test::NullSinkServer::Running{}};
    pulse_test::MonitorRecorder rec(server);
    ASSERT_TRUE(rec.WaitFrames(kRate / 10));
    synth.Send(0xC0, 19, 0);
    synth.Send(0x90, 67, 100);
    const std::size_t onset = Onset(rec, 0, 300);
    EXPECT_NE(onset, std::string::npos) << "silent after the daemon came back";
}

} // namespace
