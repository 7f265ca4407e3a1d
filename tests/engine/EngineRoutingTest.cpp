#include "config/ConfigReader.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

class EngineRouting : public testing::Test {
protected:
    void SetUp() override
    {
        m_harness.addRule(Json::parse(R"({"domain": ["blocked.direct.test"], "outbound": "block"})"));
        m_harness.addRule(Json::parse(R"({"domain_suffix": ["direct.test"], "outbound": "direct"})"));
        m_harness.start();
    }

    EngineHarness m_harness;
};

TEST_F(EngineRouting, EveryInboundProtocolCarriesBytesIntact)
{
    const std::string body = patternBody(1 << 20);
    for (const char* mode : {"socks5h", "socks4a", "http", "http-plain"}) {
        auto result = m_harness.curl(mode, m_harness.url("www.direct.test", "/bytes/1048576"));
        EXPECT_EQ(result.exitCode, 0) << mode;
        EXPECT_TRUE(result.output == body) << mode << " received " << result.output.size() << " bytes";
    }
    // SOCKS4 carries an address: the private-address rule sends it out directly.
    auto socks4 = m_harness.curl("socks4", m_harness.url("127.0.0.1", "/bytes/1000"));
    EXPECT_EQ(socks4.exitCode, 0);
    EXPECT_EQ(socks4.output, patternBody(1000));
    EXPECT_GT(m_harness.dns().queries(), 0);
}

TEST_F(EngineRouting, PlainHttpKeepsTheHostHeader)
{
    auto result = m_harness.curl("http-plain", m_harness.url("a.direct.test", "/host"));
    EXPECT_EQ(result.output, "a.direct.test:" + std::to_string(m_harness.origin().port()));
}

TEST_F(EngineRouting, BlockRuleAndFinalRefuse)
{
    int before = m_harness.origin().requests();
    // The more specific rule comes first, so it wins over the suffix rule after it.
    EXPECT_NE(m_harness.curl("socks5h", m_harness.url("blocked.direct.test", "/bytes/10")).exitCode, 0);
    // Nothing matches "other.test": final is the selector, whose choice here blocks.
    EXPECT_NE(m_harness.curl("http", m_harness.url("other.test", "/bytes/10")).exitCode, 0);
    EXPECT_EQ(m_harness.origin().requests(), before);
}

TEST(EngineSniffing, SniffedNameDecidesTheRouteButNotTheDestination)
{
    EngineHarness harness;
    harness.addRule(Json::parse(R"({"protocol": ["http"], "domain": ["blocked.test"], "outbound": "block"})"));
    harness.addRule(Json::parse(R"({"domain": ["allowed.test"], "outbound": "direct"})"));
    harness.start();
    int queries = harness.dns().queries();
    auto request = [&](const std::string& host) {
        // SOCKS5 with an address: the engine only learns the name from the request's Host header.
        return runProcess({"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
                           "socks5://127.0.0.1:" + std::to_string(harness.port()), "-H", "Host: " + host,
                           harness.url("127.0.0.1", "/bytes/10")});
    };
    EXPECT_NE(request("blocked.test").exitCode, 0);
    EXPECT_EQ(request("allowed.test").output, patternBody(10));
    // The connection still went to the address: the sniffed name was never resolved.
    EXPECT_EQ(harness.dns().queries(), queries);
}

TEST(EngineStart, ListenFailureIsReported)
{
    EngineHarness first;
    first.start();
    EngineHarness second;
    second.document()["inbounds"][0]["listen_port"] = first.port();
    try {
        second.start();
        FAIL() << "started twice on one port";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("listen tcp 127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << error.what();
    }
}

TEST(EngineStart, StopClosesTheListenerAndCanStartAgain)
{
    EngineHarness harness;
    harness.addRule(Json::parse(R"({"domain_suffix": ["direct.test"], "outbound": "direct"})"));
    harness.start();
    std::uint16_t port = harness.port();
    harness.stop();
    EXPECT_FALSE(waitForPort(port, std::chrono::milliseconds(200)));
    harness.document()["inbounds"][0]["listen_port"] = port;
    harness.start();
    EXPECT_EQ(harness.curl("socks5h", harness.url("x.direct.test", "/bytes/5")).output, patternBody(5));
}

} // namespace
} // namespace kelmora::engine::test
