#pragma once

#include <atomic>
#include <cstdint>

namespace kelmora::engine {

// The firewall mark put on every socket the engine opens towards the network. While a TUN device owns the routes,
// the policy rules send marked traffic around the device, so the engine's own connections never loop back into it.
// Zero (no TUN device) leaves sockets unmarked.
class SocketMark {
public:
    static void set(std::uint32_t mark) { s_mark.store(mark); }
    [[nodiscard]] static std::uint32_t get() { return s_mark.load(); }

    // Marks an open socket; returns false when the system refused (the caller's connection then carries on
    // unmarked only if no mark is wanted).
    template <typename Socket>
    static bool apply(Socket& socket)
    {
        return applyTo(static_cast<int>(socket.native_handle()));
    }
    static bool applyTo(int descriptor);

private:
    static inline std::atomic<std::uint32_t> s_mark{0};
};

} // namespace kelmora::engine
