// The resolver's exchanges with a real DNS server on loopback (support/dns-peer.py): plain UDP and TCP, DNS over TLS
// and DNS over HTTPS, directly and through each kind of proxy outbound (v2ray and its access log on the far side).
#include "config/ConfigReader.h"
#include "dns/DnsResolver.h"
#include "outbound/OutboundFactory.h"
#include "proto/DnsMessage.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using namespace kelmora::engine;
using namespace kelmora::engine::test;
using Json = nlohmann::ordered_json;

// The peer script is started with this address and the tests compare results against the same
// constant, so changing it here moves both ends together.
constexpr const char* kAnswer = "198.51.100.7";

// SSL_CERT_FILE names OpenSSL's default trust store while it lives: the resolver's "system store".
class TrustStore {
public:
    explicit TrustStore(const std::string& file)
    {
        const char* before = std::getenv("SSL_CERT_FILE");
        // The value is copied into a string of its own because the pointer from getenv may stop
        // being valid once setenv changes the variable below.
        m_saved = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    // A variable that was not set before is removed again, not left as an empty string, so later
    // tests in the process see the environment they would have had.
    ~TrustStore()
    {
        if (m_saved)
            setenv("SSL_CERT_FILE", m_saved->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    // A copy would restore the saved value a second time, and at the wrong moment, so copying is
    // ruled out.
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

private:
    std::optional<std::string> m_saved;
};

// Runs the DNS server script as a child process for as long as the object lives. UDP and TCP share
// one port, while TLS and HTTPS have their own. It keeps only a reference to the directory, so the
// TempDir must outlive it.
class DnsPeer {
public:
    DnsPeer(const TempDir& dir, const TestCertificate& certificate)
        : m_dir(dir), m_plain(freePort()), m_tls(freePort()), m_https(freePort())
    {
        // The script takes its arguments by position: listening address, the three ports,
        // certificate, key, answer, query log. The last path belongs to BackgroundProcess and is
        // where the tests look for the script's output when it does not come up.
        m_process = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"python3", KELMORA_DNS_PEER, "127.0.0.1", std::to_string(m_plain),
                                     std::to_string(m_tls), std::to_string(m_https), certificate.certificatePath,
                                     certificate.keyPath, kAnswer, dir.file("queries.log")},
            dir.file("dns-peer.log"));
        // The waits run one after another and stop at the first port that does not open, so
        // ready() is true only when all three did. The constructor reports nothing itself; callers
        // have to check ready().
        m_ready = waitForPort(m_plain) && waitForPort(m_tls) && waitForPort(m_https);
    }
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] std::string address(const std::string& kind) const
    {
        if (kind == "udp" || kind == "tcp")
            return kind + "://127.0.0.1:" + std::to_string(m_plain);
        if (kind == "tls")
            return "tls://127.0.0.1:" + std::to_string(m_tls);
        // Reached for any kind other than the three above, so a mistyped kind also ends up as an
        // HTTPS address.
        return "https://127.0.0.1:" + std::to_string(m_https) + "/dns-query";
    }
    // The file is read afresh on each call, so a string taken earlier does not show queries that
    // arrive later.
    [[nodiscard]] std::string queries() const { return readFile(m_dir.file("queries.log")); }

private:
    const TempDir& m_dir;
    unsigned short m_plain;
    unsigned short m_tls;
    unsigned short m_https;
    std::unique_ptr<BackgroundProcess> m_process;
    bool m_ready = false;
};

struct Exchange {
    // Holds the exchange's own error, or invalid_argument when bytes came back but could not be
    // parsed as the answer to this query.
    error_code ec;
    std::vector<boost::asio::ip::address> addresses;
};

