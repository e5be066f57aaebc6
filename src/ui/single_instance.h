#pragma once
// One copy of the program at a time: an advisory lock on a file in the user's
// runtime folder. The lock belongs to the open file, so the kernel lets go of
// it when the process ends in any way, a crash included.
#include <QObject>

#include <functional>
#include <string>

class QLocalServer;
class QWidget;

class SingleInstance {
public:
    enum class Result {
        Acquired, // this copy holds the lock
        AlreadyRuns, // another copy holds it: end at once
        Unavailable, // no lock could be made; the start goes on without one
    };

    // The lock file inside folder; empty: the user's runtime folder.
    explicit SingleInstance(std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result Acquire();
    // Lets go of the lock (also done by the destructor).
    void Release();
    const std::string& Path() const { return path_; }
    // The running copy's local socket, beside the lock file (FrontDoor).
    std::string DoorPath() const;
    // Called by a copy that found the lock held: asks the running copy to
    // come to the front. Waits at most a second; false when no one answered.
    bool AskRunningCopyToFront() const;

    // $XDG_RUNTIME_DIR when it names a folder, else a private folder of this
    // user under /tmp (made with mode 0700, refused if anyone else owns it).
    // Empty when neither can be had.
    static std::string RuntimeFolder();

private:
    std::string path_;
    int fd_ = -1;
};

// The copy that holds the lock listens on SingleInstance::DoorPath() for a
// second start, and calls onKnock when one asks it to come to the front.
// Window thread only.
class FrontDoor : public QObject {
    Q_OBJECT
public:
    FrontDoor(const std::string& path, std::function<void()> onKnock, QObject* parent = nullptr);
    ~FrontDoor() override;
    bool Listening() const;

private:
    QLocalServer* server_;
    std::function<void()> onKnock_;
};

// Restores window if it is minimised, then raises and activates it.
void BringToFront(QWidget& window);

// The lock file's name, after the program's single-instance mutex.
inline constexpr const char* kSingleInstanceName = "Aurelo_is_running";
