// Tunnel mode with "DNS через VPN", watched from outside: `kelmora-cli run` in the client namespace of
// support/Namespaces.h while tcpdump records everything on the client's outer interface. Names looked up by curl,
// getent and dig (to a server that does not exist), a UDP send and a ping: every IPv4 and IPv6 packet captured is to
// or from the proxy server's address and port, apart from ARP and neighbour discovery, whether the DNS server is
// plain, DNS over TLS or DNS over HTTPS. Without the setting the same capture shows the plain queries to the
// configured server: the capture does see a leak.
#include "CliRunner.h"
#include "support/Namespaces.h"
#include "support/Process.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace kelmora::engine::test;

const std::string kSmall = "through the tunnel\n";
const std::string kServer = Namespaces::kServer;
const std::string kProxyPort = std::to_string(NamespacePeers::kVlessPort);
// Everything the client may send or receive: the proxy server's address and port, ARP, and the link's own ICMPv6
// between link-local addresses (router and neighbour discovery, and the multicast listener reports the kernel sends
// for the link's groups), which never leaves the link and carries nothing of the user's.
const std::string kAllowed = "arp or (src host " + kServer + " and src port " + kProxyPort + ") or (dst host " +
                             kServer + " and dst port " + kProxyPort +
                             ") or (src net fe80::/10 and (dst net fe80::/10 or dst net ff02::/16) and "
                             "ip6 protochain 58)";

class DnsLeakTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "tunnel tests need root: they make network namespaces and a TUN device";
        ASSERT_TRUE(net.ok()) << "could not make the namespaces";
        dir.write("small", kSmall);
        peers = std::make_unique<NamespacePeers>(net, dir);
        ASSERT_TRUE(peers->ready()) << peers->output();
        // DNS over TLS and over HTTPS on the server's own address, with a certificate made out to that address
        // which the engine's trust store (SSL_CERT_FILE) holds.
        ASSERT_EQ(
            runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=" + kServer, "-addext", "subjectAltName=IP:" + kServer,
                        "-keyout", dir.file("dns.key"), "-out", dir.file("dns.crt")})
                .exitCode,
            0);
        dnsPeer = std::make_unique<BackgroundProcess>(
            net.inServer({"python3", KELMORA_DNS_PEER, kServer, "0", "853", "443", dir.file("dns.crt"),
                          dir.file("dns.key"), kServer, dir.file("encrypted.log")}),
            dir.file("dns-peer.log"));
        for (int port : {853, 443}) {
            ASSERT_EQ(net.inClient("timeout 20 bash -c 'until echo > /dev/tcp/" + kServer + "/" + std::to_string(port) +
                                   "; do sleep 0.1; done' && echo up"),
                      "up\n")
                << readFile(dir.file("dns-peer.log"));
        }
        ASSERT_TRUE(net.settle());
        before = net.routing();
        set("pref_vpn_mode", "tunnel");
        cli.setEnvironment(QStringLiteral("SSL_CERT_FILE"), QString::fromStdString(dir.file("dns.crt")));
    }

    void TearDown() override {
        if (engine && engine->state() != QProcess::NotRunning) {
            engine->kill();
            engine->waitForFinished(5000);
        }
    }

    // The profile's one configuration: VLESS to the server namespace's v2ray, by address or by a name that the
    // namespace's DNS server answers with that address.
    void importServer(const std::string& host) {
        const QString link = QStringLiteral("vless://%1@%2:%3?type=tcp&security=none#Ns")
                                 .arg(QString::fromLatin1(NamespacePeers::kUuid), QString::fromStdString(host))
                                 .arg(NamespacePeers::kVlessPort);
        ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
    }

    void set(const std::string& key, const std::string& value) {
        const CliRunner::Result result = cli.run({QStringLiteral("settings"), QStringLiteral("set"),
                                                  QString::fromStdString(key), QString::fromStdString(value)});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    }

    void startRun() {
        engine = std::make_unique<QProcess>();
        engine->setProcessEnvironment(cli.environment());
        engine->setProcessChannelMode(QProcess::MergedChannels);
        engine->start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), QString::fromStdString(net.client()),
                       CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")});
        ASSERT_TRUE(engine->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return net.tunnelUp() || engine->state() == QProcess::NotRunning; }, 30000));
        ASSERT_TRUE(net.tunnelUp()) << output();
    }

    void stopRun() {
        ::kill(static_cast<pid_t>(engine->processId()), SIGINT);
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine->state() == QProcess::NotRunning; }, 20000)) << output();
        EXPECT_EQ(net.routing(), before);
    }

    std::string output() {
        log += engine ? engine->readAll().toStdString() : std::string();
        return log;
    }

    // Runs the programs below while tcpdump records the client's outer interface; gives the capture's file.
    std::string captureWhileUsingTheNetwork(const std::string& name) {
        const std::string capture = dir.file(name + ".pcap");
        const std::string tcpdumpLog = dir.file(name + "-tcpdump.log");
        {
            BackgroundProcess tcpdump(
                {"ip", "netns", "exec", net.client(), "tcpdump", "-i", "veth0", "-n", "-U", "-w", capture}, tcpdumpLog);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return readFile(tcpdumpLog).find("listening on") != std::string::npos; }, 10000))
                << readFile(tcpdumpLog);
            EXPECT_EQ(net.inClient("curl -sS --max-time 30 http://origin.test:" +
                                   std::to_string(NamespacePeers::kOriginPort) + "/small"),
                      kSmall)
                << output();
            EXPECT_EQ(net.inClient("getent ahostsv4 getent.test | head -n 1"), kServer + "      STREAM getent.test\n");
            EXPECT_EQ(net.inClient("dig +short +time=5 +tries=1 @192.0.2.53 dig.test A"), kServer + "\n");
            EXPECT_EQ(net.inClient("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                   "s.settimeout(10); s.sendto(b'echo', ('" +
                                   kServer + "', " + std::to_string(NamespacePeers::kEchoPort) +
                                   ")); print(s.recv(100).decode())\""),
                      "echo\n")
                << output();
            // The device drops ICMP: the ping gets no answer, and nothing of it may leave around the device.
            const std::string ping = net.inClient("ping -c 2 -W 2 " + kServer);
            EXPECT_NE(ping.find(" 0 received"), std::string::npos) << ping;
            // What is in flight reaches the capture before tcpdump stops.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return capture;
    }

    // The captured packets that match a tcpdump filter, one line each.
    std::string packets(const std::string& capture, const std::string& filter) {
        return runProcess({"tcpdump", "-r", capture, "-n", "-q", filter}).output;
    }

    Namespaces net;
    TempDir dir;
    CliRunner cli;
    std::unique_ptr<NamespacePeers> peers;
    std::unique_ptr<BackgroundProcess> dnsPeer;
    std::unique_ptr<QProcess> engine;
    std::string before;
    std::string log;
};

