#pragma once
// A fixed ring of values from one thread to one other: the producer never
// waits (a full ring refuses the value), the consumer never waits (an empty
// ring gives nothing), neither locks nor allocates after construction.
#include <atomic>
#include <cstddef>
#include <memory>

template <typename T> class SpscRing {
public:
    // Any thread, before either side uses it. capacity: rounded up to a power of two.
    explicit SpscRing(std::size_t capacity)
        : mask_(RoundUp(capacity) - 1)
        , slots_(std::make_unique<T[]>(mask_ + 1))
    {
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // The producer's thread. False when the ring is full.
    bool Push(const T& value)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) > mask_)
            return false;
        slots_[tail & mask_] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The consumer's thread. False when the ring is empty.
    bool Pop(T& value)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        value = slots_[head & mask_];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Either side; exact only on the consumer's (on the producer's, it may
    // still show values the consumer has just taken).
    bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    static std::size_t RoundUp(std::size_t n)
    {
        std::size_t p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    const std::size_t mask_;
    const std::unique_ptr<T[]> slots_;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};
