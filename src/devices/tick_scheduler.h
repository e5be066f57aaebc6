#pragma once
// Places the built-in synth's messages on its own sample clock.
//
// The engine sends a burst of messages on each tick (50 ms at the default
// tempo), and the tick timer wanders by a millisecond or more. Each message's
// arrival time is snapped to a grid of the tick's length anchored on an
// earlier tick, and the grid point is mapped to a frame
// of the synth's output a constant delay later, so what is heard keeps the grid's
// rhythm, not the timer's. Timers fire late, never early, so a tick that comes
// before its grid point moves the grid to its own phase. A message that
// arrives off the grid (a setting changed between ticks, a tick that came very
// late) plays the delay after it was sent and leaves the grid where it is;
// only a second tick on its phase shows that the timer itself moved, and the
// grid follows it there. A tick too late for its grid point plays at once and
// leaves the grid too, unless the ticks before it were all well late as well
// (the timer's phase moved, or the output now buffers more): then the grid is
// anchored anew on it.
// Positions never go backwards, so the messages sound in the order sent.
//
// The audio side reports when it renders which frame and how long until that
// frame is heard; from those reports the scheduler keeps an estimate of the
// frame being heard at any time, so the delay from a grid point to its sound
// stays the same however full the audio buffer happens to be. When the sound
// card's clock drifts against the system's, the grid follows it a frame or
// two at a time.
// Not thread-safe: every call on one thread at a time (the owner serialises them).
#include <atomic>
#include <cstdint>
#include <memory>

class TickScheduler {
public:
    struct Config {
        int rate = 48000;
        // From a message's grid point to its sound, in frames: at least the
        // audio buffer's latency plus one period, or messages play late.
        int delay = 1024;
        // When the output buffers more than the delay allows for (a sound
        // server with a longer quantum), the delay becomes the output's own
        // depth plus this many frames; 0 keeps the delay as it is.
        int slack = 0;
        // FluidSynth starts events only on these boundaries.
        int block = 64;
        std::int64_t gridNs = 50'000'000;
        // The tick's length as the instrument's tempo sets it, read at every
        // message (any thread may change it); none: gridNs. A new length
        // anchors the grid anew on the next message.
        std::shared_ptr<const std::atomic<std::int64_t>> tickNs;
        // A message this far from the nearest grid point is off the grid.
        std::int64_t snapNs = 12'000'000;
        // A tick this much before its grid point moves the grid to its own
        // phase: more than a window timer's ordinary wander (its whole
        // milliseconds and a late wake), so that only a grid anchored on a
        // tick well late moves. An owner whose delay leaves late ticks room
        // to spare may keep its grid through more: a move is a step off the
        // rhythm, while an early tick on the grid only waits a little longer.
        std::int64_t earlyNs = 2'000'000;
    };

    explicit TickScheduler(const Config& config);

    // The audio side is about to render 'frames' frames from 'frame' on, at
    // time nowNs; 'frame' will be heard latencyNs later (0: at once).
    // True when the output's clock was found anew (first report, or it jumped
    // after a stall): messages placed before then were placed by a clock that
    // was wrong, and the owner places those still waiting anew with Replace().
    bool Rendering(std::int64_t nowNs, std::int64_t frame, int frames, std::int64_t latencyNs = 0);

    // The output frame for a message arriving at nowNs.
    std::int64_t Schedule(std::int64_t nowNs);

    // After Rendering() found the clock anew: the frame for a message sent at
    // sentNs, the delay on by the new clock (the owner plays it at once if
    // that frame has passed).
    std::int64_t Replace(std::int64_t sentNs) const;

    // After Rendering() found the clock anew, for an owner that makes one
    // cycle at a time: the messages still waiting, in the order sent, each
    // placed as Schedule() would have placed it when it was sent had the
    // clock been known then, on a grid anchored anew on the first of them;
    // none before firstFrame, the first frame of the cycle being made.
    std::int64_t ReplaceOnGrid(std::int64_t sentNs, std::int64_t firstFrame);
    // A message placed at 'frame' goes on the first grid point from there
    // on instead ('frame' itself when there is no grid yet); later messages
    // are placed no earlier.
    std::int64_t NextGridFrame(std::int64_t frame);

    // Forget the grid and the clock (after the output was re-opened).
    void Reset();

    // The estimated frame heard at nowNs.
    std::int64_t FrameAt(std::int64_t nowNs) const;

    const Config& Settings() const { return config_; }

private:
    Config config_;
    // The grid the anchor was made with, and frames per grid step times 1e9.
    std::int64_t gridNs_;
    std::int64_t GridNow() const;
    std::int64_t GridFrames(std::int64_t n) const;

    // Output clock: frame f is heard at about offsetNs_ + f / rate. It is
    // built from two parts. The callbacks' pace: the audio side renders when
    // the server has taken a period, never before, so the earliest of recent
    // callbacks (time less frames rendered) marks the output's time line. The
    // server's own latency figure wanders by several milliseconds over
    // seconds while that line stays put, so it only places the line as a
    // whole: settled while a stream starts, then moved only by a change
    // larger than any wander (the server resized its buffer).
    bool clockKnown_ = false;
    double offsetNs_ = 0;
    static constexpr int kPaceWindow = 48; // an eighth to a quarter of a second of callbacks
    double pace_[kPaceWindow] = {};
    int paceCount_ = 0;
    int paceNext_ = 0;
    double latencyNs_ = 0; // the latency that places the line
    double latencyAvgNs_ = 0; // the server's figure, smoothed
    int settling_ = 0;
    int offLine_ = 0; // callbacks in a row well behind the line
    void StartLine(double pace);
    // Frames rendered or being rendered: a message placed before this plays late.
    std::int64_t rendered_ = 0;
    // From the frame heard to the end of what is rendered, at a callback.
    double depth_ = 0;
    // The delay the grid was anchored with.
    std::int64_t delay_ = 0;
    std::int64_t Delay() const;

    std::int64_t RoundUp(std::int64_t frame) const;
    // The output has stopped taking frames (a stalled stream): what it heard
    // last is behind, and frames placed by its clock would wait for the stall.
    bool Stalled(std::int64_t nowNs) const;
    std::int64_t Anchor(std::int64_t nowNs);
    // A message on grid point n (at slotNs) of the anchored grid.
    std::int64_t OnGrid(std::int64_t nowNs, std::int64_t n, std::int64_t slotNs);
    // A message off the anchored grid.
    std::int64_t OffGrid(std::int64_t nowNs);

    bool anchored_ = false;
    std::int64_t wallAnchorNs_ = 0;
    std::int64_t frameAnchor_ = 0;
    // How far the anchor's block lay beyond its grid point and delay: the
    // place the grid keeps against the output's clock.
    std::int64_t ahead_ = 0;
    // The grid point that came too late: the rest of its messages follow at once.
    bool late_ = false;
    std::int64_t lateSlot_ = 0;
    int lateRun_ = 0; // ticks in a row well after their grid points
    std::int64_t lastSlot_ = 0; // the grid point of the last tick seen
    // The last message off the grid: when it came, where it went, and the
    // delay it was placed with; a tick on its phase moves the grid there.
    bool stray_ = false;
    std::int64_t strayNs_ = 0;
    std::int64_t strayFrame_ = 0;
    std::int64_t strayDelay_ = 0;
    std::int64_t strayAhead_ = 0;
    std::int64_t last_ = 0;
};
