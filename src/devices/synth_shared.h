#pragma once
// What the built-in synthesizer's window side and its loader share: the
// channels as sent, the font and driver in use, the request for a switch.
// Everything here is under its one lock, which is never held while
// FluidSynth, a sound server or a caller's function runs; every method may
// be called on any thread unless it says otherwise.
#include "devices/channel_memory.h"
#include "engine/error.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SynthShared {
public:
    using Done = std::function<void(const Error&)>;

    // The sending thread. Notes a message; true once a synth is in, so that
    // it goes on to the render thread too (before that, the channels as sent
    // are all that counts).
    bool Remember(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // A switch to another font for the loader; one asked before and not yet
    // started is superseded (the loader tells its caller so).
    void AskSwitch(const std::string& path, Done done);

    // The loader's thread. Waits up to timeoutMs for a switch or the end;
    // false at the end. path/done: the switch asked, if any (done empty when
    // none); superseded: switches asked before it, to be told so.
    struct Work {
        std::string path;
        Done done;
        std::vector<std::pair<std::string, Done>> superseded;
    };
    bool WaitForWork(int timeoutMs, Work& work);
    // The loader's thread. The first synth is in with this font: from now on
    // messages go on to the render thread; the channels as sent until now.
    ChannelMemory StartAccepting(const std::string& path);
    ChannelMemory Sent() const;
    // The loader's thread. A switch succeeded.
    void Switched(const std::string& path);
    void SetProblem(const Error& problem);
    void SetDriver(const std::string& name);
    // The loader's thread. The first work has ended.
    void MarkLoaded();

    void Close();
    bool Closing() const { return closing_.load(); }
    bool Loaded() const { return loaded_.load(std::memory_order_acquire); }
    bool WaitLoaded(int timeoutMs);
    std::string SoundFont() const;
    std::string DriverName() const;
    Error Problem() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wakeCv_; // the loader waits: a switch, or the end
    std::condition_variable loadedCv_;
    ChannelMemory sent_; // as sent, whether the synth plays or not
    bool accepting_ = false;
    std::string soundFont_;
    std::string driverName_;
    Error problem_;
    std::string switchTo_;
    Done switchDone_;
    std::vector<std::pair<std::string, Done>> superseded_;
    // Written under the lock, read without it.
    std::atomic<bool> closing_{false};
    std::atomic<bool> loaded_{false};
};
