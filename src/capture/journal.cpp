#include "capture/journal.h"

#include "capture/files.h"
#include "capture/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace capture {

namespace {

constexpr char kMagic[8] = {'A', 'U', 'R', 'E', 'L', 'O', 'J', '1'};
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordSize = 16;
const std::string kSuffix = ".journal";

void PutLe(unsigned char* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t GetLe(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// FNV-1a over the record's first 12 bytes: catches a record whose tail the
// file system filled with zeros after a crash.
std::uint32_t Check(const unsigned char* p)
{
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < 12; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

bool IsJournalName(const std::string& name)
{
    return name.size() > kSuffix.size() + 8 && name.compare(0, 8, ".Aurelo-") == 0 &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

bool WriteAll(int fd, const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

TakeJournal::TakeJournal(const std::string& folder, std::int64_t startedAt, TakeTime syncInterval)
    : syncInterval_(syncInterval)
{
    MakeFolder(folder);
    const std::string base = folder + "/." + TakeName(startedAt);
    for (int n = 1; n < 1000 && fd_ < 0; ++n) {
        path_ = base;
        if (n > 1)
            path_.append(1, '-').append(std::to_string(n));
        path_ += kSuffix;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            throw ErrorException(Error{ErrorCode::FolderNotUsable, folder, errno, {}});
    }
    if (fd_ < 0)
        throw ErrorException(Error{ErrorCode::NoFreeName, path_, 0, {}});
    ::flock(fd_, LOCK_EX);
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    PutLe(header + 8, static_cast<std::uint64_t>(startedAt), 8);
    if (!WriteAll(fd_, header, sizeof header) || ::fdatasync(fd_) != 0) {
        const int err = errno;
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
        throw ErrorException(Error{ErrorCode::FileNotWritable, path_, err, {}});
    }
}

TakeJournal::~TakeJournal()
{
    if (fd_ >= 0) {
        Sync();
        ::close(fd_);
    }
}

void TakeJournal::Append(const TakeEvent& event)
{
    if (fd_ < 0 || failed_)
        return;
    unsigned char record[kRecordSize];
    PutLe(record, static_cast<std::uint64_t>(event.time), 8);
    PutLe(record + 8, event.word, 4);
    PutLe(record + 12, Check(record), 4);
    if (!WriteAll(fd_, record, sizeof record)) {
        failed_ = true;
        return;
    }
    dirty_ = true;
    if (event.time - lastSync_ >= syncInterval_) {
        Sync();
        lastSync_ = event.time;
    }
}

void TakeJournal::Sync()
{
    if (fd_ >= 0 && dirty_) {
        if (::fdatasync(fd_) != 0)
            failed_ = true;
        dirty_ = false;
    }
}

void TakeJournal::Remove()
{
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
}

bool ReadJournal(const std::string& path, Take& take)
{
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    if (data.size() < kHeaderSize || std::memcmp(p, kMagic, sizeof kMagic) != 0)
        return false;
    take = Take{};
    take.startedAt = static_cast<std::int64_t>(GetLe(p + 8, 8));
    SoundingKeys keys;
    TakeTime last = 0;
    for (std::size_t at = kHeaderSize; at + kRecordSize <= data.size(); at += kRecordSize) {
        const unsigned char* r = p + at;
        if (static_cast<std::uint32_t>(GetLe(r + 12, 4)) != Check(r))
            break;
        const auto time = static_cast<TakeTime>(GetLe(r, 8));
        if (time < last || time < 0)
            break; // not something a recorder wrote
        last = time;
        keys.Feed(static_cast<std::uint32_t>(GetLe(r + 8, 4)), [&](std::uint32_t w) {
            take.events.push_back(TakeEvent{time, w});
        });
    }
    keys.EndAll([&](std::uint32_t w) { take.events.push_back(TakeEvent{last, w}); });
    take.length = last;
    return true;
}

std::vector<RecoveredTake> RecoverJournals(const std::string& folder, std::vector<Error>* errors)
{
    std::vector<RecoveredTake> made;
    std::error_code ec;
    std::vector<std::string> journals;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (IsJournalName(entry.path().filename().string()))
            journals.push_back(entry.path().string());
    std::sort(journals.begin(), journals.end());
    for (const std::string& path : journals) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a recording holds it
            continue;
        }
        Take take;
        if (!ReadJournal(path, take) || take.events.empty()) {
            // Killed before anything was written: nothing to keep.
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        try {
            const std::string file = SaveTake(take, folder);
            ::unlink(path.c_str());
            made.push_back(RecoveredTake{file, take.events.size(), take.length});
        } catch (const ErrorException& e) {
            if (errors)
                errors->push_back(e.error());
        }
        ::close(fd);
    }
    return made;
}

} // namespace capture
