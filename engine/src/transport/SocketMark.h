#pragma once

#include <atomic>
#include <cstdint>

namespace kelmora::engine {

// Keeps the sockets the engine opens towards the network away from a TUN device that owns the routes, so the
// engine's own connections never loop back into it. Linux: a firewall mark, which the device's policy rules send
// around it. Windows: the default interfaces found before the device routed anything, which every socket is bound
// to (IP_UNICAST_IF, IPV6_UNICAST_IF). Nothing set (no TUN device) leaves sockets as they are.
class SocketMark {
public:
    static void set(std::uint32_t mark)
    {
        s_mark.store(mark);
        s_interface6.store(0);
    }
    [[nodiscard]] static std::uint32_t get() { return s_mark.load(); }
    // Windows: the interface indexes for IPv4 and IPv6 sockets (0: that family is left alone).
    static void setInterfaces(std::uint32_t interface4, std::uint32_t interface6)
    {
        s_mark.store(interface4);
        s_interface6.store(interface6);
    }

#ifdef _WIN32
    using Handle = std::uintptr_t;
#else
    using Handle = int;
#endif
    // Applies to an open socket; returns false when the system refused (the caller's connection then carries on
    // only if nothing is wanted).
    template <typename Socket> static bool apply(Socket& socket)
    {
        return applyTo(static_cast<Handle>(socket.native_handle()));
    }
    static bool applyTo(Handle handle);

private:
    static inline std::atomic<std::uint32_t> s_mark{0};
    static inline std::atomic<std::uint32_t> s_interface6{0};
};

} // namespace kelmora::engine
