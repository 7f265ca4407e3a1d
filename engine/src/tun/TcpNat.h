#pragma once

#include "proto/IpPacket.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelmora::engine {

// The flows of the system stack. A connection that enters the device from client C to target T is rewritten to
// come from (peer address, P) to the listener, P a port of its own; the listener's answers to (peer, P) are written
// back as T -> C. A flow is forgotten kLinger after it ended (both FINs or an RST), so late segments still pass.
// Thread-safe.
class TcpNat {
public:
    using Endpoint = IpPacket::Endpoint;
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint16_t kFirstPort = 10000;
    static constexpr std::chrono::seconds kLinger{30};
    static constexpr std::chrono::seconds kUnanswered{60}; // a SYN that the listener never took

    struct Flow {
        Endpoint client;
        Endpoint target;
    };

    // Told of each flow as it opens (true) and once it has ended or is forgotten (false), with the table locked.
    using Observer = std::function<void(std::uint16_t port, const Flow& flow, bool open)>;
    void setObserver(Observer observer);

    // The port for a segment from `client` to `target`, making a new flow for an opening SYN; null when the
    // segment belongs to no flow (it is dropped).
    std::optional<std::uint16_t> outbound(const Endpoint& client, const Endpoint& target, std::uint8_t tcpFlags,
                                          Clock::time_point now = Clock::now());
    // The flow of a segment the listener sent to `port`.
    std::optional<Flow> inbound(std::uint16_t port, std::uint8_t tcpFlags, Clock::time_point now = Clock::now());
    // The flow the listener accepted from `port`.
    std::optional<Flow> accepted(std::uint16_t port);
    [[nodiscard]] std::size_t size() const;

private:
    struct Entry {
        Flow flow;
        bool used = false;
        bool accepted = false;
        bool clientFin = false;
        bool listenerFin = false;
        std::optional<Clock::time_point> endedAt;
        Clock::time_point createdAt;
    };

    bool reclaimable(const Entry& entry, Clock::time_point now) const;
    void release(std::uint16_t port);
    void note(std::uint16_t port, std::uint8_t tcpFlags, bool fromClient, Clock::time_point now);

    mutable std::mutex m_mutex;
    std::map<std::pair<Endpoint, Endpoint>, std::uint16_t> m_byFlow;
    std::vector<Entry> m_byPort = std::vector<Entry>(65536);
    std::uint32_t m_next = kFirstPort;
    std::size_t m_count = 0;
    Observer m_observer;
};

} // namespace kelmora::engine
