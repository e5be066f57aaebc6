#include "devices/pulse_output.h"

#include <pulse/simple.h>

std::unique_ptr<PulseOutput> PulseOutput::Open(int rate, int period, int periods, Render render)
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(rate);
    spec.channels = 2;
    const auto periodBytes = static_cast<std::uint32_t>(period * 2 * sizeof(float));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = periodBytes * static_cast<std::uint32_t>(periods);
    // One period in the buffer starts playback, also after running dry.
    attr.prebuf = periodBytes;
    attr.minreq = periodBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_simple* stream = pa_simple_new(nullptr, "Aurelo", PA_STREAM_PLAYBACK, nullptr, "内蔵シンセサイザー", &spec,
                                      nullptr, &attr, nullptr);
    if (!stream)
        return nullptr;
    return std::unique_ptr<PulseOutput>(new PulseOutput(stream, period, std::move(render)));
}

PulseOutput::PulseOutput(pa_simple* stream, int period, Render render)
    : stream_(stream), period_(period), render_(std::move(render)), left_(std::size_t(period)),
      right_(std::size_t(period)), interleaved_(std::size_t(period) * 2)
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
    const std::size_t bytes = interleaved_.size() * sizeof(float);
    while (!stop_.load()) {
        render_(left_.data(), right_.data(), period_);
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
