#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace kelmora::engine {

// Finds the program that owns a local socket. Linux: NETLINK_SOCK_DIAG gives the socket's inode, and the process
// holding that inode among its descriptors (/proc/PID/fd) gives the program's full path (/proc/PID/exe). Windows:
// the owner tables of TCP and UDP (GetExtendedTcpTable, GetExtendedUdpTable) give the process id, and
// QueryFullProcessImageNameW its full path. Called once when a flow starts; never while it carries data.
class ProcessFinder {
public:
    // `local` and `remote` as the owning socket sees them. For UDP the remote side is not compared (the socket is
    // usually unconnected). Empty when the socket or its process is not found.
    static std::string findPath(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                const boost::asio::ip::address& remote, std::uint16_t remotePort);
#ifdef _WIN32
    // The id of the process that owns the matching socket, or 0.
    static std::uint32_t findProcessId(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                       const boost::asio::ip::address& remote, std::uint16_t remotePort);
    // The full path (UTF-8) of the program that process `id` runs, or empty.
    static std::string pathOfProcess(std::uint32_t id);
#else
    // The inode of the matching socket, or 0.
    static std::uint64_t findInode(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                   const boost::asio::ip::address& remote, std::uint16_t remotePort);
    // The executable of the process that holds socket `inode`, or empty.
    static std::string pathOfSocketOwner(std::uint64_t inode);
#endif
};

} // namespace kelmora::engine
