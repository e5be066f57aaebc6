/*
 * Hands font switches from the window side to the loader and keeps the channel state a new synth
 * starts from. AskSwitch fills a single slot and wakes the loader, which empties it in
 * WaitForWork. Messages are noted from the start, but go on to the render thread only after
 * StartAccepting.
 */
#include "devices/synth_shared.h"

#include <chrono>

bool SynthShared::Remember(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted and answered under one lock: a message is either in the copy StartAccepting returns or
    // told to go on, never lost between the two.
    sent_.Note(status, data1, data2);
    return accepting_;
}

void SynthShared::AskSwitch(const std::string& path, Done done)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A non-empty done marks the slot as taken, so an empty one would leave the switch unseen.
        if (switchDone_)
            superseded_.emplace_back(std::move(switchTo_), std::move(switchDone_));
        switchTo_ = path;
        switchDone_ = std::move(done);
    }
    wakeCv_.notify_all();
}

bool SynthShared::WaitForWork(int timeoutMs, Work& work)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wakeCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [this] { return closing_.load() || switchDone_ != nullptr; });
    // Handed over before the check for the end, so the loader gets them even when this returns
    // false.
    work.superseded.swap(superseded_);
    if (closing_.load())
        return false;
    work.path.swap(switchTo_);
    work.done.swap(switchDone_);
    // The swaps left work's old contents here; kept, they could pass for a new request.
    switchTo_.clear();
    switchDone_ = nullptr;
    return true;
}

ChannelMemory SynthShared::StartAccepting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = true;
    soundFont_ = path;
    return sent_;
}

ChannelMemory SynthShared::Sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void SynthShared::Switched(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    soundFont_ = path;
    problem_ = {};
}

void SynthShared::SetProblem(const Error& problem)
{
    std::lock_guard<std::mutex> lock(mutex_);
    problem_ = problem;
}

void SynthShared::SetDriver(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driverName_ = name;
}

void SynthShared::MarkLoaded()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored under the lock, or a waiter between its check and its sleep would miss the
        // notification.
        loaded_.store(true, std::memory_order_release);
    }
    loadedCv_.notify_all();
}

void SynthShared::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_.store(true);
    }
    wakeCv_.notify_all();
}

bool SynthShared::WaitLoaded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return loadedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loaded_.load(); });
}

std::string SynthShared::SoundFont() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return soundFont_;
}

std::string SynthShared::DriverName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driverName_;
}

Error SynthShared::Problem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}
