/*
 * Runs the URL tester against local servers and checks what it reports for each outbound: a delay,
 * or a failure with its kind. A request is a JSON document with an address and a list of
 * outbounds; results come back through a callback, keyed by the outbound's place in the list,
 * which is how the tests match them with their cases. One v2ray process is shared by the peer
 * suite, while the web server being timed is new for every test, so its counters start afresh.
 * Other tests cover the concurrency limit, trust, cancelling, and how requests and addresses are
 * parsed.
 */
#include "probe/UrlTester.h"

#include "config/ConfigReader.h"
#include "support/EngineHarness.h"
#include "support/LocalServers.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// The identifier can be replaced to make an outbound that reaches the server but is not accepted
// by it.
Json vless(std::uint16_t port, const std::string& uuid = V2rayServer::kUuid)
{
    return {{"type", "vless"}, {"tag", "proxy"}, {"server", "127.0.0.1"}, {"server_port", port}, {"uuid", uuid}};
}

// Collects the reports by index and fails the test if one index is reported twice. The callback
// refers to a local map, which works because run() returns only when it has finished reporting.
std::map<std::size_t, UrlTestResult> runTests(const Json& request)
{
    std::map<std::size_t, UrlTestResult> results;
    UrlTester::run(request.dump(), [&](std::size_t index, const UrlTestResult& result) {
        EXPECT_FALSE(results.count(index)) << "twice: " << index;
        results[index] = result;
    });
    return results;
}

// Starting v2ray is the slow part, so it happens once for the suite.
class UrlTesterPeers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_certificate = TestCertificate::make(*s_dir);
        // A copy of the plain inbound with its stream settings replaced, so both inbounds accept
        // the same identifier.
        Json vlessTls = V2rayServer::vlessTcpInbound();
        vlessTls["streamSettings"] = {
            {"network", "tcp"},
            {"security", "tls"},
            {"tlsSettings",
             {{"certificates",
               {{{"certificateFile", s_certificate.certificatePath}, {"keyFile", s_certificate.keyPath}}}}}}};
        s_v2ray = new V2rayServer(*s_dir, {{"vless", V2rayServer::vlessTcpInbound()}, {"vlessTls", vlessTls}});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, since its directory must last as long as it does.
        delete s_v2ray;
        delete s_dir;
    }

    // Plain pointers, because the objects must be created and deleted at set times in the suite's
    // life rather than with the program.
    static TempDir* s_dir;
    static TestCertificate s_certificate;
    static V2rayServer* s_v2ray;
    // Not static: every test gets its own server, so request counts are not mixed between tests.
    HttpTestServer m_origin;

    [[nodiscard]] std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_origin.port()) + path;
    }
};

TempDir* UrlTesterPeers::s_dir = nullptr;
TestCertificate UrlTesterPeers::s_certificate;
V2rayServer* UrlTesterPeers::s_v2ray = nullptr;

TEST_F(UrlTesterPeers, AWorkingServerGetsADelayAndBrokenOnesAFailure)
{
    ASSERT_TRUE(s_v2ray->ready()) << s_v2ray->output();
    SilentListener silent;
    Json shadowsocksToSilence = {{"type", "shadowsocks"},        {"tag", "proxy"},          {"server", "127.0.0.1"},
                                 {"server_port", silent.port()}, {"method", "aes-128-gcm"}, {"password", "x"}};
    struct Case {
        const char* name;
        Json outbound;
        std::vector<std::string> accepted; // error words; empty: a delay
    };
    // Goes to the TLS inbound, so success here needs a completed handshake and not only an open
    // port.
    Json browserTls = vless(s_v2ray->port("vlessTls"));
    browserTls["tls"] = {{"enabled", true},
                         {"server_name", "localhost"},
                         {"certificate_path", s_certificate.certificatePath},
                         {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}};
    // A wrong identifier may show as a closed connection or as silence, so both words are
    // accepted. The last two entries are no usable servers at all; they must be reported like the
    // rest and not make the whole request fail.
    const std::vector<Case> cases = {
        {"working", vless(s_v2ray->port("vless")), {}},
        {"working, TLS with Chrome's hello", browserTls, {}},
        {"wrong uuid", vless(s_v2ray->port("vless"), "00000000-0000-4000-8000-000000000000"), {"error", "timeout"}},
        {"closed port", vless(freePort()), {"error"}},
        {"server that never answers", shadowsocksToSilence, {"timeout"}},
        {"not a server", {{"type", "direct"}, {"tag", "direct"}}, {"error"}},
        {"unsupported", {{"type", "hysteria2"}, {"tag", "proxy"}}, {"error"}},
    };
    // The limit decides how long the silent server holds the test up, so it is kept short.
    Json request = {{"url", url("/generate_204")}, {"timeout_ms", 1500}, {"outbounds", Json::array()}};
    for (const Case& c : cases)
        request["outbounds"].push_back(c.outbound);
    auto results = runTests(request);
    // Must hold before the loop: results[i] would quietly insert an empty result for a missing
    // index.
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const UrlTestResult& result = results[i];
        if (cases[i].accepted.empty()) {
            EXPECT_EQ(result.error, "") << result.reason;
            // Zero is a valid delay, since a local answer can take less than a millisecond; -1
            // marks a failure.
            EXPECT_GE(result.delayMs, 0);
        } else {
            EXPECT_EQ(result.delayMs, -1);
            EXPECT_NE(std::find(cases[i].accepted.begin(), cases[i].accepted.end(), result.error),
                      cases[i].accepted.end())
                << result.error << ": " << result.reason;
        }
    }
    // The working test reached the origin through v2ray, not around it.
    EXPECT_NE(s_v2ray->accessLog().find("127.0.0.1:" + std::to_string(m_origin.port())), std::string::npos)
        << s_v2ray->accessLog();
}

