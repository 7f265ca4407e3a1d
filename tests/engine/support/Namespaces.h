#pragma once

#include "support/Process.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine::test {

// Two network namespaces of the test's own, joined by a veth pair: "server" at 198.18.0.2 and "client" at
// 198.18.0.1 (addresses outside every private range, so the generator's private-address bypass does not apply),
// the client's resolver pointed at the server (ip netns exec mounts /etc/netns/NAME/resolv.conf over
// /etc/resolv.conf). Everything is removed when the object goes. Needs root.
class Namespaces {
public:
    static constexpr const char* kServer = "198.18.0.2";
    static constexpr const char* kClient = "198.18.0.1";

    Namespaces();
    ~Namespaces();
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] const std::string& server() const { return m_server; }
    [[nodiscard]] const std::string& client() const { return m_client; }
    // `arguments` run in the server namespace.
    [[nodiscard]] std::vector<std::string> inServer(std::vector<std::string> arguments) const;
    // A shell command run in the client namespace; its output (standard error included).
    [[nodiscard]] std::string inClient(const std::string& command) const;
    // The client's rules, routes of every table and links: what the tunnel changes and must give back.
    [[nodiscard]] std::string routing() const;
    // The device "kelmora" and its rule are there.
    [[nodiscard]] bool tunnelUp() const;
    [[nodiscard]] bool deviceExists() const;
    // Waits until the IPv6 link-local addresses are settled, so routing() stays the same while nothing changes.
    bool settle() const;
    // Global IPv6 addresses on both ends (kServer6, kClient6) and the client's IPv6 default route via the server.
    bool addIpv6() const;
    static constexpr const char* kServer6 = "2001:db8:18::2";
    static constexpr const char* kClient6 = "2001:db8:18::1";

private:
    std::string m_server;
    std::string m_client;
    std::string m_etc;
    bool m_ok = false;
};

// tcpdump on the client's outer interface (veth0) from construction until packets() is read.
class OuterCapture {
public:
    OuterCapture(const Namespaces& net, const TempDir& dir, const std::string& name);
    [[nodiscard]] bool listening() const { return m_listening; }
    // Every captured packet as tcpdump prints it, except ARP and IPv6 neighbour discovery, router solicitations
    // and multicast listener reports (the link's own upkeep). Ends the capture.
    std::vector<std::string> packets();

private:
    std::string m_file;
    std::string m_log;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_listening = false;
};

// The far side in the server namespace: v2ray with a VLESS inbound (access log), ss-server (aes-256-gcm, UDP too),
// an HTTP origin serving a folder, a DNS server that answers every A question with the server's address, and a
// UDP echo on port 9000.
class NamespacePeers {
public:
    static constexpr int kOriginPort = 8080;
    static constexpr int kVlessPort = 10086;
    static constexpr int kShadowsocksPort = 8388;
    static constexpr int kEchoPort = 9000;
    static constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    static constexpr const char* kShadowsocksPassword = "tunnel-test-password";

    NamespacePeers(const Namespaces& net, const TempDir& dir);
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::string accessLog() const;
    [[nodiscard]] std::string output() const;
    // The connections v2ray carried (accepted lines of its access log).
    [[nodiscard]] int accessLines() const;
    // The document's "main" outbound for the Shadowsocks server.
    [[nodiscard]] static std::string shadowsocksOutbound();

private:
    const TempDir& m_dir;
    std::vector<std::unique_ptr<BackgroundProcess>> m_processes;
    bool m_ready = false;
};

} // namespace kelmora::engine::test
