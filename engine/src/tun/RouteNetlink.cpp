#include "tun/RouteNetlink.h"

#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmora::engine {

namespace {

class Message {
public:
    Message(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t headerSize)
    {
        m_bytes.resize(NLMSG_SPACE(headerSize));
        auto* nl = reinterpret_cast<nlmsghdr*>(m_bytes.data());
        nl->nlmsg_type = type;
        nl->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        std::memcpy(NLMSG_DATA(nl), header, headerSize);
        nl->nlmsg_len = static_cast<std::uint32_t>(m_bytes.size());
    }

    void add(std::uint16_t type, const void* data, std::size_t size)
    {
        std::size_t at = m_bytes.size();
        m_bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(m_bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
        reinterpret_cast<nlmsghdr*>(m_bytes.data())->nlmsg_len = static_cast<std::uint32_t>(m_bytes.size());
    }

    void add32(std::uint16_t type, std::uint32_t value) { add(type, &value, sizeof value); }

    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

Message ruleMessage(std::uint16_t type, std::uint16_t flags, const RouteNetlink::Rule& rule)
{
    fib_rule_hdr header{};
    header.family = static_cast<std::uint8_t>(rule.family);
    header.action = rule.unreachable ? FR_ACT_UNREACHABLE : FR_ACT_TO_TBL;
    // Tables above 255 travel in FRA_TABLE only.
    header.table = !rule.unreachable && rule.table < 256 ? static_cast<std::uint8_t>(rule.table)
                                                         : static_cast<std::uint8_t>(RT_TABLE_UNSPEC);
    if (rule.invert)
        header.flags |= FIB_RULE_INVERT;
    Message message(type, flags, &header, sizeof header);
    message.add32(FRA_PRIORITY, rule.priority);
    if (!rule.unreachable)
        message.add32(FRA_TABLE, rule.table);
    if (rule.fwmark != 0 || rule.fwmask != 0) {
        message.add32(FRA_FWMARK, rule.fwmark);
        message.add32(FRA_FWMASK, rule.fwmask);
    }
    return message;
}

} // namespace

RouteNetlink::RouteNetlink()
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0)
        m_socketError = errno;
}

RouteNetlink::~RouteNetlink()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RouteNetlink::request(std::vector<std::uint8_t>& message, const char* what, std::string& error,
                           const std::function<void(const nlmsghdr&)>& onReply)
{
    auto fail = [&](int code) {
        error = std::string(what) + ": " + std::strerror(code);
        return false;
    };
    if (m_socket < 0) {
        error = std::string(what) + ": netlink socket: " + std::strerror(m_socketError);
        return false;
    }
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_seq = ++m_sequence;
    // A request that reads (a dump) ends with NLMSG_DONE; any other asks for an acknowledgement. The flags alone
    // cannot tell: NLM_F_DUMP shares its bits with NLM_F_REPLACE and NLM_F_EXCL.
    if (!onReply)
        header->nlmsg_flags |= NLM_F_ACK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_socket, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return fail(errno);
    std::vector<std::uint8_t> reply(65536);
    for (;;) {
        ssize_t count = ::recv(m_socket, reply.data(), reply.size(), 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        for (auto* answer = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(answer, static_cast<unsigned>(count));
             answer = NLMSG_NEXT(answer, count)) {
            if (answer->nlmsg_seq != m_sequence)
                continue;
            if (answer->nlmsg_type == NLMSG_DONE)
                return true;
            if (answer->nlmsg_type == NLMSG_ERROR) {
                int code = -reinterpret_cast<nlmsgerr*>(NLMSG_DATA(answer))->error;
                return code == 0 || fail(code);
            }
            if (onReply)
                onReply(*answer);
        }
    }
}

bool RouteNetlink::addAddress4(int ifindex, const std::uint8_t (&address)[4], int prefix, std::string& error)
{
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    header.ifa_prefixlen = static_cast<std::uint8_t>(prefix);
    header.ifa_index = static_cast<unsigned>(ifindex);
    Message message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, &header, sizeof header);
    message.add(IFA_LOCAL, address, 4);
    message.add(IFA_ADDRESS, address, 4);
    return request(message.bytes(), "add address", error);
}

bool RouteNetlink::setLink(int ifindex, int mtu, bool up, std::string& error)
{
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    header.ifi_index = ifindex;
    header.ifi_flags = up ? IFF_UP : 0;
    header.ifi_change = IFF_UP;
    Message message(RTM_NEWLINK, 0, &header, sizeof header);
    message.add32(IFLA_MTU, static_cast<std::uint32_t>(mtu));
    return request(message.bytes(), "set link", error);
}

bool RouteNetlink::addDefaultRoute(int family, int ifindex, std::uint32_t table, std::string& error)
{
    rtmsg header{};
    header.rtm_family = static_cast<std::uint8_t>(family);
    header.rtm_table = RT_TABLE_UNSPEC;
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = RT_SCOPE_LINK;
    header.rtm_type = RTN_UNICAST;
    Message message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, &header, sizeof header);
    message.add32(RTA_TABLE, table);
    message.add32(RTA_OIF, static_cast<std::uint32_t>(ifindex));
    return request(message.bytes(), "add route", error);
}

bool RouteNetlink::addRule(const Rule& rule, std::string& error)
{
    Message message = ruleMessage(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
    return request(message.bytes(), "add rule", error);
}

bool RouteNetlink::deleteRule(const Rule& rule, std::string& error)
{
    Message message = ruleMessage(RTM_DELRULE, 0, rule);
    return request(message.bytes(), "delete rule", error);
}

std::vector<RouteNetlink::Rule> RouteNetlink::listRules(int family, std::string& error)
{
    std::vector<Rule> rules;
    fib_rule_hdr header{};
    header.family = static_cast<std::uint8_t>(family);
    Message message(RTM_GETRULE, NLM_F_DUMP, &header, sizeof header);
    request(message.bytes(), "list rules", error, [&](const nlmsghdr& answer) {
        const auto* ruleHeader = reinterpret_cast<const fib_rule_hdr*>(NLMSG_DATA(&answer));
        Rule rule;
        rule.family = ruleHeader->family;
        rule.unreachable = ruleHeader->action == FR_ACT_UNREACHABLE;
        rule.table = ruleHeader->table;
        rule.invert = (ruleHeader->flags & FIB_RULE_INVERT) != 0;
        int length = static_cast<int>(answer.nlmsg_len - NLMSG_LENGTH(sizeof *ruleHeader));
        for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const std::uint8_t*>(ruleHeader) +
                                                               NLMSG_ALIGN(sizeof *ruleHeader));
             RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            std::uint32_t value = 0;
            if (RTA_PAYLOAD(attribute) >= sizeof value)
                std::memcpy(&value, RTA_DATA(attribute), sizeof value);
            if (attribute->rta_type == FRA_PRIORITY)
                rule.priority = value;
            else if (attribute->rta_type == FRA_TABLE && !rule.unreachable)
                rule.table = value;
            else if (attribute->rta_type == FRA_FWMARK)
                rule.fwmark = value;
            else if (attribute->rta_type == FRA_FWMASK)
                rule.fwmask = value;
        }
        if (rule.unreachable)
            rule.table = 0;
        rules.push_back(rule);
    });
    return rules;
}

} // namespace kelmora::engine
