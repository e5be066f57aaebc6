#pragma once
// A private PipeWire server for device tests: a session bus, pipewire,
// wireplumber and pipewire-pulse in a temporary runtime folder, with a null
// sink "aurelo_null" at 48 kHz made through the PulseAudio protocol, so that
// MonitorRecorder records it as it records a PulseAudio server. Point() sets
// this process's environment at it (libpipewire and libpulse both follow
// XDG_RUNTIME_DIR); everything is stopped and removed on destruction.
#include "pulse_null_sink.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

namespace pulse_test {

class PipeWireGraph {
public:
    // clockRate: the graph's rate (default.clock.rate), 0 for PipeWire's own.
    explicit PipeWireGraph(int clockRate = 0)
    {
        char tmpl[] = "/tmp/aurelo-pipewire-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        for (const char* sub : {"xdg", "home", "state", "config"})
            std::filesystem::create_directory(dir_ / sub);
        std::filesystem::permissions(dir_ / "xdg", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        if (clockRate > 0) {
            const auto conf = dir_ / "config" / "pipewire" / "pipewire.conf.d";
            std::filesystem::create_directories(conf);
            std::ofstream(conf / "rate.conf") << "context.properties = { default.clock.rate = " << clockRate
                                              << " default.clock.allowed-rates = [ " << clockRate << " ] }\n";
        }
        const std::string bus = (dir_ / "bus").string();
        env_ = {"XDG_RUNTIME_DIR=" + (dir_ / "xdg").string(),
                "HOME=" + (dir_ / "home").string(),
                "XDG_STATE_HOME=" + (dir_ / "state").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
                "PULSE_RUNTIME_PATH=" + (dir_ / "xdg" / "pulse").string(),
                "PULSE_SERVER=unix:" + (dir_ / "xdg" / "pulse" / "native").string()};
        bus_ =
            Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}, env_, -1, -1);
        if (!WaitFor([&] { return std::filesystem::exists(bus); }))
            return;
        Start();
    }

    ~PipeWireGraph()
    {
        for (const Saved& v : saved_) {
            if (v.had)
                setenv(v.name.c_str(), v.value.c_str(), 1);
            else
                unsetenv(v.name.c_str());
        }
        Resume();
        for (pid_t* pid : {&pulse_, &wireplumber_, &daemon_, &bus_})
            Stop(*pid);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PipeWireGraph(const PipeWireGraph&) = delete;
    PipeWireGraph& operator=(const PipeWireGraph&) = delete;

    bool Ok() const { return ok_; }
    const std::vector<std::string>& Env() const { return env_; }
    // The server's private folder, removed with it: the place for a test's files.
    const std::filesystem::path& Folder() const { return dir_; }

    // This process's environment points at the server until this object goes.
    void Point()
    {
        for (const std::string& e : env_) {
            const std::string name = e.substr(0, e.find('='));
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old ? old : "", old != nullptr});
            setenv(name.c_str(), e.c_str() + name.size() + 1, 1);
        }
    }

    // A shell command against this server; true if it succeeded.
    bool Run(const std::string& command) const
    {
        std::string line;
        for (const std::string& e : env_)
            line += "'" + e + "' ";
        return std::system(("env " + line + "sh -c \"" + command + "\"").c_str()) == 0;
    }

    // The daemon frozen (as a hung server is) and thawed again.
    void Freeze() { kill(daemon_, SIGSTOP); }
    void Resume()
    {
        if (daemon_ > 0)
            kill(daemon_, SIGCONT);
    }
    // The daemon killed outright, as a crash would (its session manager and
    // pipewire-pulse go with it); then all of them started again, with the sink.
    void Restart()
    {
        kill(daemon_, SIGKILL);
        waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
        for (pid_t* pid : {&pulse_, &wireplumber_})
            Stop(*pid);
        ok_ = false;
        Start();
    }

    // The server stopped for good, as when the user ends PipeWire: the daemon,
    // its session manager and pipewire-pulse.
    void Kill()
    {
        Resume();
        if (daemon_ > 0) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
        for (pid_t* pid : {&pulse_, &wireplumber_})
            Stop(*pid);
        ok_ = false;
    }
    // Where libpipewire looks for the daemon, and where PULSE_SERVER points.
    std::filesystem::path DaemonSocket() const { return dir_ / "xdg" / "pipewire-0"; }
    std::filesystem::path PulseSocket() const { return dir_ / "xdg" / "pulse" / "native"; }

private:
    void Start()
    {
        std::error_code ec;
        for (const char* stale : {"pipewire-0", "pipewire-0.lock", "pulse/native", "pulse/pid"})
            std::filesystem::remove(dir_ / "xdg" / stale, ec);
        daemon_ = Spawn({"pipewire"}, env_, -1, -1);
        if (!WaitFor([&] { return std::filesystem::exists(dir_ / "xdg" / "pipewire-0"); }))
            return;
        wireplumber_ = Spawn({"wireplumber"}, env_, -1, -1);
        pulse_ = Spawn({"pipewire-pulse"}, env_, -1, -1);
        if (!WaitFor([&] { return std::filesystem::exists(dir_ / "xdg" / "pulse" / "native"); }))
            return;
        if (!WaitFor([&] { return Run("pactl info >/dev/null 2>&1"); }))
            return;
        ok_ = Run(std::string("pactl load-module module-null-sink sink_name=") + NullSinkServer::kSink +
                  " rate=48000 >/dev/null 2>&1") &&
            Run(std::string("pactl set-default-sink ") + NullSinkServer::kSink + " >/dev/null 2>&1") &&
            WaitFor([&] { return Run("pw-cli ls Node 2>/dev/null | grep -q Audio/Sink"); });
    }

    template <class F> static bool WaitFor(F done, int seconds = 15)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
    std::filesystem::path dir_;
    std::vector<std::string> env_;
    pid_t bus_ = -1, daemon_ = -1, wireplumber_ = -1, pulse_ = -1;
    bool ok_ = false;
};

} // namespace pulse_test
