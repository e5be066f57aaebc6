// The audio export through a real FluidSynth and a real SoundFont, decoded
// again with libsndfile: length, note onsets, cancel and failures.
#include "capture/audio_export.h"
#include "capture/files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

using namespace capture;
namespace fs = std::filesystem;

namespace {

const std::string kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 48000;
constexpr TakeTime kTick = 50000;

struct Decoded {
    int rate = 0;
    int channels = 0;
    std::vector<float> sum; // left + right per frame
    std::vector<float> envelope; // |left| + |right| per frame
};

Decoded Decode(const std::string& path)
{
    Decoded d;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return d;
    d.rate = info.samplerate;
    d.channels = info.channels;
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    d.sum.resize(static_cast<std::size_t>(got));
    d.envelope.resize(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c) {
            d.sum[i] += frames[i * info.channels + c];
            d.envelope[i] += std::fabs(frames[i * info.channels + c]);
        }
    return d;
}

double Peak(const std::vector<float>& envelope, long from, long to)
{
    double peak = 0;
    for (long i = std::max(0L, from); i < std::min<long>(to, envelope.size()); ++i)
        peak = std::max<double>(peak, envelope[i]);
    return peak;
}

// Where a hit starts, searched from `from` on: the first frame that rises
// 12 dB above what still sounds just before (the previous hits' reverb and
// chorus, which ring longer in some FluidSynth releases than in others), and
// at least to -60 dB, the quietest start a listener could hear. `floor` gives
// the level before it, for the caller to check the hit stands out of it.
long Onset(const std::vector<float>& envelope, long from, double* floor = nullptr)
{
    const double before = Peak(envelope, from - 1920, from);
    if (floor)
        *floor = before;
    const double threshold = std::max(1e-3, 4 * before);
    for (long i = std::max(0L, from); i < static_cast<long>(envelope.size()); ++i)
        if (envelope[i] > threshold)
            return i;
    return -1;
}

// The shift (in frames) that best lines b up with a around frame `at`, by
// cross-correlation: a lossy coder smears a threshold, not the waveform's place.
long Shift(const std::vector<float>& a, const std::vector<float>& b, long at)
{
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -96; lag <= 96; ++lag) {
        double score = 0;
        for (long i = at - 240; i < at + 2400; ++i)
            if (i >= 0 && i + lag >= 0 && i < static_cast<long>(a.size()) && i + lag < static_cast<long>(b.size()))
                score += double(a[i]) * b[i + lag];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Woodblock hits alternating between the columns, one every 600 ms on the
// instrument's 100 ms note grid, each let go 100 ms later; a pan change
// between ticks; then a string note that is still sounding at the stop, so
// its release runs past the take's end.
Take Woodblocks(int hits)
{
    Take take;
    // The tempo it was played at is among its events; a render passes it over.
    take.events = {{0, TempoWord(150)},     {0, Pack(0xC0, 115, 0)}, {0, Pack(0xB0, 7, 100)},
                   {0, Pack(0xC1, 115, 0)}, {0, Pack(0xB1, 7, 100)}, {kTick + 1234, Pack(0xB1, 10, 100)}};
    TakeTime t = 0;
    for (int i = 0; i < hits; ++i) {
        t = (2 + 12 * i) * kTick;
        const int ch = i % 2;
        take.events.push_back({t, Pack(0x90 | ch, 76, 120)});
        take.events.push_back({t + 2 * kTick, Pack(0x90 | ch, 76, 0)});
    }
    t += 12 * kTick;
    take.events.push_back({t - kTick, Pack(0xC0, 48, 0)});
    take.events.push_back({t, Pack(0x90, 60, 100)});
    take.events.push_back({t + 6 * kTick, Pack(0x90, 60, 0)});
    take.length = t + 6 * kTick;
    return take;
}

std::vector<TakeTime> Hits(const Take& take)
{
    std::vector<TakeTime> out;
    for (const TakeEvent& e : take.events)
        if (IsNoteOn(e.word) && Data1(e.word) == 76)
            out.push_back(e.time);
    return out;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("aurelo_export_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        options.soundFont = kSoundFont;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path folder;
    ExportOptions options;
};

} // namespace

// What a listener gets: the whole take and its last release, every note on
// its time. WAV and FLAC are checked against the take's times directly; the
// lossy Ogg against the WAV, sample by sample.
TEST_F(Export, AudioSoundsAsTheTakeSounded)
{
    const Take take = Woodblocks(6);
    const long lengthFrames = static_cast<long>(FrameOf(take.length, kRate));
    Decoded wav;
    for (ExportFormat format : {ExportFormat::Wav, ExportFormat::Flac, ExportFormat::Ogg}) {
        const std::string path = (folder / (std::string("take") + ExtensionOf(format))).string();
        SCOPED_TRACE(path);
        ASSERT_EQ(ExportTake(take, path, format, options), ExportResult::Done);
        const Decoded d = Decode(path);
        ASSERT_EQ(d.rate, kRate);
        ASSERT_EQ(d.channels, 2);
        const long frames = static_cast<long>(d.envelope.size());
        // The release of the note ended by the stop is in, and it ends the file.
        EXPECT_GT(Peak(d.envelope, lengthFrames, lengthFrames + 480), 1e-2);
        EXPECT_GT(frames, lengthFrames + 480);
        EXPECT_LT(frames, lengthFrames + 10 * kRate); // well short of the 30 s cap
        EXPECT_LT(Peak(d.envelope, frames - 64, frames), format == ExportFormat::Ogg ? 1e-3 : 1e-4);
        for (TakeTime t : Hits(take)) {
            const long want = static_cast<long>(FrameOf(t, kRate));
            SCOPED_TRACE(want);
            if (format == ExportFormat::Ogg) {
                EXPECT_LE(std::labs(Shift(wav.sum, d.sum, want)), 24);
            } else {
                double floor = 0;
                const long onset = Onset(d.envelope, want - 480, &floor);
                // The hit stands 30 dB out of what sounded before it, so the
                // onset found is this hit's, not a swell of the last one's tail.
                ASSERT_GT(Peak(d.envelope, want, want + 480), 30 * std::max(floor, 1e-4)) << floor;
                EXPECT_LE(std::labs(onset - want), 24); // 0.5 ms
            }
        }
        if (format == ExportFormat::Wav)
            wav = d;
    }
    EXPECT_EQ(Files().size(), 3u); // no temporary file left
}

// Progress rises to 1 for a finished render; a cancel from the progress
// callback (as a dialog's button would, from another thread) ends the render
// and leaves no file at all.
TEST_F(Export, ProgressAndCancel)
{
    const Take take = Woodblocks(4);
    std::vector<double> seen;
    options.progress = [&](double p) { seen.push_back(p); };
    ASSERT_EQ(ExportTake(take, (folder / "done.wav").string(), ExportFormat::Wav, options), ExportResult::Done);
    ASSERT_GT(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
    fs::remove(folder / "done.wav");

    for (ExportFormat format : {ExportFormat::Wav, ExportFormat::Flac, ExportFormat::Ogg}) {
        std::atomic<bool> cancel{false};
        options.cancel = &cancel;
        int calls = 0;
        options.progress = [&](double) {
            if (++calls == 2)
                cancel.store(true);
        };
        const std::string path = (folder / (std::string("cancelled") + ExtensionOf(format))).string();
        EXPECT_EQ(ExportTake(take, path, format, options), ExportResult::Cancelled) << path;
        EXPECT_EQ(calls, 2) << path;
        EXPECT_EQ(Files(), std::vector<std::string>{}) << path;
    }
}

// A file that cannot be written gives one error naming what refused, and
// leaves nothing.
TEST_F(Export, FailuresNameWhatRefusedAndLeaveNothing)
{
    const Take take = Woodblocks(2);
    fs::create_directories(folder / "a");
    {
        std::ofstream(folder / "a" / "plain-file") << "x";
    }
    struct Case {
        const char* name;
        std::string path;
        ExportFormat format;
        std::string soundFont;
        Error expected;
    };
    const std::string none = (folder / "none.sf2").string();
    std::vector<Case> cases = {
        {"folder is a file",
         (folder / "a" / "plain-file" / "take.wav").string(),
         ExportFormat::Wav,
         kSoundFont,
         {ErrorCode::FolderNotUsable, (folder / "a" / "plain-file").string(), ENOTDIR, {}}},
        {"folder is missing",
         (folder / "missing" / "take.flac").string(),
         ExportFormat::Flac,
         kSoundFont,
         {ErrorCode::FolderNotUsable, (folder / "missing").string(), ENOENT, {}}},
        {"no SoundFont",
         (folder / "a" / "take.ogg").string(),
         ExportFormat::Ogg,
         none,
         {ErrorCode::FileNotFound, none, ENOENT, {}}},
        {"MIDI into a missing folder",
         (folder / "missing" / "take.mid").string(),
         ExportFormat::Midi,
         kSoundFont,
         {ErrorCode::FolderNotUsable, (folder / "missing").string(), ENOENT, {}}},
    };
    if (::geteuid() != 0) {
        // Permissions mean nothing to root, who runs the test suite on the build machines.
        fs::create_directories(folder / "locked");
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"folder not writable",
                         (folder / "locked" / "take.wav").string(),
                         ExportFormat::Wav,
                         kSoundFont,
                         {ErrorCode::FolderNotUsable, (folder / "locked").string(), EACCES, {}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.soundFont = c.soundFont;
        try {
            ExportTake(take, c.path, c.format, options);
            ADD_FAILURE() << "no error";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().code, c.expected.code);
            EXPECT_EQ(e.error().path, c.expected.path);
            EXPECT_EQ(e.error().sysErrno, c.expected.sysErrno);
        }
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a", "plain-file"}));
        if (fs::exists(folder / "locked"))
            fs::permissions(folder / "locked", fs::perms::owner_all);
    }
}

// A disk that fills up mid-render: each format's writer reports it (no file
// "saved" with its end missing) and the partial file goes. The full disk is a
// file size limit on a helper process, whose writes then fail with EFBIG. (A
// helper and not a forked copy of this test: the SoundFont loader's worker
// threads do not survive a fork.)
// Something that is not a file chosen as the SoundFont is "not a SoundFont",
// and a pipe with no writer does not hold the export up.
TEST_F(Export, APipeADeviceOrAFolderIsNotASoundFont)
{
    const Take take = Woodblocks(1);
    const fs::path others = folder.string() + "_others";
    fs::create_directories(others / "folder.sf2");
    ASSERT_EQ(::mkfifo((others / "pipe.sf2").c_str(), 0600), 0);
    for (const std::string& soundFont :
         {(others / "pipe.sf2").string(), std::string("/dev/zero"), (others / "folder.sf2").string()}) {
        SCOPED_TRACE(soundFont);
        options.soundFont = soundFont;
        try {
            ExportTake(take, (folder / "take.wav").string(), ExportFormat::Wav, options);
            ADD_FAILURE() << "no error";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().code, ErrorCode::NotASoundFont);
            EXPECT_EQ(e.error().path, soundFont);
        }
    }
    // A file that only claims to be one does not load.
    std::ofstream(others / "bad.sf2") << "RIFF";
    options.soundFont = (others / "bad.sf2").string();
    try {
        ExportTake(take, (folder / "take.wav").string(), ExportFormat::Wav, options);
        ADD_FAILURE() << "no error";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ErrorCode::SoundFontLoadFailed);
        EXPECT_EQ(e.error().path, options.soundFont);
    }
    options.soundFont = (others / "missing.sf2").string();
    try {
        ExportTake(take, (folder / "take.wav").string(), ExportFormat::Wav, options);
        ADD_FAILURE() << "no error";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ErrorCode::FileNotFound);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
    fs::remove_all(others);
}

TEST_F(Export, FullDiskIsAnErrorNotAShortFile)
{
    const fs::path work = folder.string() + "_work";
    fs::create_directories(work);
    {
        std::ofstream script(work / "take.txt");
        script << "start 0 1700000000 115 100 64 115 100 64\n";
        for (int i = 0; i < 20; ++i)
            script << "add " << (i + 1) * 2 * kTick << " 7f4c9" << i % 2 << "\n";
        script << "stop " << 42 * kTick << "\n";
    }
    // Past every header, short of every whole file (the Ogg is about 31 KB,
    // the MIDI file 290 bytes): the failure comes mid-stream; or before the
    // encoder's first pages are out.
    struct Case {
        ExportFormat format;
        rlim_t bytes;
    };
    for (const Case c :
         {Case{ExportFormat::Wav, 16384}, Case{ExportFormat::Flac, 16384}, Case{ExportFormat::Ogg, 16384},
          Case{ExportFormat::Midi, 100}, Case{ExportFormat::Ogg, 1000}, Case{ExportFormat::Flac, 1000}}) {
        const ExportFormat format = c.format;
        const std::string path = (folder / (std::string("full") + ExtensionOf(format))).string();
        SCOPED_TRACE(path + " at " + std::to_string(c.bytes) + " bytes");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int in = ::open((work / "take.txt").c_str(), O_RDONLY);
            const int err = ::open((work / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int out = ::open((work / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.bytes, c.bytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execl(CAPTURE_PROBE, "capture_probe", "export", path.c_str(), kSoundFont.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << "0: reported as done";
        std::ifstream err(work / "stderr.txt");
        const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_NE(message.find(path), std::string::npos) << message;
        // Nothing of the libraries' own on standard output.
        std::ifstream out(work / "stdout.txt");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>()), "");
        EXPECT_EQ(Files(), std::vector<std::string>{});
    }
    fs::remove_all(work);
}

// A typed extension decides the format; without one the chosen filter does.
TEST(ExportFormatChoice, TypedExtensionWins)
{
    struct Case {
        std::string typed;
        ExportFormat chosen;
        std::string path;
        ExportFormat format;
    };
    const std::vector<Case> cases = {
        {"/m/take.wav", ExportFormat::Midi, "/m/take.wav", ExportFormat::Wav},
        {"/m/take.FLAC", ExportFormat::Wav, "/m/take.FLAC", ExportFormat::Flac},
        {"/m/take.ogg", ExportFormat::Wav, "/m/take.ogg", ExportFormat::Ogg},
        {"/m/take.mid", ExportFormat::Ogg, "/m/take.mid", ExportFormat::Midi},
        {"/m/take", ExportFormat::Flac, "/m/take.flac", ExportFormat::Flac},
        {"/m/take.v2", ExportFormat::Ogg, "/m/take.v2.ogg", ExportFormat::Ogg},
        {"/m/.wav/take", ExportFormat::Midi, "/m/.wav/take.mid", ExportFormat::Midi},
    };
    for (const Case& c : cases) {
        std::string path = c.typed;
        EXPECT_EQ(ResolveExport(path, c.chosen), c.format) << c.typed;
        EXPECT_EQ(path, c.path);
    }
}
