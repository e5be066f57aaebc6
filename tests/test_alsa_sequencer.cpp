// Aurelo on a real ALSA sequencer (in the virtual machine of scripts/vm, where
// snd-seq-dummy gives "Midi Through"), with aseqdump as the other program:
// our client and port are there from the start and heard; ports that come and
// go are seen at once; a stored port that is missing is played as soon as it
// appears; one whose program dies while Aurelo plays is waited for and taken
// back. Skipped where there is no sequencer.
#include "devices/alsa_ports.h"
#include "devices/own_midi_port.h"
#include "devices/system_midi_output.h"
#include "engine/midi_port.h"
#include "pulse_null_sink.h"
#include "support/fake_synth.h"
#include "ui/main_form.h"
#include "ui/notice.h"
#include "ui/port_follow.h"
#include "ui/sound_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

SystemMidiOptions Quiet()
{
    SystemMidiOptions o;
    o.synth.audio = false;
    o.synth.soundFonts = {"/nonexistent.sf2"};
    return o;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// aseqdump, its output in a file: listening to a port (-p), or as a port of its own.
class Dump {
public:
    explicit Dump(const std::string& port = {})
        : file_("/tmp/aseqdump-" + std::to_string(getpid()) + "-" + std::to_string(next_++))
    {
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{"aseqdump"};
        if (!port.empty())
            args.insert(args.end(), {"-p", port});
        pid_ = pulse_test::Spawn(args, {}, fd, fd);
        close(fd);
        // Its client is there once it printed its header.
        for (int i = 0; i < 100 && Text().find("Source") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Dump()
    {
        Kill();
        std::remove(file_.c_str());
    }
    void Kill(int sig = SIGTERM)
    {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Text() const { return Slurp(file_); }
    // Waits until the text holds what, n times; true if it did.
    bool WaitFor(const std::string& what, int n = 1, int ms = 5000) const
    {
        for (int i = 0; i < ms / 50; ++i) {
            if (Count(Text(), what) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static inline int next_ = 0;
    std::string file_;
    pid_t pid_ = -1;
};

// Whether Aurelo's port sends to the sequencer address ("14:0"), by aconnect -l.
bool AureloSendsTo(const std::string& address)
{
    std::istringstream lines(Output("aconnect -l"));
    std::string line;
    bool ours = false;
    while (std::getline(lines, line)) {
        if (line.rfind("client ", 0) == 0)
            ours = line.find("'Aurelo'") != std::string::npos;
        else if (ours && line.find("Connecting To:") != std::string::npos)
            return (line + ",").find(" " + address + ",") != std::string::npos;
    }
    return false;
}

bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

std::vector<std::string> Names(MidiOutput& out)
{
    std::vector<std::string> names;
    for (int i = 0; i < out.GetNumDevs(); ++i) {
        std::string n;
        out.GetDevName(i, n);
        names.push_back(n);
    }
    return names;
}

class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!AlsaSequencer::SequencerPresent())
            GTEST_SKIP() << "no ALSA sequencer here (the vm label runs these in a virtual machine)";
    }
};

TEST_F(SequencerTest, OurPortIsThereFromTheStartAndEveryMessageReachesItsListenerOnce)
{
    SystemMidiOutput out(Quiet());
    const std::string clients = Output("aconnect -l");
    EXPECT_NE(clients.find("'Aurelo' [type=user"), std::string::npos) << clients;
    const std::string readable = Output("aconnect -i");
    EXPECT_NE(readable.find("'Aurelo"), std::string::npos) << "not readable for others: " << readable;
    // Whole names, client and port, no numbers.
    const std::vector<std::string> names = Names(out);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[1], "Midi Through:Midi Through Port-0");
    EXPECT_EQ(names.back(), kOwnPortName);

    // A listener of our port hears the built-in synthesizer's stream too.
    Dump ours("Aurelo:0");
    TMidiPort port(out);
    port.Open(); // device 0, the synthesizer (silent here)
    ASSERT_NE(port.Handle, 0u);
    port.ApplyChannelSetup(90, 1);
    port.NoteOn(0, 60, 100, 1, 0);
    port.Tick();
    port.Close();
    ASSERT_TRUE(ours.WaitFor("controller 123, value 0", 16)) << ours.Text();
    const std::string heard = ours.Text();
    EXPECT_EQ(Count(heard, "Program change"), 16) << heard;
    EXPECT_EQ(Count(heard, "note 60, velocity 100"), 1) << heard;
    EXPECT_NE(heard.find("1, controller 10, value 96"), std::string::npos) << heard;

    // Midi Through picked as the device while also connected to us by hand:
    // a listener behind it hears each note once, and the hand-made
    // connection stays when another device is picked.
    Dump through("Midi Through:0");
    ASSERT_EQ(std::system("aconnect Aurelo:0 'Midi Through:0'"), 0);
    port.DeviceId = 1;
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    port.NoteOn(1, 64, 90, 1, 0);
    port.Tick();
    port.Close();
    ASSERT_TRUE(through.WaitFor("controller 123, value 0", 16)) << through.Text();
    EXPECT_EQ(Count(through.Text(), "note 64, velocity 90"), 1) << through.Text();
    EXPECT_TRUE(AureloSendsTo("14:0")) << Output("aconnect -l");
    ASSERT_EQ(std::system("aconnect -d Aurelo:0 'Midi Through:0'"), 0);

    // Picked alone, with no hand-made connection: ours, made and undone.
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    EXPECT_TRUE(AureloSendsTo("14:0")) << Output("aconnect -l");
    port.Close();
    EXPECT_FALSE(AureloSendsTo("14:0")) << Output("aconnect -l");
}

TEST_F(SequencerTest, PortsThatComeAndGoAreAnnounced)
{
    SystemMidiOutput out(Quiet());
    const int fd = out.ChangeFd();
    ASSERT_GE(fd, 0);
    const std::size_t before = Names(out).size();
    {
        Dump other;
        ASSERT_TRUE(Readable(fd, 3000)) << "no announcement of a new port";
        // Announcements of one client come in a few events: read until the list has it.
        for (int i = 0; i < 40 && Names(out).size() == before; ++i) {
            out.Refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::vector<std::string> names = Names(out);
        EXPECT_NE(std::find(names.begin(), names.end(), "aseqdump:aseqdump"), names.end());
        EXPECT_EQ(names.size(), before + 1);
        while (Readable(fd, 0))
            out.Refresh();
        other.Kill();
        ASSERT_TRUE(Readable(fd, 3000)) << "no announcement of a port gone";
        EXPECT_TRUE(out.Refresh());
    }
    EXPECT_EQ(Names(out).size(), before);
}

TEST_F(SequencerTest, BesidePipeWiresSequencerBridgeTheGraphHasAureloOnceAndAlsaProgramsStillListen)
{
    if (access("/usr/bin/pipewire", X_OK) != 0)
        GTEST_SKIP() << "no PipeWire";
    char tmpl[] = "/tmp/aurelo-bridge-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string env = "XDG_RUNTIME_DIR=" + dir + " HOME=" + dir + " ";
    pid_t daemon = pulse_test::Spawn({"pipewire"}, {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir}, -1, -1);
    // The socket is there before the daemon answers on it, and the VM's
    // emulated processor on a busy machine takes seconds to get there.
    bool answers = false;
    for (int i = 0; i < 60 && !answers; ++i) {
        answers = access((dir + "/pipewire-0").c_str(), F_OK) == 0 &&
            std::system((env + "pw-cli info 0 >/dev/null 2>&1").c_str()) == 0;
        if (!answers)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(answers) << "the VM's PipeWire daemon did not answer in 30 s";
    // The bridge a session manager makes on a desktop with a sequencer.
    ASSERT_EQ(std::system((env +
                           "pw-cli create-node spa-node-factory '{ factory.name=api.alsa.seq.bridge "
                           "library.name=alsa/libspa-alsa node.name=Midi-Bridge object.linger=true }' "
                           ">/dev/null")
                              .c_str()),
              0);
    for (int i = 0; i < 100 && !AlsaSequencer::BridgeRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(AlsaSequencer::BridgeRunning());
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    {
        SystemMidiOutput out(Quiet());
        ASSERT_NE(out.Own()->Node(), nullptr);
        ASSERT_NE(out.Own()->Sequencer(), nullptr);
        EXPECT_FALSE(out.Own()->Sequencer()->Exported());
        std::string nodes;
        for (int i = 0; i < 100 && nodes.find("Midi/Source") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            nodes = Output(env + "pw-cli ls Node");
        }
        EXPECT_NE(nodes.find("node.name = \"Aurelo\""), std::string::npos) << nodes;
        // The bridge put the other programs' ports into the graph, not ours:
        // the graph sees Aurelo once, as the native node.
        const std::string ports = Output(env + "pw-cli ls Port");
        EXPECT_NE(ports.find("Midi Through:Midi Through Port-0"), std::string::npos) << ports;
        EXPECT_EQ(ports.find("Aurelo:Aurelo"), std::string::npos) << ports;
        // An ALSA program may still listen to it by itself; a third party may not route it.
        Dump ours("Aurelo:0");
        TMidiPort port(out);
        port.DeviceId = out.GetNumDevs() - 1; // Aurelo's own port alone
        port.Open();
        ASSERT_NE(port.Handle, 0u);
        port.NoteOn(0, 67, 80, 1, 0);
        port.Tick();
        EXPECT_TRUE(ours.WaitFor("note 67, velocity 80")) << ours.Text();
        EXPECT_NE(std::system("aconnect Aurelo:0 14:0 2>/dev/null"), 0);
        // The clock too: such a program hears it on the ALSA port, the graph
        // only from the node.
        out.SetMidiClock(true, 50'000'000);
        EXPECT_TRUE(ours.WaitFor("Clock", 6)) << ours.Text();
        out.SetMidiClock(false, 50'000'000);
        EXPECT_TRUE(ours.WaitFor("Stop")) << ours.Text();
        EXPECT_EQ(Count(ours.Text(), "Start"), 1) << ours.Text();
        EXPECT_EQ(Output(env + "pw-cli ls Port").find("Aurelo:Aurelo"), std::string::npos);
    }
    unsetenv("XDG_RUNTIME_DIR");
    pulse_test::Stop(daemon);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

class SequencerFormTest : public SequencerTest {
protected:
    void Start(const char* ini)
    {
        ASSERT_TRUE(dir.isValid());
        QFile f(dir.filePath("AURELO.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        devices = std::make_unique<SystemMidiOutput>(Quiet());
        form = std::make_unique<TAureloMainForm>(
            *devices, synth, [](const QString&) {}, nullptr, dir.filePath("AURELO.INI").toStdString(), devices.get());
        dlg = std::make_unique<TSoundDlg>(form->Instr);
        form->SetDialogs(dlg.get(), nullptr, nullptr);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->Timer1->stop();
    }
    void TearDown() override
    {
        if (form)
            form->SetDialogs(nullptr, nullptr, nullptr);
        dlg.reset();
        form.reset();
        devices.reset();
    }
    TMidiPort& Port() { return *form->Instr.MidiPort; }
    void Play(int note)
    {
        Port().NoteOn(0, note, 100, 1, 0);
        Port().Tick();
    }

    QTemporaryDir dir;
    FakeSynth synth;
    std::unique_ptr<SystemMidiOutput> devices;
    std::unique_ptr<TAureloMainForm> form;
    std::unique_ptr<TSoundDlg> dlg;
};

TEST_F(SequencerFormTest, AStoredPortMissingAtStartIsPlayedWhenItAppearsAndWaitedForWhenItDies)
{
    Start("[Sound]\ndriver=1\nDriverName=aseqdump:aseqdump\n");
    EXPECT_EQ(Port().Handle, 0u);
    Notice* notice = form->Ports->PortNotice();
    EXPECT_TRUE(notice->isVisibleTo(form->Client));
    EXPECT_TRUE(notice->FullText().contains("aseqdump:aseqdump"));
    dlg->show();
    EXPECT_EQ(dlg->MidiDevCmbBox->currentText().toStdString(), "[見つかりません] aseqdump:aseqdump");

    auto dump = std::make_unique<Dump>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle != 0; }, 5000)) << "not connected when it appeared";
    EXPECT_FALSE(notice->FullText().contains("見つかりません"));
    EXPECT_EQ(dlg->MidiDevCmbBox->currentText().toStdString(), "aseqdump:aseqdump");
    Play(61);
    ASSERT_TRUE(dump->WaitFor("note 61, velocity 100"));
    EXPECT_EQ(Count(dump->Text(), "Program change"), 16) << "the sound settings came first";

    // Its program dies while Aurelo plays.
    Play(62);
    dump->Kill(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle == 0; }, 5000)) << "the port did not close";
    EXPECT_TRUE(notice->isVisibleTo(form->Client));
    EXPECT_TRUE(notice->FullText().contains("見つかりません"));
    Play(63); // dropped, as for any device that is not open

    dump = std::make_unique<Dump>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle != 0; }, 5000)) << "not taken back";
    Play(64);
    ASSERT_TRUE(dump->WaitFor("note 64, velocity 100"));
    EXPECT_EQ(dump->Text().find("note 63"), std::string::npos);
    form->close();
    QFile saved(dir.filePath("AURELO.INI"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("DriverName=aseqdump:aseqdump\n"));
}

std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A listener of its own on the sequencer, subscribed to a port: what arrives
// and when (monotonic ns, stamped as it is read, on a thread ahead of the
// ordinary ones where the system allows it).
class SeqListener {
public:
    struct Heard {
        int type;
        std::int64_t ns;
        // The message as MIDI bytes (a channel message), or empty.
        std::vector<int> bytes;
    };
    SeqListener(int client, int port)
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, "clock listener");
        const int in = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        subscribed_ = in >= 0 && snd_seq_connect_from(seq_, in, client, port) >= 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~SeqListener()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (seq_)
            snd_seq_close(seq_);
    }
    bool Subscribed() const { return subscribed_; }
    std::vector<Heard> Events()
    {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    bool WaitFor(int type, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            const auto e = Events();
            if (std::any_of(e.begin(), e.end(), [&](const Heard& h) { return h.type == type; }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static std::vector<int> Bytes(const snd_seq_event_t& ev)
    {
        switch (ev.type) {
        case SND_SEQ_EVENT_NOTEON:
            return {0x90 | ev.data.note.channel, ev.data.note.note, ev.data.note.velocity};
        case SND_SEQ_EVENT_NOTEOFF:
            return {0x80 | ev.data.note.channel, ev.data.note.note, ev.data.note.velocity};
        case SND_SEQ_EVENT_CONTROLLER:
            return {0xB0 | int(ev.data.control.channel), int(ev.data.control.param), ev.data.control.value};
        case SND_SEQ_EVENT_PGMCHANGE:
            return {0xC0 | int(ev.data.control.channel), ev.data.control.value};
        default:
            return {};
        }
    }
    void Run()
    {
        sched_param param{};
        param.sched_priority = 20;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        pollfd fd{};
        snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN);
        while (!stop_) {
            if (poll(&fd, 1, 20) != 1)
                continue;
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(seq_, &ev) >= 0 && ev) {
                const std::int64_t ns = NowNs();
                std::lock_guard lock(mutex_);
                heard_.push_back({ev->type, ns, Bytes(*ev)});
                ev = nullptr;
            }
        }
    }
    snd_seq_t* seq_ = nullptr;
    bool subscribed_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Heard> heard_;
};

struct ClockCase {
    int bpm;
    int thenBpm; // the tempo from halfway on
};

class SequencerClockTest : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override
    {
        if (!AlsaSequencer::SequencerPresent())
            GTEST_SKIP() << "no ALSA sequencer here (the vm label runs these in a virtual machine)";
    }
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Start, then a clock every third of a tick on the tempo, the notes' grid
// under it, and Stop at switch-off; a window thread that stalls for 200 ms
// in the middle neither stretches nor moves it. AURELO_CLOCK_SECONDS makes
// the run longer (the bench's spread figures).
TEST_P(SequencerClockTest, ClockKeepsTheTempoOnTheNotesGridThroughAStalledWindow)
{
    const ClockCase c = GetParam();
    const std::int64_t tickNs = 7'500'000'000 / c.bpm;
    const std::int64_t thenTickNs = 7'500'000'000 / c.thenBpm;
    const char* seconds = std::getenv("AURELO_CLOCK_SECONDS");
    const std::int64_t runNs = std::int64_t((seconds ? std::atof(seconds) : 3.0) * 1e9);

    auto tempo = std::make_shared<std::atomic<std::int64_t>>(tickNs);
    OwnMidiPort own(OwnMidiPort::Options{true, false});
    ASSERT_NE(own.Sequencer(), nullptr);
    own.FollowTempo(tempo);
    SeqListener listener(own.Sequencer()->Client(), own.Sequencer()->Port());
    ASSERT_TRUE(listener.Subscribed());

    // The window's ticks: a note-on every tick, sent late by whatever the
    // thread spent, and a 200 ms stall halfway.
    const std::uint8_t on[3] = {0x90, 60, 100};
    const std::uint8_t off[3] = {0x80, 60, 0};
    own.SetClock(true, 50'000'000); // the followed tempo wins
    const std::int64_t start = NowNs();
    std::int64_t tick = start + tickNs / 2;
    std::int64_t changedAt = -1;
    std::vector<std::int64_t> noteSends;
    bool stalled = false;
    while (tick < start + runNs) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(tick - NowNs()));
        if (!stalled && tick > start + runNs / 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stalled = true;
            tempo->store(thenTickNs);
            changedAt = NowNs();
            tick = NowNs();
        }
        noteSends.push_back(NowNs());
        own.Send(on, 3);
        own.Send(off, 3);
        tick += tempo->load();
    }
    own.SetClock(false, thenTickNs);
    ASSERT_TRUE(listener.WaitFor(SND_SEQ_EVENT_STOP));

    std::vector<SeqListener::Heard> clocks;
    std::vector<std::int64_t> notes;
    int starts = 0, stops = 0;
    const auto events = listener.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, SND_SEQ_EVENT_START);
    EXPECT_EQ(events.back().type, SND_SEQ_EVENT_STOP);
    for (const auto& e : events) {
        starts += e.type == SND_SEQ_EVENT_START;
        stops += e.type == SND_SEQ_EVENT_STOP;
        if (e.type == SND_SEQ_EVENT_CLOCK)
            clocks.push_back(e);
        if (e.type == SND_SEQ_EVENT_NOTEON)
            notes.push_back(e.ns);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    ASSERT_GT(clocks.size(), 30u);

    // Each part of the run at its tempo: the clocks over it number its
    // length over the interval (a stall that held the clock would leave
    // some 36 at 150 BPM out), and the longest gap is far short of the stall.
    struct Part {
        std::int64_t from, to, stepNs;
    };
    const std::int64_t switchNs = changedAt + thenTickNs; // the first interval at the new tempo is under way
    const Part parts[] = {{start, changedAt - 210'000'000, tickNs}, {switchNs, start + runNs, thenTickNs}};
    std::vector<double> deviations;
    std::int64_t longest = 0;
    for (const Part& part : parts) {
        std::vector<std::int64_t> in;
        for (const auto& k : clocks)
            if (k.ns >= part.from && k.ns < part.to)
                in.push_back(k.ns);
        ASSERT_GT(in.size(), 10u);
        const double mean = double(in.back() - in.front()) / double(in.size() - 1);
        EXPECT_NEAR(mean, part.stepNs / 3.0, part.stepNs / 3.0 * 0.01) << "clocks " << in.size();
        for (std::size_t i = 1; i < in.size(); ++i) {
            deviations.push_back(std::abs(double(in[i] - in[i - 1]) - part.stepNs / 3.0) / 1e6);
            longest = std::max(longest, in[i] - in[i - 1]);
        }
    }
    for (std::size_t i = 1; i < clocks.size(); ++i)
        longest = std::max(longest, clocks[i].ns - clocks[i - 1].ns);
    EXPECT_LT(longest, 100'000'000) << "a clock waited for the stalled window";

    // On the notes' grid: before the stall, the clock nearest each note-on
    // arrives with it (the median over them, robust to a preempted read).
    std::vector<double> offsets;
    for (std::int64_t n : notes) {
        if (n > changedAt - 210'000'000 || n < start + 500'000'000)
            continue;
        std::int64_t best = INT64_MAX;
        for (const auto& k : clocks)
            best = std::min(best, std::abs(k.ns - n));
        offsets.push_back(double(best) / 1e6);
    }
    ASSERT_GT(offsets.size(), 3u);
    EXPECT_LT(Percentile(offsets, 0.5), 2.0) << "ms off the notes' grid";

    // Beside it, the same for the note-ons the window's thread sent on its
    // own absolute schedule, as the port's thread placed them on the grid.
    std::vector<double> noteDeviations;
    for (const Part& part : parts) {
        std::vector<std::int64_t> in;
        for (std::int64_t n : notes)
            if (n >= part.from && n < part.to)
                in.push_back(n);
        for (std::size_t i = 1; i < in.size(); ++i)
            noteDeviations.push_back(std::abs(double(in[i] - in[i - 1]) - double(part.stepNs)) / 1e6);
    }
    std::printf("clock spread %d->%d BPM over %.1f s: %zu clocks, |interval - nominal| p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms; note-to-clock p50 %.3f ms; note-ons p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                c.bpm, c.thenBpm, runNs / 1e9, clocks.size(), Percentile(deviations, 0.5), Percentile(deviations, 0.99),
                Percentile(deviations, 1.0), Percentile(offsets, 0.5), Percentile(noteDeviations, 0.5),
                Percentile(noteDeviations, 0.99), Percentile(noteDeviations, 1.0));
}