// One A query for `name` through `resolver`, on an event loop of its own.
Exchange ask(DnsResolver& resolver, const std::string& name)
{
    // Declared before the event loop so that it is destroyed after it: a coroutine still suspended
    // when the time runs out holds references to this object.
    Exchange result;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            std::vector<std::uint8_t> query;
            DnsMessage::buildQuery(0x4242, name, DnsMessage::kTypeA, query);
            // The exchange reports failure through the error code, so the answer bytes mean
            // something only while that code is clear. The ID 0x4242 has to be the same in the
            // query above and in the parse below.
            std::vector<std::uint8_t> answer = co_await resolver.exchange(query, result.ec);
            int rcode = 0;
            std::uint32_t ttl = 0;
            if (!result.ec && !DnsMessage::parseAnswer(answer, 0x4242, result.addresses, rcode, ttl))
                result.ec = boost::asio::error::invalid_argument;
        },
        boost::asio::detached);
    // Returns as soon as the coroutine has finished and no work is left; 30 seconds is only the
    // upper limit. If it is reached, the result has no error and no addresses, which fails the
    // checks of both callers.
    io.run_for(std::chrono::seconds(30));
    return result;
}

std::string addressesOf(const Exchange& exchange)
{
    std::string text;
    for (const auto& address : exchange.addresses)
        text += address.to_string() + " ";
    return text + exchange.ec.message();
}

TEST(DnsTransport, ServerForms)
{
    struct Form {
        const char* text;
        DnsResolver::Kind kind;
        const char* host;
        int port;
        const char* path;
    };
    using Kind = DnsResolver::Kind;
    // The short forms pin the defaults: port 53 for UDP and TCP, 853 for TLS, 443 for HTTPS, and
    // the path /dns-query where an HTTPS address has none. IPv6 hosts are expected without their
    // brackets.
    const std::vector<Form> forms = {
        {"8.8.8.8", Kind::Udp, "8.8.8.8", 53, ""},
        {"udp://[2001:db8::1]:5353", Kind::Udp, "2001:db8::1", 5353, ""},
        {"tcp://1.1.1.1", Kind::Tcp, "1.1.1.1", 53, ""},
        {"tls://1.1.1.1", Kind::Tls, "1.1.1.1", 853, ""},
        {"tls://dns.example:8853", Kind::Tls, "dns.example", 8853, ""},
        {"https://1.1.1.1/dns-query", Kind::Https, "1.1.1.1", 443, "/dns-query"},
        {"https://dns.example", Kind::Https, "dns.example", 443, "/dns-query"},
        {"https://[2001:db8::1]:8443/resolve", Kind::Https, "2001:db8::1", 8443, "/resolve"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.text);
        const DnsResolver::Server server = DnsResolver::parseServer(form.text);
        EXPECT_EQ(server.kind, form.kind);
        EXPECT_EQ(server.host(), form.host);
        EXPECT_EQ(server.port, form.port);
        EXPECT_EQ(server.path, form.path);
    }
    // Host names are refused for plain servers but accepted for TLS and HTTPS, as dns.example
    // shows in the table above. The others are an unknown scheme, text after the closing bracket,
    // a space in the path, port 0 and a host that starts with a hyphen.
    for (const char* refused : {"quic://1.1.1.1", "tcp://dns.example", "dns.example", "tls://[2001:db8::1]x",
                                "https://1.1.1.1/a b", "tls://1.1.1.1:0", "https://-bad/dns-query"})
        EXPECT_THROW(DnsResolver::parseServer(refused), ConfigError) << refused;
}

