#include "config/ConfigReader.h"

#include "common/Utf8Path.h"
#include "proto/RealityAuth.h"
#include "proto/Shadowsocks2022.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string_view>

namespace kelmora::engine {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw ConfigError(where.empty() ? what : where + ": " + what);
}

void checkKeys(const Json& object, const std::string& where, std::initializer_list<std::string_view> known)
{
    if (!object.is_object())
        fail(where, "expected an object");
    for (const auto& item : object.items()) {
        if (std::find(known.begin(), known.end(), item.key()) == known.end())
            fail(where, "field \"" + item.key() + "\" is not supported");
    }
}

const Json* find(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::string text(const Json& object, const char* key, const std::string& where, std::string fallback = {})
{
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        fail(where, std::string("\"") + key + "\" must be a string");
    return value->get<std::string>();
}

bool flag(const Json& object, const char* key, const std::string& where, bool fallback = false)
{
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        fail(where, std::string("\"") + key + "\" must be a boolean");
    return value->get<bool>();
}

std::uint16_t port(const Json& object, const char* key, const std::string& where)
{
    const Json* value = find(object, key);
    if (!value)
        return 0;
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0 || value->get<std::int64_t>() > 65535)
        fail(where, std::string("\"") + key + "\" must be a port number");
    return static_cast<std::uint16_t>(value->get<std::int64_t>());
}

// sing-box accepts either a single string or a list of strings for its list fields.
std::vector<std::string> texts(const Json& object, const char* key, const std::string& where)
{
    std::vector<std::string> result;
    const Json* value = find(object, key);
    if (!value)
        return result;
    if (value->is_string()) {
        result.push_back(value->get<std::string>());
        return result;
    }
    if (!value->is_array())
        fail(where, std::string("\"") + key + "\" must be a list of strings");
    for (const Json& element : *value) {
        if (!element.is_string())
            fail(where, std::string("\"") + key + "\" must be a list of strings");
        result.push_back(element.get<std::string>());
    }
    return result;
}

int durationMs(const std::string& value, const std::string& where)
{
    int number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    std::string_view unit(end, static_cast<std::size_t>(value.data() + value.size() - end));
    if (ec != std::errc() || number < 0)
        fail(where, "bad duration \"" + value + "\"");
    if (unit == "ms")
        return number;
    if (unit == "s")
        return number * 1000;
    fail(where, "bad duration \"" + value + "\"");
}

// A Go duration as sing-box reads it ("15s", "1m30s", "500ms", "0"), in milliseconds; "" gives `fallback`.
std::chrono::milliseconds goDuration(const Json& object, const char* key, const std::string& where,
                                     std::chrono::milliseconds fallback)
{
    const std::string value = text(object, key, where);
    if (value.empty())
        return fallback;
    if (value == "0")
        return std::chrono::milliseconds(0);
    double total = 0;
    std::string_view rest(value);
    while (!rest.empty()) {
        std::size_t digits = 0;
        while (digits < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[digits])) || rest[digits] == '.'))
            ++digits;
        double number = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, number);
        if (digits == 0 || ec != std::errc() || end != rest.data() + digits)
            fail(where, "bad duration \"" + value + "\" in \"" + key + "\"");
        rest.remove_prefix(digits);
        std::size_t unitSize = 0;
        while (unitSize < rest.size() && std::isalpha(static_cast<unsigned char>(rest[unitSize])))
            ++unitSize;
        std::string_view unit = rest.substr(0, unitSize);
        rest.remove_prefix(unitSize);
        static const std::pair<std::string_view, double> units[] = {{"ns", 1e-6}, {"us", 1e-3}, {"ms", 1},
                                                                    {"s", 1e3},   {"m", 60e3},  {"h", 3600e3}};
        auto found = std::find_if(std::begin(units), std::end(units), [&](const auto& u) { return u.first == unit; });
        if (found == std::end(units))
            fail(where, "bad duration \"" + value + "\" in \"" + key + "\"");
        total += number * found->second;
    }
    if (total > 24 * 3600e3)
        fail(where, "duration \"" + value + "\" in \"" + key + "\" is longer than a day");
    return std::chrono::milliseconds(static_cast<std::int64_t>(total));
}

