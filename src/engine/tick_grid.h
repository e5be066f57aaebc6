#pragma once
// The tick's grid: steps of one period from the first tick. A timer keeps its
// phase through a tick that is late by less than its period, but starts a new
// one after a longer stall of its thread; the owner then waits for the next
// step of the grid. Ticks that were missed are not made up.
#include <cstdint>

class TickGrid {
public:
    // tolerance: how late a tick may fire and still count as on the grid
    // (the timer's wake-up latency).
    TickGrid(std::int64_t periodNs, std::int64_t toleranceNs)
        : period_(periodNs)
        , tolerance_(toleranceNs)
    {
    }

    // At every tick, with its time (any monotonic clock, ns). 0 when the tick
    // was on the grid (the first tick always is: it begins the grid), else how
    // long to wait for the next step of the grid, at least minWaitNs.
    std::int64_t Fired(std::int64_t nowNs, std::int64_t minWaitNs = 0)
    {
        if (!started_) {
            started_ = true;
            origin_ = nowNs;
            return 0;
        }
        std::int64_t phase = (nowNs - origin_) % period_;
        if (phase < 0)
            phase += period_;
        if (phase <= tolerance_)
            return 0;
        std::int64_t wait = period_ - phase;
        while (wait < minWaitNs)
            wait += period_;
        return wait;
    }
    // From nowNs to the next step of the grid after it (a whole period on a step).
    std::int64_t UntilNext(std::int64_t nowNs) const
    {
        std::int64_t phase = (nowNs - origin_) % period_;
        if (phase < 0)
            phase += period_;
        return period_ - phase;
    }
    // The next tick begins a new grid.
    void Reset() { started_ = false; }
    // A new period (a new tempo); the next tick begins its grid.
    void SetPeriod(std::int64_t periodNs)
    {
        period_ = periodNs;
        started_ = false;
    }
    std::int64_t Period() const { return period_; }

private:
    std::int64_t period_;
    std::int64_t tolerance_;
    std::int64_t origin_ = 0;
    bool started_ = false;
};
