// Measurements of the built-in synthesizer through a real sound server:
//   - start-up: from the start of main to the device being open (the window can
//     show) and to the SoundFont being in, with the resident memory, per SoundFont;
//   - note-on to sound: from NoteOn to the first sample above the noise floor on
//     a null sink's monitor, per audio buffer size;
//   - CPU of the whole process while the engine plays a pointer path, with the
//     server's count of stream underruns (-1 where the server is not ours) and
//     the loudest sample.
// Starts its own PulseAudio server with a null sink and stops it at the end;
// with --attach it uses the server PULSE_SERVER names instead (any server that
// speaks the PulseAudio protocol and has a sink "aurelo_null").
//
//   bench_synth [--attach] [--play-seconds N] [--period-sizes 64,128,default] [--periods N] [--fonts a.sf2,b.sf2]
//               [--latency 0|1|2]  (the sound dialog's latency choice instead of the period sizes)
//               [--sink-rate 44100|48000]
//   bench_synth --grid-render out.raw SECONDS   (the onset detector's floor; see synth_timing.py)
//   bench_synth --offline-render EVENTS FONT [FRAMES [RATE]]
//                                              (what rendering a take costs with no server and no window:
//                                               EVENTS has a line "seconds status data1 data2" per message;
//                                               FRAMES per call, 2400 (one tick) unless given; RATE in
//                                               frames a second, 48000 unless given)
#include "engine/midi_port.h"
#include "devices/system_midi.h"
#include "devices/system_midi_output.h"
#include "engine/bars.h"
#include "engine/sensor.h"
#include "../tests/pulse_null_sink.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using pulse_test::Clock;

namespace {

const Clock::time_point kMainStart = Clock::now();

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A /proc stat line read whole: the name between its parentheses, and the CPU
// seconds (user and system) after them; false if it is not one.
bool ParseStat(const std::string& path, std::string& name, double& seconds)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::stringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    seconds = ticks / double(sysconf(_SC_CLK_TCK));
    return true;
}

// CPU seconds of each thread of this process, by thread id, with its name.
std::map<std::string, std::pair<std::string, double>> ThreadCpu()
{
    std::map<std::string, std::pair<std::string, double>> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        double seconds = 0;
        if (ParseStat((e.path() / "stat").string(), name, seconds))
            out[e.path().filename().string()] = {name, seconds};
    }
    return out;
}

// CPU seconds of another process.
double ProcessCpu(pid_t pid)
{
    std::string name;
    double seconds = 0;
    return ParseStat("/proc/" + std::to_string(pid) + "/stat", name, seconds) ? seconds : 0;
}

std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            out.push_back(part);
    return out;
}

int CountLines(const std::string& text, const char* needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The latency choice (--latency 0, 1 or 2) in place of the period sizes; -1: none.
int gLatency = -1;

SystemMidiOptions Options(const std::string& font, int periodSize, int periods)
{
    SystemMidiOptions o;
    o.synth.latency = gLatency;
    o.synth.soundFonts = {font};
    o.synth.periodSize = periodSize;
    o.synth.periods = periods;
    o.alsa = false;
    return o;
}

// The port set up as the main window does at start: programs 1 (stored as 0),
// volume 90, stereo.
void SetUpChannels(TMidiPort& port)
{
    for (int c = 0; c < 16; ++c)
        port.SetProgram(c, 0);
    port.ApplyChannelSetup(90, 1);
}

// Child process: one start-up, printed as "open_ms ready_ms rss_kb hwm_kb driver".
int StartupChild(const std::string& font, int periodSize, int periods)
{
    auto out = std::make_unique<SystemMidiOutput>(Options(font, periodSize, periods));
    TMidiPort port(*out);
    port.Open();
    SetUpChannels(port);
    const double openMs = Ms(Clock::now() - kMainStart);
    BuiltinSynth* synth = out->SynthOf(port.Handle);
    if (!synth || !synth->WaitLoaded(30000) || !synth->Ready()) {
        std::printf("failed\n");
        return 1;
    }
    const double readyMs = Ms(Clock::now() - kMainStart);
    std::printf("%.1f %.1f %ld %ld %s\n", openMs, readyMs, StatusKb("VmRSS:"), StatusKb("VmHWM:"),
                synth->AudioDriverName().c_str());
    port.Close();
    return 0;
}

void Startup(const std::string& self, const std::string& font, int periodSize, int periods)
{
    std::printf("start-up, %s (3 runs, the first may read from disk):\n", font.c_str());
    for (int run = 0; run < 3; ++run) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_t pid = pulse_test::Spawn({self, "--startup", font, std::to_string(periodSize), std::to_string(periods)},
                                      {}, fds[1], -1);
        close(fds[1]);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, std::size_t(n));
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        double openMs = 0, readyMs = 0;
        long rss = 0, hwm = 0;
        char driver[32] = "";
        if (std::sscanf(text.c_str(), "%lf %lf %ld %ld %31s", &openMs, &readyMs, &rss, &hwm, driver) >= 4)
            std::printf("  open (window may show) %6.1f ms   SoundFont in and playing %6.1f ms   RSS %5ld MB (peak %ld "
                        "MB)  %s\n",
                        openMs, readyMs, rss / 1024, hwm / 1024, driver);
        else
            std::printf("  run failed: %s\n", text.c_str());
    }
}

