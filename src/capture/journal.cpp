#include "capture/journal.h"

#include "capture/files.h"
#include "capture/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

constexpr char kMagic[8] = {'A', 'U', 'R', 'E', 'L', 'O', 'J', '1'};
constexpr std::size_t kHeaderSize = 16;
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

// Opens a file only if it is a regular file, without following a link and
// without waiting on a pipe; -1 with errno (ELOOP for a link, EINVAL for
// anything that is not a regular file) otherwise. st gets its status.
int OpenRegularFile(const std::string& path, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Reads the file's bytes, no more than `size`, in pieces: a file that grows
// or lies about its size cannot make the reader take more memory than what
// it was shown.
template <class Sink> bool ReadUpTo(int fd, std::uint64_t size, Sink sink)
{
    unsigned char buffer[1 << 16];
    std::uint64_t at = 0;
    while (at < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - at));
        const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!sink(buffer, static_cast<std::size_t>(n)))
            return true;
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

enum class JournalRead { Journal, Empty, NotJournal, Unreadable };

// The records of an open journal, up to the first torn or damaged one.
JournalRead ReadJournalFd(int fd, std::uint64_t size, Take& take)
{
    constexpr std::size_t kRecordSize = TakeJournal::kRecordSize;
    take = Take{};
    SoundingKeys keys;
    TakeTime last = 0;
    unsigned char pending[kHeaderSize > kRecordSize ? kHeaderSize : kRecordSize];
    std::size_t filled = 0;
    bool header = false;
    bool headerBad = false;
    const bool read = ReadUpTo(fd, size, [&](const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t need = header ? kRecordSize : kHeaderSize;
            const std::size_t take_n = std::min(n, need - filled);
            std::memcpy(pending + filled, p, take_n);
            filled += take_n;
            p += take_n;
            n -= take_n;
            if (filled < need)
                return true;
            filled = 0;
            if (!header) {
                if (std::memcmp(pending, kMagic, sizeof kMagic) != 0) {
                    headerBad = true;
                    return false;
                }
                take.startedAt = static_cast<std::int64_t>(GetLe(pending + 8, 8));
                header = true;
                continue;
            }
            if (static_cast<std::uint32_t>(GetLe(pending + 12, 4)) != Check(pending))
                return false;
            const auto time = static_cast<TakeTime>(GetLe(pending, 8));
            if (time < last || time < 0)
                return false; // not something a recorder wrote
            last = time;
            const auto word = static_cast<std::uint32_t>(GetLe(pending + 8, 4));
            if (IsTempo(word)) {
                take.events.push_back(TakeEvent{time, word});
                continue;
            }
            keys.Feed(word, [&](std::uint32_t w) { take.events.push_back(TakeEvent{time, w}); });
        }
        return true;
    });
    if (!read)
        return JournalRead::Unreadable;
    if (!header) {
        // Cut short before its header was whole: killed as it was made. A
        // file that begins otherwise is somebody else's.
        if (headerBad || std::memcmp(pending, kMagic, std::min(filled, sizeof kMagic)) != 0)
            return JournalRead::NotJournal;
        return JournalRead::Empty;
    }
    keys.EndAll([&](std::uint32_t w) { take.events.push_back(TakeEvent{last, w}); });
    take.length = last;
    return JournalRead::Journal;
}

// A file in folder named name.mid, name-2.mid ... (as the take's save names
// them) that holds exactly `bytes`: the take was made from this journal by a
// recovery that was cut short before it removed the journal.
std::string FindSameTake(const std::string& folder, const std::string& name, const std::string& bytes)
{
    for (int n = 1; n < 10000; ++n) {
        const std::string path = folder + "/" + NumberedName(name, n, ".mid");
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return {}; // the names are taken in order: the first gap ends them
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size())
            continue;
        const int fd = OpenRegularFile(path, st);
        if (fd < 0)
            continue;
        std::string data;
        ReadUpTo(fd, bytes.size(), [&](const unsigned char* p, std::size_t k) {
            data.append(reinterpret_cast<const char*>(p), k);
            return true;
        });
        ::close(fd);
        if (data == bytes)
            return path;
    }
    return {};
}

} // namespace

