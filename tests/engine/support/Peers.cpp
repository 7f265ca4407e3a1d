#include "support/Peers.h"

#include <fstream>

namespace kelmora::engine::test {

TestCertificate TestCertificate::make(const TempDir& dir)
{
    TestCertificate certificate;
    certificate.certificatePath = dir.file("server.crt");
    certificate.keyPath = dir.file("server.key");
    auto result =
        runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", certificate.keyPath, "-out", certificate.certificatePath});
    certificate.ok = result.exitCode == 0;
    return certificate;
}

nlohmann::ordered_json V2rayServer::vlessTcpInbound()
{
    // The extra brace level makes a list with one entry, so "clients" becomes an array holding a
    // single object with the id.
    return {{"protocol", "vless"},
            {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}},
            {"streamSettings", {{"network", "tcp"}}}};
}

nlohmann::ordered_json V2rayServer::vmessTcpInbound()
{
    return {{"protocol", "vmess"},
            {"settings", {{"clients", {{{"id", kUuid}, {"alterId", 0}}}}}},
            {"streamSettings", {{"network", "tcp"}}}};
}

nlohmann::ordered_json V2rayServer::trojanTcpInbound()
{
    return {{"protocol", "trojan"},
            {"settings", {{"clients", {{{"password", kPassword}}}}}},
            {"streamSettings", {{"network", "tcp"}}}};
}

V2rayServer::V2rayServer(const TempDir& dir, const std::map<std::string, nlohmann::ordered_json>& inbounds) : m_dir(dir)
{
    nlohmann::ordered_json config;
    config["log"] = {{"loglevel", "warning"}, {"access", dir.file("access.log")}};
    config["inbounds"] = nlohmann::ordered_json::array();
    for (const auto& [name, inbound] : inbounds) {
        nlohmann::ordered_json entry = {{"tag", name}, {"listen", "127.0.0.1"}, {"port", freePort()}};
        entry.update(inbound);
        m_ports[name] = entry["port"].get<std::uint16_t>();
        config["inbounds"].push_back(entry);
    }
    config["outbounds"] =
        nlohmann::ordered_json::array({{{"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIPv4"}}}}});
    std::string path = dir.file("v2ray.json");
    std::ofstream(path) << config.dump(2);
    m_process =
        std::make_unique<BackgroundProcess>(std::vector<std::string>{"v2ray", "-config", path}, dir.file("v2ray.log"));
    m_ready = true;
    for (const auto& [name, port] : m_ports)
        m_ready = m_ready && waitForPort(port);
}

SsServer::SsServer(const std::string& method, const std::string& password, bool udp)
    : m_method(method), m_password(password), m_port(freePort())
{
    std::vector<std::string> arguments{"ss-server", "-s",   "127.0.0.1", "-p", std::to_string(m_port), "-k", password,
                                       "-m",        method, "-t",        "60"};
    if (udp)
        arguments.push_back("-u");
    m_process = std::make_unique<BackgroundProcess>(arguments);
    m_ready = waitForPort(m_port);
}

nlohmann::ordered_json SsServer::outbound(const std::string& password) const
{
    return {{"type", "shadowsocks"}, {"tag", "main"},      {"server", "127.0.0.1"},
            {"server_port", m_port}, {"method", m_method}, {"password", password.empty() ? m_password : password}};
}

Ss2022Server::Ss2022Server(const TempDir& dir, const std::string& method, const std::string& fault)
    : m_method(method), m_logPath(dir.file("ss2022-" + method + fault + ".log")), m_port(freePort())
{
    // Fixed test keys of the method's size.
    m_key = method == "2022-blake3-aes-128-gcm" ? "q83vEjRWeJCrze8SNFZ4kA=="
                                                : "Ab8Y2o0c3P1KkQm5Xq7Vw9eTzR4uLn6sHjGdFaYbC0E=";
    std::vector<std::string> arguments{
        KELMORA_SS2022_PEER, "-method", method, "-key", m_key, "-listen", "127.0.0.1:" + std::to_string(m_port)};
    if (!fault.empty()) {
        arguments.push_back("-fault");
        arguments.push_back(fault);
    }
    m_process = std::make_unique<BackgroundProcess>(arguments, m_logPath);
    m_ready = waitForPort(m_port);
}

nlohmann::ordered_json Ss2022Server::outbound() const
{
    return {{"type", "shadowsocks"}, {"tag", "main"},      {"server", "127.0.0.1"},
            {"server_port", m_port}, {"method", m_method}, {"password", m_key}};
}

GunServer::GunServer(const TempDir& dir, const std::map<std::string, std::uint16_t>& routes,
                     const TestCertificate* certificate, Mode mode)
    : m_logPath(dir.file("gun-server-" + std::to_string(freePort()) + ".log")), m_port(freePort())
{
    std::vector<std::string> arguments{KELMORA_GUN_PEER, "-listen", "127.0.0.1:" + std::to_string(m_port)};
    if (certificate) {
        arguments.insert(arguments.end(), {"-cert", certificate->certificatePath, "-key", certificate->keyPath});
    }
    if (mode == Mode::SilentPings)
        arguments.push_back("-drop-pings");
    if (mode == Mode::Http2)
        arguments.push_back("-http");
    for (const auto& [service, port] : routes) {
        arguments.push_back("-route");
        arguments.push_back(service + "=127.0.0.1:" + std::to_string(port));
    }
    m_process = std::make_unique<BackgroundProcess>(arguments, m_logPath);
    m_ready = waitForPort(m_port);
}

} // namespace kelmora::engine::test
