#pragma once
// The monotonic clock in nanoseconds (CLOCK_MONOTONIC: steady_clock is that
// clock on Linux), for times compared across threads and with logs.
#include <chrono>
#include <cstdint>

inline std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