LogLevel readLog(const Json& log, bool& disabled)
{
    checkKeys(log, "log", {"level", "disabled", "timestamp"});
    disabled = flag(log, "disabled", "log");
    LogLevel level = LogLevel::Info;
    std::string name = text(log, "level", "log", "info");
    if (!Log::parseLevel(name, level))
        fail("log", "unknown level \"" + name + "\"");
    return level;
}

void readSniff(const Json& json, const std::string& where, InboundOptions& inbound)
{
    inbound.sniff = flag(json, "sniff", where);
    inbound.sniffOverrideDestination = flag(json, "sniff_override_destination", where);
    if (const Json* timeout = find(json, "sniff_timeout"))
        inbound.sniffTimeoutMs = durationMs(timeout->is_string() ? timeout->get<std::string>() : "", where);
}

InboundOptions readTunInbound(const Json& json, const std::string& where)
{
    checkKeys(json, where,
              {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack", "sniff",
               "sniff_override_destination", "sniff_timeout"});
    InboundOptions inbound;
    inbound.type = "tun";
    inbound.tag = text(json, "tag", where);
    inbound.interfaceName = text(json, "interface_name", where, "kelmora");
    if (inbound.interfaceName.empty() || inbound.interfaceName.size() > 15 ||
        inbound.interfaceName.find_first_of("/ \t\n") != std::string::npos)
        fail(where, "bad interface_name \"" + inbound.interfaceName + "\"");
    std::vector<std::string> addresses = texts(json, "address", where);
    for (const std::string& address : addresses) {
        if (address.find(':') != std::string::npos)
            fail(where, "IPv6 TUN address \"" + address + "\" is not supported");
        if (!inbound.address.empty())
            fail(where, "more than one TUN address is not supported");
        inbound.address = address;
    }
    if (inbound.address.empty())
        fail(where, "\"address\" is required");
    if (const Json* mtu = find(json, "mtu")) {
        if (!mtu->is_number_integer() || mtu->get<std::int64_t>() < 576 || mtu->get<std::int64_t>() > 65535)
            fail(where, "\"mtu\" must be a number from 576 to 65535");
        inbound.mtu = mtu->get<int>();
    }
    inbound.autoRoute = flag(json, "auto_route", where);
    inbound.strictRoute = flag(json, "strict_route", where);
    inbound.stack = text(json, "stack", where, "system");
    if (inbound.stack != "system")
        fail(where, "TUN stack \"" + inbound.stack + "\" is not supported (only \"system\")");
    readSniff(json, where, inbound);
    return inbound;
}

InboundOptions readInbound(const Json& json, std::size_t index)
{
    std::string where = "inbounds[" + std::to_string(index) + "]";
    InboundOptions inbound;
    inbound.type = text(json, "type", where);
    if (inbound.type == "tun")
        return readTunInbound(json, where);
    if (inbound.type != "mixed")
        fail(where, "inbound type \"" + inbound.type + "\" is not supported (only \"mixed\" and \"tun\")");
    checkKeys(json, where,
              {"type", "tag", "listen", "listen_port", "sniff", "sniff_override_destination", "sniff_timeout", "users",
               "set_system_proxy"});
    inbound.tag = text(json, "tag", where);
    inbound.listen = text(json, "listen", where, "127.0.0.1");
    inbound.listenPort = port(json, "listen_port", where);
    readSniff(json, where, inbound);
    if (const Json* users = find(json, "users"); users && (!users->is_array() || !users->empty()))
        fail(where, "mixed inbound users (authentication) are not supported");
    inbound.setSystemProxy = flag(json, "set_system_proxy", where);
    return inbound;
}

