#include "transport/SocketMark.h"

#ifdef __linux__
#include <sys/socket.h>
#elif defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

namespace kelmora::engine {

bool SocketMark::applyTo(Handle handle)
{
    std::uint32_t mark = s_mark.load();
#ifdef _WIN32
    std::uint32_t interface6 = s_interface6.load();
    if (mark == 0 && interface6 == 0)
        return true;
    auto socket = static_cast<SOCKET>(handle);
    WSAPROTOCOL_INFOW info{};
    int length = sizeof info;
    if (::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &length) != 0)
        return false;
    if (info.iAddressFamily == AF_INET6) {
        if (interface6 == 0)
            return true;
        DWORD index = interface6; // host byte order for IPv6
        return ::setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&index),
                            sizeof index) == 0;
    }
    if (mark == 0)
        return true;
    DWORD index = htonl(mark); // network byte order for IPv4
    return ::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index), sizeof index) == 0;
#else
    if (mark == 0)
        return true;
#ifdef __linux__
    return ::setsockopt(handle, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
#else
    (void)handle;
    return false;
#endif
#endif
}

} // namespace kelmora::engine