TEST(DnsTransport, EveryServerFormAnswersDirectlyAndThroughEachProxyOutbound)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    DnsPeer peer(dir, certificate);
    ASSERT_TRUE(peer.ready()) << readFile(dir.file("dns-peer.log"));

    const Json tcp = {{"network", "tcp"}};
    const Json tls = {
        {"network", "tcp"},
        {"security", "tls"},
        {"tlsSettings",
         {{"certificates", {{{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}}}}}}};
    // Both ends of one proxy hop: the inbound is v2ray's side, the outbound the engine's. The name
    // serves as inbound key, outbound tag and label in failure messages.
    struct Detour {
        std::string name;
        Json inbound;
        Json outbound;
    };
    // The depth of the braces matters: a list made up of string-led pairs becomes a JSON object,
    // and one more pair of braces makes it an array holding that object, which is the shape
    // "clients" needs.
    std::vector<Detour> detours = {
        {"Shadowsocks",
         {{"protocol", "shadowsocks"},
          {"settings", {{"method", "aes-128-gcm"}, {"password", V2rayServer::kPassword}, {"network", "tcp,udp"}}},
          {"streamSettings", tcp}},
         {{"type", "shadowsocks"}, {"method", "aes-128-gcm"}, {"password", V2rayServer::kPassword}}},
        {"Vless",
         {{"protocol", "vless"},
          {"settings", {{"clients", {{{"id", V2rayServer::kUuid}}}}, {"decryption", "none"}}},
          {"streamSettings", tcp}},
         {{"type", "vless"}, {"uuid", V2rayServer::kUuid}}},
        {"Vmess",
         {{"protocol", "vmess"},
          {"settings", {{"clients", {{{"id", V2rayServer::kUuid}, {"alterId", 0}}}}}},
          {"streamSettings", tcp}},
         {{"type", "vmess"}, {"uuid", V2rayServer::kUuid}, {"security", "aes-128-gcm"}}},
        {"Trojan",
         {{"protocol", "trojan"},
          {"settings", {{"clients", {{{"password", V2rayServer::kPassword}}}}}},
          {"streamSettings", tls}},
         {{"type", "trojan"},
          {"password", V2rayServer::kPassword},
          {"tls",
           {{"enabled", true}, {"server_name", "localhost"}, {"certificate_path", certificate.certificatePath}}}}},
    };
    std::map<std::string, Json> inbounds;
    for (const Detour& detour : detours)
        inbounds[detour.name] = detour.inbound;
    V2rayServer v2ray(dir, inbounds);
    ASSERT_TRUE(v2ray.ready());

    // Has to stay alive during the exchanges below, since the TLS and HTTPS resolvers are given no
    // certificate of their own. The Trojan outbound names the same certificate by path instead.
    TrustStore trust(certificate.certificatePath);
    // Passed to the factory for each outbound and declared before them, so it is destroyed after
    // them. The outbounds' server is a literal address.
    DnsResolver direct{DnsResolver::Server{}};
    std::vector<std::unique_ptr<Outbound>> outbounds;
    // The ports are asked of the V2rayServer object, so the outbound documents can be completed
    // only after it has been constructed.
    for (Detour& detour : detours) {
        detour.outbound["tag"] = detour.name;
        detour.outbound["server"] = "127.0.0.1";
        detour.outbound["server_port"] = v2ray.port(detour.name);
        outbounds.push_back(OutboundFactory::create(ConfigReader::readSingleOutbound(detour.outbound.dump()), direct));
    }
    // The null entry makes get() return a null pointer in the loop, which is how setServer is told
    // to use no outbound.
    outbounds.push_back(nullptr); // directly
    int asked = 0;
    for (const std::string kind : {"udp", "tcp", "tls", "https"}) {
        for (const auto& outbound : outbounds) {
            SCOPED_TRACE(kind + " through " + (outbound ? outbound->name() : "nothing"));
            DnsResolver resolver{DnsResolver::Server{}};
            resolver.setServer(DnsResolver::parseServer(peer.address(kind)), outbound.get());
            // Four kinds times five routes gives name0.test to name19.test. No name is asked
            // twice, so each answer belongs to its own query.
            const Exchange exchange = ask(resolver, "name" + std::to_string(asked++) + ".test");
            EXPECT_EQ(addressesOf(exchange), std::string(kAnswer) + " Success");
        }
    }
    // A plain server through an outbound that carries no UDP is asked over TCP.
    Json tcpOnly = detours[1].outbound;
    // Works on the Vless document after the loop above has filled in its tag, server and port;
    // before that the copy would lack them.
    tcpOnly["network"] = "tcp";
    const auto vlessTcp = OutboundFactory::create(ConfigReader::readSingleOutbound(tcpOnly.dump()), direct);
    DnsResolver overTcp{DnsResolver::Server{}};
    overTcp.setServer(DnsResolver::parseServer(peer.address("udp")), vlessTcp.get());
    EXPECT_EQ(addressesOf(ask(overTcp, "without-udp.test")), std::string(kAnswer) + " Success");
    EXPECT_NE(peer.queries().find("tcp 127.0.0.1 1 without-udp.test"), std::string::npos) << peer.queries();

    const std::string queries = peer.queries();
    for (const char* transport : {"udp", "tcp", "tls", "https-post"})
        EXPECT_NE(queries.find(std::string(transport) + " 127.0.0.1 1 name"), std::string::npos) << queries;
    // The proxied queries reached the server through v2ray: its access log names the server's ports.
    const std::string access = v2ray.accessLog();
    for (const std::string kind : {"udp", "tcp", "tls"}) {
        const std::string address = peer.address(kind);
        // Takes what follows the last colon, which is the port only where the address ends with
        // it. The https address ends in /dns-query and would carry that path along.
        const std::string port = address.substr(address.rfind(':') + 1);
        // TLS runs over TCP, so v2ray lists it under "tcp:" and only the udp kind expects the
        // other prefix.
        EXPECT_NE(access.find((kind == "udp" ? "udp:127.0.0.1:" : "tcp:127.0.0.1:") + port), std::string::npos)
            << kind << "\n"
            << access;
    }
}

