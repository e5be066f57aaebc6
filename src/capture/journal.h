#pragma once
// The journal: a take written to disk as it is played, so a crash or a kill
// loses at most what the kernel had not been handed yet (nothing, for a kill)
// and at most a second of it for a power cut. A clean stop removes it; the next
// start turns a journal left behind into a take file.
//
// Use: at start, RecoverJournals(folder) once, before any recording. For a
// take: a TakeJournal, the recorder's listener appending to it; at the stop,
// SaveTake and then Remove(). Append syncs by the take's own times; a caller
// with a timer may call Sync() once a second as well, so a note followed by a
// long silence is on the disk too (a kill loses nothing either way).
//
// Layout: "AURELOJ1", the wall-clock start (int64, little-endian), then 16-byte
// records: time (int64), packed word (uint32), check (uint32). A record cut
// short or failing its check ends the journal there.
#include "capture/take.h"
#include "engine/error.h"

#include <string>
#include <vector>

namespace capture {

class TakeJournal {
public:
    // Creates a hidden journal file in folder (made when missing) and holds a
    // lock on it, so a recovery running meanwhile leaves it alone.
    // Throws ErrorException (the folder, or the file, and errno) when the
    // file cannot be made.
    TakeJournal(const std::string& folder, std::int64_t startedAt, TakeTime syncInterval = kMicrosPerSecond);
    // Closes the file and leaves it on disk: only Remove() says the take is safe.
    ~TakeJournal();
    TakeJournal(const TakeJournal&) = delete;
    TakeJournal& operator=(const TakeJournal&) = delete;

    // Hands the event to the kernel at once; syncs to the disk when the previous
    // sync is syncInterval or more of take time ago. A write error (a full disk)
    // does not stop the take, which is still whole in memory: see Failed().
    void Append(const TakeEvent& event);
    // Syncs what was appended.
    void Sync();
    // The take is saved: the journal goes.
    void Remove();

    const std::string& Path() const { return path_; }
    bool Failed() const { return failed_; }

private:
    std::string path_;
    int fd_ = -1;
    TakeTime syncInterval_;
    TakeTime lastSync_ = 0;
    bool dirty_ = false;
    bool failed_ = false;
};

struct RecoveredTake {
    std::string path; // the take file made
    std::size_t messages; // events in it
    TakeTime length; // its length
};

// Turns every journal left in folder into a take file there (sounding notes end
// at the journal's last time) and removes the journal. Journals still held by
// a recording are left alone. Returns the takes made; a journal that could not
// be saved stays for the next try and its error goes to `errors`.
std::vector<RecoveredTake> RecoverJournals(const std::string& folder, std::vector<Error>* errors = nullptr);

// Reads one journal into a take (for tests and recovery): the records up to
// the first torn or damaged one. False when the header is missing or damaged.
bool ReadJournal(const std::string& path, Take& take);

} // namespace capture
