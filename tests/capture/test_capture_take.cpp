// The take recorder: the exact event stream a take holds for what the port sent.
#include "capture/files.h"
#include "capture/journal.h"
#include "capture/midi_file.h"
#include "capture/take.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace capture;

namespace {

constexpr TakeTime kTick = 50000; // one 50 ms tick

std::vector<std::string> Lines(const Take& take)
{
    std::vector<std::string> out;
    for (const TakeEvent& e : take.events) {
        char text[40];
        std::snprintf(text, sizeof text, "%lld %02X %02X %02X", static_cast<long long>(e.time), Status(e.word),
                      Data1(e.word), Data2(e.word));
        out.emplace_back(text);
    }
    return out;
}

std::uint32_t On(int ch, int key, int vel) { return Pack(0x90 | ch, key, vel); }
std::uint32_t Off(int ch, int key) { return Pack(0x90 | ch, key, 0); }

TakeRecorder Started(TakeTime origin)
{
    TakeRecorder r;
    r.Start(origin, 0, {ChannelSetup{12, 100, 32}, ChannelSetup{115, 100, 96}});
    return r;
}

const std::vector<std::string> kSetup = {"0 C0 0C 00", "0 B0 07 64", "0 B0 0A 20",
                                         "0 C1 73 00", "0 B1 07 64", "0 B1 0A 60"};

std::vector<std::string> WithSetup(std::vector<std::string> rest)
{
    std::vector<std::string> all = kSetup;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

} // namespace

// Times are relative to the start; note-offs as the port sends them (note-on
// with velocity 0) pass through; the channel state in force opens the take.
TEST(TakeRecorder, RecordsOnTheTakesClock)
{
    TakeRecorder r = Started(40 * kTick);
    r.Add(42 * kTick, On(0, 60, 100));
    r.Add(42 * kTick + 1234, Pack(0xC1, 13, 0)); // the sound dialog, between ticks
    r.Add(46 * kTick, Off(0, 60));
    r.Stop(50 * kTick);
    EXPECT_FALSE(r.Recording());
    EXPECT_EQ(Lines(r.Current()), WithSetup({"100000 90 3C 64", "101234 C1 0D 00", "300000 90 3C 00"}));
    EXPECT_EQ(r.Current().length, 500000);
}

// Every note-on gets exactly one note-off, whatever the port sent.
TEST(TakeRecorder, EveryNoteOnHasItsNoteOff)
{
    struct Case {
        const char* name;
        std::vector<std::pair<TakeTime, std::uint32_t>> sent;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"stopped while sounding: the notes end at the stop",
         {{2 * kTick, On(0, 60, 90)}, {2 * kTick, On(1, 72, 80)}},
         {"100000 90 3C 5A", "100000 91 48 50", "250000 90 3C 00", "250000 91 48 00"}},
        {"a sounding key struck again: its note-off right before",
         {{2 * kTick, On(0, 60, 90)}, {4 * kTick, On(0, 60, 70)}, {4 * kTick, Off(0, 60)}},
         {"100000 90 3C 5A", "200000 90 3C 00", "200000 90 3C 46", "200000 90 3C 00"}},
        {"a note-off for a key that does not sound is dropped",
         {{2 * kTick, Off(0, 61)}, {2 * kTick, Pack(0x80, 62, 64)}},
         {}},
        {"all notes off (a device switch) ends the channel's notes first",
         {{2 * kTick, On(0, 60, 90)},
          {2 * kTick, On(0, 64, 90)},
          {3 * kTick, Pack(0xB0, 123, 0)},
          {3 * kTick, Pack(0xB1, 123, 0)},
          {3 * kTick, Pack(0xC0, 12, 0)},
          {4 * kTick, Off(0, 60)}},
         {"100000 90 3C 5A", "100000 90 40 5A", "150000 90 3C 00", "150000 90 40 00", "150000 B0 7B 00",
          "150000 B1 7B 00", "150000 C0 0C 00"}},
        {"a time before the previous one keeps the order",
         {{4 * kTick, On(0, 60, 90)}, {3 * kTick, Off(0, 60)}},
         {"200000 90 3C 5A", "200000 90 3C 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeRecorder r = Started(0);
        for (const auto& [t, w] : c.sent)
            r.Add(t, w);
        r.Stop(5 * kTick);
        EXPECT_EQ(Lines(r.Current()), WithSetup(c.expected));
    }
}

// Saving "up to now" ends the sounding notes in the copy only: the take goes on
// and still ends them at its real stop. A second start changes nothing.
TEST(TakeRecorder, SnapshotLeavesTheTakeRunning)
{
    TakeRecorder r = Started(0);
    r.Add(2 * kTick, On(0, 60, 90));
    const Take copy = r.Snapshot(3 * kTick);
    EXPECT_EQ(Lines(copy), WithSetup({"100000 90 3C 5A", "150000 90 3C 00"}));
    EXPECT_EQ(copy.length, 150000);
    ASSERT_TRUE(r.Recording());
    // A second start while recording must not throw the take away.
    EXPECT_FALSE(r.Start(4 * kTick, 0, {ChannelSetup{}, ChannelSetup{}}));
    r.Add(4 * kTick, Off(0, 60));
    r.Stop(5 * kTick);
    EXPECT_EQ(Lines(r.Current()), WithSetup({"100000 90 3C 5A", "200000 90 3C 00"}));
    // Nothing is taken in once stopped.
    r.Add(6 * kTick, On(0, 61, 90));
    EXPECT_EQ(r.Current().events.size(), kSetup.size() + 2);
}

// The journal gets every event as it enters the take, and reads back into the
// same take; a record cut short by a kill mid-write is left out, not fatal.
TEST(TakeJournal, ReadsBackUpToATornRecord)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "aurelo_journal_test";
    std::filesystem::remove_all(folder);
    std::string path;
    {
        TakeRecorder r;
        TakeJournal journal(folder.string(), 1700000000);
        path = journal.Path();
        EXPECT_EQ(std::filesystem::path(path).filename().string().front(), '.');
        r.Start(0, 1700000000, {ChannelSetup{}, ChannelSetup{}}, [&](const TakeEvent& e) { journal.Append(e); });
        r.Add(2 * kTick, On(0, 60, 90));
        r.Add(4 * kTick, On(1, 62, 90));
        r.Add(6 * kTick, Off(1, 62));
        // The journal object goes without Remove(), as a crash would leave it.
    }
    const auto size = std::filesystem::file_size(path);
    struct Case {
        const char* name;
        std::uintmax_t cut; // bytes removed from the end
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"whole", 0, {"100000 90 3C 5A", "200000 91 3E 5A", "300000 91 3E 00", "300000 90 3C 00"}},
        {"last record torn", 5, {"100000 90 3C 5A", "200000 91 3E 5A", "200000 90 3C 00", "200000 91 3E 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::resize_file(path, size - c.cut);
        Take take;
        ASSERT_TRUE(ReadJournal(path, take));
        EXPECT_EQ(take.startedAt, 1700000000);
        std::vector<std::string> want = {"0 C0 00 00", "0 B0 07 5A", "0 B0 0A 40",
                                         "0 C1 00 00", "0 B1 07 5A", "0 B1 0A 40"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Lines(take), want);
    }
    // A record whose bytes were zeroed (a crash on some file systems) ends it too.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16 + 16 * 7 + 8);
        f.write("\0\0\0\0", 4);
    }
    Take take;
    ASSERT_TRUE(ReadJournal(path, take));
    EXPECT_EQ(take.events.size(), 6u + 2u); // the setup, the first note and its end
    std::filesystem::remove_all(folder);
}

// The recorder's thread only fills the ring: the journal's own writer hands
// the records to the kernel without being asked (what a kill -9 keeps), and a
// write the system refuses ends the journal with its reason, not the process.
TEST(TakeJournal, TheWriterWritesUnaskedAndAFailedWriteIsAnError)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "aurelo_journal_writer";
    std::filesystem::remove_all(folder);
    {
        TakeJournal journal(folder.string(), 1700000000, kMicrosPerSecond * 3600);
        constexpr int kEvents = 300;
        for (int i = 0; i < kEvents; ++i)
            journal.Append({i * kTick, Pack(0x90, 60 + i % 12, i % 2 ? 0 : 90)});
        const auto want = static_cast<std::uintmax_t>(16 + 16 * kEvents);
        // No Sync, no Flush, the journal still open: only the writer can do it
        // (the wait only guards against a hang).
        for (int i = 0; i < 1000 && std::filesystem::file_size(journal.Path()) < want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(std::filesystem::file_size(journal.Path()), want);
        Take take;
        ASSERT_TRUE(ReadJournal(journal.Path(), take));
        EXPECT_EQ(take.events.size(), static_cast<std::size_t>(kEvents));
        EXPECT_FALSE(journal.Failed());
        journal.Remove();
        EXPECT_FALSE(std::filesystem::exists(journal.Path()));
    }

    // A file-size limit, as the program runs under it (SIGXFSZ ignored).
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TakeJournal journal(folder.string(), 1700000000);
        for (int i = 0; i < 200; ++i)
            journal.Append({i * kTick, Pack(0x90, 60, 90)});
        journal.Flush();
        const bool told = journal.Failed() && journal.ErrorNumber() == EFBIG;
        // What it holds up to the limit is whole records.
        Take take;
        const bool readable = ReadJournal(journal.Path(), take) && !take.events.empty();
        ::_exit(told && readable ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the journal reports EFBIG";
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------- the takes' folder

class Scratch {
public:
    Scratch()
    {
        char name[] = "/tmp/aurelo-takes-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::string path;
};

// The music folder from the environment and user-dirs.dirs, as bytes: a
// relative value is ignored, a name that is not UTF-8 stays as it is.
TEST(TakesFolder, FromTheUserDirsAsBytesAndNeverRelative)
{
    Scratch home;
    const std::string odd = home.path + "/m\xFF\xFEsic"; // not UTF-8
    struct Case {
        const char* name;
        std::string dirs; // the user-dirs.dirs line, "" for no file
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no file", "", home.path + "/Music/Aurelo"},
        {"$HOME", "XDG_MUSIC_DIR=\"$HOME/Tunes\"", home.path + "/Tunes/Aurelo"},
        {"absolute", "XDG_MUSIC_DIR=\"/srv/music/\"", "/srv/music/Aurelo"},
        {"relative", "XDG_MUSIC_DIR=\"music\"", home.path + "/Music/Aurelo"},
        {"relative dot", "XDG_MUSIC_DIR=\"./Music\"", home.path + "/Music/Aurelo"},
        {"not UTF-8", "XDG_MUSIC_DIR=\"" + odd + "\"", odd + "/Aurelo"},
        {"escaped", "# a comment\nXDG_MUSIC_DIR=\"$HOME/a \\\"b\\\"\"", home.path + "/a \"b\"/Aurelo"},
        {"other keys only", "XDG_MUSIC_DIRS=\"/x\"\nXDG_VIDEOS_DIR=\"/v\"", home.path + "/Music/Aurelo"},
    };
    const std::string config = home.path + "/config";
    std::filesystem::create_directories(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(config + "/user-dirs.dirs");
        if (!c.dirs.empty())
            std::ofstream(config + "/user-dirs.dirs", std::ios::binary) << c.dirs << "\n";
        const auto env = [&](const char* name) -> const char* {
            if (std::string(name) == "HOME")
                return home.path.c_str();
            if (std::string(name) == "XDG_CONFIG_HOME")
                return config.c_str();
            return nullptr;
        };
        EXPECT_EQ(TakesFolder(env), c.expected);
    }
    // A relative HOME or configuration folder is not used either.
    std::ofstream(config + "/user-dirs.dirs") << "XDG_MUSIC_DIR=\"/elsewhere\"\n";
    const auto relativeConfig = [&](const char* name) -> const char* {
        if (std::string(name) == "HOME")
            return home.path.c_str();
        return std::string(name) == "XDG_CONFIG_HOME" ? "config" : nullptr;
    };
    EXPECT_EQ(TakesFolder(relativeConfig), home.path + "/Music/Aurelo");
    const auto relativeHome = [&](const char* name) -> const char* {
        return std::string(name) == "HOME" ? "relative/home" : nullptr;
    };
    EXPECT_EQ(TakesFolder(relativeHome).front(), '/');

    // A take saved there lands in the folder of exactly those bytes.
    Take take;
    take.startedAt = 1700000000;
    take.events = {{0, On(0, 60, 90)}, {kTick, Off(0, 60)}};
    take.length = kTick;
    const std::string saved = SaveTake(take, odd + "/Aurelo");
    EXPECT_EQ(saved.substr(0, odd.size() + 8), odd + "/Aurelo/");
    EXPECT_TRUE(std::filesystem::exists(saved));
}

// A folder that cannot be used says why: a link to nothing is named as one,
// not as "exists".
TEST(TakesFolder, AFolderThatCannotBeMadeSaysWhy)
{
    Scratch dir;
    std::filesystem::create_symlink(dir.path + "/gone", dir.path + "/Aurelo");
    std::ofstream(dir.path + "/file") << "x";
    struct Case {
        std::string folder;
        Error expected;
    };
    const std::vector<Case> cases = {
        {dir.path + "/Aurelo", {ErrorCode::DanglingLink, dir.path + "/Aurelo", ENOENT, dir.path + "/gone"}},
        {dir.path + "/Aurelo/deeper", {ErrorCode::DanglingLink, dir.path + "/Aurelo", ENOENT, dir.path + "/gone"}},
        {dir.path + "/file/Aurelo", {ErrorCode::FolderNotUsable, dir.path + "/file/Aurelo", ENOTDIR, {}}},
    };
    Take take;
    take.startedAt = 1700000000;
    take.events = {{0, On(0, 60, 90)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        for (int what = 0; what < 2; ++what) {
            try {
                if (what == 0)
                    SaveTake(take, c.folder);
                else
                    TakeJournal journal(c.folder, 1700000000);
                ADD_FAILURE() << "no error";
            } catch (const ErrorException& e) {
                EXPECT_EQ(e.error().code, c.expected.code);
                EXPECT_EQ(e.error().path, c.expected.path);
                EXPECT_EQ(e.error().sysErrno, c.expected.sysErrno);
                EXPECT_EQ(e.error().detail, c.expected.detail);
            }
        }
    }
}

// What killed saves and exports left in the takes folder goes at the start's
// recovery; a file another run is still writing, and anything not ours, stays.
TEST(TakesFolder, RecoveryClearsStaleTemporaryFiles)
{
    Scratch dir;
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    struct Leftover {
        std::string name;
        bool locked;
        bool stays;
    };
    const std::vector<Leftover> leftovers = {
        {".aurelo-x1Y2z3", false, false},
        {".Aurelo-20260101-000000.mid.0badf00d.tmp", false, false}, // earlier versions' names
        {".Aurelo-20260101-000000.ogg.0badf00d.tmp", false, false}, // an export under the name offered
        {".song.wav.1234abcd.tmp", false, true}, // the same shape is other programs' as well
        {".mix.cafebabe.tmp", false, true},
        {".aurelo-Lock01", true, true},
        {"Aurelo-20260101-000000.mid", false, true},
        {".aurelo-notes.txt", false, true},
    };
    std::vector<int> locks;
    std::vector<std::string> expected;
    for (const Leftover& l : leftovers) {
        const std::string file = dir.path + "/" + l.name;
        std::ofstream(file) << "half";
        std::filesystem::last_write_time(file, old);
        if (l.locked) {
            locks.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        if (l.stays)
            expected.push_back(l.name);
    }
    EXPECT_TRUE(RecoverJournals(dir.path).empty());
    for (const int fd : locks)
        ::close(fd);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}
