#pragma once
// One copy of the program at a time: an advisory lock on a file in the user's
// runtime folder. The lock belongs to the open file, so the kernel lets go of
// it when the process ends in any way, a crash included.
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;
class QWidget;

class SingleInstance {
public:
    enum class Result {
        Acquired, // this copy holds the lock
        AlreadyRuns, // another copy holds it: end at once
        Unavailable, // no lock could be made; the start goes on without one
    };

    // The lock file inside folder, or inside fallback when the one in folder
    // cannot be used (a folder or a link in its place, a folder we may not
    // write). Empty folder: RuntimeFolder(); empty fallback: PrivateFolder().
    explicit SingleInstance(std::string folder = {}, std::string fallback = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result Acquire();
    // Lets go of the lock (also done by the destructor).
    void Release();
    // The lock file: in the first folder, or in the fallback once Acquire()
    // moved there.
    const std::string& Path() const { return path_; }
    // The running copy's local socket, beside the lock file (FrontDoor).
    std::string DoorPath() const;
    // Called by a copy that found the lock held: asks the running copy to
    // come to the front. Waits at most a second; false when no one answered.
    bool AskRunningCopyToFront() const;

    // $XDG_RUNTIME_DIR when it is this user's own folder as the desktop rules
    // want it (an absolute path to a folder owned by the user, closed to
    // everyone else, that the user may write), else PrivateFolder(). A folder
    // shared with others would let them hold the lock or answer the knock.
    static std::string RuntimeFolder();
    // A private folder of this user under /tmp (made with mode 0700, refused
    // if anyone else owns it or may enter it); empty when it cannot be had.
    static std::string PrivateFolder();

private:
    static Result Lock(const std::string& path, int& fd);

    std::string path_;
    std::string fallback_;
    bool fallbackGiven_ = false;
    int fd_ = -1;
};

// The copy that holds the lock listens on SingleInstance::DoorPath() for a
// second start, and calls onKnock when one asks it to come to the front.
// Nothing a caller does at the door uses up the program's files: a caller that
// sends no request within kIdleMs is hung up on, at most kMaxCallers are heard
// at a time (later ones are hung up on at once), and a failed accept (no file
// left for it) drops that one caller, never the door.
// Window thread only.
class FrontDoor : public QObject {
    Q_OBJECT
public:
    FrontDoor(const std::string& path, std::function<void()> onKnock, QObject* parent = nullptr);
    ~FrontDoor() override;
    bool Listening() const { return listen_ >= 0; }
    // Callers heard now.
    int Callers() const { return static_cast<int>(callers_.size()); }

    static constexpr int kIdleMs = 1000;
    static constexpr int kMaxCallers = 8;

private:
    struct Caller {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        std::string heard;
        qint64 deadline = 0;
    };
    void Accept();
    void Hear(int fd);
    void HangUp(std::size_t index);
    void HangUpIdle();

    std::string path_;
    std::function<void()> onKnock_;
    int listen_ = -1;
    int spare_ = -1; // given up for a moment to accept a caller when no file is left
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    QSocketNotifier* listening_ = nullptr;
    QTimer* idle_ = nullptr;
    QTimer* retry_ = nullptr;
    std::vector<Caller> callers_;
};

// Restores window if it is minimised, then raises and activates it.
void BringToFront(QWidget& window);

// The lock file's name, after the program's single-instance mutex.
inline constexpr const char* kSingleInstanceName = "Aurelo_is_running";
