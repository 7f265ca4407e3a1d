// Links as current servers write them, imported with kelmora-cli and carried by `kelmora-cli run`: a VMess
// link over plain TCP ("net":"tcp") relays UDP through v2ray's VMess inbound, the "host" of a WebSocket
// link is the Host of the upgrade request the server receives, and links with the Vision flow copy an inner TLS
// stream raw.
#include "CliRunFixture.h"
#include "support/GoPeers.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"
#include "support/PatternBody.h"
#include "support/UdpSupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace kelmora::engine::test;
using Json = nlohmann::ordered_json;

// Feeds share links to the real program, starts it, and sends traffic through its local proxy port
// to servers on loopback, so a link is judged by what reaches the far side. The fixture's helper
// imports, starts the run and waits for the port; an assertion failing in it returns only from the
// helper, which is why the tests wrap the call in ASSERT_NO_FATAL_FAILURE. Servers must be up
// before a link is built, because their ports go into its text. All runs share one fixed port, so
// a test with several links has to end one run and see the port close before starting the next.
class CliLinkTransportTest : public CliRunFixture {
protected:
    // Imports the link, runs it and waits for the proxy port.
    void connectThrough(const QString& link) {
        const CliRunner::Result imported = cli.run({QStringLiteral("import"), link});
        ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
        ASSERT_NO_FATAL_FAILURE(startRun());
        // A started process is not yet a listening one, so traffic has to wait for the port. The
        // run's output goes into the failure message, since it is where a refused link would
        // explain itself.
        ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();
    }
};

QString vmessLink(const Json& payload) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(payload.dump()).toBase64());
}

TEST_F(CliLinkTransportTest, VmessOverPlainTcpCarriesUdp) {
    TempDir serverDir;
    // The innermost extra braces make "clients" an array holding one object; with one pair fewer
    // the JSON would have an object there.
    const Json inbound = {{"protocol", "vmess"},
                          {"settings", {{"clients", {{{"id", V2rayServer::kUuid}, {"alterId", 0}}}}}},
                          {"streamSettings", {{"network", "tcp"}}}};
    V2rayServer v2ray(serverDir, {{"Vmess", inbound}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    const Json payload = {{"v", "2"},
                          {"ps", "Plain"},
                          {"add", "127.0.0.1"},
                          {"port", std::to_string(v2ray.port("Vmess"))},
                          {"id", V2rayServer::kUuid},
                          {"aid", "0"},
                          {"scy", "auto"},
                          {"net", "tcp"},
                          {"type", "none"},
                          {"tls", ""}};
    ASSERT_NO_FATAL_FAILURE(connectThrough(vmessLink(payload)));

    UdpEchoServer echo;
    SocksUdpClient client(proxyPort);
    // Reply code 0 is success in SOCKS5; without it there is no relay to send the datagram
    // through.
    ASSERT_EQ(client.replyCode(), 0);
    const std::optional<SocksUdpClient::Datagram> answer = client.roundTrip(loopback(echo.port()), "ping over vmess");
    ASSERT_TRUE(answer) << "no datagram came back";
    EXPECT_EQ(answer->payload, "ping over vmess");
    // Shows that the datagram really reached the echo server. A lower bound is used, so a datagram
    // sent twice does not fail the test.
    EXPECT_GE(echo.received(), 1);
}

// A server stand-in that keeps the head of the first request it receives: the WebSocket upgrade.
class UpgradeRecorder {
public:
    // Port 0 lets the system pick a free one, read back through port(). The slots run in this
    // thread's event loop, so the recorder accepts and reads only while the test is processing
    // events.
    UpgradeRecorder() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The head may arrive in pieces, even with the blank line split between two
                    // reads, so the search covers everything gathered so far and not just the
                    // latest chunk. The buffer is shared by all connections: a second attempt by
                    // the client is appended after the first.
                    m_head += socket->readAll();
                    if (m_head.contains("\r\n\r\n"))
                        socket->abort();
                });
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // Looks only at the text before the first blank line, and is meant to be called once
    // complete() is true. Splitting at '\n' leaves a '\r' on each line, which trimmed() removes
    // with the leading space: "Host: cdn.example\r" gives "cdn.example". The header name is
    // matched in any letter case, while the value keeps its own.
    [[nodiscard]] QByteArray host() const {
        for (const QByteArray& line : m_head.left(m_head.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith("host:"))
                return line.mid(5).trimmed();
        }
        return {};
    }
    [[nodiscard]] bool complete() const { return m_head.contains("\r\n\r\n"); }

private:
    QTcpServer m_server;
    QByteArray m_head;
};

TEST_F(CliLinkTransportTest, WebSocketHostOfTheLinkReachesTheServer) {
    UpgradeRecorder server;
    HttpTestServer origin; // never reached: the recorder is no proxy server
    const QString link = QStringLiteral("vless://%1@127.0.0.1:%2?type=ws&host=cdn.example&path=%2Fws&security=none#Ws")
                             .arg(QString::fromLatin1(V2rayServer::kUuid))
                             .arg(server.port());
    ASSERT_NO_FATAL_FAILURE(connectThrough(link));
    // Started without blocking, because the recorder needs this thread's event loop, which
    // qWaitFor keeps running. Curl's own result is not checked, since the recorder drops the
    // connection instead of answering.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("--noproxy"),
                QString(), QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxyPort),
                QStringLiteral("http://localhost:%1/").arg(origin.port())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.complete(); }, 15000)) << "no upgrade request arrived";
    EXPECT_EQ(server.host(), QByteArray("cdn.example"));
    curl.kill();
    curl.waitForFinished(5000);
}

