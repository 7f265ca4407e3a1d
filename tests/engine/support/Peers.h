#pragma once

#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

namespace kelmora::engine::test {

// A self-signed certificate for "localhost" and 127.0.0.1, made with openssl in a temporary folder.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
    bool ok = false;
    static TestCertificate make(const TempDir& dir);
};

// The Debian v2ray 4.34 as a server on 127.0.0.1, one inbound per named case, all sharing one process.
class V2rayServer {
public:
    static constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    static constexpr const char* kPassword = "test-password-1";

    // `inbounds`: name -> v2ray inbound object without "port" and "listen" (filled in here).
    V2rayServer(const TempDir& dir, const std::map<std::string, nlohmann::ordered_json>& inbounds);
    // A VLESS inbound over plain TCP for kUuid.
    static nlohmann::ordered_json vlessTcpInbound();
    // A VMess inbound (alterId 0) over plain TCP for kUuid.
    static nlohmann::ordered_json vmessTcpInbound();
    // A Trojan inbound over plain TCP for kPassword.
    static nlohmann::ordered_json trojanTcpInbound();

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::uint16_t port(const std::string& name) const { return m_ports.at(name); }
    // The access log names every destination the server was asked for: proof that traffic went through it.
    [[nodiscard]] std::string accessLog() const { return readFile(m_dir.file("access.log")); }
    // What the server printed: why it did not start.
    [[nodiscard]] std::string output() const { return readFile(m_dir.file("v2ray.log")); }

private:
    const TempDir& m_dir;
    std::map<std::string, std::uint16_t> m_ports;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

// shadowsocks-libev's ss-server on 127.0.0.1; with `udp` it relays UDP too (-u).
class SsServer {
public:
    SsServer(const std::string& method, const std::string& password, bool udp = false);
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // The "main" Shadowsocks outbound for this server, with `password` (the server's own unless given).
    [[nodiscard]] nlohmann::ordered_json outbound(const std::string& password = {}) const;

private:
    std::string m_method;
    std::string m_password;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

// Our own Shadowsocks 2022 server (tests/peers/ss2022-server) on 127.0.0.1, TCP and UDP on one port, forwarding to
// loopback targets. `fault` makes it answer wrongly: "stale-time" (timestamps two minutes old) or "wrong-salt" (the
// response names another request's salt).
class Ss2022Server {
public:
    Ss2022Server(const TempDir& dir, const std::string& method, const std::string& fault = {});
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] const std::string& key() const { return m_key; }
    [[nodiscard]] nlohmann::ordered_json outbound() const;
    // One line per forwarded connection ("tcp 127.0.0.1:port padding N") or datagram ("udp 127.0.0.1:port ...").
    [[nodiscard]] std::string log() const { return readFile(m_logPath); }

private:
    std::string m_method;
    std::string m_key;
    std::string m_logPath;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

// Our own gRPC tunnel server (tests/peers/gun-server) on 127.0.0.1: each call of /<service>/Tun goes to the
// loopback target `routes` names for the service. With a certificate it speaks TLS (ALPN h2), without it h2c.
// SilentPings: it never answers the client's PINGs. Http2: a plain HTTP/2 server over TLS instead (the "http"
// transport's server side), whose requests go to the route named "http" and are logged with their headers.
class GunServer {
public:
    enum class Mode { Grpc, SilentPings, Http2 };
    GunServer(const TempDir& dir, const std::map<std::string, std::uint16_t>& routes,
              const TestCertificate* certificate, Mode mode = Mode::Grpc);
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // "call /<service>/Tun -> target" and "end /<service>/Tun up N down M" per call, "ping N bytes" per client ping;
    // in Http2 mode "request METHOD HOST PATH PROTO" and "header NAME: VALUE" lines per request.
    [[nodiscard]] std::string log() const { return readFile(m_logPath); }

private:
    std::string m_logPath;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

} // namespace kelmora::engine::test