// A disabled block is kept unread: the application writes the two texts even for plain TLS.
RealityOptions readReality(const Json& json, const std::string& where)
{
    checkKeys(json, where, {"enabled", "public_key", "short_id"});
    RealityOptions reality;
    reality.enabled = flag(json, "enabled", where);
    if (!reality.enabled)
        return reality;
    auto publicKey = reality::decodePublicKey(text(json, "public_key", where));
    if (!publicKey)
        fail(where, "\"public_key\" must be 32 bytes of base64url (43 characters)");
    reality.publicKey = *publicKey;
    auto shortId = reality::decodeShortId(text(json, "short_id", where));
    if (!shortId)
        fail(where, "\"short_id\" must be up to 16 hex digits, an even count");
    reality.shortId = *shortId;
    return reality;
}

TlsOptions readTls(const Json& json, const std::string& outer)
{
    std::string where = outer + ".tls";
    checkKeys(json, where,
              {"enabled", "server_name", "insecure", "alpn", "certificate", "certificate_path", "utls", "reality"});
    TlsOptions tls;
    tls.enabled = flag(json, "enabled", where);
    tls.serverName = text(json, "server_name", where);
    tls.insecure = flag(json, "insecure", where);
    tls.alpn = texts(json, "alpn", where);
    std::vector<std::string> certificate = texts(json, "certificate", where);
    for (const std::string& line : certificate)
        tls.certificatePem += line + "\n";
    if (std::string path = text(json, "certificate_path", where); !path.empty()) {
        std::ifstream file(utf8Path(path), std::ios::binary);
        if (!file)
            fail(where, "cannot read certificate_path \"" + path + "\"");
        std::ostringstream content;
        content << file.rdbuf();
        tls.certificatePem = content.str();
    }
    if (const Json* reality = find(json, "reality"))
        tls.reality = readReality(*reality, where + ".reality");
    if (const Json* utls = find(json, "utls")) {
        checkKeys(*utls, where + ".utls", {"enabled", "fingerprint"});
        if (flag(*utls, "enabled", where + ".utls"))
            tls.utlsFingerprint = text(*utls, "fingerprint", where + ".utls", "chrome");
    }
    return tls;
}

std::vector<std::pair<std::string, std::string>> readHeaders(const Json& json, const std::string& where)
{
    std::vector<std::pair<std::string, std::string>> headers;
    const Json* value = find(json, "headers");
    if (!value)
        return headers;
    if (!value->is_object())
        fail(where, "\"headers\" must be an object");
    for (const auto& item : value->items()) {
        if (item.value().is_string()) {
            headers.emplace_back(item.key(), item.value().get<std::string>());
        } else if (item.value().is_array() && item.value().size() == 1 && item.value()[0].is_string()) {
            headers.emplace_back(item.key(), item.value()[0].get<std::string>());
        } else {
            fail(where, "header \"" + item.key() + "\" must be a string");
        }
        for (char c : headers.back().first + headers.back().second) {
            if (c == '\r' || c == '\n')
                fail(where, "header \"" + item.key() + "\" contains a line break");
        }
    }
    return headers;
}

