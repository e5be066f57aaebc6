// The settings store: read-through, write-through INI semantics on real files.
#include "engine/error.h"
#include "storage/profile_file.h"
#include "support/read_only.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test or a table case a folder of its own and removes it at the end of the scope, so that
// listings of the folder show only what that test and the store put there.
class TempDir {
public:
    // base: /dev/shm for tests that make many writes, each flushed to disk.
    explicit TempDir(const std::string& base = "/tmp")
    {
        // A base that cannot be written falls back to /tmp. mkdtemp fills in the six X in the
        // buffer it is given, which is why name is not const, and path then copies the result.
        std::string name = (::access(base.c_str(), W_OK) == 0 ? base : "/tmp") + "/aurelo-profile-XXXXXX";
        path = ::mkdtemp(name.data());
    }
    ~TempDir()
    {
        // Some tests take the write permission off the folder, and its entries could not be
        // removed without it. The error_code overloads keep the destructor from throwing.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string path;
};

// The stream is a temporary that closes at the end of the statement, so the content can be read as
// soon as Put returns. An existing file is truncated and keeps its inode, which the tests on
// outside changes depend on.
void Put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A missing file gives an empty string, just as an empty file does; tests that care about the
// difference use Entries or fs::exists.
std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The order of a directory listing is unspecified, so a caller that expects more than one name has
// to sort. Hidden files are listed too, which is how leftover temporaries show up.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// The same entry is read as text and as a number. "DEF" tells a missing key from an empty value,
// which reads as "", and -7 shows that the text was not taken as a number.
struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expected; // ReadString with default "DEF"
    int integer; // ReadInteger with default -7
};

TEST(ProfileFileRead, TableOfCases)
{
    // Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while 0x1FFFFFFFF needs more
    // bits and gives the default. Decimal does not wrap: 2147483648 is one too many and gives -7.
    // The smallest int is written as -2147483647 - 1 because 2147483648 is no int literal.
    const ReadCase cases[] = {
        {"[Color]\nBackground=255\n", "Color", "Background", "255", 255},
        // Names without regard to case.
        {"[color]\nBACKGROUND=12\n", "COLOR", "background", "12", 12},
        {"[Sound]\nDriver=2\n", "Sound", "driver", "2", 2},
        // Blanks around '=' and the value are not part of it.
        {"[ Color ]\n  Active =  99 \t\n", "Color", "Active", "99", 99},
        // Hexadecimal only with something after "0x".
        {"[C]\nk=0xFF\n", "C", "k", "0xFF", 255},
        {"[C]\nk=0X1a\n", "C", "k", "0X1a", 26},
        {"[C]\nk=0xFFFFFFFF\n", "C", "k", "0xFFFFFFFF", -1},
        {"[C]\nk=0x\n", "C", "k", "0x", -7},
        {"[C]\nk=0x1FFFFFFFF\n", "C", "k", "0x1FFFFFFFF", -7},
        {"[C]\nk=0xG1\n", "C", "k", "0xG1", -7},
        // Decimal with an optional minus sign, inside 32 bits.
        {"[C]\nk=-2147483648\n", "C", "k", "-2147483648", -2147483647 - 1},
        {"[C]\nk=2147483647\n", "C", "k", "2147483647", 2147483647},
        {"[C]\nk=2147483648\n", "C", "k", "2147483648", -7},
        {"[C]\nk=-2147483649\n", "C", "k", "-2147483649", -7},
        {"[C]\nk=99999999999999999999999\n", "C", "k", "99999999999999999999999", -7},
        // Not numbers.
        {"[C]\nk=red\n", "C", "k", "red", -7},
        {"[C]\nk=12abc\n", "C", "k", "12abc", -7},
        {"[C]\nk=-\n", "C", "k", "-", -7},
        {"[C]\nk=+5\n", "C", "k", "+5", -7},
        {"[C]\nk=\n", "C", "k", "", -7},
        {"[C]\nk = 1 2\n", "C", "k", "1 2", -7},
        // Missing section or key; a key of another section; a comment.
        {"[C]\nk=1\n", "D", "k", "DEF", -7},
        {"[C]\nk=1\n", "C", "j", "DEF", -7},
        {"[C]\n[D]\nk=1\n", "C", "k", "DEF", -7},
        {"k=1\n[C]\n", "C", "k", "DEF", -7},
        {"[C]\n;k=1\n", "C", "k", "DEF", -7},
        // The first of two entries counts; text after the first '=' is the value.
        {"[C]\nk=1\nk=2\n", "C", "k", "1", 1},
        {"[D]\npath=/a=b/c.png\n", "D", "path", "/a=b/c.png", -7},
        // UTF-8 text as written; Windows line ends and a byte-order mark.
        {"[Design]\nBgImage=/home/ユーザー/絵.png\n", "Design", "BgImage", "/home/ユーザー/絵.png", -7},
        {"\xEF\xBB\xBF[Color]\r\nActive=7\r\n", "Color", "Active", "7", 7},
        {"[Color]\r\nActive=8", "Color", "Active", "8", 8},
        // Line ends of a carriage return alone.
        {"[Color]\rActive=9\r", "Color", "Active", "9", 9},
        {"[A]\rActive=1\r[Color]\rActive=10", "Color", "Active", "10", 10},
    };
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.content);
        Put(path, c.content);
        // A new object for each row, so nothing read from the previous content can answer for this
        // one.
        ProfileFile ini(path);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected);
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, -7), c.integer);
    }
}

