// Files replaced in one step and regular files opened without waiting, on real
// files: links, read-only targets, the longest names, pipes and folders.
#include "fileio/atomic_file.h"
#include "fileio/regular_file.h"
#include "support/read_only.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

// Every fsync of the process is counted (this definition stands in for the C
// library's), so a test can tell what a replacement waited for.
namespace {
// A test that counts sets this back to zero right before the call it measures, so syncs from
// earlier steps do not add to the result.
int g_fsyncs = 0;
}
// C linkage gives this the name that library callers link against. Only fsync itself is counted; a
// sync made through fdatasync would not show up.
extern "C" int fsync(int fd)
{
    ++g_fsyncs;
    // The raw system call still does the real sync and sets errno. Calling fsync here would
    // recurse without end.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace fs = std::filesystem;

namespace {

// A fresh directory for one test, removed with everything in it when the test leaves its scope,
// also after a failed ASSERT.
class Folder {
public:
    Folder()
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/aurelo-fileio-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
    // Names starting with a dot are listed too, so a leftover temporary file makes a comparison
    // with the expected names fail. The sort is needed because directory_iterator promises no
    // order.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// instead of stopping the test.
std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Old content is cut off first. The stream is a temporary that dies at the end of the statement,
// so the data is flushed and closed before the caller goes on.
void Put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

TEST(ReplaceFile, NewAndExistingFilesAppearWholeWithNothingLeftBeside)
{
    Folder dir;
    const std::string path = dir.path + "/take.mid";
    // The returned Error tests false on success, hence ASSERT_FALSE around calls that must work.
    ASSERT_FALSE(fileio::ReplaceFile(path, "first"));
    EXPECT_EQ(Get(path), "first");
    ::chmod(path.c_str(), 0640);
    struct stat written { };
    ASSERT_FALSE(fileio::ReplaceFile(path, "second", &written));
    EXPECT_EQ(Get(path), "second");
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the file's mode is kept
    // The status handed back must describe the file now found under the path, not the one it
    // replaced; the inode number tells them apart.
    EXPECT_EQ(written.st_ino, st.st_ino);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"take.mid"});
}

// A save at a program's end does not wait for the disk where the file system
// keeps a replacement whole by itself; everywhere else, and by default, the
// data and the rename are synced. The file is replaced whole either way.
TEST(ReplaceFile, AnOrderedReplacementWaitsForTheDiskOnlyWhereItMust)
{
    Folder dir;
    const std::string path = dir.path + "/AURELO.INI";
    Put(path, "old");
    struct statfs st { };
    ASSERT_EQ(::statfs(dir.path.c_str(), &st), 0);
    const auto type = static_cast<unsigned long>(st.f_type);
    // This decides the count expected below: 0 for a type in the list, 2 for any other. It has to
    // agree with the types for which ReplaceFile leaves out the syncs.
    const bool keepsOrder = type == 0xEF53 || type == 0x9123683E || type == 0x01021994;

    g_fsyncs = 0;
    ASSERT_FALSE(fileio::ReplaceFile(path, "synced"));
    EXPECT_EQ(g_fsyncs, 2) << "the file and its folder";
    EXPECT_EQ(Get(path), "synced");

    g_fsyncs = 0;
    ::chmod(path.c_str(), 0640);
    ASSERT_FALSE(fileio::ReplaceFile(path, "ordered", nullptr, fileio::Durability::Ordered));
    EXPECT_EQ(g_fsyncs, keepsOrder ? 0 : 2) << "file system type " << std::hex << type;
    EXPECT_EQ(Get(path), "ordered");
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"AURELO.INI"});
}

TEST(ReplaceFile, ALinkIsWrittenThroughAndStays)
{
    Folder dir;
    fs::create_directory(dir.path + "/real");
    const std::string real = dir.path + "/real/song.wav";
    Put(real, "old");
    // A chain of two links, the second one relative.
    fs::create_symlink("real/song.wav", dir.path + "/middle.wav");
    // This link is absolute and leads to middle.wav, whose target "real/song.wav" counts from the
    // folder holding that link, not from the working directory. Resolving it against the working
    // directory would miss the file.
    fs::create_symlink(dir.path + "/middle.wav", dir.path + "/song.wav");
    ASSERT_FALSE(fileio::ReplaceFile(dir.path + "/song.wav", "new"));
    EXPECT_TRUE(fs::is_symlink(dir.path + "/song.wav"));
    EXPECT_TRUE(fs::is_symlink(dir.path + "/middle.wav"));
    EXPECT_EQ(Get(real), "new");
    // The folder of the real file is listed, since a temporary file made next to the final target
    // would be left there and not beside the links.
    EXPECT_EQ((std::vector<std::string>{"song.wav"}), [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path + "/real"))
            names.push_back(e.path().filename().string());
        return names;
    }());
    // A link to a file not there yet makes that file.
    fs::create_symlink("real/later.wav", dir.path + "/later.wav");
    ASSERT_FALSE(fileio::ReplaceFile(dir.path + "/later.wav", "made"));
    EXPECT_TRUE(fs::is_symlink(dir.path + "/later.wav"));
    EXPECT_EQ(Get(dir.path + "/real/later.wav"), "made");
    // A loop is refused.
    fs::create_symlink("loop-b", dir.path + "/loop-a");
    fs::create_symlink("loop-a", dir.path + "/loop-b");
    // loop-a leads to loop-b and back, so following links needs a stopping point; the refusal
    // carries the errno the kernel uses for this.
    const Error loop = fileio::ReplaceFile(dir.path + "/loop-a", "x");
    EXPECT_EQ(loop.code, ErrorCode::FileNotWritable);
    EXPECT_EQ(loop.sysErrno, ELOOP);
}

