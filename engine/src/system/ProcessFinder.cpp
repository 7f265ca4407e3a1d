#include "system/ProcessFinder.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace kelmora::engine {

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

bool sameAddress(const __be32* words, const boost::asio::ip::address& address)
{
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        return std::memcmp(words, bytes.data(), 4) == 0;
    }
    auto bytes = address.to_v6().to_bytes();
    return std::memcmp(words, bytes.data(), 16) == 0;
}

bool isAny(const __be32* words, bool v4)
{
    for (int i = 0; i < (v4 ? 1 : 4); ++i) {
        if (words[i] != 0)
            return false;
    }
    return true;
}

std::uint64_t dumpAndFind(int family, std::uint8_t protocol, const boost::asio::ip::address& local,
                          std::uint16_t localPort, const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return 0;
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = 0xffffffff;
    message.request.id.idiag_sport = htons(localPort);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::uint64_t found = 0;
    bool tcp = protocol == IPPROTO_TCP;
    bool v4 = family == AF_INET;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0) {
        std::vector<std::uint8_t> buffer(32768);
        bool done = false;
        while (!done) {
            ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            for (auto* answer = reinterpret_cast<nlmsghdr*>(buffer.data());
                 NLMSG_OK(answer, static_cast<unsigned>(count)); answer = NLMSG_NEXT(answer, count)) {
                if (answer->nlmsg_type == NLMSG_DONE || answer->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                auto* entry = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(answer));
                if (found != 0 || ntohs(entry->id.idiag_sport) != localPort)
                    continue;
                bool localMatches = sameAddress(entry->id.idiag_src, local) || isAny(entry->id.idiag_src, v4);
                bool remoteMatches =
                    !tcp || (ntohs(entry->id.idiag_dport) == remotePort && sameAddress(entry->id.idiag_dst, remote));
                if (localMatches && remoteMatches && entry->idiag_inode != 0)
                    found = entry->idiag_inode;
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

std::uint64_t ProcessFinder::findInode(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                       const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    std::uint8_t protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    std::uint64_t inode =
        dumpAndFind(local.is_v4() ? AF_INET : AF_INET6, protocol, local, localPort, remote, remotePort);
    if (inode == 0 && local.is_v4()) {
        // A dual-stack socket holds IPv4 flows under IPv4-mapped addresses.
        auto mapped = [](const boost::asio::ip::address& address) -> boost::asio::ip::address {
            return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4());
        };
        inode = dumpAndFind(AF_INET6, protocol, mapped(local), localPort, remote.is_v4() ? mapped(remote) : remote,
                            remotePort);
    }
    return inode;
}

std::string ProcessFinder::pathOfSocketOwner(std::uint64_t inode)
{
    if (inode == 0)
        return {};
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    std::string result;
    while (dirent* process = ::readdir(proc)) {
        if (process->d_name[0] < '1' || process->d_name[0] > '9')
            continue;
        std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds)
            continue;
        bool owner = false;
        std::array<char, 64> target{};
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, target.data(), target.size() - 1);
            if (length > 0 &&
                wanted.compare(0, std::string::npos, target.data(), static_cast<std::size_t>(length)) == 0) {
                owner = true;
                break;
            }
        }
        ::closedir(fds);
        if (owner) {
            std::array<char, PATH_MAX> path{};
            ssize_t length = ::readlink((base + "/exe").c_str(), path.data(), path.size() - 1);
            if (length > 0)
                result.assign(path.data(), static_cast<std::size_t>(length));
            break;
        }
    }
    ::closedir(proc);
    return result;
}

std::string ProcessFinder::findPath(bool tcp, const boost::asio::ip::address& local, std::uint16_t localPort,
                                    const boost::asio::ip::address& remote, std::uint16_t remotePort)
{
    return pathOfSocketOwner(findInode(tcp, local, localPort, remote, remotePort));
}

} // namespace kelmora::engine
