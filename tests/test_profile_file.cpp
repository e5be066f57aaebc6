// The settings store: read-through, write-through INI semantics on real files.
#include "storage/exception.h"
#include "storage/profile_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/aurelo-profile-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string path;
};

void Put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expected; // ReadString with default "DEF"
    int integer;          // ReadInteger with default -7
};

TEST(ProfileFileRead, TableOfCases)
{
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
    };
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.content);
        Put(path, c.content);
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
    EXPECT_TRUE(ini.ReadBool("D", "a", false));
    EXPECT_FALSE(ini.ReadBool("D", "b", true));
    EXPECT_TRUE(ini.ReadBool("D", "c", false));
    EXPECT_TRUE(ini.ReadBool("D", "d", true));   // not a number: the default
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
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Entries(dir.path).empty());
}

TEST(ProfileFileRead, NamedPipeIsNotWaitedFor)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ProfileFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Sound", "Volume", 90), 90);
    // Nor replaced: what stands there is not ours to overwrite.
    EXPECT_THROW(ini.WriteInteger("Sound", "Volume", 1), Exception);
}

struct WriteCase {
    const char* name;
    const char* before; // nullptr: no file
    std::vector<std::vector<const char*>> writes; // section, key, value
    const char* after;
};

TEST(ProfileFileWrite, TableOfCases)
{
    const WriteCase cases[] = {
        {"new file", nullptr, {{"General", "WinState", "0"}, {"General", "WinTop", "5"}, {"Color", "Active", "255"}},
         "[General]\nWinState=0\nWinTop=5\n[Color]\nActive=255\n"},
        {"replace in place, keeping the entry's own name",
         "; mine\n[Sound]\nDriver = 2\nVolume=90\n", {{"Sound", "driver", "3"}},
         "; mine\n[Sound]\nDriver=3\nVolume=90\n"},
        {"new key at the end of its section, before the blank line",
         "[A]\nx=1\n\n[B]\ny=2\n", {{"a", "z", "3"}},
         "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"new key in an empty last section", "[A]\n", {{"A", "k", "v"}}, "[A]\nk=v\n"},
        {"new section at the end; unknown lines kept",
         "# top\n[Other]\nfoo=bar ; note\nplain line\n", {{"Sound", "Volume", "90"}},
         "# top\n[Other]\nfoo=bar ; note\nplain line\n[Sound]\nVolume=90\n"},
        {"last line without a line end", "[A]\nx=1", {{"A", "y", "2"}, {"B", "z", "3"}},
         "[A]\nx=1\ny=2\n[B]\nz=3\n"},
        {"Windows line ends and byte-order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n",
         {{"A", "x", "5"}, {"A", "y", "6"}, {"B", "z", "7"}},
         "\xEF\xBB\xBF[A]\r\nx=5\r\ny=6\r\n[B]\r\nz=7\r\n"},
        {"a line break cannot start a line of its own", nullptr,
         {{"Design", "BgImage", "/tmp/a\n[Sound]\nDriver=9"}},
         "[Design]\nBgImage=/tmp/a\n"},
        {"only the first of two sections of one name", "[A]\nx=1\n[B]\n[a]\ny=2\n", {{"A", "y", "3"}},
         "[A]\nx=1\ny=3\n[B]\n[a]\ny=2\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/AURELO.INI";
        if (c.before)
            Put(path, c.before);
        ProfileFile ini(path);
        for (const auto& w : c.writes)
            ini.WriteString(w[0], w[1], w[2]);
        EXPECT_EQ(Get(path), c.after);
        EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"AURELO.INI"}); // no temporary left
    }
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
    EXPECT_EQ(Get(path), "[Color]\nLower0=8388608\nNeg=-5\n[Design]\nEnableBgImage=1\nHideTitlebar=0\n");
    EXPECT_EQ(ini.ReadInteger("Color", "Lower0", 0), 0x800000);
    EXPECT_EQ(ini.ReadInteger("Color", "Neg", 0), -5);
    EXPECT_TRUE(ini.ReadBool("Design", "EnableBgImage", false));
    EXPECT_EQ(ini.Replacements(), 4u);

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ini.WriteInteger("Color", "Lower0", 0x800000);
    ini.WriteBool("Design", "HideTitlebar", false);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(ini.Replacements(), 4u);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(ProfileFileWrite, KeepsModeAndWritesThroughSymbolicLink)
{
    TempDir dir;
    const std::string real = dir.path + "/real.ini";
    const std::string link = dir.path + "/AURELO.INI";
    Put(real, "[A]\nx=1\n");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);
    ProfileFile ini(link);
    ini.WriteInteger("A", "x", 2);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Get(real), "[A]\nx=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ProfileFileWrite, TemporaryFilesOfKilledSavesAreCleared)
{
    TempDir dir;
    const std::string path = dir.path + "/AURELO.INI";
    // A writer that is gone (a child that has exited and been reaped), one that
    // still runs (our parent), and names that only look alike.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string dead = "AURELO.INI.tmp" + std::to_string(child) + "_1";
    const std::string live = "AURELO.INI.tmp" + std::to_string(::getppid()) + "_1";
    for (const std::string& name : {dead, live, std::string("AURELO.INI.tmpnotes"), std::string("OTHER.INI.tmp1_1")})
        Put(dir.path + "/" + name, "[A]\nx=half");
    ProfileFile ini(path);
    ini.WriteInteger("A", "x", 1);
    std::vector<std::string> names = Entries(dir.path);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"AURELO.INI", live, "AURELO.INI.tmpnotes", "OTHER.INI.tmp1_1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(ProfileFileWrite, MissingFolderIsCreated)
{
    TempDir dir;
    const std::string path = dir.path + "/config/Aurelo/AURELO.INI";
    ProfileFile ini(path);
    ini.WriteInteger("Sound", "Volume", 64);
    EXPECT_EQ(Get(path), "[Sound]\nVolume=64\n");
}

TEST(ProfileFileWrite, RefusedWriteThrowsWithFullPath)
{
    TempDir dir;
    std::string path;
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
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), path + " に書き込めません");
    }
    EXPECT_EQ(ini.Replacements(), 0u);

    if (::geteuid() != 0) {
        // A read-only file in a writable folder is refused as well, and kept.
        ::chmod(dir.path.c_str(), 0755);
        Put(path, "[General]\nWinState=2\n");
        ::chmod(path.c_str(), 0444);
        EXPECT_THROW(ini.WriteInteger("General", "WinState", 0), Exception);
        EXPECT_EQ(Get(path), "[General]\nWinState=2\n");
    }

    // A relative name is reported as the full path.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path);
    Put("blocker", "x");
    ProfileFile relative("blocker/AURELO.INI");
    try {
        relative.WriteInteger("General", "WinState", 0);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), dir.path + "/blocker/AURELO.INI に書き込めません");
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
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    ProfileFile ini(path);
    EXPECT_THROW(ini.WriteInteger("General", "WinHeight", 480), Exception);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Get(path), before);
    EXPECT_EQ(Entries(dir.path), std::vector<std::string>{"AURELO.INI"});
}

} // namespace