TransportOptions readTransport(const Json& json, const std::string& outer)
{
    std::string where = outer + ".transport";
    TransportOptions transport;
    std::string type = text(json, "type", where);
    if (type == "ws") {
        checkKeys(json, where, {"type", "path", "headers", "max_early_data", "early_data_header_name"});
        if (find(json, "max_early_data") && json["max_early_data"] != 0)
            fail(where, "WebSocket early data is not supported");
        transport.kind = TransportKind::WebSocket;
    } else if (type == "httpupgrade") {
        checkKeys(json, where, {"type", "host", "path", "headers"});
        transport.kind = TransportKind::HttpUpgrade;
        transport.host = text(json, "host", where);
    } else if (type == "http") {
        checkKeys(json, where, {"type", "host", "path", "method", "headers", "idle_timeout", "ping_timeout"});
        transport.kind = TransportKind::Http;
        transport.hosts = texts(json, "host", where);
        transport.method = text(json, "method", where, "PUT");
        if (transport.method.empty())
            transport.method = "PUT";
        transport.idleTimeout = goDuration(json, "idle_timeout", where, std::chrono::seconds(15));
        transport.pingTimeout = goDuration(json, "ping_timeout", where, std::chrono::seconds(15));
    } else if (type == "grpc") {
        checkKeys(json, where, {"type", "service_name", "idle_timeout", "ping_timeout", "permit_without_stream"});
        transport.kind = TransportKind::Grpc;
        transport.serviceName = text(json, "service_name", where);
        transport.idleTimeout = goDuration(json, "idle_timeout", where, std::chrono::milliseconds(0));
        transport.pingTimeout = goDuration(json, "ping_timeout", where, std::chrono::seconds(15));
        transport.permitWithoutStream = flag(json, "permit_without_stream", where);
        for (char c : transport.serviceName) {
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                fail(where, "\"service_name\" contains a space or control character");
        }
        // The path is the service's: "/<service_name>/Tun".
        transport.path = "/" + transport.serviceName + "/Tun";
        return transport;
    } else if (type == "quic") {
        // No server in reach speaks QUIC with a TLS library the engine uses; see the engine's notes.
        fail(where, "transport \"" + type + "\" is not supported");
    } else {
        fail(where, "unknown transport \"" + type + "\"");
    }
    transport.path = text(json, "path", where);
    if (transport.path.empty() || transport.path.front() != '/')
        transport.path.insert(transport.path.begin(), '/');
    transport.headers = readHeaders(json, where);
    for (char c : transport.path + transport.method + transport.host) {
        if (c == '\r' || c == '\n' || c == ' ')
            fail(where, "path, method or host contains a space or line break");
    }
    return transport;
}

void readServer(const Json& json, OutboundOptions& outbound, const std::string& where)
{
    outbound.server = text(json, "server", where);
    outbound.serverPort = port(json, "server_port", where);
    if (outbound.server.empty() || outbound.serverPort == 0)
        fail(where, "\"server\" and \"server_port\" are required");
    outbound.network = text(json, "network", where);
    if (!outbound.network.empty() && outbound.network != "tcp" && outbound.network != "udp")
        fail(where, "unknown network \"" + outbound.network + "\"");
}

void readStreamLayers(const Json& json, OutboundOptions& outbound, const std::string& where)
{
    if (const Json* tls = find(json, "tls"))
        outbound.tls = readTls(*tls, where);
    if (const Json* transport = find(json, "transport"))
        outbound.transport = readTransport(*transport, where);
}

