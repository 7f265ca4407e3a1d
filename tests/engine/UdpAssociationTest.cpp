/*
 * Drives the engine's SOCKS5 UDP relay with a test client and an echo server, and checks what
 * comes back and what must never arrive. A harness is configured, started, and only then joined by
 * a client, whose datagrams travel through the relay and the outbound chosen by the rules to the
 * echo server and back. Because a lost datagram leaves no error behind, the tests for drops wait
 * out a time limit, and several also compare the echo server's count before and after. The peer
 * tests send the same exchange through v2ray and a Shadowsocks server.
 */
#include "support/EngineHarness.h"
#include "support/Peers.h"
#include "support/UdpSupport.h"

#include <gtest/gtest.h>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// A repeatable pattern: the step of 7 runs through all 256 byte values before it repeats, so moved
// or missing bytes show up in a comparison.
std::string bytes(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i * 7);
    return text;
}

// Datagrams of several sizes (empty excluded: VMess cannot carry one) go out and come back intact, answered from
// the echo server's address. Peers get at most 1400 bytes: v2ray reads UDP into 2 KiB buffers.
void expectEchoes(SocksUdpClient& client, const UdpEchoServer& echo, bool large = false)
{
    // A fatal assertion ends only this helper, not the test that called it.
    ASSERT_EQ(client.replyCode(), 0);
    std::vector<std::size_t> sizes{1, 512, 1400};
    // Asked for only where the engine sends directly, with no v2ray or other server in between.
    if (large)
        sizes.push_back(8000);
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        // The low byte of the size seeds the pattern, so payloads start differently: 1, 0 and 120
        // for sizes 1, 512 and 1400.
        std::string payload = bytes(size, static_cast<char>(size));
        auto answer = client.roundTrip(loopback(echo.port()), payload);
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->payload == payload) << answer->payload.size() << " bytes";
        // The client must see the address it sent to as the source, although the answer passed
        // through the relay.
        EXPECT_EQ(answer->source.toString(), loopback(echo.port()).toString());
    }
}

TEST(UdpAssociation, DirectRoundTripAndDnsThroughTheResolver)
{
    UdpEchoServer echo;
    EngineHarness harness;
    harness.start();
    SocksUdpClient client(harness.port());
    EXPECT_EQ(client.relay().address().to_string(), "127.0.0.1");
    // 127.0.0.1 is private: the document sends it to the direct "bypass" outbound.
    expectEchoes(client, echo, true);

    // Port 53 goes to the dns outbound, which asks the document's DNS server.
    int queries = harness.dns().queries();
    std::string query = dnsQuery("udp.example");
    // The port alone picks the outbound, so nothing has to listen on port 53 of this machine. The
    // answer must still appear to come from there.
    auto answer = client.roundTrip(loopback(53), query);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->source.toString(), "127.0.0.1:53");
    // An address record that points back to the name in the question takes 16 bytes: 2 for the
    // pointer, 10 of fixed fields, 4 for the address. The check also keeps the substr calls below
    // in range.
    ASSERT_GE(answer->payload.size(), query.size() + 16);
    EXPECT_EQ(answer->payload.substr(0, 2), "\x12\x34");
    // The length is given because the address contains zero bytes; without it the string would end
    // after 0x7f.
    EXPECT_EQ(answer->payload.substr(answer->payload.size() - 4), std::string("\x7f\x00\x00\x01", 4));
    // Compared as greater, not as exactly one more: what matters is that the document's server was
    // asked.
    EXPECT_GT(harness.dns().queries(), queries);
}

TEST(UdpAssociation, RulesSeeNetworkUdp)
{
    UdpEchoServer echo;
    UdpEchoServer blocked;
    EngineHarness harness;
    // A tcp-only rule must not catch datagrams; a udp rule must.
    harness.addRule({{"network", "tcp"}, {"port", {echo.port()}}, {"outbound", "block"}});
    harness.addRule({{"network", "udp"}, {"port", {blocked.port()}}, {"outbound", "block"}});
    harness.start();
    SocksUdpClient client(harness.port());
    ASSERT_EQ(client.replyCode(), 0);
    auto answer = client.roundTrip(loopback(echo.port()), "through");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->payload, "through");
    client.send(loopback(blocked.port()), "dropped");
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(1500)).has_value());
    // No answer could also mean a lost reply. The zero count shows that the datagram itself was
    // held back.
    EXPECT_EQ(blocked.received(), 0);
}