TEST(ProfileFileRead, BooleansAreNonZeroIntegers)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    Put(path, "[D]\na=2\nb=0\nc=-1\nd=yes\ne=0x10\n");
    ProfileFile ini(path);
    // The default passed is the opposite of the expected answer wherever the key holds a number,
    // so a read that merely fell back to the default would fail. The text "yes" is tried with both
    // defaults and returns whichever it was given.
    EXPECT_TRUE(ini.ReadBool("D", "a", false));
    EXPECT_FALSE(ini.ReadBool("D", "b", true));
    EXPECT_TRUE(ini.ReadBool("D", "c", false));
    EXPECT_TRUE(ini.ReadBool("D", "d", true)); // not a number: the default
    EXPECT_FALSE(ini.ReadBool("D", "d", false));
    EXPECT_TRUE(ini.ReadBool("D", "e", false));
    EXPECT_TRUE(ini.ReadBool("D", "missing", true));
}

TEST(ProfileFileRead, MissingFileGivesDefaultsAndIsNotCreated)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    ProfileFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 90), 90);
    EXPECT_EQ(ini.ReadString("Design", "BgImage", ""), "");
    EXPECT_TRUE(ini.ReadBool("Design", "X", true));
    // Reading must have no side effects: neither the file nor a temporary beside it may appear.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Entries(dir.path).empty());
}

TEST(ProfileFileRead, NamedPipeIsNotWaitedFor)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ProfileFile ini(path);
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 90), 90);
    // Nor replaced: what stands there is not ours to overwrite.
    EXPECT_THROW(ini.WriteInteger("Sound", "Volume", 1), ErrorException);
}

// The writes are made one after another on one object, and after is compared byte for byte, so
// blanks, line ends and the order of lines all count.
struct WriteCase {
    const char* name;
    const char* before; // nullptr: no file
    std::vector<std::vector<const char*>> writes; // section, key, value
    const char* after;
};

TEST(ProfileFileWrite, TableOfCases)
{
    // In the replace case the key is asked for as "driver", but the entry keeps its own "Driver";
    // the blanks around its '=' go, so "Driver = 2" becomes "Driver=3". Added lines take the line
    // end the file already uses. A value stops at its first line break, so "/tmp/a" is all that is
    // stored of the longer text.
    const WriteCase cases[] = {
        {"new file",
         nullptr,
         {{"General", "WinState", "0"}, {"General", "WinTop", "5"}, {"Color", "Active", "255"}},
         "[General]\nWinState=0\nWinTop=5\n[Color]\nActive=255\n"},
        {"replace in place, keeping the entry's own name",
         "; mine\n[Sound]\nDriver = 2\nVolume=90\n",
         {{"Sound", "driver", "3"}},
         "; mine\n[Sound]\nDriver=3\nVolume=90\n"},
        {"new key at the end of its section, before the blank line",
         "[A]\nx=1\n\n[B]\ny=2\n",
         {{"a", "z", "3"}},
         "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"new key in an empty last section", "[A]\n", {{"A", "k", "v"}}, "[A]\nk=v\n"},
        {"new section at the end; unknown lines kept",
         "# top\n[Other]\nfoo=bar ; note\nplain line\n",
         {{"Sound", "Volume", "90"}},
         "# top\n[Other]\nfoo=bar ; note\nplain line\n[Sound]\nVolume=90\n"},
        {"last line without a line end", "[A]\nx=1", {{"A", "y", "2"}, {"B", "z", "3"}}, "[A]\nx=1\ny=2\n[B]\nz=3\n"},
        {"Windows line ends and byte-order mark kept",
         "\xEF\xBB\xBF[A]\r\nx=1\r\n",
         {{"A", "x", "5"}, {"A", "y", "6"}, {"B", "z", "7"}},
         "\xEF\xBB\xBF[A]\r\nx=5\r\ny=6\r\n[B]\r\nz=7\r\n"},
        {"a line break cannot start a line of its own",
         nullptr,
         {{"Design", "BgImage", "/tmp/a\n[Sound]\nDriver=9"}},
         "[Design]\nBgImage=/tmp/a\n"},
        {"only the first of two sections of one name",
         "[A]\nx=1\n[B]\n[a]\ny=2\n",
         {{"A", "y", "3"}},
         "[A]\nx=1\ny=3\n[B]\n[a]\ny=2\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/AURELO.INI";
        // With nullptr the path stays empty, and the first write has to create the file.
        if (c.before)
            Put(path, c.before);
        ProfileFile ini(path);
        // No batch is open, so each of these writes reaches the disk by itself and the next one
        // builds on its result.
        for (const auto& w : c.writes)
            ini.WriteString(w[0], w[1], w[2]);
        EXPECT_EQ(Get(path), c.after);
        EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"AURELO.INI"}); // no temporary left
    }
}