TakeJournal::TakeJournal(const std::string& folder, std::int64_t startedAt, TakeTime syncInterval)
    : syncInterval_(syncInterval)
    , ring_(new unsigned char[kRingRecords * kRecordSize])
{
    MakeFolder(folder);
    const std::string base = folder + "/." + TakeName(startedAt);
    for (int n = 1; n < 1000 && fd_ < 0; ++n) {
        path_ = NumberedName(base, n, kSuffix);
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
    // The header is written here, so a folder that takes no files is told at
    // once; its sync is the writer's first job.
    if (!WriteChunk(header, sizeof header)) {
        const int err = errno;
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
        throw ErrorException(Error{ErrorCode::FileNotWritable, path_, err, {}});
    }
    writer_ = std::thread([this] { Run(); });
}

TakeJournal::~TakeJournal() { Stop(); }

void TakeJournal::Stop()
{
    if (writer_.joinable()) {
        stop_.store(true, std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
        writer_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TakeJournal::WriteChunk(const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd_, p, n);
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

void TakeJournal::Fail(int err)
{
    int none = 0;
    error_.compare_exchange_strong(none, err != 0 ? err : EIO, std::memory_order_acq_rel);
    failed_.store(true, std::memory_order_release);
}

void TakeJournal::Append(const TakeEvent& event)
{
    if (fd_ < 0 || failed_.load(std::memory_order_relaxed))
        return;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kRingRecords) {
        // The writer is stuck (a disk that hangs): the journal ends here, so
        // what it holds stays a whole beginning of the take.
        Fail(ENOBUFS);
        return;
    }
    unsigned char* record = &ring_[(head % kRingRecords) * kRecordSize];
    PutLe(record, static_cast<std::uint64_t>(event.time), 8);
    PutLe(record + 8, event.word, 4);
    PutLe(record + 12, Check(record), 4);
    head_.store(head + 1, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void TakeJournal::Sync()
{
    syncAsked_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void TakeJournal::Flush()
{
    if (!writer_.joinable())
        return;
    const std::size_t target = head_.load(std::memory_order_acquire);
    Sync();
    std::unique_lock lock(flushMutex_);
    flushed_.wait(lock, [&] { return syncedUpTo_ >= target || Failed() || stop_.load(); });
}

void TakeJournal::Run()
{
    // Writes go out in pieces of up to this many records.
    constexpr std::size_t kBatch = 256;
    unsigned char batch[kBatch * kRecordSize];
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    TakeTime lastSync = 0;
    bool dirty = true; // the header
    for (;;) {
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        const bool stopping = stop_.load(std::memory_order_acquire);
        bool timeToSync = false;
        std::size_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            const std::size_t n = std::min(head - tail, kBatch);
            for (std::size_t i = 0; i < n; ++i)
                std::memcpy(batch + i * kRecordSize, &ring_[((tail + i) % kRingRecords) * kRecordSize], kRecordSize);
            if (!failed_.load(std::memory_order_relaxed) && !removed_.load(std::memory_order_relaxed)) {
                if (WriteChunk(batch, n * kRecordSize)) {
                    dirty = true;
                    const auto time = static_cast<TakeTime>(GetLe(batch + (n - 1) * kRecordSize, 8));
                    if (time - lastSync >= syncInterval_) {
                        timeToSync = true;
                        lastSync = time;
                    }
                } else {
                    Fail(errno);
                }
            }
            tail += n;
            tail_.store(tail, std::memory_order_release);
            head = head_.load(std::memory_order_acquire);
        }
        const bool asked = syncAsked_.exchange(false, std::memory_order_acq_rel);
        if ((asked || timeToSync || stopping) && dirty && !failed_.load() && !removed_.load()) {
            if (::fdatasync(fd_) != 0)
                Fail(errno);
            dirty = false;
        }
        if (asked || stopping) {
            std::lock_guard lock(flushMutex_);
            syncedUpTo_ = tail;
            flushed_.notify_all();
        }
        if (stopping)
            return;
        if (head_.load(std::memory_order_acquire) == tail && !syncAsked_.load(std::memory_order_acquire))
            wake_.wait(seen, std::memory_order_acquire);
    }
}

void TakeJournal::Remove()
{
    if (fd_ < 0)
        return;
    // Gone from the folder first: what the writer still has in hand goes to
    // a file nobody will read.
    removed_.store(true, std::memory_order_release);
    ::unlink(path_.c_str());
    Stop();
}

bool ReadJournal(const std::string& path, Take& take)
{
    struct stat st;
    const int fd = OpenRegularFile(path, st);
    if (fd < 0)
        return false;
    const JournalRead r = ReadJournalFd(fd, static_cast<std::uint64_t>(st.st_size), take);
    ::close(fd);
    return r == JournalRead::Journal;
}

std::vector<RecoveredTake> RecoverJournals(const std::string& folder, std::vector<Error>* errors,
                                           std::vector<std::string>* skipped, const std::string& takeFolder)
{
    const std::string& takes = takeFolder.empty() ? folder : takeFolder;
    std::vector<RecoveredTake> made;
    // Recovery runs once, at the start: what a killed save or export left
    // half-written here goes first.
    fileio::RemoveStaleTemporaries(folder, std::time(nullptr));
    auto skip = [&](const std::string& path, const std::string& why) {
        if (skipped)
            skipped->push_back(path + ": " + why);
    };
    std::error_code ec;
    std::vector<std::string> journals;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (IsJournalName(it->path().filename().string()))
            journals.push_back(it->path().string());
    std::sort(journals.begin(), journals.end());
    for (const std::string& path : journals) {
        struct stat st;
        const int fd = OpenRegularFile(path, st);
        if (fd < 0) {
            if (errno == ELOOP)
                skip(path, "a link, not a journal");
            else if (errno == EISDIR)
                skip(path, "a folder, not a journal");
            else if (errno == EINVAL)
                skip(path, "not a regular file");
            else if (errno != ENOENT)
                skip(path, std::strerror(errno));
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a recording holds it
            continue;
        }
        Take take;
        const JournalRead r = ReadJournalFd(fd, static_cast<std::uint64_t>(st.st_size), take);
        if (r == JournalRead::NotJournal || r == JournalRead::Unreadable) {
            skip(path, r == JournalRead::NotJournal ? "not a journal" : std::strerror(errno));
            ::close(fd);
            continue;
        }
        if (r == JournalRead::Empty || take.events.empty()) {
            // Killed before anything was written: nothing to keep.
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        try {
            // A recovery killed between the save and the removal made this
            // take already: the journal only goes.
            const std::string name = TakeName(take.startedAt);
            std::string file = FindSameTake(takes, name, EncodeMidiFile(take, name));
            if (file.empty())
                file = SaveTake(take, takes); // synced, with its folder, before it returns
            ::unlink(path.c_str());
            made.push_back(RecoveredTake{file, take.events.size(), take.length});
        } catch (const ErrorException& e) {
            if (errors)
                errors->push_back(e.error());
        }
        ::close(fd);
    }
    if (!made.empty())
        fileio::SyncFolder(folder);
    return made;
}

} // namespace capture