// Links with the Vision flow, over REALITY and over TLS, imported and run by the program: an HTTPS download through
// the mixed inbound arrives whole, the Vision server (tests/peers/vision-server) copied it raw, and `kelmora-cli
// test` gives each link a delay.
TEST_F(CliLinkTransportTest, VisionLinksCarryHttpsRawAndGetADelay) {
    KELMORA_REQUIRE_GO_PEERS();
    // Declared ahead of the servers that use them, so the folders are destroyed after those
    // servers.
    TempDir siteDir, tlsDir, realityDir, originDir;
    TlsPeer::Options site;
    site.names = "camouflage.test";
    site.groups = "x25519";
    // Has to be running before the REALITY server is built, which is given its port. Its
    // certificate name is the same as the sni in the REALITY link.
    TlsPeer camouflage(siteDir, "camouflage", site);
    ASSERT_TRUE(camouflage.ready()) << camouflage.output();
    VisionServer overTls(tlsDir, {V2rayServer::kUuid});
    VisionServer overReality(realityDir, {V2rayServer::kUuid, true, "127.0.0.1:" + std::to_string(camouflage.port())});
    ASSERT_TRUE(overTls.ready() && overReality.ready()) << overTls.output() << overReality.output();
    HttpTestServer origin;
    TlsPeer::Options https;
    https.upstream = "127.0.0.1:" + std::to_string(origin.port());
    // Puts TLS in front of the plain HTTP origin. The download must itself be TLS, since that
    // inner stream is what Vision can pass on raw.
    TlsPeer httpsOrigin(originDir, "https", https);
    ASSERT_TRUE(httpsOrigin.ready()) << httpsOrigin.output();

    const QString uuid = QString::fromLatin1(V2rayServer::kUuid);
    // Each arg() call fills the lowest-numbered marker left, so the calls must match the markers
    // in number and order. The "%20" in the names also reads as a marker, number 20, and survives
    // only because no call is left over to fill it.
    const std::vector<std::pair<VisionServer*, QString>> links = {
        {&overReality, QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=reality&pbk=%3&sid=0123456789abcdef"
                                      "&sni=camouflage.test&fp=chrome&flow=xtls-rprx-vision#Vision%20Reality")
                           .arg(uuid)
                           .arg(overReality.port())
                           .arg(QString::fromStdString(overReality.publicKey()))},
        {&overTls, QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=tls&sni=localhost&allowInsecure=1"
                                  "&flow=xtls-rprx-vision#Vision%20TLS")
                       .arg(uuid)
                       .arg(overTls.port())},
    };
    const std::string body = patternBody(300000);
    for (const auto& [server, link] : links) {
        SCOPED_TRACE(link.toStdString());
        ASSERT_NO_FATAL_FAILURE(connectThrough(link)); // the last one imported is chosen
        // The outer limit of 25 seconds lies above curl's own 20, so a stalled download ends with
        // curl's error message. With socks5h the name is resolved by the proxy and not by curl.
        const ProcessResult fetched =
            runProcess({"curl", "-sS", "-k", "--http1.1", "--max-time", "20", "--noproxy", "", "-x",
                        "socks5h://127.0.0.1:" + std::to_string(proxyPort),
                        "https://localhost:" + std::to_string(httpsOrigin.port()) + "/bytes/300000"},
                       std::chrono::seconds(25));
        EXPECT_EQ(fetched.exitCode, 0);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300000 bytes of
        // body.
        EXPECT_TRUE(fetched.output == body) << fetched.output.size() << " bytes; " << runOutput();
        // The old listener must be gone before the next pass, or its wait for an open port would
        // succeed at once on the previous run.
        running->terminate();
        ASSERT_TRUE(running->waitForFinished(15000));
        ASSERT_TRUE(portBecomes(false, 10000));
        std::vector<nlohmann::json> reports;
        // The report may come a little after the run has ended, so it is polled for up to 50 times
        // 100 ms, about 5 seconds. The assignment inside the condition keeps the last answer for
        // the checks below.
        for (int i = 0; i < 50 && (reports = server->reports()).empty(); ++i)
            QTest::qWait(100);
        ASSERT_FALSE(reports.empty()) << server->output();
        EXPECT_EQ(reports.back()["downlink"], "direct") << reports.back().dump();
        EXPECT_EQ(reports.back()["uplink"], "direct") << reports.back().dump();
    }

    // Points the delay test at the local origin, so its result does not depend on an outside
    // network.
    ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_latency_test_url"),
                       QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port())})
                  .exitCode,
              0);
    const CliRunner::Result tested = cli.run({QStringLiteral("test")});
    ASSERT_EQ(tested.exitCode, 0) << tested.err.toStdString();
    const QMap<QString, QString> outcome = tested.outcomes();
    // Both links are still in the profile. Without this count, a link missing from the report
    // would go unnoticed by the loop below.
    ASSERT_EQ(outcome.size(), 2) << tested.out.toStdString();
    for (auto it = outcome.cbegin(); it != outcome.cend(); ++it)
        EXPECT_TRUE(CliRunner::isDelay(it.value())) << it.key().toStdString() << ": " << it.value().toStdString();
}

} // namespace
