// Aurelo's own MIDI port in a PipeWire graph: the node is there as a MIDI
// source, and a JACK program on the graph (through pw-jack) that connects to
// it hears every note, sample-exact on the tick's grid.
#include "devices/system_midi.h"
#include "devices/own_midi_port.h"
#include "devices/pipewire_midi.h"
#include "devices/system_midi_output.h"
#include "engine/midi_port.h"
#include "pipewire_graph.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kListener = std::string(AURELO_TEST_SOURCE_DIR) + "/jack_midi_listener.py";

SystemMidiOptions NoSynthSound()
{
    SystemMidiOptions o;
    o.synth.audio = false;
    o.alsa = false;
    return o;
}

class OwnPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!graph.Ok())
            GTEST_SKIP() << "no private PipeWire server could be started";
        graph.Point();
    }

    // The props of the node called name in pw-dump, or "".
    std::string NodeProps(const std::string& name)
    {
        const std::string file = "/tmp/aurelo-own-port-dump-" + std::to_string(getpid()) + ".json";
        const bool ok = graph.Run("pw-dump >" + file);
        std::ifstream in(file);
        const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(file.c_str());
        const std::size_t at = ok ? dump.find("\"node.name\": \"" + name + "\"") : std::string::npos;
        if (at == std::string::npos)
            return "";
        const std::size_t from = dump.rfind("\"props\": {", at);
        const std::size_t to = dump.find('}', at);
        return from == std::string::npos || to == std::string::npos ? "" : dump.substr(from, to - from);
    }

    pulse_test::PipeWireGraph graph;
};

// The ticks of these tests are sent on time whatever else this machine runs:
// what is tested is where the port puts them, not how late a busy machine
// wakes a thread (the end-to-end scenario plays with the window's own timer).
// Undone at the end of the scope.
class OnTimeThread {
public:
    OnTimeThread()
    {
        pthread_getschedparam(pthread_self(), &policy_, &param_);
        sched_param rt{};
        rt.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt);
    }
    ~OnTimeThread() { pthread_setschedparam(pthread_self(), policy_, &param_); }

private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

// A measurement with a listener on a shared, busy machine, run up to three
// times: a listener that misses a graph cycle loses the notes in it, which
// says nothing of the port. Its failures count when every run failed; the
// runs that failed say why on standard output.
template <class F> void Attempts(F run)
{
    for (int attempt = 1; attempt < 3; ++attempt) {
        testing::TestPartResultArray failures;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            run();
        }
        if (failures.size() == 0)
            return;
        std::printf("run %d failed, once more: %s\n", attempt, failures.GetTestPartResult(0).message());
    }
    run();
}

// The listener runs at a real-time priority, as a DAW's audio thread does,
// so that a busy machine is less likely to make it miss a graph cycle.
// A line of the listener's standard output within the time, or "".
std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

// The JACK listener on Aurelo's port, writing what it hears to heardFile.
// Its "ready" line comes once it has linked to the node, so Ready() waits
// for the node to be there.
struct Listener {
    pid_t pid = -1;
    int out = -1; // its standard output
    std::string Ready()
    {
        std::string line;
        if (out >= 0) {
            line = ReadLine(out, 20000);
            close(out);
            out = -1;
        }
        return line;
    }
};

Listener SpawnListener(const std::vector<std::string>& env, const std::string& heardFile)
{
    Listener l;
    int fds[2];
    if (pipe(fds) != 0)
        return l;
    l.pid = pulse_test::Spawn({"chrt", "-f", "20", "pw-jack", "/usr/bin/python3", kListener, "Aurelo", heardFile}, env,
                              fds[1], -1);
    close(fds[1]);
    l.out = fds[0];
    return l;
}

// What the listener heard, a line each: the frame and the bytes in hex. The
// file goes once it is read.
std::vector<std::pair<long long, std::string>> ReadHeard(const std::string& file)
{
    std::vector<std::pair<long long, std::string>> heard;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long frame = 0;
        std::string hex;
        fields >> frame >> hex;
        heard.emplace_back(frame, hex);
    }
    std::remove(file.c_str());
    return heard;
}

