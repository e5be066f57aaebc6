#pragma once
// A private PulseAudio server with one null sink, and a recorder of that sink's
// monitor, for tests and measurements that need a real sound server. The server
// lives in a temporary folder and is stopped (and the folder removed) on
// destruction, so nothing is left behind when a test fails half-way.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <fcntl.h>

extern char** environ;

namespace pulse_test {

using Clock = std::chrono::steady_clock;

// Starts argv[0] (searched in PATH) with extra environment entries; stdout and
// stderr go to the given descriptors (-1: /dev/null). Returns the pid or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int out, int err)
{
    // The extra entries replace inherited ones of the same name: with both,
    // a program's getenv finds the inherited one first.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

class NullSinkServer {
public:
    static constexpr const char* kSink = "aurelo_null";

    // verbose: debug log level, so that stream underruns are logged.
    explicit NullSinkServer(bool verbose = false, int rate = 44100)
        : rate_(rate)
    {
        char tmpl[] = "/tmp/aurelo-pulse-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        for (const char* sub : {"run", "state", "xdg"})
            std::filesystem::create_directory(dir_ / sub);
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        verbose_ = verbose;
        Start();
    }

    // A server that already runs, named by PULSE_SERVER (and its companions)
    // in this process's environment, with a sink called kSink: nothing is
    // started, and nothing is stopped at the end.
    struct Running { };
    explicit NullSinkServer(Running)
    {
        for (const char* name : {"PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_RUNTIME_DIR", "PULSE_SERVER"})
            if (const char* value = std::getenv(name))
                running_.push_back(std::string(name) + "=" + value);
        ok_ = std::getenv("PULSE_SERVER") != nullptr;
    }
    // Whether the server and its log are this object's own.
    bool Owned() const { return running_.empty(); }

    ~NullSinkServer()
    {
        Stop(pid_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    NullSinkServer(const NullSinkServer&) = delete;
    NullSinkServer& operator=(const NullSinkServer&) = delete;

    bool Ok() const { return ok_; }
    pid_t Pid() const { return pid_; }
    // For PULSE_SERVER, in this process or a child.
    std::string Address() const { return "unix:" + (dir_ / "run" / "native").string(); }
    std::vector<std::string> Env() const
    {
        if (!running_.empty())
            return running_;
        return {"PULSE_RUNTIME_PATH=" + (dir_ / "run").string(), "PULSE_STATE_PATH=" + (dir_ / "state").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "xdg").string(), "PULSE_SERVER=" + Address()};
    }
    std::string Log() const
    {
        std::ifstream in(dir_ / "server.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Kills the server outright, as a crash would, and starts a new one at the
    // same address. False if the new one did not come up.
    bool Restart()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        ok_ = false;
        std::error_code ec;
        std::filesystem::remove(dir_ / "run" / "native", ec);
        std::filesystem::remove(dir_ / "run" / "pid", ec);
        Start();
        return ok_;
    }

private:
    void Start()
    {
        const int log = open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The sink is loaded before the protocol module, so it exists once the socket does.
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--disallow-module-loading",
                                         "--log-target=stderr",
                                         "-L",
                                         std::string("module-null-sink sink_name=") + kSink +
                                             " rate=" + std::to_string(rate_),
                                         "-L",
                                         "module-native-protocol-unix auth-anonymous=1"};
        if (verbose_)
            args.push_back("--log-level=debug");
        pid_ = Spawn(args, Env(), -1, log);
        if (log >= 0)
            close(log);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && Clock::now() < deadline) {
            if (std::filesystem::exists(dir_ / "run" / "native")) {
                ok_ = true;
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool verbose_ = false;
    int rate_ = 44100;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::vector<std::string> running_;
};

// Records the null sink's monitor as 16-bit stereo at 44.1 kHz through parec,
// noting when each block arrived so that a frame can be placed in time.
class MonitorRecorder {
public:
    static constexpr int kRate = 44100;

    // latencyMs: how often parec hands over what it has; small for timing, large
    // where the recorder should cost little.
    explicit MonitorRecorder(const NullSinkServer& server, int latencyMs = 2)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = Spawn({"parec", std::string("--device=") + NullSinkServer::kSink + ".monitor", "--format=s16le",
                      "--rate=44100", "--channels=2", "--latency-msec=" + std::to_string(latencyMs)},
                     server.Env(), fds[1], -1);
        close(fds[1]);
        fd_ = fds[0];
        if (pid_ > 0)
            reader_ = std::thread([this] { Read(); });
    }

    ~MonitorRecorder()
    {
        Stop(pid_);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    struct Arrival {
        Clock::time_point when;
        std::size_t frames; // frames received in total once this block was in
    };

    // Waits until at least n frames are in; false on timeout or a dead recorder.
    bool WaitFrames(std::size_t n, int timeoutMs = 5000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Frames() < n) {
            if (Clock::now() > deadline || done_.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::size_t Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size() / 2;
    }

    // Copies of what has been recorded so far.
    std::vector<std::int16_t> Samples()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    std::vector<Arrival> Arrivals()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

    // The latest moment at which frame f can have been played: each block
    // arrives some time after its last frame was played, so the tightest
    // bound comes from the least delayed block.
    Clock::time_point PlayedBy(std::size_t f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Clock::time_point best = Clock::time_point::max();
        for (const Arrival& a : arrivals_) {
            if (a.frames <= f)
                continue;
            const auto back = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(double(a.frames - 1 - f) / kRate));
            best = std::min(best, a.when - back);
        }
        return best;
    }

    // The first frame at or after 'from' with a sample above the threshold, or npos.
    std::size_t FirstAbove(std::size_t from, int threshold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = from * 2; i < samples_.size(); ++i)
            if (std::abs(int(samples_[i])) > threshold)
                return i / 2;
        return std::string::npos;
    }

    int Peak(std::size_t from, std::size_t to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int peak = 0;
        for (std::size_t i = from * 2; i < std::min(to * 2, samples_.size()); ++i)
            peak = std::max(peak, std::abs(int(samples_[i])));
        return peak;
    }

private:
    void Read()
    {
        std::vector<std::int16_t> buf(4096);
        std::size_t carry = 0; // bytes of a half-read frame
        std::vector<char> bytes(sizeof(std::int16_t) * buf.size());
        for (;;) {
            const ssize_t n = read(fd_, bytes.data() + carry, bytes.size() - carry);
            if (n <= 0)
                break;
            const auto now = Clock::now();
            const std::size_t have = carry + std::size_t(n);
            const std::size_t whole = have / 4 * 4;
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t old = samples_.size();
            samples_.resize(old + whole / 2);
            std::memcpy(samples_.data() + old, bytes.data(), whole);
            arrivals_.push_back({now, samples_.size() / 2});
            carry = have - whole;
            std::memmove(bytes.data(), bytes.data() + whole, carry);
        }
        done_.store(true);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> done_{false};
};

} // namespace pulse_test