TEST_F(UrlTesterPeers, TwoHundredOutboundsFinishWithNoMoreInFlightThanAsked)
{
    ASSERT_TRUE(s_v2ray->ready());
    constexpr int kOutbounds = 200;
    // Far below the number of outbounds, so tests have to queue and a missing limit would show.
    constexpr int kBound = 6;
    // Each answer is held a little, so that tests overlap as far as the bound lets them.
    Json request = {{"url", url("/slow/20")}, {"concurrency", kBound}, {"outbounds", Json::array()}};
    for (int i = 0; i < kOutbounds; ++i)
        request["outbounds"].push_back(vless(s_v2ray->port("vless")));
    auto results = runTests(request);
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kOutbounds));
    for (const auto& [index, result] : results)
        EXPECT_EQ(result.error, "") << index << ": " << result.reason;
    // Exactly one request per outbound: a retry or a skipped test would change the sum.
    EXPECT_EQ(m_origin.requests(), kOutbounds);
    EXPECT_LE(m_origin.mostAtOnce(), kBound);
    // The upper limit alone would also hold if the tests ran one after another.
    EXPECT_GE(m_origin.mostAtOnce(), 2) << "the tests ran one at a time";
}

TEST_F(UrlTesterPeers, HttpsAddressesAreCheckedAgainstTheTrustStore)
{
    ASSERT_TRUE(s_v2ray->ready());
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    unsigned short port = freePort();
    BackgroundProcess server({"openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port), "-cert",
                              certificate.certificatePath, "-key", certificate.keyPath});
    // The process takes time to open its port. Testing earlier would fail for that reason and look
    // like a refused certificate.
    ASSERT_TRUE(waitForPort(port));
    // Json::array makes the single outbound a list of one, which the request needs.
    Json request = {{"url", "https://localhost:" + std::to_string(port) + "/"},
                    {"outbounds", Json::array({vless(s_v2ray->port("vless"))})}};

    // Not trusted: the test fails rather than timing a server it cannot vouch for.
    auto untrusted = runTests(request);
    EXPECT_EQ(untrusted[0].error, "error") << untrusted[0].reason;

    // OpenSSL's default trust store follows SSL_CERT_FILE.
    const char* before = std::getenv("SSL_CERT_FILE");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = before ? before : "";
    setenv("SSL_CERT_FILE", certificate.certificatePath.c_str(), 1);
    // The same request again: only the trust store has changed, so the certificate is what made
    // the first run fail. The variable belongs to the whole process and is put back before
    // anything is checked.
    auto trusted = runTests(request);
    if (before)
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(trusted[0].error, "") << trusted[0].reason;
    EXPECT_GE(trusted[0].delayMs, 0);
}

