#include "tun/TunDevice.h"

#include "common/Log.h"
#include "config/Config.h"
#include "config/ConfigReader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "inbound/tun";

struct Network {
    std::uint8_t address[4]{};
    int prefix = 0;
};

Network parseNetwork(const std::string& text)
{
    auto slash = text.find('/');
    Network network;
    std::string host = text.substr(0, slash);
    if (slash == std::string::npos || ::inet_pton(AF_INET, host.c_str(), network.address) != 1)
        throw ConfigError("tun: bad address \"" + text + "\"");
    auto [end, ec] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), network.prefix);
    if (ec != std::errc() || end != text.data() + text.size() || network.prefix < 1 || network.prefix > 30)
        throw ConfigError("tun: bad address \"" + text + "\" (the prefix must leave room for two hosts)");
    return network;
}

} // namespace

TunDevice::~TunDevice()
{
    close();
}

std::vector<RouteNetlink::Rule> TunDevice::rulesFor(bool strictRoute)
{
    std::vector<RouteNetlink::Rule> rules;
    RouteNetlink::Rule v4;
    v4.family = AF_INET;
    v4.priority = kPriority;
    v4.table = kTable;
    v4.fwmark = kMark;
    v4.fwmask = 0xffffffff;
    v4.invert = true;
    rules.push_back(v4);
    if (strictRoute) {
        RouteNetlink::Rule v6 = v4;
        v6.family = AF_INET6;
        v6.table = 0;
        v6.unreachable = true;
        rules.push_back(v6);
    }
    return rules;
}

int TunDevice::removeStaleRules(RouteNetlink& netlink)
{
    int removed = 0;
    for (int family : {AF_INET, AF_INET6}) {
        std::string error;
        for (const RouteNetlink::Rule& rule : netlink.listRules(family, error)) {
            bool ours = rule.priority == kPriority && rule.fwmark == kMark && rule.invert &&
                        (rule.unreachable || rule.table == kTable);
            if (ours && netlink.deleteRule(rule, error))
                ++removed;
        }
    }
    return removed;
}

void TunDevice::open(const InboundOptions& options)
{
    close();
    Network network = parseNetwork(options.address);
    std::uint32_t host = ntohl(*reinterpret_cast<const std::uint32_t*>(network.address));
    std::uint32_t mask = network.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - network.prefix);
    // The peer: the first other host address of the network.
    std::uint32_t peer = (host & mask) + 1 == host ? host + 1 : (host & mask) + 1;
    if ((peer & mask) != (host & mask) || (peer | mask) == ~std::uint32_t{0})
        throw ConfigError("tun: the network of \"" + options.address + "\" has no second host address");
    std::uint32_t peerNetwork = htonl(peer);
    std::memcpy(m_address.data(), network.address, 4);
    std::memcpy(m_peer.data(), &peerNetwork, 4);
    m_mtu = options.mtu;

    int descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        throw ConfigError(std::string("tun: open /dev/net/tun: ") + std::strerror(errno));
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    std::strncpy(request.ifr_name, options.interfaceName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(descriptor, TUNSETIFF, &request) < 0) {
        int code = errno;
        ::close(descriptor);
        throw ConfigError("tun: create device \"" + options.interfaceName + "\": " + std::strerror(code));
    }
    m_descriptor = descriptor;
    // Large segments instead of one packet per MTU: many fewer reads and writes for a bulk transfer. Without
    // offload the header is still there, only always empty.
    if (::ioctl(descriptor, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) < 0)
        logInfo(kTag, std::string("segmentation offload not available: ") + std::strerror(errno));
    int ifindex = static_cast<int>(::if_nametoindex(options.interfaceName.c_str()));
    RouteNetlink netlink;
    std::string error;
    bool ok = ifindex > 0 && netlink.addAddress4(ifindex, network.address, network.prefix, error) &&
              netlink.setLink(ifindex, options.mtu, true, error);
    if (ok && options.autoRoute) {
        if (int stale = removeStaleRules(netlink); stale > 0)
            logInfo(kTag, "removed " + std::to_string(stale) + " routing rule(s) left by an earlier run");
        ok = netlink.addDefaultRoute(AF_INET, ifindex, kTable, error);
        for (const RouteNetlink::Rule& rule : rulesFor(options.strictRoute)) {
            if (!ok)
                break;
            ok = netlink.addRule(rule, error);
            if (ok)
                m_rules.push_back(rule);
        }
    }
    m_ifindex = ifindex;
    if (!ok) {
        if (ifindex <= 0)
            error = std::string("device index: ") + std::strerror(errno);
        close();
        throw ConfigError("tun: " + options.interfaceName + ": " + error);
    }
}

void TunDevice::close()
{
    if (!m_rules.empty()) {
        RouteNetlink netlink;
        for (const RouteNetlink::Rule& rule : m_rules) {
            std::string error;
            if (!netlink.deleteRule(rule, error))
                logError(kTag, error);
        }
        m_rules.clear();
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    m_ifindex = 0;
}

} // namespace kelmora::engine