TEST_F(OwnPortTest, TheNodeIsAMidiSourceInTheGraphAndTheListOffersItAlone)
{
    SystemMidiOutput out(NoSynthSound());
    std::string props;
    for (int i = 0; i < 100 && props.empty(); ++i) {
        props = NodeProps("Aurelo");
        if (props.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(props.empty()) << "no node Aurelo in the graph";
    EXPECT_NE(props.find("\"media.class\": \"Midi/Source\""), std::string::npos) << props;
    std::string last;
    ASSERT_EQ(out.GetDevName(out.GetNumDevs() - 1, last), MMSYSERR_NOERROR);
    EXPECT_EQ(last, kOwnPortName);
    // Gone with the device layer.
    {
        SystemMidiOutput gone(NoSynthSound());
    }
}

TEST_F(OwnPortTest, TheNodeIsMadeAgainWhenTheDaemonRestarts)
{
    SystemMidiOutput out(NoSynthSound());
    TMidiPort port(out);
    port.DeviceId = out.GetNumDevs() - 1;
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    for (int i = 0; i < 100 && NodeProps("Aurelo").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(NodeProps("Aurelo").empty());
    graph.Restart();
    ASSERT_TRUE(graph.Ok());
    // The node comes back as the program plays on (a message every tick).
    std::string props;
    for (int i = 0; i < 200 && props.empty(); ++i) {
        port.SetVolume(0, 90);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i % 10 == 9)
            props = NodeProps("Aurelo");
    }
    EXPECT_NE(props.find("Midi/Source"), std::string::npos) << "no node after the restart";
}

TEST_F(OwnPortTest, AJackListenerHearsEveryNoteOnTheTicksGrid)
{
    Attempts([this] {
        SystemMidiOutput out(NoSynthSound());
        Listener heard = SpawnListener(graph.Env(), "/tmp/aurelo-own-port-heard-" + std::to_string(getpid()));
        pid_t listener = heard.pid;
        ASSERT_GT(listener, 0);
        const std::string ready = heard.Ready();
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "listener said: " << ready;

        // Aurelo's own port alone, as a user who plays a DAW's instrument picks it.
        TMidiPort port(out);
        port.DeviceId = out.GetNumDevs() - 1;
        port.Open();
        ASSERT_NE(port.Handle, 0u);
        port.ApplyChannelSetup(90, 1);
        // Ticks as a window timer gives them: 50 ms apart, late by up to 2 ms
        // (within the 3 ms the delay leaves them), the first one on time (a tick
        // earlier than the first would rightly move the grid to it); a note on
        // every other tick, as the bars start them, with its note-off.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> late(0, 2000);
        const OnTimeThread onTime;
        const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        constexpr int kTicks = 80;
        int notes = 0;
        for (int t = 0; t < kTicks; ++t) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * t) +
                                          std::chrono::microseconds(t == 0 ? 0 : late(random)));
            if (t % 2 == 0) {
                port.NoteOn(t % 4 == 0 ? 0 : 1, 60 + t % 12, 100, 2, 0);
                ++notes;
            }
            port.Tick();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pulse_test::Stop(listener);

        const std::string heardFile = "/tmp/aurelo-own-port-heard-" + std::to_string(getpid());
        std::vector<long long> noteOns;
        int programs = 0;
        for (const auto& [frame, hex] : ReadHeard(heardFile)) {
            if (hex.size() == 6 && (hex[0] == '9') && hex.substr(4) != "00")
                noteOns.push_back(frame);
            if (hex[0] == 'c')
                ++programs;
        }
        EXPECT_EQ(programs, 16);
        ASSERT_EQ(int(noteOns.size()), notes) << "every note once";
        // On the grid: 100 ms (4800 frames at 48 kHz) apart within a frame, so
        // the delay from grid point to frame is the same for all of them.
        for (std::size_t i = 1; i < noteOns.size(); ++i) {
            const long long step = noteOns[i] - noteOns[i - 1];
            EXPECT_NEAR(double(step), 4800.0, 1.0) << "note " << i;
        }
    });
}