TEST_F(DnsLeakTest, WithDnsThroughVpnOnlyTheProxyServersPortIsSeenOutside) {
    struct Case {
        const char* name;
        const char* dns;
        const char* transport; // what the DNS over TLS/HTTPS server logged; empty: the plain server
    };
    const std::vector<Case> cases = {
        {"plain", Namespaces::kServer, ""},
        {"tls", "tls://198.18.0.2", "tls"},
        {"https", "https://198.18.0.2/dns-query", "https-post"},
    };
    importServer(kServer);
    set("pref_vpn_dns_through_vpn", "true");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("pref_vpn_dns", c.dns);
        const std::string queriesBefore = readFile(dir.file("dns.log")) + readFile(dir.file("encrypted.log"));
        startRun();
        const std::string capture = captureWhileUsingTheNetwork(c.name);
        stopRun();

        const std::string all = packets(capture, "");
        EXPECT_NE(all.find(kServer + "." + kProxyPort), std::string::npos) << "nothing captured:\n" << all;
        EXPECT_EQ(packets(capture, "not (" + kAllowed + ")"), "") << "left around the proxy";
        // The names were answered by the configured server, which the proxy reached from the server's side.
        if (*c.transport) {
            const std::string encrypted = readFile(dir.file("encrypted.log"));
            EXPECT_NE(encrypted.find(std::string(c.transport) + " " + kServer + " 1 dig.test"), std::string::npos)
                << encrypted;
        } else {
            const std::string plain = readFile(dir.file("dns.log"));
            EXPECT_NE(plain.find(kServer + " 1"), std::string::npos) << plain;
            EXPECT_EQ(plain.find(std::string(Namespaces::kClient) + " "), std::string::npos) << plain;
        }
        EXPECT_NE(readFile(dir.file("dns.log")) + readFile(dir.file("encrypted.log")), queriesBefore);
    }
}

// The server's name is asked of the DNS server directly once, before the tunnel routes anything: afterwards the
// capture shows no query for it, neither around the proxy nor (which could never be answered) through it.
TEST_F(DnsLeakTest, AServerGivenByNameIsResolvedBeforeTheTunnel) {
    importServer("proxy.test");
    set("pref_vpn_dns_through_vpn", "true");
    set("pref_vpn_dns", Namespaces::kServer);
    startRun();
    const std::string capture = captureWhileUsingTheNetwork("by-name");
    stopRun();
    EXPECT_EQ(packets(capture, "not (" + kAllowed + ")"), "") << "left around the proxy";
    // The only query from the client's own address is the one made before the tunnel.
    const std::string plain = readFile(dir.file("dns.log"));
    EXPECT_NE(plain.find(std::string(Namespaces::kClient) + " 1\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find(std::string(Namespaces::kClient) + " 1\n"),
              plain.rfind(std::string(Namespaces::kClient) + " 1\n"))
        << plain;
    EXPECT_NE(output().find("started"), std::string::npos) << output();
}

TEST_F(DnsLeakTest, WithoutTheSettingThePlainQueriesToTheServerAreSeen) {
    importServer(kServer);
    set("pref_vpn_dns", Namespaces::kServer);
    startRun();
    const std::string capture = captureWhileUsingTheNetwork("direct");
    stopRun();
    const std::string leaked = packets(capture, "not (" + kAllowed + ")");
    EXPECT_NE(leaked.find(std::string(Namespaces::kClient) + "."), std::string::npos) << leaked;
    EXPECT_NE(packets(capture, "udp and dst host " + kServer + " and dst port 53"), "") << leaked;
    EXPECT_EQ(packets(capture, "not (" + kAllowed + ") and not (host " + kServer + " and port 53)"), "")
        << "only the DNS queries leave around the proxy";
}

} // namespace
