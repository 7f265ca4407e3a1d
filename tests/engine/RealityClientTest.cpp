// VLESS over REALITY through the engine, against the REALITY server library (tests/peers/reality-server) in front
// of v2ray's VLESS inbound, with a Go crypto/tls camouflage site behind it.
#include "probe/UrlTester.h"
#include "support/EngineHarness.h"
#include "support/GoPeers.h"
#include "support/Peers.h"
#include "transport/TcpStream.h"
#include "transport/Tls13Stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <ctime>

#include "proto/RealityAuth.h"

#include <gtest/gtest.h>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// One REALITY server and its camouflage site, whose key exchange prefers `groups`.
struct RealitySite {
    std::unique_ptr<TempDir> dir; // the server's files have fixed names: one folder each
    std::unique_ptr<TlsPeer> dest;
    std::unique_ptr<RealityServer> server;
};

class RealityClient : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!missingGoPeers().empty())
            return;
        s_dir = new TempDir;
        s_v2ray = new V2rayServer(*s_dir, {{"vless", V2rayServer::vlessTcpInbound()}});
        // The last one checks the client's clock (one minute either way).
        for (const char* groups : {"x25519", "x25519mlkem768,x25519", "x25519"}) {
            TlsPeer::Options site;
            site.names = "camouflage.test";
            site.groups = groups;
            site.body = "the camouflage site";
            site.record = true;
            RealitySite made;
            made.dir = std::make_unique<TempDir>();
            made.dest = std::make_unique<TlsPeer>(*made.dir, "dest", site);
            RealityServer::Options options;
            options.dest = "127.0.0.1:" + std::to_string(made.dest->port());
            options.destCertificate = made.dest->certificatePath();
            options.upstream = "127.0.0.1:" + std::to_string(s_v2ray->port("vless"));
            if (s_sites.size() == 2)
                options.maxTimeDiff = "1m";
            made.server = std::make_unique<RealityServer>(*made.dir, options);
            s_sites.push_back(std::move(made));
        }
    }
    static void TearDownTestSuite()
    {
        // Servers first, then their folders.
        for (RealitySite& site : s_sites) {
            site.server.reset();
            site.dest.reset();
        }
        s_sites.clear();
        delete s_v2ray;
        delete s_dir;
    }
    void SetUp() override
    {
        KELMORA_REQUIRE_GO_PEERS();
        ASSERT_TRUE(s_v2ray->ready()) << s_v2ray->output();
        for (const RealitySite& site : s_sites)
            ASSERT_TRUE(site.dest->ready() && site.server->ready()) << site.server->output();
    }

    static Json outbound(const RealitySite& site, const std::string& fingerprint, const std::string& publicKey,
                         const std::string& shortId = "0123456789abcdef", const std::string& name = "camouflage.test")
    {
        Json tls = {{"enabled", true},
                    {"server_name", name},
                    {"reality", {{"enabled", true}, {"public_key", publicKey}, {"short_id", shortId}}}};
        if (!fingerprint.empty())
            tls["utls"] = {{"enabled", true}, {"fingerprint", fingerprint}};
        return {{"type", "vless"},
                {"tag", "main"},
                {"server", "127.0.0.1"},
                {"server_port", site.server->port()},
                {"uuid", V2rayServer::kUuid},
                {"tls", tls}};
    }

    static TempDir* s_dir;
    static V2rayServer* s_v2ray;
    static std::vector<RealitySite> s_sites;
};

TempDir* RealityClient::s_dir = nullptr;
V2rayServer* RealityClient::s_v2ray = nullptr;
std::vector<RealitySite> RealityClient::s_sites;