OutboundOptions readOutbound(const Json& json, std::size_t index)
{
    std::string where = "outbounds[" + std::to_string(index) + "]";
    OutboundOptions outbound;
    outbound.type = text(json, "type", where);
    outbound.tag = text(json, "tag", where);
    if (outbound.tag.empty())
        fail(where, "\"tag\" is required");
    where = "outbound[" + outbound.tag + "]";
    const std::string& type = outbound.type;
    if (type == "direct" || type == "block" || type == "dns") {
        checkKeys(json, where, {"type", "tag"});
    } else if (type == "selector") {
        checkKeys(json, where, {"type", "tag", "outbounds", "default", "interrupt_exist_connections"});
        outbound.outbounds = texts(json, "outbounds", where);
        outbound.defaultTag = text(json, "default", where);
        flag(json, "interrupt_exist_connections", where);
        if (outbound.outbounds.empty())
            fail(where, "a selector needs at least one outbound");
    } else if (type == "shadowsocks") {
        checkKeys(json, where, {"type", "tag", "server", "server_port", "method", "password", "network"});
        readServer(json, outbound, where);
        outbound.method = text(json, "method", where);
        outbound.password = text(json, "password", where);
        static const std::set<std::string> methods{"aes-128-gcm",
                                                   "aes-192-gcm",
                                                   "aes-256-gcm",
                                                   "chacha20-ietf-poly1305",
                                                   "2022-blake3-aes-128-gcm",
                                                   "2022-blake3-aes-256-gcm",
                                                   "2022-blake3-chacha20-poly1305"};
        AeadCipher::Kind kind;
        if (Shadowsocks2022::kindOf(outbound.method, kind)) {
            std::string error;
            if (Shadowsocks2022::key(outbound.method, outbound.password, error).empty())
                fail(where, error);
        }
        if (!methods.count(outbound.method))
            fail(where, "Shadowsocks method \"" + outbound.method + "\" is not supported");
    } else if (type == "trojan") {
        checkKeys(json, where, {"type", "tag", "server", "server_port", "password", "network", "tls", "transport"});
        readServer(json, outbound, where);
        outbound.password = text(json, "password", where);
        readStreamLayers(json, outbound, where);
    } else if (type == "vless") {
        checkKeys(
            json, where,
            {"type", "tag", "server", "server_port", "uuid", "flow", "network", "tls", "packet_encoding", "transport"});
        readServer(json, outbound, where);
        outbound.uuid = text(json, "uuid", where);
        outbound.flow = text(json, "flow", where);
        text(json, "packet_encoding", where);
        readStreamLayers(json, outbound, where);
        if (!outbound.flow.empty()) {
            // Vision pads the first packets and then copies the inner TLS records over the TCP connection beneath
            // the outer TLS: it needs that TLS directly on TCP.
            if (outbound.flow != "xtls-rprx-vision")
                fail(where, "VLESS flow \"" + outbound.flow + "\" is not supported");
            if (outbound.transport.kind != TransportKind::Tcp)
                fail(where, "VLESS flow \"" + outbound.flow +
                                "\" needs the TCP transport: it copies the inner TLS records over the TCP connection "
                                "beneath the outer TLS, which another transport does not leave");
            if (!outbound.tls.enabled)
                fail(where, "VLESS flow \"" + outbound.flow +
                                "\" needs security tls or reality: it pads the inner stream's first packets inside "
                                "the outer TLS and then leaves that TLS for the TCP connection beneath it");
        }
    } else if (type == "vmess") {
        checkKeys(json, where,
                  {"type", "tag", "server", "server_port", "uuid", "security", "alter_id", "network", "tls",
                   "packet_encoding", "transport", "global_padding", "authenticated_length"});
        readServer(json, outbound, where);
        outbound.uuid = text(json, "uuid", where);
        outbound.security = text(json, "security", where, "auto");
        static const std::set<std::string> ciphers{"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"};
        if (!ciphers.count(outbound.security))
            fail(where, "VMess security \"" + outbound.security + "\" is not supported");
        if (const Json* alterId = find(json, "alter_id"); alterId && (!alterId->is_number() || *alterId != 0))
            fail(where, "VMess alter_id other than 0 (the legacy protocol) is not supported");
        if (flag(json, "authenticated_length", where))
            fail(where, "VMess authenticated_length is not supported");
        if (flag(json, "global_padding", where))
            fail(where, "VMess global_padding is not supported");
        text(json, "packet_encoding", where);
        readStreamLayers(json, outbound, where);
    } else {
        fail(where, "outbound type \"" + type + "\" is not supported");
    }
    return outbound;
}

std::vector<PortRange> readPortRanges(const Json& json, const std::string& where)
{
    std::vector<PortRange> ranges;
    for (const std::string& item : texts(json, "port_range", where)) {
        auto colon = item.find(':');
        if (colon == std::string::npos)
            fail(where, "bad port range \"" + item + "\"");
        PortRange range;
        auto parse = [&](std::string_view part, std::uint16_t& out) {
            if (part.empty())
                return;
            unsigned value = 0;
            auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (ec != std::errc() || end != part.data() + part.size() || value > 65535)
                fail(where, "bad port range \"" + item + "\"");
            out = static_cast<std::uint16_t>(value);
        };
        parse(std::string_view(item).substr(0, colon), range.first);
        parse(std::string_view(item).substr(colon + 1), range.last);
        ranges.push_back(range);
    }
    return ranges;
}