INSTANTIATE_TEST_SUITE_P(Tempi, SequencerClockTest,
                         ::testing::Values(ClockCase{150, 150}, ClockCase{120, 120}, ClockCase{150, 120}),
                         [](const auto& info) {
                             return std::to_string(info.param.bpm) + "to" + std::to_string(info.param.thenBpm);
                         });

// Switched on twice (one Start), off and on again (a new Start), then closed
// while running: the close sends the Stop, and nothing follows it.
TEST(SequencerClockCloseTest, AClockSwitchedOnAgainStartsAgainAndCloseStopsIt)
{
    if (!AlsaSequencer::SequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer here (the vm label runs these in a virtual machine)";
    auto own = std::make_unique<OwnMidiPort>(OwnMidiPort::Options{true, false});
    ASSERT_NE(own->Sequencer(), nullptr);
    SeqListener listener(own->Sequencer()->Client(), own->Sequencer()->Port());
    ASSERT_TRUE(listener.Subscribed());
    own->SetClock(true, 50'000'000);
    own->SetClock(true, 50'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    own->SetClock(false, 50'000'000);
    own->SetClock(true, 50'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    own.reset();
    ASSERT_TRUE(listener.WaitFor(SND_SEQ_EVENT_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // What the close announces (the port going) aside.
    std::string kinds;
    for (const auto& e : listener.Events()) {
        if (e.type == SND_SEQ_EVENT_START)
            kinds += 'S';
        else if (e.type == SND_SEQ_EVENT_CLOCK)
            kinds += 'c';
        else if (e.type == SND_SEQ_EVENT_STOP)
            kinds += 'X';
    }
    // Clocks only between a Start and its Stop.
    EXPECT_TRUE(std::regex_match(kinds, std::regex("Sc+XSc+X"))) << kinds;
}

// Channel messages as the listener heard them, in order.
std::vector<std::vector<int>> Messages(const std::vector<SeqListener::Heard>& events)
{
    std::vector<std::vector<int>> out;
    for (const auto& e : events)
        if (!e.bytes.empty())
            out.push_back(e.bytes);
    return out;
}

void SleepUntil(std::int64_t ns)
{
    const std::int64_t now = NowNs();
    if (ns > now)
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns - now));
}

// On the port's grid, off it, later than the port's delay, and closed while
// some still wait: every message arrives once, in the order sent (settings
// keep their place among the notes), and the close sends what waited.
TEST(SequencerSenderTest, MessagesKeepTheirOrderOnTheGridOffItAndLateAndTheCloseSendsWhatWaits)
{
    if (!AlsaSequencer::SequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer here (the vm label runs these in a virtual machine)";
    struct Step {
        int atMs; // from the start; the tick is 50 ms
        std::vector<int> bytes;
    };
    const Step steps[] = {
        {0, {0xC0, 5}},         {0, {0xB0, 7, 100}},    {0, {0x90, 60, 100}}, // the first note lays the grid
        {0, {0xB0, 10, 64}},    {20, {0xB0, 7, 90}},    {50, {0x80, 60, 0}}, // a setting between ticks
        {50, {0x90, 62, 100}},  {113, {0xC1, 9}},       {115, {0x91, 64, 100}}, // later than the delay: at once
        {115, {0xB1, 123, 0}},  {150, {0x90, 65, 100}}, {181, {0xC0, 6}},
        {215, {0x80, 65, 0}},   {215, {0x90, 66, 100}}, {265, {0x80, 66, 0}}, // late twice at one phase: the grid moves
        {265, {0x90, 67, 100}}, {300, {0xB0, 123, 0}},  {300, {0x90, 68, 100}},
        {300, {0x80, 68, 0}}, // closed at once after this
    };
    auto own = std::make_unique<OwnMidiPort>(OwnMidiPort::Options{true, false});
    ASSERT_NE(own->Sequencer(), nullptr);
    SeqListener listener(own->Sequencer()->Client(), own->Sequencer()->Port());
    ASSERT_TRUE(listener.Subscribed());
    std::vector<std::vector<int>> sent;
    const std::int64_t start = NowNs();
    for (const Step& step : steps) {
        SleepUntil(start + step.atMs * 1'000'000LL);
        std::uint8_t bytes[3] = {};
        for (std::size_t i = 0; i < step.bytes.size() && i < 3; ++i)
            bytes[i] = std::uint8_t(step.bytes[i]);
        ASSERT_TRUE(own->Send(bytes, step.bytes.size()));
        sent.push_back(step.bytes);
    }
    own.reset();
    for (int i = 0; i < 300 && Messages(listener.Events()).size() < sent.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Messages(listener.Events()), sent);
}

// The window sends a tick's notes and then stalls for 200 ms: what it sent
// goes out at its time, not when the window wakes, and the ticks after the
// stall keep the spacing they were sent with (none bunched onto another).
TEST(SequencerSenderTest, AStalledWindowNeitherHoldsNorBunchesWhatItSent)
{
    if (!AlsaSequencer::SequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer here (the vm label runs these in a virtual machine)";
    constexpr std::int64_t kTick = 50'000'000;
    OwnMidiPort own(OwnMidiPort::Options{true, false});
    ASSERT_NE(own.Sequencer(), nullptr);
    SeqListener listener(own.Sequencer()->Client(), own.Sequencer()->Port());
    ASSERT_TRUE(listener.Subscribed());
    // Ticks 5 to 8 fall in the stall; tick 9 comes 7 ms late, as a timer
    // does after one, and the rest on the grid.
    const std::vector<int> ticks = {0, 1, 2, 3, 4, 9, 10, 11, 12};
    std::vector<std::int64_t> sentAt;
    const std::int64_t start = NowNs() + kTick;
    std::int64_t stallEnd = 0;
    for (int k : ticks) {
        SleepUntil(start + k * kTick + (k == 9 ? 7'000'000 : 0));
        sentAt.push_back(NowNs());
        const std::uint8_t on[3] = {0x90, std::uint8_t(60 + k), 100};
        const std::uint8_t off[3] = {0x80, std::uint8_t(60 + k), 0};
        own.Send(on, 3);
        own.Send(off, 3);
        if (k == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stallEnd = NowNs();
        }
    }
    std::vector<std::int64_t> heard;
    for (int i = 0; i < 300 && heard.size() < ticks.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heard.clear();
        for (const auto& e : listener.Events())
            if (e.type == SND_SEQ_EVENT_NOTEON)
                heard.push_back(e.ns);
    }
    ASSERT_EQ(heard.size(), ticks.size());
    EXPECT_LT(heard[4], stallEnd - 100'000'000) << "the last tick before the stall waited for it";
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double sentGap = double(sentAt[i] - sentAt[i - 1]) / 1e6;
        const double heardGap = double(heard[i] - heard[i - 1]) / 1e6;
        EXPECT_NEAR(heardGap, sentGap, 12.5) << "ticks " << ticks[i - 1] << " and " << ticks[i] << " (ms)";
    }
}

// Midi Through picked, a note played, and another device picked at once,
// while the note still waits for its grid time: the released port hears the
// note and its end, nothing after the release, and no note hangs.
TEST_F(SequencerTest, AReleasedPortHearsWhatItWasSentAndNoNoteHangsOnIt)
{
    SystemMidiOutput out(Quiet());
    SeqListener behind(14, 0); // what Midi Through passes on
    ASSERT_TRUE(behind.Subscribed());
    TMidiPort port(out);
    port.DeviceId = 1;
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    ASSERT_TRUE(AureloSendsTo("14:0")) << Output("aconnect -l");
    port.NoteOn(0, 60, 100, 1, 0);
    port.NoteOn(1, 62, 100, 1, 0);
    port.Tick();
    port.Close();
    port.DeviceId = 0;
    port.Open();
    port.NoteOn(0, 72, 100, 1, 0);
    port.Tick();
    port.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto heard = Messages(behind.Events());
    std::set<std::pair<int, int>> sounding;
    int ons = 0;
    for (const auto& m : heard) {
        const int kind = m[0] & 0xF0, channel = m[0] & 0x0F;
        if (kind == 0x90 && m[2] > 0) {
            sounding.insert({channel, m[1]});
            ++ons;
            EXPECT_NE(m[1], 72) << "heard after its release";
        } else if (kind == 0x80 || kind == 0x90) {
            sounding.erase({channel, m[1]});
        } else if (kind == 0xB0 && m[1] == 123) {
            for (auto it = sounding.begin(); it != sounding.end();)
                it = it->first == channel ? sounding.erase(it) : std::next(it);
        }
    }
    EXPECT_EQ(ons, 2) << "the notes sent before the release";
    EXPECT_TRUE(sounding.empty()) << sounding.size() << " notes hang";
}

} // namespace