// UTF-16 with its byte-order mark, as the text editors of the system the
// format comes from save it: the text is UTF-8 to the program.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    // The mark comes first and shows the byte order. After it '[' (005B) is written as 00 5B in
    // big-endian and 5B 00 in little-endian.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Units are copied one by one without pairing surrogates, so this can also produce the
    // malformed text one of the cases needs.
    for (const char16_t u : text) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// A file is written back in the encoding and the line ends it came in.
TEST(ProfileFileWrite, Utf16AndLoneCarriageReturnsAreKeptAsTheyCame)
{
    // Gives the content before and the content expected after, both in the byte order asked for.
    const auto u16 = [](bool be) {
        return std::vector<std::string>{
            Utf16(u"[Design]\r\nBgImage=/home/ユーザー/絵.png\r\n[A]\r\nx=1\r\n", be),
            Utf16(u"[Design]\r\nBgImage=/home/ユーザー/絵.png\r\n[A]\r\nx=5\r\ny=6\r\n[B]\r\nz=7\r\n", be)};
    };
    struct Case {
        std::string name, before, after;
    };
    // The semicolons around the surrogates make the line a comment to the parser, and they also
    // end the \x escapes, which would otherwise run on into following hexadecimal digits. The
    // single byte "!" leaves the file with an odd length; new lines go in before it and it stays
    // last.
    const std::vector<Case> cases = {
        {"UTF-16 little-endian", u16(false)[0], u16(false)[1]},
        {"UTF-16 big-endian", u16(true)[0], u16(true)[1]},
        {"carriage returns alone", "[Design]\rBgImage=/home/ユーザー/絵.png\r[A]\rx=1\r",
         "[Design]\rBgImage=/home/ユーザー/絵.png\r[A]\rx=5\ry=6\r[B]\rz=7\r"},
        // Not proper UTF-16 (a lone surrogate, an odd last byte) and not UTF-8
        // (a value of raw bytes): every byte stays as it was.
        {"UTF-16 with a lone surrogate and an odd last byte", Utf16(u"[A]\nx=1\n;\xD800;\xDCC3\n", false) + "!",
         Utf16(u"[A]\nx=5\n;\xD800;\xDCC3\ny=6\n[B]\nz=7\n", false) + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/AURELO.INI";
        Put(path, c.before);
        ProfileFile ini(path);
        // The malformed file has no [Design] section, so there is no path to read.
        if (c.name.find("lone surrogate") == std::string::npos) {
            EXPECT_EQ(ini.ReadString("Design", "BgImage", "DEF"), "/home/ユーザー/絵.png");
        }
        EXPECT_EQ(ini.ReadInteger("A", "x", -1), 1);
        // One write by itself and then two in a batch, so that both ways of saving have to keep
        // the encoding.
        ini.WriteInteger("A", "x", 5);
        {
            ProfileBatch batch(ini);
            ini.WriteInteger("A", "y", 6);
            ini.WriteInteger("B", "z", 7);
            batch.Commit();
        }
        EXPECT_EQ(Get(path), c.after);
        // A second object has to parse the bytes on disk, so what the first one holds in memory
        // cannot hide a bad encoding.
        ProfileFile fresh(path);
        EXPECT_EQ(fresh.ReadInteger("A", "y", -1), 6);
        EXPECT_EQ(fresh.ReadInteger("B", "z", -1), 7);
    }
    // A value that is not UTF-8 survives a UTF-16 file.
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    Put(path, Utf16(u"[A]\r\n", false));
    ProfileFile ini(path);
    // E9 opens a three-byte sequence in UTF-8, and 't' cannot continue it, so the value is not
    // valid UTF-8 and has no plain conversion to UTF-16. It still has to come back with the same
    // bytes.
    ini.WriteString("Design", "BgImage", "/tmp/\xE9t\xE9.png");
    EXPECT_EQ(ProfileFile(path).ReadString("Design", "BgImage", "DEF"), "/tmp/\xE9t\xE9.png");
    // The little-endian mark is still there: the value did not turn the file into another
    // encoding.
    EXPECT_EQ(Get(path).substr(0, 2), "\xFF\xFE");
}

TEST(ProfileFileWrite, ValuesReadBackAndUnchangedValuesLeaveTheFileAlone)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    ProfileFile ini(path);
    ini.WriteInteger("Color", "Lower0", 0x800000);
    ini.WriteInteger("Color", "Neg", -5);
    ini.WriteBool("Design", "EnableBgImage", true);
    ini.WriteBool("Design", "HideTitlebar", false);
    // Numbers are written in decimal, so 0x800000 appears as 8388608, and booleans as 1 or 0.
    EXPECT_EQ(Get(path), "[Color]\nLower0=8388608\nNeg=-5\n[Design]\nEnableBgImage=1\nHideTitlebar=0\n");
    EXPECT_EQ(ini.ReadInteger("Color", "Lower0", 0), 0x800000);
    EXPECT_EQ(ini.ReadInteger("Color", "Neg", 0), -5);
    EXPECT_TRUE(ini.ReadBool("Design", "EnableBgImage", false));
    // Four writes outside a batch, each with something new, make four replacements. This is the
    // baseline for the check below.
    EXPECT_EQ(ini.Replacements(), 4u);

    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ini.WriteInteger("Color", "Lower0", 0x800000);
    ini.WriteBool("Design", "HideTitlebar", false);
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(ini.Replacements(), 4u);
    // A new file moved into place would have another inode, so an equal one shows that the file
    // was not touched, independently of the store's own counter.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(ProfileFileWrite, KeepsModeAndWritesThroughSymbolicLink)
{
    TempDir dir;
    const std::string real = dir.path + "/real.ini";
    const std::string link = dir.path + "/AURELO.INI";
    Put(real, "[A]\nx=1\n");
    ::chmod(real.c_str(), 0640);
    // The settings path is the link. Replacing the link itself would leave real.ini with the old
    // value and cut the connection the user set up.
    fs::create_symlink(real, link);
    ProfileFile ini(link);
    ini.WriteInteger("A", "x", 2);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(real), "[A]\nx=2\n");
    struct stat st { };
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. A newly created temporary
    // would not have 0640 by itself, so the mode has to be carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ProfileFileWrite, TemporaryFilesOfKilledSavesAreClearedAtStart)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    // An hour to either side keeps the cases clear of clock granularity: old is plainly before the
    // store is made, later plainly after it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    // A file goes only if its name has one of the store's own shapes, it is older than this run
    // and nobody holds a lock on it. The rows that stay each break one of these conditions.
    struct Leftover {
        std::string name;
        fs::file_time_type changed;
        bool locked;
        bool stays;
    };
    const std::vector<Leftover> leftovers = {
        {".aurelo-Ab12Cd", old, false, false}, // a killed save's
        {"AURELO.INI.tmp123_1", old, false, false}, // an earlier version's
        {".AURELO.INI.0badf00d.tmp", old, false, false},
        {".aurelo-Lock01", old, true, true}, // another copy is writing it
        {".aurelo-New123", later, false, true}, // made after this run began
        {".aurelo-toolong1", old, false, true}, // names that only look alike
        {"AURELO.INI.tmpnotes", old, false, true},
        {"notes.aurelo-abcdef", old, false, true},
        {".thesis.0123abcd.tmp", old, false, true}, // other programs' files of the same shape
        {".a.deadbeef.tmp", old, false, true},
    };
    std::vector<int> locks;
    // The settings file itself is written after the loop, but it belongs in the final listing.
    std::vector<std::string> expected = {"AURELO.INI"};
    for (const Leftover& l : leftovers) {
        const std::string file = dir.path + "/" + l.name;
        Put(file, "[A]\nx=half");
        // Set after Put, because writing the content gives the file the current time.
        fs::last_write_time(file, l.changed);
        if (l.locked) {
            // flock belongs to the open file description, not to the process, so a lock taken here
            // conflicts with one the store tries on a descriptor of its own, just as another
            // program's lock would.
            locks.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        if (l.stays)
            expected.push_back(l.name);
    }
    Put(path, "[A]\nx=0\n");
    // The clean-up happens in the constructor: the listing below is checked before anything has
    // been read or written through ini.
    ProfileFile ini(path);
    // The locks had to last until the constructor was done; closing the descriptors releases them.
    for (const int fd : locks)
        ::close(fd);
    std::vector<std::string> names = Entries(dir.path);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A save of its own leaves nothing beside the file.
    ini.WriteInteger("A", "x", 1);
    // Eight names were expected: the settings file and the seven leftovers that stay. A temporary
    // left by this save would make nine.
    EXPECT_EQ(Entries(dir.path).size(), expected.size());
}

TEST(ProfileFileWrite, MissingFolderIsCreated)
{
    TempDir dir;
    // Two levels are missing, config and Aurelo, and the first write has to make both.
    const std::string path = dir.path + "/config/Aurelo/AURELO.INI";
    ProfileFile ini(path);
    ini.WriteInteger("Sound", "Volume", 64);
    EXPECT_EQ(Get(path), "[Sound]\nVolume=64\n");
}

TEST(ProfileFileWrite, RefusedWriteThrowsWithFullPath)
{
    TempDir dir;
    std::string path;
    // The refusal has to come from the system whoever runs the test, so root gets a place where
    // even root cannot create files.
    if (::geteuid() == 0) {
        // Folder permissions do not stop root; nothing may be created here.
        path = "/proc/self/AURELO.INI";
    } else {
        path = dir.path + "/AURELO.INI";
        ::chmod(dir.path.c_str(), 0555);
    }
    ProfileFile ini(path);
    try {
        ini.WriteInteger("General", "WinState", 0);
        // FAIL returns from the test at once, which is fine here because nothing has to be put
        // back first.
        FAIL() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ErrorCode::SettingsNotWritable);
        EXPECT_EQ(e.error().path, path);
    }
    // A refused write must not count as a replacement.
    EXPECT_EQ(ini.Replacements(), 0u);

    if (::geteuid() != 0) {
        // A read-only file in a writable folder is refused as well, and kept.
        ::chmod(dir.path.c_str(), 0755);
        // Works only because the folder was made writable again just before. The refusal that
        // follows is therefore due to the file's own mode.
        Put(path, "[General]\nWinState=2\n");
        ::chmod(path.c_str(), 0444);
        EXPECT_THROW(ini.WriteInteger("General", "WinState", 0), ErrorException);
        EXPECT_EQ(Get(path), "[General]\nWinState=2\n");
    }

    // A relative name is reported as the full path.
    const fs::path here = fs::current_path();
    // The working directory belongs to the whole process, so it is restored at the end, before
    // TempDir removes the folder.
    fs::current_path(dir.path);
    // An ordinary file stands where the folder would have to be, so "blocker/AURELO.INI" cannot be
    // created, not even by root.
    Put("blocker", "x");
    ProfileFile relative("blocker/AURELO.INI");
    try {
        relative.WriteInteger("General", "WinState", 0);
        // ADD_FAILURE, unlike FAIL, does not return, so the working directory is restored even
        // when the check fails.
        ADD_FAILURE() << "no exception";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().code, ErrorCode::SettingsNotWritable);
        EXPECT_EQ(e.error().path, dir.path + "/blocker/AURELO.INI");
    }
    fs::current_path(here);
}