TEST(DnsTransport, ACertificateThatDoesNotCheckOutIsRefused)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    DnsPeer peer(dir, certificate);
    ASSERT_TRUE(peer.ready()) << readFile(dir.file("dns-peer.log"));
    // A certificate the store trusts, made out to another name and no address.
    const std::string otherCertificate = dir.file("other.crt");
    ASSERT_EQ(runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "2", "-subj", "/CN=other.test", "-addext", "subjectAltName=DNS:other.test",
                          "-keyout", dir.file("other.key"), "-out", otherCertificate})
                  .exitCode,
              0);

    TempDir otherDir;
    // The second peer gets a directory of its own because both write files named queries.log and
    // dns-peer.log; in a shared one the logs would mix.
    DnsPeer otherPeer(otherDir, TestCertificate{otherCertificate, dir.file("other.key"), true});
    ASSERT_TRUE(otherPeer.ready()) << readFile(otherDir.file("dns-peer.log"));

    struct Case {
        const char* name;
        const DnsPeer& peer;
        std::string trusted; // the store's one certificate
    };
    const std::vector<Case> cases = {
        {"untrusted", peer, otherCertificate},
        {"made out to another name", otherPeer, otherCertificate},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so the previous value is back in place before the next
        // case sets its own.
        TrustStore trust(c.trusted);
        for (const std::string kind : {"tls", "https"}) {
            SCOPED_TRACE(std::string(c.name) + " over " + kind);
            DnsResolver resolver{DnsResolver::parseServer(c.peer.address(kind))};
            const Exchange exchange = ask(resolver, "refused.test");
            EXPECT_TRUE(exchange.ec) << addressesOf(exchange);
            EXPECT_TRUE(exchange.addresses.empty());
        }
    }
    // An error alone would not show when the exchange stopped. The name missing from both logs
    // shows that the handshake failed before the query was handed over.
    for (const DnsPeer* server : {&peer, &otherPeer})
        EXPECT_EQ(server->queries().find("refused.test"), std::string::npos) << "a query went to an unchecked server";
    EXPECT_EQ(peer.queries().find("refused.test"), std::string::npos) << "a query went to an unchecked server";
}

} // namespace