TEST(UdpAssociation, OnlyTheClientsPortAndWholeDatagramsAreAccepted)
{
    UdpEchoServer echo;
    EngineHarness harness;
    harness.start();
    SocksUdpClient client(harness.port());
    // The client's own port is used first, so the stranger below meets an association that is
    // already in use.
    ASSERT_TRUE(client.roundTrip(loopback(echo.port()), "first").has_value());
    int echoed = echo.received();

    // Another port of the same host: dropped, and the client's own port still works afterwards.
    SocksUdpClient other(harness.port());
    std::vector<std::uint8_t> datagram{0,
                                       0,
                                       0,
                                       1,
                                       127,
                                       0,
                                       0,
                                       1,
                                       static_cast<std::uint8_t>(echo.port() >> 8),
                                       static_cast<std::uint8_t>(echo.port() & 0xff),
                                       'x'};
    {
        boost::asio::io_context io;
        // Port 0 lets the system choose a free port, which differs from the client's because that
        // one is still bound.
        boost::asio::ip::udp::socket stranger(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        stranger.send_to(boost::asio::buffer(datagram), client.relay());
    }
    // A fragment and malformed headers are dropped without harm.
    client.send(loopback(echo.port()), "fragment", 1);
    // Three kinds of damage: a header cut after two bytes, an address type that SOCKS5 does not
    // define, and a host name of length zero. The lengths are explicit because the literals begin
    // with zero bytes and would otherwise be empty.
    client.sendRaw(std::string("\x00\x00", 2));
    client.sendRaw(std::string("\x00\x00\x00\x09zzzz", 8));
    client.sendRaw(std::string("\x00\x00\x00\x03\x00\x00\x35", 7));
    auto answer = client.roundTrip(loopback(echo.port()), "second");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->payload, "second");
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(300)).has_value());
    // Only "second" may have arrived. Had any of the others been relayed, the count would be
    // higher even if its answer was lost.
    EXPECT_EQ(echo.received(), echoed + 1);
}

TEST(UdpAssociation, EndsWithItsControlConnectionAndWithTheEngine)
{
    UdpEchoServer echo;
    EngineHarness harness;
    harness.start();
    SocksUdpClient client(harness.port());
    ASSERT_TRUE(client.roundTrip(loopback(echo.port()), "alive").has_value());
    client.closeControl();
    // The engine learns of the closed connection on its own time, so the datagram below waits a
    // little; sent at once, it could still be relayed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int echoed = echo.received();
    client.send(loopback(echo.port()), "after close");
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(1500)).has_value());
    EXPECT_EQ(echo.received(), echoed);

    // An open association does not hold up stop().
    SocksUdpClient open(harness.port());
    // The round trip makes sure the association is really in use when stop() is called.
    ASSERT_TRUE(open.roundTrip(loopback(echo.port()), "alive").has_value());
    harness.stop();
    open.send(loopback(echo.port()), "after stop");
    EXPECT_FALSE(open.receive(std::chrono::milliseconds(1000)).has_value());
}

TEST(UdpAssociation, OutboundWithoutUdpDropsOnlyItsDatagrams)
{
    UdpEchoServer echo;
    EngineHarness harness;
    // A Shadowsocks outbound restricted to TCP cannot carry the datagrams; nothing is listening there either.
    harness.setMain({{"type", "shadowsocks"},
                     {"tag", "main"},
                     {"server", "127.0.0.1"},
                     {"server_port", freePort()},
                     {"method", "aes-128-gcm"},
                     {"password", "x"},
                     {"network", "tcp"}});
    // The rule goes by name, so the same echo server can be reached both ways: as proxied.test
    // through the TCP-only outbound, by address directly.
    harness.addRule({{"domain", {"proxied.test"}}, {"outbound", "proxy"}});
    harness.start();
    SocksUdpClient client(harness.port());
    Destination proxied = Destination::fromHost("proxied.test", echo.port());
    client.send(proxied, "dropped");
    // The second datagram meets whatever state the first failure left behind.
    client.send(proxied, "dropped again");
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(1000)).has_value());
    // The same client is used again, which shows that the failure did not end the association.
    auto answer = client.roundTrip(loopback(echo.port()), "direct still works");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->payload, "direct still works");
}

