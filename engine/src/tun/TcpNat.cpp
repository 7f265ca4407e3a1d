#include "tun/TcpNat.h"

namespace kelmora::engine {

namespace {

constexpr std::uint8_t kFin = 0x01;
constexpr std::uint8_t kRst = 0x04;

} // namespace

bool TcpNat::reclaimable(const Entry& entry, Clock::time_point now) const
{
    if (!entry.used)
        return true;
    if (entry.endedAt)
        return now - *entry.endedAt >= kLinger;
    return !entry.accepted && now - entry.createdAt >= kUnanswered;
}

void TcpNat::release(std::uint16_t port)
{
    Entry& entry = m_byPort[port];
    if (!entry.used)
        return;
    if (m_observer && !entry.endedAt)
        m_observer(port, entry.flow, false);
    m_byFlow.erase({entry.flow.client, entry.flow.target});
    entry = Entry{};
    --m_count;
}

void TcpNat::setObserver(Observer observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void TcpNat::note(std::uint16_t port, std::uint8_t tcpFlags, bool fromClient, Clock::time_point now)
{
    Entry& entry = m_byPort[port];
    if (tcpFlags & kFin)
        (fromClient ? entry.clientFin : entry.listenerFin) = true;
    if (!entry.endedAt && ((tcpFlags & kRst) || (entry.clientFin && entry.listenerFin))) {
        entry.endedAt = now;
        if (m_observer)
            m_observer(port, entry.flow, false);
    }
}

std::optional<std::uint16_t> TcpNat::outbound(const Endpoint& client, const Endpoint& target, std::uint8_t tcpFlags,
                                              Clock::time_point now)
{
    bool opening = (tcpFlags & IpPacket::kTcpSyn) && !(tcpFlags & IpPacket::kTcpAck);
    std::lock_guard lock(m_mutex);
    auto found = m_byFlow.find({client, target});
    if (found != m_byFlow.end()) {
        const Entry& entry = m_byPort[found->second];
        // A new connection on the same pair of endpoints after the old one ended takes a fresh port.
        if (!(opening && entry.endedAt)) {
            note(found->second, tcpFlags, true, now);
            return found->second;
        }
        release(found->second);
    }
    if (!opening)
        return std::nullopt;
    for (std::uint32_t tries = 0; tries < 65536u - kFirstPort; ++tries) {
        auto port = static_cast<std::uint16_t>(m_next);
        m_next = m_next == 65535 ? kFirstPort : m_next + 1;
        Entry& entry = m_byPort[port];
        if (!reclaimable(entry, now))
            continue;
        release(port);
        entry.used = true;
        entry.flow = {client, target};
        entry.createdAt = now;
        m_byFlow[{client, target}] = port;
        ++m_count;
        if (m_observer)
            m_observer(port, entry.flow, true);
        return port;
    }
    return std::nullopt;
}

std::optional<TcpNat::Flow> TcpNat::inbound(std::uint16_t port, std::uint8_t tcpFlags, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    Entry& entry = m_byPort[port];
    if (!entry.used)
        return std::nullopt;
    note(port, tcpFlags, false, now);
    return entry.flow;
}

std::optional<TcpNat::Flow> TcpNat::accepted(std::uint16_t port)
{
    std::lock_guard lock(m_mutex);
    Entry& entry = m_byPort[port];
    if (!entry.used)
        return std::nullopt;
    entry.accepted = true;
    return entry.flow;
}

std::size_t TcpNat::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace kelmora::engine
