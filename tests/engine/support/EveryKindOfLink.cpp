#include "support/EveryKindOfLink.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <map>

namespace kelmora::engine::test {

namespace {

using Json = nlohmann::json;

std::string base64(const std::string& data)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t left = data.size() - i;
        std::uint32_t group = static_cast<std::uint8_t>(data[i]) << 16;
        if (left > 1)
            group |= static_cast<std::uint8_t>(data[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<std::uint8_t>(data[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

// Everything but the unreserved characters of RFC 3986 percent-encoded.
std::string percentEncoded(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string at(std::uint16_t port)
{
    return "@127.0.0.1:" + std::to_string(port);
}

} // namespace

EveryKindOfLink::EveryKindOfLink() : m_certificate(TestCertificate::make(m_dir))
{
    if (!m_certificate.ok) {
        m_output = "no test certificate (openssl)";
        return;
    }
    nlohmann::ordered_json h2Inbound = V2rayServer::vlessTcpInbound();
    h2Inbound["streamSettings"] = {
        {"network", "http"},
        {"security", "tls"},
        {"tlsSettings",
         {{"certificates",
           {{{"certificateFile", m_certificate.certificatePath}, {"keyFile", m_certificate.keyPath}}}}}},
        {"httpSettings", {{"host", {"h2.example"}}, {"path", "/h2"}}}};
    m_v2ray = std::make_unique<V2rayServer>(
        m_dir, std::map<std::string, nlohmann::ordered_json>{{"vless", V2rayServer::vlessTcpInbound()},
                                                             {"h2", h2Inbound},
                                                             {"vmess", V2rayServer::vmessTcpInbound()},
                                                             {"trojan", V2rayServer::trojanTcpInbound()}});
    if (!m_v2ray->ready()) {
        m_output = "v2ray: " + m_v2ray->output();
        return;
    }
    m_gun = std::make_unique<GunServer>(m_dir,
                                        std::map<std::string, std::uint16_t>{{"vless", m_v2ray->port("vless")},
                                                                             {"vmess", m_v2ray->port("vmess")},
                                                                             {"trojan", m_v2ray->port("trojan")}},
                                        &m_certificate);
    TlsPeer::Options site;
    site.names = "camouflage.test";
    site.groups = "x25519";
    m_camouflage = std::make_unique<TlsPeer>(m_siteDir, "camouflage", site);
    if (!m_gun->ready() || !m_camouflage->ready()) {
        m_output = "gun-server: " + m_gun->log() + "\ntls-peer: " + m_camouflage->output();
        return;
    }
    const std::string camouflage = "127.0.0.1:" + std::to_string(m_camouflage->port());
    m_visionTls = std::make_unique<VisionServer>(m_visionDir, VisionServer::Options{V2rayServer::kUuid});
    m_realityVision =
        std::make_unique<VisionServer>(m_realityVisionDir, VisionServer::Options{V2rayServer::kUuid, true, camouflage});
    RealityServer::Options realityOptions;
    realityOptions.dest = camouflage;
    realityOptions.destCertificate = m_camouflage->certificatePath();
    realityOptions.upstream = "127.0.0.1:" + std::to_string(m_v2ray->port("vless"));
    m_reality = std::make_unique<RealityServer>(m_realityDir, realityOptions);
    if (!m_visionTls->ready() || !m_realityVision->ready() || !m_reality->ready()) {
        m_output = "vision-server: " + m_visionTls->output() +
                   "\nvision-server (REALITY): " + m_realityVision->output() +
                   "\nreality-server: " + m_reality->output();
        return;
    }
    for (const char* method : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"}) {
        m_ss2022.push_back(std::make_unique<Ss2022Server>(m_dir, method));
        if (!m_ss2022.back()->ready()) {
            m_output = std::string("ss2022-server ") + method + ": " + m_ss2022.back()->log();
            return;
        }
    }

    const std::string uuid = V2rayServer::kUuid;
    const std::string tls = "security=tls&sni=localhost&allowInsecure=1";
    const std::string reality = "type=tcp&security=reality&sid=0123456789abcdef&sni=camouflage.test";
    const Json vmess = {{"v", "2"},        {"ps", "VMess gRPC"}, {"add", "127.0.0.1"},   {"port", m_gun->port()},
                        {"id", uuid},      {"aid", "0"},         {"scy", "aes-128-gcm"}, {"net", "grpc"},
                        {"path", "vmess"}, {"tls", "tls"},       {"sni", "localhost"},   {"allowInsecure", true}};
    m_entries = {
        {"REALITY Vision", "vless://" + uuid + at(m_realityVision->port()) + "?" + reality +
                               "&pbk=" + m_realityVision->publicKey() + "&fp=chrome&flow=xtls-rprx-vision"},
        {"REALITY",
         "vless://" + uuid + at(m_reality->port()) + "?" + reality + "&pbk=" + m_reality->publicKey() + "&fp=firefox"},
        {"TLS Vision", "vless://" + uuid + at(m_visionTls->port()) + "?type=tcp&" + tls + "&flow=xtls-rprx-vision"},
        {"VLESS gRPC", "vless://" + uuid + at(m_gun->port()) + "?type=grpc&serviceName=vless&" + tls},
        {"VMess gRPC", "vmess://" + base64(vmess.dump())},
        {"Trojan gRPC", std::string("trojan://") + V2rayServer::kPassword + at(m_gun->port()) +
                            "?type=grpc&serviceName=trojan&" + tls},
        {"HTTP2", "vless://" + uuid + at(m_v2ray->port("h2")) + "?type=http&host=h2.example&path=/h2&" + tls},
    };
    // The form such servers hand out: the method and the key, percent-encoded, as the user-info.
    const char* ssNames[] = {"SS2022 AES-128", "SS2022 AES-256", "SS2022 ChaCha20"};
    for (std::size_t i = 0; i < m_ss2022.size(); ++i) {
        const Ss2022Server& server = *m_ss2022[i];
        m_entries.push_back({ssNames[i], "ss://" + server.outbound()["method"].get<std::string>() + ":" +
                                             percentEncoded(server.key()) + at(server.port())});
    }
    // The VMess link carries its name inside; the others in the fragment.
    for (Entry& entry : m_entries) {
        if (entry.link.rfind("vmess://", 0) != 0)
            entry.link += "#" + percentEncoded(entry.name);
    }
    m_ready = true;
}

EveryKindOfLink::~EveryKindOfLink() = default;

std::string EveryKindOfLink::body() const
{
    std::string text;
    for (const Entry& entry : m_entries)
        text += (text.empty() ? "" : "\n") + entry.link;
    return text;
}

} // namespace kelmora::engine::test
