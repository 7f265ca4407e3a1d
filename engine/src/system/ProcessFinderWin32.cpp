#include "system/ProcessFinder.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace kelmora::engine {

namespace {

// An owner table, grown until it fits (sockets come and go between the calls).
template <typename Query> std::vector<std::uint8_t> ownerTable(Query query)
{
    std::vector<std::uint8_t> buffer(16384);
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD result = query(buffer.data(), &size);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return {};
        buffer.resize(size + size / 4);
    }
    return {};
}

std::uint16_t port(DWORD value)
{
    return ntohs(static_cast<u_short>(value));
}

// Address comparisons over both families' row fields; an address of the other family never matches.
bool same(DWORD value, const boost::asio::ip::address& address)
{
    if (!address.is_v4())
        return false;
    auto bytes = address.to_v4().to_bytes();
    return std::memcmp(&value, bytes.data(), 4) == 0;
}

bool same(const UCHAR (&value)[16], const boost::asio::ip::address& address)
{
    if (!address.is_v6())
        return false;
    auto bytes = address.to_v6().to_bytes();
    return std::memcmp(value, bytes.data(), 16) == 0;
}

bool any(DWORD value)
{
    return value == 0;
}

bool any(const UCHAR (&value)[16])
{
    static const UCHAR zero[16]{};
    return std::memcmp(value, zero, 16) == 0;
}

template <typename Row> const auto& localOf(const Row& row)
{
    if constexpr (requires { row.dwLocalAddr; })
        return row.dwLocalAddr;
    else
        return row.ucLocalAddr;
}

template <typename Row> const auto& remoteOf(const Row& row)
{
    if constexpr (requires { row.dwRemoteAddr; })
        return row.dwRemoteAddr;
    else
        return row.ucRemoteAddr;
}

// The owner of a flow in the tables of one family (TcpTable and UdpTable are that family's OWNER_PID tables): a TCP
// row by both ends, a UDP row by its local end, an exact address before a wildcard one.
template <typename TcpTable, typename UdpTable>
std::uint32_t find(ULONG family, bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                   const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    if (tcp) {
        auto buffer = ownerTable([family](void* table, DWORD* size) {
            return GetExtendedTcpTable(table, size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        });
        if (buffer.empty())
            return 0;
        const auto* table = reinterpret_cast<const TcpTable*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& row = table->table[i];
            if (port(row.dwLocalPort) == localPort && (same(localOf(row), local) || any(localOf(row))) &&
                port(row.dwRemotePort) == remotePort && same(remoteOf(row), remote))
                return row.dwOwningPid;
        }
        return 0;
    }
    auto buffer = ownerTable([family](void* table, DWORD* size) {
        return GetExtendedUdpTable(table, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    });
    if (buffer.empty())
        return 0;
    const auto* table = reinterpret_cast<const UdpTable*>(buffer.data());
    std::uint32_t wildcard = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (port(row.dwLocalPort) != localPort)
            continue;
        if (same(localOf(row), local))
            return row.dwOwningPid;
        if (any(localOf(row)) && wildcard == 0)
            wildcard = row.dwOwningPid;
    }
    return wildcard;
}

} // namespace

std::uint32_t ProcessFinder::findProcessId(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                           const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    if (!local.is_v4())
        return find<MIB_TCP6TABLE_OWNER_PID, MIB_UDP6TABLE_OWNER_PID>(AF_INET6, tcp, local, localPort, remote,
                                                                      remotePort);
    std::uint32_t id =
        find<MIB_TCPTABLE_OWNER_PID, MIB_UDPTABLE_OWNER_PID>(AF_INET, tcp, local, localPort, remote, remotePort);
    if (id == 0) {
        // A dual-stack socket holds IPv4 flows under IPv4-mapped addresses.
        auto mapped = [](const boost::asio::ip::address& address) -> boost::asio::ip::address {
            return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4());
        };
        id = find<MIB_TCP6TABLE_OWNER_PID, MIB_UDP6TABLE_OWNER_PID>(
            AF_INET6, tcp, mapped(local), localPort, remote.is_v4() ? mapped(remote) : remote, remotePort);
    }
    return id;
}

std::string ProcessFinder::pathOfProcess(std::uint32_t id)
{
    if (id == 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return {};
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &length))
            break;
        length = 0;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768)
            break;
        path.resize(path.size() * 2);
    }
    CloseHandle(process);
    if (length == 0)
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), result.data(), size, nullptr, nullptr);
    return result;
}

std::string ProcessFinder::findPath(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                    const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    return pathOfProcess(findProcessId(tcp, local, localPort, remote, remotePort));
}

} // namespace kelmora::engine