TEST_F(RealityClient, BytesArriveWithEveryFingerprintAndBothKeyExchanges)
{
    const std::string body = patternBody(300000);
    // "" is no utls block: Chrome's hello. "android" sends a TLS 1.2 hello, which REALITY cannot use.
    for (const char* fingerprint :
         {"", "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "random", "randomized"}) {
        for (std::size_t index : {0, 1}) {
            const RealitySite& site = s_sites[index];
            SCOPED_TRACE(std::string(fingerprint) + " / " + std::to_string(site.server->port()));
            EngineHarness harness;
            harness.startProxying(outbound(site, fingerprint, site.server->publicKey()));
            auto result = harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/300000"));
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_TRUE(result.output == body) << result.output.size() << " bytes";
        }
    }
    EXPECT_NE(s_v2ray->accessLog().find("127.0.0.1"), std::string::npos);
    // The sites' own handshakes with the forwarded hellos: X25519 at the first, X25519MLKEM768 at the second.
    EXPECT_EQ(readFile(s_sites[0].dest->recordPath()).find("\"group\":\"11ec\""), std::string::npos);
    EXPECT_NE(readFile(s_sites[1].dest->recordPath()).find("\"group\":\"11ec\""), std::string::npos)
        << readFile(s_sites[1].dest->recordPath()).substr(0, 300);
}

TEST_F(RealityClient, PassedThroughConnectionsFailAndSaySo)
{
    const RealitySite& site = s_sites.front();
    // A valid key of another server.
    const std::string otherKey = "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo";
    struct Case {
        const char* name;
        Json outbound;
    };
    const std::vector<Case> cases = {
        {"wrong public key", outbound(site, "chrome", otherKey)},
        {"wrong short ID", outbound(site, "chrome", site.server->publicKey(), "0123456789abcdee")},
        {"server name outside the list",
         outbound(site, "chrome", site.server->publicKey(), "0123456789abcdef", "other.test")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        harness.startProxying(c.outbound);
        testing::internal::CaptureStdout();
        auto result = harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/1000"));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.output.find("the camouflage site"), std::string::npos);
        EXPECT_NE(log.find("passed the connection through"), std::string::npos) << log;
    }
}

// A server that checks the clock passes a hello from an hour ago through; one from now is its own.
TEST_F(RealityClient, ClockOutsideTheServersWindowIsPassedThrough)
{
    const RealitySite& site = s_sites[2];
    TlsOptions options;
    options.enabled = true;
    options.serverName = "camouflage.test";
    options.reality.enabled = true;
    options.reality.publicKey = *reality::decodePublicKey(site.server->publicKey());
    options.reality.shortId = *reality::decodeShortId("0123456789abcdef");
    for (std::int64_t offset : {-3600, 0}) {
        SCOPED_TRACE(offset);
        asio::io_context io;
        std::string reason;
        bool connected = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                asio::ip::tcp::socket socket(io);
                auto [error] =
                    co_await socket.async_connect({asio::ip::address_v4::loopback(), site.server->port()}, kAwait);
                if (error)
                    co_return;
                auto clock = [offset] { return static_cast<std::uint32_t>(std::time(nullptr) + offset); };
                error_code ec;
                auto stream = co_await Tls13Stream::connect(
                    std::make_unique<TcpStream>(std::move(socket)),
                    Tls13Stream::realitySettings(options, "127.0.0.1", TlsFingerprint::Chrome, clock), ec, reason);
                connected = stream != nullptr;
            },
            asio::detached);
        io.run_for(std::chrono::seconds(20));
        EXPECT_EQ(connected, offset == 0) << reason;
        if (offset != 0) {
            EXPECT_NE(reason.find("passed the connection through"), std::string::npos) << reason;
        }
    }
}

// The delay test dials REALITY like a connection does: the right key gets a delay, a wrong one an "error".
TEST_F(RealityClient, DelayTestThroughReality)
{
    const RealitySite& site = s_sites.front();
    HttpTestServer origin;
    Json right = outbound(site, "chrome", site.server->publicKey());
    right["tag"] = "proxy";
    Json wrong = outbound(site, "chrome", "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo");
    wrong["tag"] = "proxy";
    // The server library holds its first client back while it probes the camouflage site (about 5 s after its
    // start), so the time limit leaves room for that.
    Json request = {{"url", "http://127.0.0.1:" + std::to_string(origin.port()) + "/generate_204"},
                    {"timeout_ms", 20000},
                    {"outbounds", {right, wrong}}};
    std::map<std::size_t, UrlTestResult> results;
    UrlTester::run(request.dump(), [&](std::size_t index, const UrlTestResult& result) { results[index] = result; });
    ASSERT_EQ(results.size(), 2U);
    EXPECT_GE(results[0].delayMs, 0) << results[0].error << ": " << results[0].reason;
    EXPECT_EQ(results[1].delayMs, -1);
    EXPECT_EQ(results[1].error, "error") << results[1].reason;
    EXPECT_EQ(origin.requests(), 1);
}

} // namespace
} // namespace kelmora::engine::test