TEST(ProfileFileWrite, FullDiskLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    const std::string before = "[General]\nWinState=0\nWinTop=100\nWinLeft=200\n";
    Put(path, before);
    // A file size limit makes the system refuse the write part-way, as a full disk would.
    struct rlimit saved { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write fails with an error that the store can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // 20 bytes is less than the 44 the file has and the 58 it would have with the new key, so the
    // write cannot complete. Only the soft limit is lowered, since an unprivileged process could
    // not raise the hard one again.
    tight.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    ProfileFile ini(path);
    EXPECT_THROW(ini.WriteInteger("General", "WinHeight", 480), ErrorException);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Get(path), before);
    // The partly written temporary has to be removed on failure as well.
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"AURELO.INI"});
}

// The keys a save writes, in its order, with values a second save changes.
std::vector<std::vector<std::string>> SaveWrites(int round)
{
    std::vector<std::vector<std::string>> w;
    const char* general[] = {"WinState",     "WinTop",      "WinLeft",       "WinWidth",    "WinHeight",
                             "SoundDlgLeft", "SoundDlgTop", "DesignDlgLeft", "DesignDlgTop"};
    // The value is 100 * i + round: WinLeft is 200, 201 and 202 in rounds 0, 1 and 2, so a new
    // round always has something to change.
    for (int i = 0; i < 9; ++i)
        w.push_back({"General", general[i], std::to_string(round == 0 && i == 0 ? 0 : 100 * i + round)});
    for (const char* k : {"Background", "Upper0", "Lower0", "Upper1", "Lower1", "Active"})
        w.push_back({"Color", k, std::to_string(8388608 + round)});
    // Empty in round 0, then a path with a blank and characters outside ASCII, which the next
    // round repeats unchanged.
    w.push_back({"Design", "BgImage", round ? "/tmp/背景 picture.png" : ""});
    for (const char* k : {"EnableBgImage", "StretchBgImage", "HideTitlebar"})
        w.push_back({"Design", k, std::to_string(round % 2)});
    // driver and Stereo are the same in all rounds, so a save mixes writes that change something
    // with writes that do not.
    w.push_back({"Sound", "driver", "0"});
    w.push_back({"Sound", "Volume", std::to_string(90 - round)});
    w.push_back({"Sound", "Stereo", "0"});
    // Keys run from Prg_00 to Prg_0F with two hexadecimal digits. Program 10 is 1 in round 0 and
    // 21 in round 2; program 0 stays 1.
    for (int c = 0; c < 16; ++c) {
        char key[8];
        std::snprintf(key, sizeof key, "Prg_%02X", static_cast<unsigned>(c));
        w.push_back({"Sound", key, std::to_string(1 + c * round)});
    }
    return w;
}