TEST(ReplaceFile, AFileThatMayNotBeWrittenOrIsNoFileIsRefusedAndKept)
{
    Folder dir;
    const std::string path = dir.path + "/song.wav";
    Put(path, "keep");
    {
        // A rename needs write access to the folder, not to the file it replaces, so the target's
        // own protection has to be honoured separately. The inner block ends the guard before the
        // rest of the test.
        ReadOnly readOnly(path);
        ASSERT_TRUE(readOnly.Ok());
        const Error refused = fileio::ReplaceFile(path, "lost");
        EXPECT_EQ(refused.code, ErrorCode::FileNotWritable);
        EXPECT_EQ(refused.path, path);
        EXPECT_NE(refused.sysErrno, 0);
    }
    EXPECT_EQ(Get(path), "keep");
    fs::create_directory(dir.path + "/folder.wav");
    const Error folder = fileio::ReplaceFile(dir.path + "/folder.wav", "x");
    EXPECT_EQ(folder.code, ErrorCode::NotARegularFile);
    EXPECT_EQ(folder.sysErrno, EISDIR);
    ASSERT_EQ(::mkfifo((dir.path + "/pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(fileio::ReplaceFile(dir.path + "/pipe.wav", "x").code, ErrorCode::NotARegularFile);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder.wav", "pipe.wav", "song.wav"}));
}

