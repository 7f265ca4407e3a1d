#pragma once

#include "common/Log.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine {

// The parts of a sing-box 1.10 document that the engine serves, after checking.

// "tls.reality": the server's X25519 public key and the short ID, decoded; read only when enabled.
struct RealityOptions {
    bool enabled = false;
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, 8> shortId{}; // right-padded with zero bytes
};

struct TlsOptions {
    bool enabled = false;
    std::string serverName;
    bool insecure = false;
    std::vector<std::string> alpn;
    std::string certificatePem;  // a pinned certificate ("certificate" or "certificate_path"); empty: system store
    std::string utlsFingerprint; // set when uTLS was asked for; the standard hello is sent instead
    RealityOptions reality;
};

enum class TransportKind { Tcp, WebSocket, HttpUpgrade, Http, Grpc };

struct TransportOptions {
    TransportKind kind = TransportKind::Tcp;
    std::string path;
    std::string host;               // httpupgrade
    std::vector<std::string> hosts; // http
    std::string method;             // http
    std::vector<std::pair<std::string, std::string>> headers;
    std::string serviceName; // grpc
    // HTTP/2 keep-alive (http over TLS, grpc): a PING after this long without a frame from the server (0: none),
    // and the connection given up when nothing answers it within pingTimeout.
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::milliseconds pingTimeout{15000};
    bool permitWithoutStream = false; // grpc
};

struct OutboundOptions {
    std::string type;
    std::string tag;
    std::string server;
    std::uint16_t serverPort = 0;
    std::string uuid;
    std::string password;
    std::string method;   // shadowsocks cipher
    std::string security; // vmess cipher
    std::string network;  // "", "tcp" or "udp"
    std::string flow;     // vless: "" or "xtls-rprx-vision"
    TlsOptions tls;
    TransportOptions transport;
    std::vector<std::string> outbounds; // selector
    std::string defaultTag;             // selector
};

struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 65535;
};

struct RuleOptions {
    std::vector<std::string> inbound;
    std::vector<std::string> network;
    std::vector<std::string> protocol;
    std::vector<std::string> domain;
    std::vector<std::string> domainSuffix;
    std::vector<std::string> domainKeyword;
    std::vector<std::string> domainRegex;
    std::vector<std::string> geosite;
    std::vector<std::string> geoip;
    std::vector<std::string> ipCidr;
    bool ipIsPrivate = false;
    std::vector<std::uint16_t> port;
    std::vector<PortRange> portRange;
    std::vector<std::string> processName;
    std::vector<std::string> processPath;
    bool invert = false;
    std::string outbound;
};

struct DnsServerOptions {
    std::string tag;
    std::string address;
    std::string detour;
};

struct InboundOptions {
    std::string type;
    std::string tag;
    std::string listen;
    std::uint16_t listenPort = 0;
    bool sniff = false;
    bool sniffOverrideDestination = false;
    int sniffTimeoutMs = 300;
    bool setSystemProxy = false;
    // tun
    std::string interfaceName;
    std::string address; // "a.b.c.d/prefix"
    int mtu = 9000;
    bool autoRoute = false;
    bool strictRoute = false;
    std::string stack;
};

struct Config {
    LogLevel logLevel = LogLevel::Info;
    bool logDisabled = false;
    std::vector<DnsServerOptions> dnsServers;
    std::string dnsFinal;
    std::string dnsOutboundServer; // the server of the rule {"outbound": ["any"]}: the outbounds' own lookups
    std::vector<InboundOptions> inbounds;
    std::vector<OutboundOptions> outbounds;
    std::vector<RuleOptions> rules;
    std::string routeFinal;
    bool autoDetectInterface = false;
    std::string geositePath;
    std::string geoipPath;
};

} // namespace kelmora::engine
