#pragma once
// The journal: a take written to disk as it is played, so a crash or a kill
// loses at most what the kernel had not been handed yet (next to nothing, for
// a kill) and at most a second of it for a power cut. A clean stop removes it; the next
// start turns a journal left behind into a take file.
//
// Use: at start, RecoverJournals(folder) once, before any recording. For a
// take: a TakeJournal, the recorder's listener appending to it; at the stop,
// SaveTake and then Remove(). Append only puts the record in a ring: a thread
// of the journal's own writes it at once (a kill loses what the writer had
// not reached, microseconds' worth) and syncs by the take's own times; a
// caller with a timer may ask for a Sync() once a second as well, so a note
// followed by a long silence is on the disk too.
//
// Layout: "AURELOJ1", the wall-clock start (int64, little-endian), then 16-byte
// records: time (int64), packed word (uint32), check (uint32). A record cut
// short or failing its check ends the journal there.
#include "capture/take.h"
#include "engine/error.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture {

class TakeJournal {
public:
    // Creates a hidden journal file in folder (made when missing), holds a
    // lock on it, so a recovery running meanwhile leaves it alone, and starts
    // the writer. Throws ErrorException (the folder, or the file, and errno)
    // when the file cannot be made.
    TakeJournal(const std::string& folder, std::int64_t startedAt, TakeTime syncInterval = kMicrosPerSecond);
    // Writes and syncs what was appended, stops the writer and closes the
    // file, leaving it on disk: only Remove() says the take is safe.
    ~TakeJournal();
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    // From one thread (the recorder's): puts the event in the ring and wakes
    // the writer; no system call but the wake, no allocation, no wait. A
    // write error (a full disk, a file-size limit) or a ring the writer could
    // not empty in time ends the journal there; the take is still whole in
    // memory: see Failed().
    void Append(const TakeEvent& event);
    // Any thread: asks the writer to sync what was appended; returns at once.
    void Sync();
    // Any thread: waits until everything appended so far is written and
    // synced, or the journal failed (for tests and tools).
    void Flush();
    // The recorder's thread: the take is saved, the journal goes.
    void Remove();

    const std::string& Path() const { return path_; }
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // The system's errno of the failure; 0 while not failed, ENOBUFS when
    // the ring overflowed.
    int ErrorNumber() const { return error_.load(std::memory_order_acquire); }

    // Records the ring holds: minutes of the busiest playing.
    static constexpr std::size_t kRingRecords = 1 << 14;
    static constexpr std::size_t kRecordSize = 16;

private:
    void Run();
    bool WriteChunk(const unsigned char* p, std::size_t n);
    void Fail(int err);
    void Stop();

    std::string path_;
    int fd_ = -1;
    TakeTime syncInterval_;

    std::unique_ptr<unsigned char[]> ring_;
    // Records appended (the recorder's) and records written (the writer's).
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    // Bumped for every reason to look: the writer sleeps on it.
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> syncAsked_{true}; // the header is synced first
    std::atomic<bool> stop_{false};
    std::atomic<bool> removed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> error_{0};

    // Flush waits here for the writer's report of what is on the disk.
    std::mutex flushMutex_;
    std::condition_variable flushed_;
    std::size_t syncedUpTo_ = 0; // guarded by flushMutex_

    std::thread writer_;
};

struct RecoveredTake {
    std::string path; // the take file made (or found made already)
    std::size_t messages; // events in it
    TakeTime length; // its length
};

// Removes the temporary files that killed saves left in folder (older than
// now and locked by nobody), then turns every journal left there into a take file there (sounding notes end
// at the journal's last time) and removes the journal once the take is on the
// disk. A journal whose take was made already (a recovery cut short) is
// recognised and only removed. Journals still held by a recording are left
// alone. Only regular files are read, and no more of them than their size: a
// folder, a pipe, a link or a file that is not a journal is passed over and
// named in `skipped` (path: reason). Returns the takes made; a journal that
// could not be saved stays for the next try and its error goes to `errors`.
// The takes go to takeFolder when given, else beside their journals.
std::vector<RecoveredTake> RecoverJournals(const std::string& folder, std::vector<Error>* errors = nullptr,
                                           std::vector<std::string>* skipped = nullptr,
                                           const std::string& takeFolder = {});

// Reads one journal into a take (for tests and recovery): the records up to
// the first torn or damaged one. False when the file is not a regular file
// or its header is missing or damaged.
bool ReadJournal(const std::string& path, Take& take);

} // namespace capture
