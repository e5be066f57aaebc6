// Outside a desktop session there is no runtime folder (XDG_RUNTIME_DIR), and
// libpulse (pulse-*) or Qt (runtime-<user>) would make one in /tmp and leave
// it there. A test program started without one gets a private one for its
// run, removed at its end.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

class PrivateRuntime {
public:
    PrivateRuntime()
    {
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        if (set != nullptr && *set != '\0')
            return;
        std::string name = (std::filesystem::temp_directory_path() / "aurelo-test-runtime-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            return;
        dir_ = name;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~PrivateRuntime()
    {
        // Only the process that made it: a forked child that exits leaves it.
        if (dir_.empty() || ::getpid() != owner_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PrivateRuntime(const PrivateRuntime&) = delete;
    PrivateRuntime& operator=(const PrivateRuntime&) = delete;

private:
    std::string dir_;
    pid_t owner_ = ::getpid();
};

const PrivateRuntime g_runtime;

} // namespace