RuleOptions readRule(const Json& json, std::size_t index)
{
    std::string where = "route.rules[" + std::to_string(index) + "]";
    if (find(json, "type") && json["type"] != "default")
        fail(where, "logical rules are not supported");
    checkKeys(json, where,
              {"type", "inbound", "network", "protocol", "domain", "domain_suffix", "domain_keyword", "domain_regex",
               "geosite", "geoip", "ip_cidr", "ip_is_private", "port", "port_range", "process_name", "process_path",
               "invert", "outbound"});
    RuleOptions rule;
    rule.inbound = texts(json, "inbound", where);
    rule.network = texts(json, "network", where);
    for (const std::string& network : rule.network) {
        if (network != "tcp" && network != "udp")
            fail(where, "unknown network \"" + network + "\"");
    }
    rule.protocol = texts(json, "protocol", where);
    rule.domain = texts(json, "domain", where);
    rule.domainSuffix = texts(json, "domain_suffix", where);
    rule.domainKeyword = texts(json, "domain_keyword", where);
    rule.domainRegex = texts(json, "domain_regex", where);
    rule.geosite = texts(json, "geosite", where);
    rule.geoip = texts(json, "geoip", where);
    rule.ipCidr = texts(json, "ip_cidr", where);
    rule.ipIsPrivate = flag(json, "ip_is_private", where);
    if (const Json* ports = find(json, "port")) {
        Json list = ports->is_array() ? *ports : Json::array({*ports});
        for (const Json& value : list) {
            if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 65535)
                fail(where, "\"port\" must hold port numbers");
            rule.port.push_back(static_cast<std::uint16_t>(value.get<std::int64_t>()));
        }
    }
    rule.portRange = readPortRanges(json, where);
    rule.processName = texts(json, "process_name", where);
    rule.processPath = texts(json, "process_path", where);
    rule.invert = flag(json, "invert", where);
    rule.outbound = text(json, "outbound", where);
    if (rule.outbound.empty())
        fail(where, "\"outbound\" is required");
    return rule;
}

std::string readDataSource(const Json& route, const char* key)
{
    const Json* source = find(route, key);
    if (!source)
        return {};
    std::string where = std::string("route.") + key;
    checkKeys(*source, where, {"path", "download_url", "download_detour"});
    return text(*source, "path", where);
}

void readDns(const Json& dns, Config& config)
{
    checkKeys(dns, "dns", {"servers", "rules", "final"});
    const Json* servers = find(dns, "servers");
    if (servers && !servers->is_array())
        fail("dns", "\"servers\" must be a list");
    if (servers) {
        for (std::size_t i = 0; i < servers->size(); ++i) {
            std::string where = "dns.servers[" + std::to_string(i) + "]";
            const Json& server = (*servers)[i];
            checkKeys(server, where, {"tag", "address", "detour"});
            config.dnsServers.push_back(
                {text(server, "tag", where), text(server, "address", where), text(server, "detour", where)});
        }
    }
    config.dnsFinal = text(dns, "final", "dns");
    // One kind of rule is served: the queries the outbounds make for their own dialing ("outbound": "any") go to
    // another server, as a document whose DNS runs through a proxy names the server that reaches it.
    const Json* rules = find(dns, "rules");
    if (rules && !rules->is_array())
        fail("dns", "\"rules\" must be a list");
    for (std::size_t i = 0; rules && i < rules->size(); ++i) {
        std::string where = "dns.rules[" + std::to_string(i) + "]";
        const Json& rule = (*rules)[i];
        checkKeys(rule, where, {"outbound", "server"});
        if (texts(rule, "outbound", where) != std::vector<std::string>{"any"})
            fail(where, "only \"outbound\": [\"any\"] is supported");
        if (!config.dnsOutboundServer.empty())
            fail(where, "only one rule is supported");
        config.dnsOutboundServer = text(rule, "server", where);
        if (config.dnsOutboundServer.empty())
            fail(where, "\"server\" is required");
    }
}

void readRoute(const Json& route, Config& config)
{
    checkKeys(route, "route", {"rules", "final", "auto_detect_interface", "geosite", "geoip"});
    if (const Json* rules = find(route, "rules")) {
        if (!rules->is_array())
            fail("route", "\"rules\" must be a list");
        for (std::size_t i = 0; i < rules->size(); ++i)
            config.rules.push_back(readRule((*rules)[i], i));
    }
    config.routeFinal = text(route, "final", "route");
    // With a TUN device that owns the routes, the engine's own sockets are marked so they leave around it.
    config.autoDetectInterface = flag(route, "auto_detect_interface", "route");
    config.geositePath = readDataSource(route, "geosite");
    config.geoipPath = readDataSource(route, "geoip");
}

