// aurelo-replay: drives the real engine with a pointer path and prints what it
// does, so a change in the engine shows up as a change in a stored trace.
//
// Usage: aurelo-replay [FILE]   (standard input without FILE)
//
// Input: a first line "W H" (the client size), then one line per tick "MX MY"
// (the pointer's client coordinates for that tick), or "click" (flips the split
// view between two ticks). Output, on standard output only:
//   T <tick> <status> <data1> <data2>   every MIDI message, hex bytes
//   L <tick> <level 0> ... <level 23>   after each tick, levels as %.17g
// The whole input is read and checked before anything runs, so a malformed path
// gives a message on standard error, exit status 1 and no trace at all.
#include "engine/instrument.h"
#include "engine/midi_word.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <istream>
#include <limits>
#include <string>
#include <vector>

namespace {

// One output device that prints every message with the tick that sent it.
class PrintingMidiOutput final : public MidiOutput {
public:
    int GetNumDevs() override { return 1; }
    unsigned GetDevName(int index, std::string& name) override
    {
        if (index != 0)
            return MMSYSERR_BADDEVICEID;
        name = "aurelo-replay";
        return MMSYSERR_NOERROR;
    }
    unsigned Open(MidiOutHandle& handle, int deviceId) override
    {
        // -1 is the mapper, which stands for the one device here as well.
        if (deviceId != 0 && deviceId != -1) {
            handle = 0;
            return MMSYSERR_BADDEVICEID;
        }
        handle = 1;
        return MMSYSERR_NOERROR;
    }
    unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) override
    {
        if (handle == 0)
            return MMSYSERR_INVALHANDLE;
        if (Muted)
            return MMSYSERR_NOERROR;
        std::printf("T %u %02X %02X %02X\n", static_cast<unsigned>(*TickCount), unsigned{midi::StatusByte(word)},
                    unsigned{midi::Data1Byte(word)}, unsigned{midi::Data2Byte(word)});
        return MMSYSERR_NOERROR;
    }
    unsigned Close(MidiOutHandle) override { return MMSYSERR_NOERROR; }

    // The tick each message is printed with.
    const std::uint32_t* TickCount = nullptr;
    // Set once the trace is complete: what comes after is not printed.
    bool Muted = false;
};

struct Step {
    bool click;
    std::int32_t x;
    std::int32_t y;
};

struct Path {
    int width = 0;
    int height = 0;
    std::vector<Step> steps;
};

// Largest client size taken: far beyond any screen, and small enough that the
// layout's integer arithmetic cannot overflow.
constexpr long kMaxClient = 65535;

// Splits a line into blank-separated words; false when there are more than `max`.
bool Words(const std::string& line, std::vector<std::string>& words, std::size_t max)
{
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (words.size() == max)
            return false;
        words.push_back(line.substr(start, i - start));
    }
    return true;
}

// A whole decimal integer within lo..hi, nothing else.
bool Integer(const std::string& word, long lo, long hi, long& value)
{
    if (word.empty())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (!(c >= '0' && c <= '9') && !(i == 0 && (c == '-' || c == '+') && word.size() > 1))
            return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0' || v < lo || v > hi)
        return false;
    value = static_cast<long>(v);
    return true;
}

// Reads and checks the whole path; on a fault, `error` says where and what.
bool ReadPath(std::istream& in, const std::string& name, Path& path, std::string& error)
{
    std::string line;
    std::vector<std::string> words;
    long lineNo = 0;
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    bool haveSize = false;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos)
            return fail("unexpected NUL byte");
        const bool fits = Words(line, words, 2);
        if (!haveSize) {
            long w = 0;
            long h = 0;
            if (!fits || words.size() != 2)
                return fail("expected the client size \"W H\"");
            if (!Integer(words[0], 0, kMaxClient, w) || !Integer(words[1], 0, kMaxClient, h))
                return fail("client size must be two integers from 0 to " + std::to_string(kMaxClient));
            path.width = static_cast<int>(w);
            path.height = static_cast<int>(h);
            haveSize = true;
            continue;
        }
        if (fits && words.size() == 1 && words[0] == "click") {
            path.steps.push_back({true, 0, 0});
            continue;
        }
        long x = 0;
        long y = 0;
        const long lo = std::numeric_limits<std::int32_t>::min();
        const long hi = std::numeric_limits<std::int32_t>::max();
        if (!fits || words.size() != 2 || !Integer(words[0], lo, hi, x) || !Integer(words[1], lo, hi, y))
            return fail("expected \"MX MY\" (two 32-bit integers) or \"click\"");
        path.steps.push_back({false, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    if (in.bad()) {
        error = name + ": read error";
        return false;
    }
    if (!haveSize) {
        error = name + ": empty input, expected the client size \"W H\"";
        return false;
    }
    return true;
}

void PrintLevels(const BarField& f)
{
    std::printf("L %u", static_cast<unsigned>(f.field_prm.TickCount));
    for (const Bar& bar : f.Bars)
        std::printf(" %.17g", bar.Level);
    std::printf("\n");
}

// The main window's creation, show tail and ticks, in the order it runs them.
void Run(const Path& path, Instrument& inst)
{
    BarField& f = inst.Field;
    TFieldPrm& field_prm = f.field_prm;
    // Creation: sensors armed.
    inst.SensorX.InitFilter(0, 4);
    inst.SensorY.InitFilter(0, 4);

    // Creation: the settings' defaults.
    field_prm.ActiveColor = 0x0000FF;
    field_prm.LeftLowerColor = 0x800000;
    field_prm.LeftUpperColor = 0x800080;
    field_prm.RightLowerColor = 0x800000;
    field_prm.RightUpperColor = 0x00FF00;
    inst.Sound.Volume = 90;
    inst.Sound.Stereo = 0;

    // Creation: the port, its programs, volume and pan.
    TMidiPort& port = inst.NewPort();
    port.DeviceId = 0;
    port.Open();
    for (int c = 0; c < 16; ++c)
        port.SetProgram(c, 0);
    port.ApplyVolume(inst.Sound.Volume);
    port.ApplyStereo(inst.Sound.Stereo);

    // Creation: the bars; TickCount becomes 0.
    f.CreateBars();

    // Show tail: ranges, layout.
    inst.SensorX.SetRange(0, path.width);
    inst.SensorY.SetRange(0, path.height);
    f.LayoutBars(path.width, path.height);
    for (int i = 0; i < 24; ++i)
        f.PlaceBar(i, path.width);

    for (const Step& step : path.steps) {
        if (step.click) {
            field_prm.SplitView = field_prm.SplitView == 0 ? 1 : 0;
            continue;
        }
        inst.Tick(step.x, step.y, path.width);
        PrintLevels(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "aurelo-replay: usage: aurelo-replay [FILE]\n");
        return argc > 2 ? 2 : 0;
    }

    Path path;
    std::string error;
    bool ok = false;
    if (argc == 2) {
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "aurelo-replay: %s: cannot open: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        ok = ReadPath(file, argv[1], path, error);
    } else {
        ok = ReadPath(std::cin, "<stdin>", path, error);
    }
    if (!ok) {
        std::fprintf(stderr, "aurelo-replay: %s\n", error.c_str());
        return 1;
    }

    PrintingMidiOutput printer;
    Instrument inst(printer);
    printer.TickCount = &inst.Field.field_prm.TickCount;
    Run(path, inst);
    // The trace ends with the last tick: the port is left open, and nothing
    // printed after this point (its all-notes-off at exit go nowhere).
    printer.Muted = true;

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "aurelo-replay: cannot write the trace: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
