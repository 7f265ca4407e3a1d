#pragma once

#include <atomic>
#include <cstdint>

namespace kelmora::engine {

// The payload bytes one running document has carried: uplink from the clients towards the outbounds, downlink back
// to them, TCP and UDP alike. Written by every connection's thread, read by whoever asks; relaxed order is enough
// for totals.
struct TrafficCounters {
    std::atomic<std::uint64_t> uplink{0};
    std::atomic<std::uint64_t> downlink{0};

    void reset()
    {
        uplink.store(0, std::memory_order_relaxed);
        downlink.store(0, std::memory_order_relaxed);
    }
    static void add(std::atomic<std::uint64_t>* counter, std::uint64_t bytes)
    {
        if (counter)
            counter->fetch_add(bytes, std::memory_order_relaxed);
    }
};

} // namespace kelmora::engine