struct Open {
    std::unique_ptr<SystemMidiOutput> out;
    std::unique_ptr<TMidiPort> port;
    BuiltinSynth* synth = nullptr;
};

bool OpenSynth(Open& o, const std::string& font, int periodSize, int periods)
{
    o.out = std::make_unique<SystemMidiOutput>(Options(font, periodSize, periods));
    o.port = std::make_unique<TMidiPort>(*o.out);
    o.port->Open();
    SetUpChannels(*o.port);
    o.synth = o.out->SynthOf(o.port->Handle);
    if (!o.synth || !o.synth->WaitLoaded(30000) ||
        (o.synth->AudioDriverName() != "pulseaudio" && o.synth->AudioDriverName() != "pipewire")) {
        std::printf("  the synthesizer did not reach the sound server\n");
        return false;
    }
    return true;
}

void Latency(pulse_test::NullSinkServer& server, const std::string& font, int periodSize, int periods)
{
    Open o;
    if (!OpenSynth(o, font, periodSize, periods))
        return;
    pulse_test::MonitorRecorder rec(server);
    if (!rec.WaitFrames(44100 / 2)) {
        std::printf("  the recorder got nothing\n");
        return;
    }
    // Ticks every 50 ms as the window's timer sends them, each 0 to 2 ms late
    // (the timer's jitter); a note-on every 8th tick, all sound off 200 ms
    // before it, so that each note starts from silence.
    struct Note {
        Clock::time_point grid, sent;
        std::size_t from;
        int noise;
    };
    std::vector<Note> notes;
    std::size_t quietFrom = rec.Frames();
    auto grid = Clock::now();
    unsigned seed = 99;
    for (int tick = 1; notes.size() < 16; ++tick) {
        grid += std::chrono::milliseconds(50);
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_until(grid + std::chrono::microseconds((seed >> 8) % 2000));
        if (tick % 8 == 4) {
            o.port->Send(0xB0, 120, 0);
        } else if (tick % 8 == 6) {
            quietFrom = rec.Frames();
        } else if (tick % 8 == 0) {
            const std::size_t from = rec.Frames();
            const int noise = rec.Peak(quietFrom, from);
            const auto sent = Clock::now();
            o.port->NoteOn(0, 72, 100, 1, 0);
            notes.push_back({grid, sent, from, noise});
        }
        o.port->Tick();
    }
    rec.WaitFrames(rec.Frames() + 44100 / 5);
    // Each onset's time is bounded by the least delayed block recorded after
    // it. (One line through the whole recording would be tighter, but a
    // recorder through PipeWire's PulseAudio service loses frames now and
    // then, and the line drifts off.)
    std::vector<double> lat, fromGrid;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const int threshold = std::max(64, notes[i].noise * 4);
        const std::size_t f = rec.FirstAbove(notes[i].from, threshold);
        if (f == std::string::npos) {
            std::printf("  note %zu: no sound above %d\n", i, threshold);
            continue;
        }
        const auto heard = rec.PlayedBy(f);
        lat.push_back(Ms(heard - notes[i].sent));
        fromGrid.push_back(Ms(heard - notes[i].grid));
        // Each note on its own, for a spread that needs explaining.
        if (std::getenv("AURELO_BENCH_EACH"))
            std::printf("    note %2zu: sent %+.2f ms after its grid point, heard %.2f ms after it (frame %zu)\n", i,
                        Ms(notes[i].sent - notes[i].grid), fromGrid.back(), f);
    }
    if (lat.empty())
        return;
    std::sort(lat.begin(), lat.end());
    std::sort(fromGrid.begin(), fromGrid.end());
    std::printf("  period %4d x %d: note-on to sound  min %5.1f  median %5.1f  max %5.1f ms; from the tick's grid "
                "point  min %5.1f  median %5.1f  max %5.1f ms  (%zu notes, %s)\n",
                periodSize, periods, lat.front(), lat[lat.size() / 2], lat.back(), fromGrid.front(),
                fromGrid[fromGrid.size() / 2], fromGrid.back(), lat.size(), o.synth->AudioDriverName().c_str());
    o.port->Close();
}

