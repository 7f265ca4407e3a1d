#pragma once

#include "Engine.h"
#include "support/LocalServers.h"
#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace kelmora::engine::test {

// A running engine on a free loopback port, serving a document shaped like the application's, with a local
// HTTP origin and a fake DNS server. The main outbound and extra rules are the test's own.
class EngineHarness {
public:
    using Json = nlohmann::ordered_json;

    EngineHarness();
    ~EngineHarness();

    // The document without a main outbound; tests fill "outbounds"[0] and rules before start().
    Json& document() { return m_document; }
    void setMain(const Json& outbound) { m_document["outbounds"][0] = outbound; }
    void addRule(const Json& rule);
    void start();
    // Starts with `outbound` as the main outbound and 127.0.0.1 sent through the proxy, where the test peers live.
    void startProxying(const Json& outbound);
    void stop() { m_engine.stop(); }

    [[nodiscard]] std::uint16_t port() const { return m_engine.port(); }
    [[nodiscard]] const TrafficCounters& traffic() const { return m_engine.traffic(); }
    HttpTestServer& origin() { return m_origin; }
    FakeDnsServer& dns() { return m_dns; }
    // "http://<host>:<origin port><path>"
    [[nodiscard]] std::string url(const std::string& host, const std::string& path) const;
    // curl through the engine with one of "socks5h", "socks4a", "socks4", "http" (CONNECT), "http-plain".
    ProcessResult curl(const std::string& mode, const std::string& url) const;

private:
    HttpTestServer m_origin;
    FakeDnsServer m_dns;
    Json m_document;
    Engine m_engine;
};

} // namespace kelmora::engine::test
