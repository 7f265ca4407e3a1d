#include "KillSwitch.h"
#include "tun/RouteNetlink.h"
#include "tun/TunDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using kelmora::engine::RouteNetlink;
using kelmora::engine::TunDevice;

// Right after the tunnel's own rule, so the tunnel's table is looked up first while it has a route.
constexpr std::uint32_t kPriority = TunDevice::kPriority + 1;
// The device name of the generated document's TUN inbound.
constexpr const char* kDevice = "kelmora";

std::vector<RouteNetlink::Rule> blockRules() {
    std::vector<RouteNetlink::Rule> rules;
    for (int family : {AF_INET, AF_INET6}) {
        RouteNetlink::Rule rule;
        rule.family = family;
        rule.priority = kPriority;
        rule.unreachable = true;
        rule.fwmark = TunDevice::kMark;
        rule.fwmask = 0xffffffff;
        rule.invert = true;
        rules.push_back(rule);
    }
    return rules;
}

// The tunnel's own rules, left behind by an engine that was killed: they hold nothing once the device is gone,
// except IPv6 made unreachable, which disconnecting must give back as well.
void removeTunnelLeftovers(RouteNetlink& netlink) {
    if (::if_nametoindex(kDevice) != 0)
        return;
    for (int family : {AF_INET, AF_INET6}) {
        std::string error;
        for (const RouteNetlink::Rule& rule : netlink.listRules(family, error)) {
            const bool tunnel = rule.priority == TunDevice::kPriority && rule.fwmark == TunDevice::kMark &&
                                rule.invert && (rule.unreachable || rule.table == TunDevice::kTable);
            if (tunnel)
                netlink.deleteRule(rule, error);
        }
    }
}

bool hasRule(RouteNetlink& netlink, const RouteNetlink::Rule& wanted, std::string& error) {
    for (const RouteNetlink::Rule& rule : netlink.listRules(wanted.family, error))
        if (rule == wanted)
            return true;
    return false;
}

} // namespace

KillSwitch::KillSwitch(std::string workingDir) : m_lockPath(std::move(workingDir) + "/kill-switch.lock") {}

KillSwitch::~KillSwitch() {
    unlock();
}

bool KillSwitch::lock(std::string& error) {
    if (m_lock != -1)
        return true;
    const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = m_lockPath + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_lock = fd;
    return true;
}

void KillSwitch::unlock() {
    if (m_lock == -1)
        return;
    ::unlink(m_lockPath.c_str());
    ::close(static_cast<int>(m_lock));
    m_lock = -1;
}

bool KillSwitch::engage(std::string& error) {
    if (!lock(error))
        return false;
    RouteNetlink netlink;
    for (const RouteNetlink::Rule& rule : blockRules()) {
        if (hasRule(netlink, rule, error))
            continue;
        if (!netlink.addRule(rule, error)) {
            error = "kill switch: " + error;
            unlock();
            return false;
        }
    }
    return true;
}

bool KillSwitch::release(std::string& error) {
    RouteNetlink netlink;
    bool ok = true;
    for (const RouteNetlink::Rule& rule : blockRules()) {
        std::string failure;
        // Deleting matches by these fields, so a rule that is not there only fails with ENOENT.
        if (hasRule(netlink, rule, failure) && !netlink.deleteRule(rule, failure)) {
            error = "kill switch: " + failure;
            ok = false;
        }
    }
    if (ok) {
        removeTunnelLeftovers(netlink);
        unlock();
    }
    return ok;
}

bool KillSwitch::inPlace() {
    RouteNetlink netlink;
    std::string error;
    for (const RouteNetlink::Rule& rule : blockRules())
        if (hasRule(netlink, rule, error))
            return true;
    return false;
}

bool KillSwitch::leftBehind(const std::string& workingDir) {
    if (!inPlace())
        return false;
    const std::string path = workingDir + "/kill-switch.lock";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace platform