void checkReferences(Config& config)
{
    std::set<std::string> tags;
    for (const OutboundOptions& outbound : config.outbounds) {
        if (!tags.insert(outbound.tag).second)
            fail("", "duplicate outbound tag \"" + outbound.tag + "\"");
    }
    auto require = [&](const std::string& tag, const std::string& where) {
        if (!tags.count(tag))
            fail(where, "outbound \"" + tag + "\" not found");
    };
    for (OutboundOptions& outbound : config.outbounds) {
        for (const std::string& member : outbound.outbounds)
            require(member, "outbound[" + outbound.tag + "]");
        if (outbound.type == "selector") {
            if (outbound.defaultTag.empty())
                outbound.defaultTag = outbound.outbounds.front();
            else if (std::find(outbound.outbounds.begin(), outbound.outbounds.end(), outbound.defaultTag) ==
                     outbound.outbounds.end())
                fail("outbound[" + outbound.tag + "]", "default \"" + outbound.defaultTag + "\" is not in its list");
        }
    }
    for (std::size_t i = 0; i < config.rules.size(); ++i)
        require(config.rules[i].outbound, "route.rules[" + std::to_string(i) + "]");
    if (!config.routeFinal.empty())
        require(config.routeFinal, "route.final");
    std::set<std::string> dnsTags;
    for (const DnsServerOptions& server : config.dnsServers) {
        if (!server.detour.empty())
            require(server.detour, "dns server " + server.tag);
        dnsTags.insert(server.tag);
    }
    if (!config.dnsFinal.empty() && !dnsTags.count(config.dnsFinal))
        fail("dns.final", "server \"" + config.dnsFinal + "\" not found");
    if (!config.dnsOutboundServer.empty() && !dnsTags.count(config.dnsOutboundServer))
        fail("dns.rules", "server \"" + config.dnsOutboundServer + "\" not found");
    if (config.inbounds.empty())
        fail("", "no inbound");
    if (config.outbounds.empty())
        fail("", "no outbound");
}

} // namespace

Config ConfigReader::readText(const std::string& text)
{
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        fail("", std::string("decode config: ") + error.what());
    }
    checkKeys(document, "", {"log", "dns", "inbounds", "outbounds", "route"});
    Config config;
    if (const Json* log = find(document, "log"))
        config.logLevel = readLog(*log, config.logDisabled);
    if (const Json* dns = find(document, "dns"))
        readDns(*dns, config);
    if (const Json* inbounds = find(document, "inbounds")) {
        if (!inbounds->is_array())
            fail("", "\"inbounds\" must be a list");
        for (std::size_t i = 0; i < inbounds->size(); ++i)
            config.inbounds.push_back(readInbound((*inbounds)[i], i));
    }
    if (const Json* outbounds = find(document, "outbounds")) {
        if (!outbounds->is_array())
            fail("", "\"outbounds\" must be a list");
        for (std::size_t i = 0; i < outbounds->size(); ++i)
            config.outbounds.push_back(readOutbound((*outbounds)[i], i));
    }
    if (const Json* route = find(document, "route"))
        readRoute(*route, config);
    checkReferences(config);
    return config;
}

OutboundOptions ConfigReader::readSingleOutbound(const std::string& text)
{
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        fail("", std::string("decode outbound: ") + error.what());
    }
    if (!json.is_object())
        fail("", "an outbound must be an object");
    return readOutbound(json, 0);
}

Config ConfigReader::readFile(const std::string& path)
{
    std::ifstream file(utf8Path(path), std::ios::binary);
    if (!file)
        throw ConfigError("read config: cannot open \"" + path + "\"");
    std::ostringstream content;
    content << file.rdbuf();
    return readText(content.str());
}

} // namespace kelmora::engine