// The engine driven as the main window drives it, over a path that visits the
// centre, the edges and the corners of a 640 x 480 window.
void Play(pulse_test::NullSinkServer& server, const std::string& font, int periodSize, int periods, int seconds)
{
    Open o;
    if (!OpenSynth(o, font, periodSize, periods))
        return;
    const int w = 640, h = 480;
    std::int32_t mouseX = w / 2, mouseY = h / 2;
    Sensor SensorX, SensorY;
    BarField field;
    SensorX.InitFilter(0, 4);
    SensorY.InitFilter(0, 4);
    SensorX.SetRange(0, w);
    SensorY.SetRange(0, h);
    field.CreateBars();
    field.LayoutBars(w, h);

    // What the open synth costs with nothing to play.
    const double idle0 = CpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idle =
        100.0 * (CpuSeconds() - idle0) / std::chrono::duration<double>(Clock::now() - idleStart).count();

    auto recorder = std::make_unique<pulse_test::MonitorRecorder>(server, 200);
    pulse_test::MonitorRecorder& rec = *recorder;
    rec.WaitFrames(4410);
    const std::size_t startFrame = rec.Frames();
    const int underrunsBefore = CountLines(server.Log(), "end of underrun");
    const double cpu0 = CpuSeconds();
    const double server0 = server.Owned() ? ProcessCpu(server.Pid()) : 0;
    const auto threads0 = ThreadCpu();
    const auto t0 = Clock::now();
    auto next = t0;
    int notes = 0;
    const int ticks = seconds * 20;
    for (int t = 0; t < ticks; ++t) {
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
        const double phase = t / 20.0;
        mouseX = int(w / 2 + (w / 2 - 1) * std::sin(phase * 0.9));
        mouseY = int(h / 2 + (h / 2 - 1) * std::sin(phase * 0.55 + 1.0));
        ++field.field_prm.TickCount;
        SensorX.Sample(mouseX);
        SensorY.Sample(mouseY);
        int busyBefore = 0;
        for (const NoteSlot& s : o.port->Slots)
            busyBefore += s.Busy;
        field.StepBars(SensorX.Value(0), -SensorY.Value(0), w, o.port.get());
        int busyAfter = 0;
        for (const NoteSlot& s : o.port->Slots)
            busyAfter += s.Busy;
        notes += std::max(0, busyAfter - busyBefore);
        o.port->Tick();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const double serverCpu = server.Owned() ? ProcessCpu(server.Pid()) - server0 : 0;
    std::string perThread;
    for (const auto& [tid, t] : ThreadCpu()) {
        const auto before = threads0.find(tid);
        const double used = t.second - (before == threads0.end() ? 0.0 : before->second.second);
        if (used / wall >= 0.005)
            perThread += " " + t.first + " " +
                std::to_string(int(std::lround(1000.0 * used / wall)) / 10.0).substr(0, 4) + " %;";
    }
    rec.WaitFrames(rec.Frames() + 4410);
    // Only a server of our own logs its underruns where we can count them.
    const int underruns = server.Owned() ? CountLines(server.Log(), "end of underrun") - underrunsBefore : -1;
    const std::vector<std::int16_t> s = rec.Samples();
    int peak = 0;
    std::size_t clipped = 0;
    double sum = 0;
    for (std::size_t i = startFrame * 2; i < s.size(); ++i) {
        const int a = std::abs(int(s[i]));
        peak = std::max(peak, a);
        clipped += a >= 32767;
        sum += double(s[i]) * s[i];
    }
    const double rms = std::sqrt(sum / std::max<std::size_t>(1, s.size() - startFrame * 2));

    recorder.reset(); // a desktop records nothing: the server's share is the synth's
    // Ticks go on with the pointer at rest in a place where no bar fires, as
    // in the window; what the process and the server cost from 10 s after the
    // last note, and whether the next note is still on time.
    for (int t = 0; t < 20 * 20; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        o.port->Tick();
    }
    const double rest0 = CpuSeconds(), restServer0 = (server.Owned() ? ProcessCpu(server.Pid()) : 0);
    const auto restThreads0 = ThreadCpu();
    const auto restStart = Clock::now();
    for (int t = 0; t < 10 * 20; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        o.port->Tick();
    }
    const double restWall = std::chrono::duration<double>(Clock::now() - restStart).count();
    const double restCpu = 100.0 * (CpuSeconds() - rest0) / restWall;
    const double restServer = 100.0 * ((server.Owned() ? ProcessCpu(server.Pid()) : 0) - restServer0) / restWall;
    std::string restThreads;
    for (const auto& [tid, t] : ThreadCpu()) {
        const auto before = restThreads0.find(tid);
        const double used = t.second - (before == restThreads0.end() ? 0.0 : before->second.second);
        if (used / restWall >= 0.001)
            restThreads += " " + t.first + " " + std::to_string(used / restWall * 100).substr(0, 4) + " %;";
    }
    pulse_test::MonitorRecorder quick(server);
    quick.WaitFrames(44100 / 5);
    const std::size_t wakeFrom = quick.Frames();
    const auto wakeAt = Clock::now();
    o.port->NoteOn(0, 72, 100, 4, 0);
    quick.WaitFrames(wakeFrom + 44100 / 2);
    const std::size_t wakeSound = quick.FirstAbove(wakeFrom, 300);
    const double wakeMs = wakeSound == std::string::npos ? -1 : Ms(quick.PlayedBy(wakeSound) - wakeAt);
    std::printf(
        "  period %4d x %d: idle CPU %.1f %%; %d s, %d notes: CPU %.1f %% of a core, server %.1f %%; %d underruns; "
        "peak %.1f dBFS, RMS %.1f dBFS, %zu clipped samples\n    by thread:%s\n"
        "    10 s after the last note: CPU %.2f %%, server %.2f %%; the next note sounds after %.1f ms\n"
        "      by thread:%s\n",
        periodSize, periods, idle, seconds, notes, 100.0 * cpu / wall, 100.0 * serverCpu / wall, underruns,
        20 * std::log10(peak / 32768.0 + 1e-9), 20 * std::log10(rms / 32768.0 + 1e-9), clipped, perThread.c_str(),
        restCpu, restServer, wakeMs, restThreads.c_str());
    o.port->Close();
}

// The floor of an onset detector: woodblocks in both columns every 100 ms for
// the given time, every note-on on a FluidSynth block boundary (48 kHz: 100 ms
// is 75 blocks), rendered without a sound server; written as 16-bit mono raw.
int GridRender(const std::string& path, int seconds)
{
    std::int64_t now = 0;
    BuiltinSynthOptions o;
    o.audio = false;
    o.periodSize = 2400;
    o.clock = [&now] { return now; };
    BuiltinSynth synth("/usr/share/sounds/sf2/FluidR3_GM.sf2", o);
    if (!synth.WaitLoaded(30000) || !synth.Ready())
        return 1;
    for (int c = 0; c < 2; ++c) {
        synth.Send(std::uint8_t(0xC0 | c), 115, 0);
        synth.Send(std::uint8_t(0xB0 | c), 7, 90);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 1;
    std::vector<float> l(2400), r(2400);
    std::vector<std::int16_t> mono(2400);
    unsigned seed = 12345;
    int keys[2] = {0, 0};
    const int ticks = seconds * 20;
    for (int t = 0; t < ticks; ++t) {
        now = std::int64_t(t) * 50'000'000;
        if (t % 2 == 0 && t > 4) {
            for (int c = 0; c < 2; ++c) {
                if (keys[c])
                    synth.Send(std::uint8_t(0x80 | c), std::uint8_t(keys[c]), 0);
                seed = seed * 1103515245u + 12345u;
                // Now one column, now the other, now both, as a pointer plays them.
                if ((seed >> 16) % 3 == unsigned(c) || (seed >> 16) % 3 == 2) {
                    keys[c] = 40 + int((seed >> 8) % 50);
                    // Loud and soft, as the pointer's speed makes them.
                    synth.Send(std::uint8_t(0x90 | c), std::uint8_t(keys[c]), std::uint8_t(40 + (seed >> 20) % 88));
                } else {
                    keys[c] = 0;
                }
            }
        }
        synth.Render(l.data(), r.data(), 2400);
        for (int i = 0; i < 2400; ++i)
            mono[std::size_t(i)] = std::int16_t(
                std::lround(std::clamp((l[std::size_t(i)] + r[std::size_t(i)]) * 0.5f, -1.0f, 1.0f) * 32767));
        std::fwrite(mono.data(), sizeof(std::int16_t), mono.size(), out);
    }
    std::fclose(out);
    return 0;
}

// A recorded take rendered as the live synthesizer renders it (its sound, its
// 64-frame blocks, the messages at their times), as fast as it goes: the work
// playing that take cannot do without.
int OfflineRender(const std::string& eventsPath, const std::string& font, int chunk, int rate)
{
    struct Message {
        double seconds;
        int status, data1, data2;
    };
    std::vector<Message> messages;
    std::ifstream in(eventsPath);
    for (Message m{}; in >> m.seconds >> m.status >> m.data1 >> m.data2;)
        messages.push_back(m);
    if (messages.empty())
        return 1;
    std::int64_t now = 0;
    BuiltinSynthOptions o;
    o.audio = false;
    o.periodSize = chunk;
    o.sound.sampleRate = rate;
    o.clock = [&now] { return now; };
    BuiltinSynth synth(font, o);
    if (!synth.WaitLoaded(30000) || !synth.Ready())
        return 1;
    std::vector<float> l(static_cast<std::size_t>(chunk)), r(static_cast<std::size_t>(chunk));
    // Past the last message by the release's ring.
    const std::int64_t chunkNs = std::int64_t(chunk) * 1'000'000'000 / rate;
    const int chunks = int(std::ceil((messages.back().seconds + 2.0) * 1e9 / double(chunkNs)));
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    std::size_t next = 0;
    for (int c = 0; c < chunks; ++c) {
        now = std::int64_t(c) * chunkNs;
        for (; next < messages.size() && messages[next].seconds * 1e9 < double(now + chunkNs); ++next)
            synth.Send(std::uint8_t(messages[next].status), std::uint8_t(messages[next].data1),
                       std::uint8_t(messages[next].data2));
        synth.Render(l.data(), r.data(), chunk);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    const double cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    const double audio = double(chunks) * double(chunkNs) / 1e9;
    std::printf("offline render: %zu messages, %.1f s of audio in %.3f s of CPU: %.2f %% of a core\n", messages.size(),
                audio, cpu, 100.0 * cpu / audio);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && argc <= 6 && std::string(argv[1]) == "--offline-render")
        return OfflineRender(argv[2], argv[3], argc >= 5 ? std::max(64, std::atoi(argv[4])) : 2400,
                             argc == 6 ? std::clamp(std::atoi(argv[5]), 8000, 96000) : 48000);
    if (argc == 4 && std::string(argv[1]) == "--grid-render")
        return GridRender(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "--startup")
        return StartupChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));

    int seconds = 30;
    std::vector<int> periodSizes = {64, 128, 256, 512};
    std::vector<std::string> fonts = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    const BuiltinSynthOptions defaults;
    int periods = defaults.periods;
    int sinkRate = 44100;
    bool attach = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--attach") {
            attach = true;
            std::rotate(argv + i, argv + i + 1, argv + argc);
            --argc;
            break;
        }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--play-seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (a == "--sink-rate")
            sinkRate = std::atoi(argv[i + 1]);
        else if (a == "--periods")
            periods = std::atoi(argv[i + 1]);
        else if (a == "--latency")
            gLatency = std::atoi(argv[i + 1]);
        else if (a == "--period-sizes") {
            periodSizes.clear();
            for (const auto& p : Split(argv[i + 1]))
                periodSizes.push_back(p == "default" ? defaults.periodSize : std::atoi(p.c_str()));
        } else if (a == "--fonts")
            fonts = Split(argv[i + 1]);
    }

    std::unique_ptr<pulse_test::NullSinkServer> own;
    if (attach)
        own = std::make_unique<pulse_test::NullSinkServer>(pulse_test::NullSinkServer::Running{});
    else
        own = std::make_unique<pulse_test::NullSinkServer>(true, sinkRate);
    pulse_test::NullSinkServer& server = *own;
    if (!server.Ok()) {
        std::fprintf(stderr, attach ? "PULSE_SERVER names no sound server\n" : "could not start a PulseAudio server\n");
        return 1;
    }
    for (const std::string& e : server.Env()) {
        const auto eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::printf("built-in synthesizer defaults: period %d x %d, gain %.2f\n", defaults.periodSize, defaults.periods,
                defaults.sound.gain);

    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    const std::string exe = n > 0 ? std::string(path, std::size_t(n)) : std::string(argv[0]);
    for (const std::string& font : fonts)
        Startup(exe, font, defaults.periodSize, defaults.periods);

    std::printf("note-on to sound into the null sink (%s):\n", fonts.front().c_str());
    for (int p : periodSizes)
        Latency(server, fonts.front(), p, periods);

    std::printf("engine playing a pointer path (%s):\n", fonts.back().c_str());
    for (int p : periodSizes)
        Play(server, fonts.back(), p, periods, seconds);
    return 0;
}