TEST(ProfileFileBatch, EndsByteForByteAsKeyByKeyWritesWithOneReplacement)
{
    // The starting files are chosen for what inserting and replacing lines can get wrong: no final
    // line end, lone carriage returns, a repeated section, keys outside a section and lines that
    // are no entries.
    const struct {
        const char* name;
        const char* before; // nullptr: no file
    } cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"a saved file",
         "[General]\nWinState=2\nWinTop=5\n[Color]\nActive=1\n[Design]\nBgImage=\n"
         "[Sound]\nDriver=1\nVolume=90\n"},
        {"hand-written: case, blanks, comments, blank lines, a second [sound]",
         "; settings\n[general]\n  WINTOP = 7 \n\n[Other]\nx=1\n\n[sound]\nprg_00=3\n[Sound]\nVolume=1\n"},
        {"Windows line ends and byte-order mark", "\xEF\xBB\xBF[Color]\r\nActive=7\r\n\r\n[Sound]\r\nStereo=1"},
        {"last line without a line end", "[Design]\nHideTitlebar=1"},
        {"carriage returns alone", "[Color]\rActive=7\r\r[Sound]\rStereo=1"},
        {"one line ending in a carriage return", "junk\r"},
        {"one section line ending in a carriage return", "[Sound]\r"},
        {"keys before any section and junk after", "Volume=5\n[Sound]\nVolume=6\n\x01\x02 junk [x\n=\n;Stereo=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A save is 38 writes, and the key-by-key side sends them to the file one at a time over
        // ten cases and three rounds; the memory-backed folder keeps that quick.
        TempDir one("/dev/shm"), all("/dev/shm");
        const std::string byKey = one.path + "/AURELO.INI";
        const std::string batched = all.path + "/AURELO.INI";
        if (c.before) {
            Put(byKey, c.before);
            Put(batched, c.before);
        }
        ProfileFile a(byKey);
        ProfileFile b(batched);
        // The rounds run on the same two files: the first adds whatever the starting file lacks,
        // the later ones replace values in place.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // The counter covers the life of the object, so a round is judged by the difference.
            const std::uint64_t replaced = b.Replacements();
            for (const auto& w : SaveWrites(round))
                a.WriteString(w[0], w[1], w[2]);
            {
                ProfileBatch batch(b);
                for (const auto& w : SaveWrites(round))
                    b.WriteString(w[0], w[1], w[2]);
                batch.Commit();
            }
            // Key-by-key writing is the reference for the batch. ASSERT stops here because later
            // rounds build on this content and would only repeat the mismatch.
            ASSERT_EQ(Get(batched), Get(byKey));
            // One replacement when something changed; none when the save wrote what was there.
            EXPECT_EQ(b.Replacements() - replaced, 1u);
            EXPECT_EQ(Entries(all.path), std::vector<std::string>{"AURELO.INI"});
            // What the batch left in memory reads as the file does.
            ProfileFile fresh(batched);
            for (const auto& w : SaveWrites(round))
                EXPECT_EQ(b.ReadString(w[0], w[1], "DEF"), fresh.ReadString(w[0], w[1], "DEF")) << w[1];
        }
        // A save of the same values changes nothing and replaces nothing.
        const std::uint64_t replaced = b.Replacements();
        {
            // Round 2 was the last one written, so its values are already in the file.
            ProfileBatch batch(b);
            for (const auto& w : SaveWrites(2))
                b.WriteString(w[0], w[1], w[2]);
            batch.Commit();
        }
        EXPECT_EQ(b.Replacements(), replaced);
    }
}