// The v2ray inbounds that relay UDP in v2ray 4.34, and the matching outbounds of our document.
struct UdpPeerCase {
    // Also the inbound's key in the server's map, so two cases with one name would overwrite each
    // other.
    std::string name;
    Json inbound;
    // Holds only what the protocol needs; the loop adds tag, server and port once the server has
    // its ports.
    Json outbound;
};

TEST(UdpPeers, EveryProtocolCarriesDatagramsThroughV2ray)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    const Json tlsServer = {
        {"certificates", {{{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}}}}};
    const Json tcp = {{"network", "tcp"}};
    const Json tls = {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tlsServer}};
    // The certificate the server presents is also the one the client checks against, so
    // verification stays on.
    const Json clientTls = {{"enabled", true},
                            {"server_name", "localhost"},
                            {"insecure", false},
                            {"certificate_path", certificate.certificatePath}};
    // The two VMess cases share one inbound configuration and differ only in the cipher the client
    // picks.
    std::vector<UdpPeerCase> cases = {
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
        {"VmessChacha",
         {{"protocol", "vmess"},
          {"settings", {{"clients", {{{"id", V2rayServer::kUuid}, {"alterId", 0}}}}}},
          {"streamSettings", tcp}},
         {{"type", "vmess"}, {"uuid", V2rayServer::kUuid}, {"security", "chacha20-poly1305"}}},
        {"TrojanTls",
         {{"protocol", "trojan"},
          {"settings", {{"clients", {{{"password", V2rayServer::kPassword}}}}}},
          {"streamSettings", tls}},
         {{"type", "trojan"}, {"password", V2rayServer::kPassword}, {"tls", clientTls}}},
    };
    std::map<std::string, Json> inbounds;
    for (const UdpPeerCase& c : cases)
        inbounds[c.name] = c.inbound;
    // One server process holds all inbounds, so it must be built after the map is complete.
    V2rayServer v2ray(dir, inbounds);
    ASSERT_TRUE(v2ray.ready());
    UdpEchoServer echo;
    for (UdpPeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.outbound["tag"] = "main";
        c.outbound["server"] = "127.0.0.1";
        c.outbound["server_port"] = v2ray.port(c.name);
        // A new engine for each case, because the outbound is fixed when the harness starts.
        EngineHarness harness;
        harness.startProxying(c.outbound);
        int before = echo.received();
        SocksUdpClient client(harness.port());
        expectEchoes(client, echo);
        // expectEchoes sends three sizes here, 1, 512 and 1400 bytes, and each must have reached
        // the echo server.
        EXPECT_GE(echo.received(), before + 3);
    }
    // The server's access log shows that the datagrams went through it.
    const std::string log = v2ray.accessLog();
    EXPECT_NE(log.find("udp:127.0.0.1:" + std::to_string(echo.port())), std::string::npos) << log;
}

TEST(UdpPeers, ShadowsocksAes256GcmThroughSsServer)
{
    SsServer server("aes-256-gcm", "ss-test-password", true);
    ASSERT_TRUE(server.ready());
    UdpEchoServer echo;
    EngineHarness harness;
    harness.startProxying(server.outbound());
    SocksUdpClient client(harness.port());
    expectEchoes(client, echo);

    // With the wrong password the server drops what it cannot open: nothing comes back.
    EngineHarness wrong;
    wrong.startProxying(server.outbound("not-the-password"));
    SocksUdpClient refused(wrong.port());
    // Taken after the good client has finished, so its datagrams do not count against the refused
    // one.
    int echoed = echo.received();
    refused.send(loopback(echo.port()), "lost");
    EXPECT_FALSE(refused.receive(std::chrono::milliseconds(1500)).has_value());
    EXPECT_EQ(echo.received(), echoed);
}

} // namespace
} // namespace kelmora::engine::test
