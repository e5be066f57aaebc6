#include "devices/pulse_output.h"

#include <pthread.h>
#include <pulse/simple.h>
#include <sched.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>

namespace {

// Below the sound server's own real-time priority (5 by default), above every
// ordinary thread: on a busy machine a late period is a drop-out. Where the
// system refuses (no rights), threads stay as they are.
constexpr int kPriority = 3;

// The threads of this process that libpulse's event loops run on.
std::set<int> PulseLoopThreads()
{
    std::set<int> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "threaded-ml")
                tids.insert(std::stoi(e->d_name));
        }
        closedir(dir);
    }
    return tids;
}

} // namespace

std::unique_ptr<PulseOutput> PulseOutput::Open(int rate, int period, int periods, Render render)
{
    pa_sample_spec samples{};
    samples.format = PA_SAMPLE_FLOAT32NE;
    samples.rate = static_cast<std::uint32_t>(rate);
    samples.channels = 2;
    const auto periodBytes = static_cast<std::uint32_t>(period * 2 * sizeof(float));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = periodBytes * static_cast<std::uint32_t>(periods);
    // One period in the buffer starts playback, also after running dry.
    attr.prebuf = periodBytes;
    attr.minreq = periodBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const std::set<int> before = PulseLoopThreads();
    pa_simple* stream = pa_simple_new(nullptr, "Aurelo", PA_STREAM_PLAYBACK, nullptr, "内蔵シンセサイザー", &samples,
                                      nullptr, &attr, nullptr);
    if (!stream)
        return nullptr;
    // The stream's data goes out on libpulse's own thread, which the simple
    // API does not show: the one that came with the stream is found by name
    // and gets the priority of the thread that renders.
    sched_param param{};
    param.sched_priority = kPriority;
    for (const int tid : PulseLoopThreads())
        if (!before.count(tid))
            sched_setscheduler(tid, SCHED_FIFO, &param);
    std::unique_ptr<PulseOutput> out(new PulseOutput(stream, period, std::move(render)));
    out->buffered_ = period * periods;
    return out;
}

PulseOutput::PulseOutput(pa_simple* stream, int period, Render render)
    : stream_(stream)
    , period_(period)
    , render_(std::move(render))
    , left_(std::size_t(period))
    , right_(std::size_t(period))
    , interleaved_(std::size_t(period) * 2)
{
    thread_ = std::thread([this] { Run(); });
}

PulseOutput::~PulseOutput()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    pa_simple_free(stream_);
}

void PulseOutput::Run()
{
    sched_param param{};
    param.sched_priority = kPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    const std::size_t bytes = interleaved_.size() * sizeof(float);
    while (!stop_.load()) {
        // What is written and not yet heard: the server's interpolated view.
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
        render_(left_.data(), right_.data(), period_,
                latency == static_cast<pa_usec_t>(-1) ? 0 : static_cast<std::int64_t>(latency) * 1000);
        for (std::size_t i = 0; i < left_.size(); ++i) {
            interleaved_[2 * i] = left_[i];
            interleaved_[2 * i + 1] = right_[i];
        }
        // Blocks until the server has room: this paces the loop.
        if (pa_simple_write(stream_, interleaved_.data(), bytes, nullptr) < 0) {
            failed_.store(true);
            return;
        }
    }
}