TEST(ProfileFileBatch, NothingReachesTheFileUntilCommitAndALeftBatchLeavesItAlone)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    Put(path, "[Sound]\nVolume=90\n");
    ProfileFile ini(path);
    try {
        // The batch lives inside the try block, so the exception destroys it without a Commit, and
        // its two writes are dropped with it.
        ProfileBatch batch(ini);
        ini.WriteInteger("Sound", "Volume", 10);
        ini.WriteInteger("Sound", "Stereo", 1);
        EXPECT_EQ(Get(path), "[Sound]\nVolume=90\n");
        // Reads see the file, not the writes held.
        EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 90);
        throw ErrorException(Error{ErrorCode::Other, {}, 0, "a getter failed"});
    } catch (const ErrorException&) {
    }
    EXPECT_EQ(Get(path), "[Sound]\nVolume=90\n");
    EXPECT_EQ(ini.Replacements(), 0u);
    // And the next write is a write of its own again.
    ini.WriteInteger("Sound", "Volume", 11);
    // Only the new value arrives. A write left over from the dropped batch would show as a Stereo
    // line.
    EXPECT_EQ(Get(path), "[Sound]\nVolume=11\n");
}

TEST(ProfileFileRead, ParsedOnceAndAgainOnlyWhenTheFileChangedOnDisk)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    Put(path, "[Sound]\nVolume=90\n");
    ProfileFile ini(path);
    // Thirty reads and a single parse: the store answers from memory while the file on disk is
    // unchanged.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 90);
    EXPECT_EQ(ini.Parses(), 1u);
    // Our own writes leave a file that needs no reading back.
    ini.WriteInteger("Sound", "Volume", 91);
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 91);
    EXPECT_EQ(ini.Parses(), 1u);

    // Changes made by others: the same size in a new file (another inode), in
    // place with another size, in place with the same size and a new time.
    const std::string other = dir.path + "/other";
    // Volume=92 is as long as the Volume=91 it replaces, so the size cannot give the change away;
    // after the rename the inode can.
    Put(other, "[Sound]\nVolume=92\n");
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 92);
    // Put keeps the inode, but the content is one byte longer than before.
    Put(path, "[Sound]\nVolume=100\n");
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 100);
    Put(path, "[Sound]\nVolume=101\n");
    // Inode and size both stay the same this time, so only the modification time is left. It is
    // set explicitly because two writes in quick succession may carry the same time stamp;
    // UTIME_OMIT leaves the access time alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 101);
    // The first parse and one for each of the three outside changes.
    EXPECT_EQ(ini.Parses(), 4u);
    ::unlink(path.c_str());
    // The file is gone, so the remembered 101 must not be returned: the default is.
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 0);
}

