// Aurelo's own MIDI port in a PipeWire graph: the node is there as a MIDI
// source, and a JACK program on the graph (through pw-jack) that connects to
// it hears every note, sample-exact on the tick's grid.
#include "devices/system_midi.h"
#include "devices/system_midi_output.h"
#include "engine/midi_port.h"
#include "pipewire_graph.h"

#include <gtest/gtest.h>

#include <poll.h>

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
    SystemMidiOutput out(NoSynthSound());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t listener = pulse_test::Spawn(
        {"pw-jack", "/usr/bin/python3", kListener, "Aurelo", "/tmp/aurelo-own-port-heard-" + std::to_string(getpid())},
        graph.Env(), fds[1], -1);
    close(fds[1]);
    ASSERT_GT(listener, 0);
    const std::string ready = ReadLine(fds[0], 20000);
    close(fds[0]);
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
    std::ifstream in(heardFile);
    std::vector<long long> noteOns;
    int programs = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long frame = 0;
        std::string hex;
        fields >> frame >> hex;
        if (hex.size() == 6 && (hex[0] == '9') && hex.substr(4) != "00")
            noteOns.push_back(frame);
        if (hex[0] == 'c')
            ++programs;
    }
    std::remove(heardFile.c_str());
    EXPECT_EQ(programs, 16);
    ASSERT_EQ(int(noteOns.size()), notes) << "every note once";
    // On the grid: 100 ms (4800 frames at 48 kHz) apart within a frame, so
    // the delay from grid point to frame is the same for all of them.
    for (std::size_t i = 1; i < noteOns.size(); ++i) {
        const long long step = noteOns[i] - noteOns[i - 1];
        EXPECT_NEAR(double(step), 4800.0, 1.0) << "note " << i;
    }
}

} // namespace
