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

#include <poll.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

} // namespace