TEST_F(UrlTesterPeers, ARunningConnectionCarriesOnDuringATest)
{
    ASSERT_TRUE(s_v2ray->ready());
    EngineHarness harness;
    Json main = vless(s_v2ray->port("vless"));
    // Here the outbound serves the running engine, whose harness expects the name "main".
    main["tag"] = "main";
    harness.startProxying(main);
    // A download slow enough to be under way while the tests run.
    constexpr int kBytes = 4 * 1024 * 1024;
    // The body is thrown away and curl prints only the number of bytes received, which is compared
    // below. The future is declared after the harness, so if the test ends early it waits for curl
    // before the engine is destroyed.
    auto download = std::async(std::launch::async, [&] {
        return runProcess({"curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", "--socks5-hostname",
                           "127.0.0.1:" + std::to_string(harness.port()),
                           harness.url("127.0.0.1", "/drip/" + std::to_string(kBytes))});
    });
    // The tests begin once the download is carrying bytes.
    while (harness.traffic().downlink.load() == 0 &&
           download.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    // The loop above also ends when curl finishes or fails, so that it cannot hang; this tells the
    // two endings apart.
    ASSERT_NE(download.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "over before the tests";
    Json request = {{"url", url("/generate_204")}, {"outbounds", Json::array()}};
    for (int i = 0; i < 20; ++i)
        request["outbounds"].push_back(vless(s_v2ray->port("vless")));
    auto results = runTests(request);
    for (const auto& [index, result] : results)
        EXPECT_EQ(result.error, "") << result.reason;
    ProcessResult finished = download.get();
    EXPECT_EQ(finished.exitCode, 0);
    // The full 4194304 bytes must arrive, so a download cut off by the tests would show even if
    // some data got through.
    EXPECT_EQ(finished.output, std::to_string(kBytes));
    EXPECT_EQ(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/10")).exitCode, 0);
}

TEST(UrlTesterCancel, ACancelledTestEndsAtOnceWithTheRestUnreported)
{
    // Servers that never answer, and a time limit far beyond the test's own: only the cancel can end it.
    SilentListener silent;
    // Ten minutes against the 60 seconds waited below. With four at a time, 36 of the 40 outbounds
    // are still queued when the cancel comes.
    Json request = {{"url", "http://127.0.0.1:9/"},
                    {"timeout_ms", 600000},
                    {"concurrency", 4},
                    {"test_id", "quitting"},
                    {"outbounds", Json::array()}};
    for (int i = 0; i < 40; ++i)
        request["outbounds"].push_back({{"type", "shadowsocks"},
                                        {"tag", "proxy"},
                                        {"server", "127.0.0.1"},
                                        {"server_port", silent.port()},
                                        {"method", "aes-128-gcm"},
                                        {"password", "x"}});
    // Atomic because the callback runs outside this thread while the count is read here.
    std::atomic<int> reported{0};
    // The lambda refers to `request`, so the document must not change until this run is over; it
    // is edited again only after get().
    auto running = std::async(std::launch::async, [&] {
        return UrlTester::run(request.dump(), [&](std::size_t, const UrlTestResult&) { ++reported; });
    });
    // Another run's name does not end it.
    UrlTester::cancel("another");
    // Still running after 300 milliseconds, so the other name had no effect.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    UrlTester::cancel("quitting");
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the cancel did not end it";
    // run() returns false when it was cancelled and true when it came to its end, even if the
    // outbounds failed.
    EXPECT_FALSE(running.get());
    EXPECT_EQ(reported.load(), 0);

    // A cancel that comes first ends the run as it begins; the name is used up by it.
    UrlTester::cancel("early");
    request["test_id"] = "early";
    EXPECT_FALSE(UrlTester::run(request.dump(), [&](std::size_t, const UrlTestResult&) { ++reported; }));
    EXPECT_EQ(reported.load(), 0);
    Json quick = {{"url", "http://127.0.0.1:9/"},
                  {"test_id", "early"},
                  {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
    // The same name runs to its end this time, so the earlier cancel was spent. The one report
    // raises the count from 0 to 1.
    EXPECT_TRUE(UrlTester::run(quick.dump(), [&](std::size_t, const UrlTestResult&) { ++reported; }));
    EXPECT_EQ(reported.load(), 1);
}

TEST(UrlTesterRequest, MalformedRequestsAreRefused)
{
    const Json outbounds = Json::array();
    // The requests fail at different points: not an object, no address, a scheme other than HTTP,
    // no host, a port above 65535, no outbounds, a concurrency of zero, and a test name that is
    // not a string.
    for (const Json& request :
         {Json("not an object"), Json{{"outbounds", outbounds}},
          Json{{"url", "ftp://example.org/"}, {"outbounds", outbounds}},
          Json{{"url", "http://:80/"}, {"outbounds", outbounds}},
          Json{{"url", "http://example.org:99999/"}, {"outbounds", outbounds}}, Json{{"url", "http://example.org/"}},
          Json{{"url", "http://example.org/"}, {"outbounds", outbounds}, {"concurrency", 0}},
          Json{{"url", "http://example.org/"}, {"outbounds", outbounds}, {"test_id", 7}}}) {
        SCOPED_TRACE(request.dump());
        // A bad request throws before any result, whereas a bad outbound inside a good request is
        // reported through the callback.
        EXPECT_THROW(UrlTester::run(request.dump(), [](std::size_t, const UrlTestResult&) {}), ConfigError);
    }
}

TEST(UrlTesterRequest, AddressesAreTakenApart)
{
    struct Case {
        const char* url;
        bool https;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    // The cases cover what is filled in and what is taken off: port 443 or 80 when none is given,
    // "/" for a missing path, brackets removed from an IPv6 host, the fragment dropped. A query
    // directly after the host gets a slash in front, so "?x" becomes "/?x".
    for (const Case& c : {Case{"https://www.gstatic.com/generate_204", true, "www.gstatic.com", 443, "/generate_204"},
                          Case{"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "/"},
                          Case{"http://[::1]:81/a?b=c#frag", false, "::1", 81, "/a?b=c"},
                          Case{"http://example.org?x", false, "example.org", 80, "/?x"}}) {
        SCOPED_TRACE(c.url);
        UrlTester::Target target = UrlTester::parseUrl(c.url);
        EXPECT_EQ(target.https, c.https);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.path, c.path);
    }
}

} // namespace
} // namespace kelmora::engine::test
