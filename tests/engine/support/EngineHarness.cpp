#include "support/EngineHarness.h"

#include "config/ConfigReader.h"

namespace kelmora::engine::test {

EngineHarness::EngineHarness()
{
    m_document = Json::parse(R"({
  "log": {"level": "warn"},
  "dns": {"servers": [{"tag": "dns_proxy", "address": "", "detour": "bypass"}], "final": "dns_proxy"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0, "sniff": true,
                "sniff_override_destination": false, "users": [], "set_system_proxy": false}],
  "outbounds": [
    {"type": "block", "tag": "main"},
    {"type": "selector", "tag": "proxy", "outbounds": ["main"], "default": "main", "interrupt_exist_connections": true},
    {"type": "direct", "tag": "direct"}, {"type": "direct", "tag": "bypass"},
    {"type": "block", "tag": "block"}, {"type": "dns", "tag": "dns-out"}],
  "route": {"rules": [{"port": [53], "outbound": "dns-out"}, {"ip_is_private": true, "outbound": "bypass"}],
            "final": "proxy", "auto_detect_interface": true}
})");
    m_document["dns"]["servers"][0]["address"] = "udp://127.0.0.1:" + std::to_string(m_dns.port());
}

EngineHarness::~EngineHarness()
{
    m_engine.stop();
}

void EngineHarness::addRule(const Json& rule)
{
    Json& rules = m_document["route"]["rules"];
    // New rules go before the two built-in ones but after those added earlier: adding A, then B,
    // gives A, B, port 53, private. The list must still hold those last two.
    rules.insert(rules.end() - 2, rule);
}

void EngineHarness::start()
{
    m_engine.start(ConfigReader::readText(m_document.dump()));
}

void EngineHarness::startProxying(const Json& outbound)
{
    // The outbound needs the tag "main", since the selector "proxy" refers to it by that name.
    setMain(outbound);
    addRule({{"ip_cidr", {"127.0.0.1/32"}}, {"outbound", "proxy"}});
    start();
}

std::string EngineHarness::url(const std::string& host, const std::string& path) const
{
    return "http://" + host + ":" + std::to_string(m_origin.port()) + path;
}

ProcessResult EngineHarness::curl(const std::string& mode, const std::string& url) const
{
    std::string proxy = "127.0.0.1:" + std::to_string(port());
    // Curl's own 20 s limit runs out before the 25 s limit on the process, so a stall ends with
    // curl's error message.
    std::vector<std::string> arguments{"curl", "-sS", "--max-time", "20", "--noproxy", ""};
    // socks5h and socks4a hand the host name to the proxy, while socks4 resolves it in curl first;
    // -p forces a CONNECT tunnel even for an http URL.
    if (mode == "socks5h")
        arguments.insert(arguments.end(), {"-x", "socks5h://" + proxy});
    else if (mode == "socks4a")
        arguments.insert(arguments.end(), {"--socks4a", proxy});
    else if (mode == "socks4")
        arguments.insert(arguments.end(), {"--socks4", proxy});
    else if (mode == "http")
        arguments.insert(arguments.end(), {"-p", "-x", "http://" + proxy});
    else
        arguments.insert(arguments.end(), {"-x", "http://" + proxy});
    arguments.push_back(url);
    return runProcess(arguments, std::chrono::seconds(25));
}

} // namespace kelmora::engine::test
