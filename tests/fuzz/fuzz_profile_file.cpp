// Fuzzes the settings file reader with whatever a hand edit or a torn disk may
// leave in AURELO.INI. Besides not crashing, it checks what the program relies on:
//  - every integer read gives the parsed value or the default, never something else;
//  - after a key is written, reading it gives the written value, and every other
//    key the program reads keeps the value it had.
#include "engine/error.h"
#include "storage/profile_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

namespace {

struct Key {
    const char* section;
    const char* key;
};

// The keys the program reads, plus a few that test case and blanks.
const Key kKeys[] = {
    {"General", "WinState"},
    {"General", "WinTop"},
    {"General", "WinLeft"},
    {"General", "WinWidth"},
    {"General", "WinHeight"},
    {"General", "SoundDlgLeft"},
    {"General", "SoundDlgTop"},
    {"General", "DesignDlgLeft"},
    {"General", "DesignDlgTop"},
    {"Color", "Background"},
    {"Color", "Upper0"},
    {"Color", "Lower0"},
    {"Color", "Upper1"},
    {"Color", "Lower1"},
    {"Color", "Active"},
    {"Design", "BgImage"},
    {"Design", "EnableBgImage"},
    {"Design", "StretchBgImage"},
    {"Design", "HideTitlebar"},
    {"Sound", "Driver"},
    {"Sound", "driver"},
    {"Sound", "Volume"},
    {"Sound", "Stereo"},
    {"Sound", "Prg_00"},
    {"Sound", "Prg_03"},
    {"Sound", "Prg_0A"},
    {"Sound", "Prg_0F"},
    {"sound", "PRG_0f"},
    {"A", "B"},
};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

const char* const kValues[] = {"",    "0",       "1",    "-1", "0x7f", "8388608", "/tmp/背景 picture.png",
                               "a=b", "[Sound]", "x ; y"};
constexpr std::size_t kValueCount = sizeof kValues / sizeof kValues[0];

std::string g_dir;
std::string g_path;

void Fail(const char* what, const Key& k, const std::string& got, const std::string& want)
{
    std::fprintf(stderr, "%s: [%s] %s: got \"%s\", want \"%s\"\n", what, k.section, k.key, got.c_str(), want.c_str());
    std::abort();
}

void WriteFile(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // In memory where there is a tmpfs: every write flushes the file to disk.
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/aurelo-fuzz-ini-XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    g_dir = dir;
    g_path = dir + "/AURELO.INI";
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The last byte picks the write; the rest is the file.
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[size - 1];
    WriteFile(data, size - 1);
    ProfileFile ini(g_path);

    std::vector<std::string> before(kKeyCount);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const Key& k = kKeys[i];
        before[i] = ini.ReadString(k.section, k.key, "\x01missing");
        int parsed = 0;
        const bool number = ProfileFile::ParseInteger(before[i], parsed);
        const int got = ini.ReadInteger(k.section, k.key, 12345);
        if (got != (number ? parsed : 12345))
            Fail("integer read", k, std::to_string(got), before[i]);
        const bool flag = ini.ReadBool(k.section, k.key, true);
        if (flag != (number ? parsed != 0 : true))
            Fail("boolean read", k, flag ? "1" : "0", before[i]);
    }

    const std::size_t target = pick % kKeyCount;
    const std::string value = kValues[(pick / kKeyCount) % kValueCount];
    try {
        ini.WriteString(kKeys[target].section, kKeys[target].key, value);
    } catch (const ErrorException&) {
        std::abort(); // the folder is ours and writable: a refusal is a fault
    }
    // What the written file reads as when parsed afresh, against what the
    // writer kept in memory of it.
    ProfileFile fresh(g_path);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const Key& k = kKeys[i];
        const std::string now = ini.ReadString(k.section, k.key, "\x01missing");
        const std::string reread = fresh.ReadString(k.section, k.key, "\x01missing");
        if (reread != now)
            Fail("kept in memory and read afresh differ", k, now, reread);
        const Key& t = kKeys[target];
        // Names match without regard to ASCII case: "Driver" and "driver" are one key.
        const bool same = strcasecmp(k.section, t.section) == 0 && strcasecmp(k.key, t.key) == 0;
        if (same) {
            if (now != value)
                Fail("read after write", k, now, value);
        } else if (now != before[i]) {
            Fail("other key changed by a write", k, now, before[i]);
        }
    }
    return 0;
}