TEST(ProfileFileWrite, DanglingLinksAreWrittenThroughCreatingTheirTarget)
{
    TempDir dir;
    const std::string link = dir.path + "/AURELO.INI";
    // Relative, to a folder not there yet; and a link to a link to nothing.
    fs::create_symlink("store/aurelo.ini", link);
    // A relative link target counts from the folder of the link, not from the working directory,
    // so the file has to appear under store beside the link.
    ProfileFile ini(link);
    // Reading through a link to nothing is like reading a missing file: the default, and no error.
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 90), 90);
    ini.WriteInteger("Sound", "Volume", 64);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(dir.path + "/store/aurelo.ini"), "[Sound]\nVolume=64\n");
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 0), 64);

    const std::string chain = dir.path + "/chain.ini";
    // chain.ini leads by an absolute path to middle, which leads by a relative one to end.ini.
    // Both steps have to be followed before the file is created, and both links must survive.
    fs::create_symlink(dir.path + "/middle", chain);
    fs::create_symlink("end.ini", dir.path + "/middle");
    ProfileFile chained(chain);
    chained.WriteInteger("Sound", "Volume", 65);
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(dir.path + "/middle"));
    EXPECT_EQ(Get(dir.path + "/end.ini"), "[Sound]\nVolume=65\n");

    // Links in a ring name no file: refused, and left as they are.
    const std::string ring = dir.path + "/ring.ini";
    // The two links point at each other, so following them never reaches a file name.
    fs::create_symlink("ring2.ini", ring);
    fs::create_symlink("ring.ini", dir.path + "/ring2.ini");
    ProfileFile looped(ring);
    EXPECT_THROW(looped.WriteInteger("Sound", "Volume", 1), ErrorException);
    EXPECT_TRUE(fs::is_symlink(ring));
}