TEST_F(OwnPortTest, NotesPlayedBeforeAListenerLinksDoNotBurstOutWhenItDoes)
{
    // Aurelo plays while a DAW links to its port: the graph runs the node
    // from then on. The notes sent before are not all let out in its first
    // cycle, off the beat: every note-on the listener hears is on the ticks'
    // grid, from the first.
    Attempts([this] {
        SystemMidiOutput out(NoSynthSound());
        TMidiPort port(out);
        port.DeviceId = out.GetNumDevs() - 1;
        port.Open();
        ASSERT_NE(port.Handle, 0u);
        constexpr int kTicks = 60;
        std::thread player([&port] {
            const OnTimeThread onTime;
            const auto start = std::chrono::steady_clock::now();
            for (int t = 0; t < kTicks; ++t) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * t));
                port.NoteOn(t % 2, 60 + t % 12, 100, 2, 0);
                port.Tick();
            }
        });
        const std::string heardFile = "/tmp/aurelo-own-port-heard-" + std::to_string(getpid());
        Listener heard = SpawnListener(graph.Env(), heardFile);
        pid_t listener = heard.pid;
        const std::string ready = heard.Ready();
        player.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (listener > 0)
            pulse_test::Stop(listener);
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "listener said: " << ready;

        std::vector<long long> noteOns;
        for (const auto& [frame, hex] : ReadHeard(heardFile)) {
            if (hex.size() == 6 && hex[0] == '9' && hex.substr(4) != "00" &&
                (noteOns.empty() || noteOns.back() != frame))
                noteOns.push_back(frame);
        }
        ASSERT_GE(noteOns.size(), 10u) << "the listener heard the ticks after it linked";
        for (std::size_t i = 1; i < noteOns.size(); ++i) {
            const long long off = (noteOns[i] - noteOns[0] + 1) % 2400;
            EXPECT_LE(off, 2) << "note-on " << i << " is " << noteOns[i] - noteOns[0]
                              << " frames after the first heard, not whole ticks of 2400";
        }
    });
}