TEST(ReplaceFile, TheLongestNameTheFileSystemTakesIsSaved)
{
    Folder dir;
    const long longest = ::pathconf(dir.path.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 where there is no limit, which stops here as well. 14 is also the length
    // of the temporary name checked in the TempFile test.
    ASSERT_GT(longest, 14);
    // A name of multi-byte characters up to the last byte, and a plain one.
    std::string japanese;
    // Each character takes 3 bytes and ".wav" takes 4. With a limit of 255 the loop stops at 83
    // characters, 249 bytes, and the whole name has 253.
    while (japanese.size() + 3 + 4 <= static_cast<std::size_t>(longest))
        japanese += "録";
    japanese += ".wav";
    // Each name is saved twice, once as a new file and once over an existing one. A temporary name
    // made by adding to the target's name would be too long here.
    for (const std::string& name : {std::string(static_cast<std::size_t>(longest), 'a'), japanese}) {
        const std::string path = dir.path + "/" + name;
        ASSERT_FALSE(fileio::ReplaceFile(path, "data")) << name.size();
        EXPECT_EQ(Get(path), "data");
        ASSERT_FALSE(fileio::ReplaceFile(path, "again"));
        EXPECT_EQ(Get(path), "again");
    }
    EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(ReplaceFile, AFolderThatTakesNoNewFileIsNamed)
{
    Folder dir;
    const std::string sub = dir.path + "/closed";
    fs::create_directory(sub);
    // Declared after dir, so it is destroyed first and the guard has ended when the folder is
    // removed.
    ReadOnly closed(sub);
    if (!closed.Ok())
        GTEST_SKIP() << "no way to make a folder refuse new files here";
    const Error refused = fileio::ReplaceFile(sub + "/take.mid", "x");
    EXPECT_EQ(refused.code, ErrorCode::FolderNotUsable);
    // The error names the folder, not the file asked for, because the folder is what refuses.
    EXPECT_EQ(refused.path, sub);
    EXPECT_TRUE(refused.sysErrno == EACCES || refused.sysErrno == EPERM) << refused.sysErrno;
}

TEST(TempFile, ANewFileNeverReplacesOne)
{
    Folder dir;
    Put(dir.path + "/a.mid", "first");
    fileio::TempFile file(dir.path + "/a.mid", fileio::TempFile::Mode::NewFile);
    EXPECT_EQ(fs::path(file.Path()).filename().string().size(), 14u);
    file.Write("second");
    file.Sync();
    // The name is taken, so linking fails and the first file stays as it was. The object remains
    // usable after that: the next call links the same data under a free name.
    EXPECT_FALSE(file.LinkAs(dir.path + "/a.mid"));
    EXPECT_TRUE(file.LinkAs(dir.path + "/a-2.mid"));
    EXPECT_EQ(Get(dir.path + "/a.mid"), "first");
    EXPECT_EQ(Get(dir.path + "/a-2.mid"), "second");
    // The TempFile is still alive here, so its temporary name must be gone once LinkAs has
    // succeeded, not just after destruction.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a-2.mid", "a.mid"}));
}

TEST(TemporaryNames, OnlyOursAreRecognised)
{
    // The shapes are matched exactly, including case and length: six letters or digits after
    // ".aurelo-", and eight lowercase hex digits before the final ".tmp" of the dotted names. The
    // second list misses by little, such as five or seven characters instead of six, or hex digits
    // in capitals.
    for (const char* name : {".aurelo-Ab12Cd", ".aurelo-000000", "AURELO.INI.tmp123_4", ".AURELO.INI.0123abcd.tmp",
                             ".Aurelo-20260101-000000.mid.0badf00d.tmp", ".Aurelo-20260101-000000-12.mid.0badf00d.tmp",
                             ".Aurelo-20260101-000000.wav.12345678.tmp", ".Aurelo-20260101-000000.flac.12345678.tmp",
                             ".Aurelo-20260101-000000.ogg.12345678.tmp"})
        EXPECT_TRUE(fileio::IsTemporaryName(name)) << name;
    // The shape of earlier versions' names is everybody's: other programs' files.
    for (const char* name : {".aurelo-Ab12C",
                             ".aurelo-Ab12Cde",
                             ".aurelo-Ab_2Cd",
                             "aurelo-Ab12Cd",
                             "AURELO.INI.tmp",
                             "AURELO.INI.tmp12",
                             "AURELO.INI.tmpnotes",
                             ".song.wav.12345678.tmp",
                             ".thesis.0123abcd.tmp",
                             ".a.deadbeef.tmp",
                             ".mix.cafebabe.tmp",
                             ".aurelo.ini.0123abcd.tmp",
                             ".OTHER.INI.0123abcd.tmp",
                             ".song.wav.1234567.tmp",
                             ".song.wav.1234567g.tmp",
                             "song.wav.12345678.tmp",
                             ".Aurelo-20260101-000000.journal",
                             ".Aurelo-2026010-000000.mid.0badf00d.tmp",
                             ".Aurelo-20260101-000000.txt.0badf00d.tmp",
                             ".Aurelo-20260101-000000-.mid.0badf00d.tmp",
                             ".Aurelo-20260101-000000x.mid.0badf00d.tmp",
                             ".Aurelo-20260101-000000.mid.0BADF00D.tmp"})
        EXPECT_FALSE(fileio::IsTemporaryName(name)) << name;
}

TEST(OpenRegular, OnlyARegularFileIsOpenedAndNothingWaits)
{
    Folder dir;
    Put(dir.path + "/file", "x");
    ASSERT_EQ(::mkfifo((dir.path + "/pipe").c_str(), 0600), 0);
    fs::create_directory(dir.path + "/folder");
    fs::create_symlink("file", dir.path + "/link");
    // An err of 0 means the refusal must carry no system error, as when the path exists but is of
    // the wrong kind.
    struct Case {
        std::string path;
        bool opens;
        ErrorCode code;
        int err;
    };
    // Opening a pipe for reading normally waits for a writer, so a blocking open would hang the
    // test at that entry. The link is followed to the regular file, while "/file/below" fails
    // because a file stands where a folder is needed.
    const std::vector<Case> cases = {
        {dir.path + "/file", true, ErrorCode::None, 0},
        {dir.path + "/link", true, ErrorCode::None, 0},
        {dir.path + "/pipe", false, ErrorCode::NotARegularFile, 0}, // with no writer: must not block
        {dir.path + "/folder", false, ErrorCode::NotARegularFile, EISDIR},
        {"/dev/zero", false, ErrorCode::NotARegularFile, 0},
        {dir.path + "/missing", false, ErrorCode::FileNotFound, ENOENT},
        {dir.path + "/file/below", false, ErrorCode::FileNotReadable, ENOTDIR},
    };
    for (const Case& c : cases) {
        struct stat st { };
        // Fresh for every case, so an error left from one path cannot pass for the result of the
        // next.
        Error why;
        const int fd = fileio::OpenRegular(c.path, st, &why);
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        if (fd >= 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            ::close(fd);
        }
        EXPECT_EQ(why.code, c.code) << c.path;
        EXPECT_EQ(why.sysErrno, c.err) << c.path;
        // The path in the error is checked for refusals alone; a successful open is held to no
        // code and no errno.
        if (!c.opens) {
            EXPECT_EQ(why.path, c.path);
        }
    }
}

} // namespace