TEST(ProfileFileWrite, AFolderThatRefusesNewFilesGetsTheFileRewrittenInPlace)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    const std::string before = "[General]\nWinState=0\nWinTop=100\n";
    Put(path, before);
    ::chmod(path.c_str(), 0640);
    // Remembered for the end: the same inode after all the writes shows that the file was
    // rewritten and not replaced.
    struct stat old { };
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    ProfileFile ini(path);
    const std::string wide = dir.path + "/WIDE.INI";
    Put(wide, Utf16(u"[A]\r\nx=1\r\n", true));
    {
        ReadOnly folder(dir.path);
        // Where the folder cannot be made to refuse new files, the store would take its usual
        // route and the checks would say nothing about writing in place, so the test is skipped.
        if (!folder.Ok())
            GTEST_SKIP() << "no way to make the folder refuse new files here";
        // A UTF-16 file stays UTF-16 in place as well.
        ProfileFile(wide).WriteInteger("A", "x", 22);
        EXPECT_EQ(Get(wide), Utf16(u"[A]\r\nx=22\r\n", true));
        // Longer, then shorter than the file was.
        ini.WriteInteger("General", "WinLeft", 200);
        EXPECT_EQ(Get(path), "[General]\nWinState=0\nWinTop=100\nWinLeft=200\n");
        {
            // The new text is four bytes shorter (100 becomes 1 and 200 becomes 2). In place, the
            // file has to be cut to its new length, or the end of the old text would remain behind
            // it.
            ProfileBatch batch(ini);
            ini.WriteInteger("General", "WinTop", 1);
            ini.WriteInteger("General", "WinLeft", 2);
            batch.Commit();
        }
        EXPECT_EQ(Get(path), "[General]\nWinState=0\nWinTop=1\nWinLeft=2\n");
        // Writes in place are counted like replacements: one for the single write and one for the
        // whole batch.
        EXPECT_EQ(ini.Replacements(), 2u);
        EXPECT_EQ(ini.ReadInteger("General", "WinLeft", 0), 2);

        // Nothing new may be made: a missing file stays missing.
        ProfileFile missing(dir.path + "/NEW.INI");
        EXPECT_THROW(missing.WriteInteger("General", "WinState", 0), ErrorException);

        // A file that may not be written either stays as it is.
        {
            // The inner scope gives the file its write permission back before the next check,
            // which has to fail on size and not on permission.
            ReadOnly file(path);
            EXPECT_THROW(ini.WriteInteger("General", "WinTop", 3), ErrorException);
        }
        EXPECT_EQ(Get(path), "[General]\nWinState=0\nWinTop=1\nWinLeft=2\n");

        // A write refused part-way (the size limit stands for a full disk)
        // leaves the old bytes, not a mix of old and new.
        struct rlimit saved { };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        // The old text is 40 bytes and the limit 44, so the old content still fits while the
        // longer new text is stopped part-way.
        tight.rlim_cur = static_cast<rlim_t>(Get(path).size() + 4);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        EXPECT_THROW(ini.WriteString("Design", "BgImage", "/a/long/path/to/a/picture.png"), ErrorException);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(Get(path), "[General]\nWinState=0\nWinTop=1\nWinLeft=2\n");
    }
    struct stat now { };
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // Has to hold after the failed writes as well: they must not have put another file in its
    // place.
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    ::unlink(wide.c_str());
    // The folder guard ended with its scope, so WIDE.INI could be removed; what remains shows that
    // neither a temporary nor NEW.INI was left.
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"AURELO.INI"});
}

} // namespace