TEST_F(OwnPortTest, MidiClockKeepsTheNotesGridThreeClocksATick)
{
    struct Case {
        const char* name;
        std::int64_t tickNs;
        bool followTempo; // the tick length from the instrument's clock, as the program runs it
        long long clockFrames; // a third of a tick at 48 kHz
    };
    const Case cases[] = {
        {"150 BPM, the fixed tick", 50'000'000, false, 800},
        {"120 BPM, the tempo followed", 62'500'000, true, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attempts([this, &c] {
            SystemMidiOutput out(NoSynthSound());
            const auto tempo = std::make_shared<const std::atomic<std::int64_t>>(c.tickNs);
            if (c.followTempo)
                out.FollowTempo(tempo);
            const std::string heardFile = "/tmp/aurelo-own-port-clock-" + std::to_string(getpid());
            Listener heard = SpawnListener(graph.Env(), heardFile);
            pid_t listener = heard.pid;
            ASSERT_GT(listener, 0);
            const std::string ready = heard.Ready();
            ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "listener said: " << ready;

            TMidiPort port(out);
            port.DeviceId = out.GetNumDevs() - 1;
            port.Open();
            ASSERT_NE(port.Handle, 0u);
            out.Own()->Node()->SetClock(true, c.followTempo ? 50'000'000 : c.tickNs);
            const OnTimeThread onTime;
            const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            for (int t = 0; t < 40; ++t) {
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(c.tickNs * t));
                if (t % 2 == 0)
                    port.NoteOn(0, 60, 100, 1, 0);
                port.Tick();
            }
            out.Own()->Node()->SetClock(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(out.Own()->Node()->ClockStopped());
            pulse_test::Stop(listener);

            std::vector<long long> clocks, notes;
            int starts = 0, stops = 0;
            long long startFrame = -1, stopFrame = -1;
            for (const auto& [frame, hex] : ReadHeard(heardFile)) {
                if (hex == "f8")
                    clocks.push_back(frame);
                else if (hex == "fa")
                    ++starts, startFrame = frame;
                else if (hex == "fc")
                    ++stops, stopFrame = frame;
                else if (hex.size() == 6 && hex[0] == '9' && hex.substr(4) != "00")
                    notes.push_back(frame);
            }
            EXPECT_EQ(starts, 1);
            EXPECT_EQ(stops, 1);
            ASSERT_GE(clocks.size(), 100u) << "40 ticks of clocks, three a tick";
            EXPECT_EQ(clocks.front(), startFrame);
            EXPECT_GT(stopFrame, clocks.back());
            // From the first note on, a clock every third of a tick, and each
            // note on one of them.
            ASSERT_FALSE(notes.empty());
            std::size_t first = 0;
            while (first < clocks.size() && clocks[first] < notes.front())
                ++first;
            ASSERT_LT(first, clocks.size());
            EXPECT_EQ(clocks[first], notes.front());
            // Where the clock moves onto the notes' grid, one interval takes up
            // the shift, by at most half a clock.
            if (first > 0) {
                EXPECT_GE(2 * (clocks[first] - clocks[first - 1]), c.clockFrames);
                EXPECT_LE(2 * (clocks[first] - clocks[first - 1]), 3 * c.clockFrames);
            }
            for (std::size_t i = first + 1; i < clocks.size(); ++i)
                EXPECT_NEAR(double(clocks[i] - clocks[i - 1]), double(c.clockFrames), 1.0) << "clock " << i;
            for (long long n : notes) {
                EXPECT_EQ((n - notes.front()) % c.clockFrames, 0) << n;
                // A note every second tick: sixteenths on the tempo's grid.
                EXPECT_EQ((n - notes.front()) % (6 * c.clockFrames), 0) << n;
            }
        });
    }
}

// The program closes with the clock running: the clock is switched off and
// the device closed at once, as the window's close does, then the device
// layer goes. With the built-in synthesizer playing through the graph, its
// stream leaves first and the graph takes another driver meanwhile. A
// listener still linked hears the Stop after the last clock. (Its stream
// coming also moves the graph to another driver: the clock goes on.)
TEST_F(OwnPortTest, TheClocksStopAtCloseReachesTheListener)
{
    struct Case {
        const char* name;
        bool synth;
    };
    for (const Case c : {Case{"the port alone", false}, Case{"the built-in synthesizer playing too", true}}) {
        SCOPED_TRACE(c.name);
        Attempts([this, &c] {
            const std::string heardFile = "/tmp/aurelo-own-port-close-" + std::to_string(getpid());
            Listener heard = SpawnListener(graph.Env(), heardFile);
            pid_t listener = heard.pid;
            ASSERT_GT(listener, 0);
            {
                SystemMidiOptions o = NoSynthSound();
                o.synth.audio = c.synth;
                o.synth.soundFonts = {"/usr/share/sounds/sf2/TimGM6mb.sf2"};
                SystemMidiOutput out(o);
                const std::string ready = heard.Ready();
                ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "listener said: " << ready;
                TMidiPort port(out);
                port.DeviceId = c.synth ? 0 : out.GetNumDevs() - 1;
                port.Open();
                ASSERT_NE(port.Handle, 0u);
                if (c.synth) {
                    ASSERT_TRUE(out.SynthOf(port.Handle)->WaitLoaded(20000));
                }
                out.SetMidiClock(true, 50'000'000);
                for (int t = 0; t < 10; ++t) {
                    if (t % 2 == 0)
                        port.NoteOn(0, 60 + t, 100, 1, 0);
                    port.Tick();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                out.SetMidiClock(false, 50'000'000);
                port.Close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pulse_test::Stop(listener);

            std::vector<std::string> events;
            for (const auto& [frame, hex] : ReadHeard(heardFile)) {
                if (hex == "f8" || hex == "fc")
                    events.push_back(hex);
            }
            // Where the graph took another driver meanwhile, the Stop may
            // come twice: a stopped listener ignores the second.
            const auto lastClock = std::find(events.rbegin(), events.rend(), "f8");
            ASSERT_NE(lastClock, events.rend()) << "no clock heard";
            EXPECT_GE(std::count(events.rbegin(), lastClock, "fc"), 1) << "a Stop after the last clock";
            EXPECT_LE(std::count(events.rbegin(), lastClock, "fc"), 2);
        });
    }
}

} // namespace
