#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace kelmora::engine {

// The few rtnetlink requests a TUN device needs: its address, MTU and link state, a route in a table, and policy
// rules. Each request waits for the kernel's answer; failures come back as text ("add rule: File exists").
class RouteNetlink {
public:
    struct Rule {
        int family = 0; // AF_INET or AF_INET6
        std::uint32_t priority = 0;
        std::uint32_t table = 0;  // with action "to table"
        bool unreachable = false; // instead of a table
        std::uint32_t fwmark = 0;
        std::uint32_t fwmask = 0;
        bool invert = false; // "not fwmark"
        bool operator==(const Rule&) const = default;
    };

    RouteNetlink();
    ~RouteNetlink();
    RouteNetlink(const RouteNetlink&) = delete;
    RouteNetlink& operator=(const RouteNetlink&) = delete;

    bool addAddress4(int ifindex, const std::uint8_t (&address)[4], int prefix, std::string& error);
    bool setLink(int ifindex, int mtu, bool up, std::string& error);
    // A default route of `family` through the device, in `table`.
    bool addDefaultRoute(int family, int ifindex, std::uint32_t table, std::string& error);
    bool addRule(const Rule& rule, std::string& error);
    bool deleteRule(const Rule& rule, std::string& error);
    // Every rule of the family; the fields above only (others, such as selectors by address, are not read).
    std::vector<Rule> listRules(int family, std::string& error);

private:
    // Sends `message` and reads the replies of its sequence until the kernel acknowledges it, refuses it or ends a
    // dump. With `onReply` the message is a dump and each of its replies goes there. A failure is prefixed with
    // `what`.
    bool request(std::vector<std::uint8_t>& message, const char* what, std::string& error,
                 const std::function<void(const nlmsghdr&)>& onReply = {});

    int m_socket = -1;
    int m_socketError = 0;
    std::uint32_t m_sequence = 0;
};

} // namespace kelmora::engine
