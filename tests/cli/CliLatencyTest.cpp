// `kelmora-cli test` against a local v2ray server and `kelmora-cli run --stats` while a transfer runs
// through the connection; a subscription with a link of every kind the providers hand out, each with its delay.
#include "CliRunner.h"
#include "LoopbackHttpServer.h"
#include "config/ConfigReader.h"
#include "support/EveryKindOfLink.h"
#include "support/GoPeers.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace kelmora::engine::test;
using Json = nlohmann::json;

constexpr unsigned short proxyPort = 12334;

QString vlessLink(const char* uuid, unsigned short port, const QString& name) {
    return QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#%3")
        .arg(QString::fromLatin1(uuid))
        .arg(port)
        .arg(name);
}

// The identifiers of the stored configurations, in store order.
QStringList configIds(const CliRunner& cli) {
    QStringList ids;
    for (const QString& line : cli.run({QStringLiteral("list"), QStringLiteral("configs")}).outLines())
        ids.append(QString::fromStdString(Json::parse(line.toStdString())["id"].get<std::string>()));
    return ids;
}

class CliLatencyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(v2ray.ready()) << v2ray.output();
        ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_latency_test_url"),
                           QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port())})
                      .exitCode,
                  0);
    }

    TempDir serverDir;
    V2rayServer v2ray{serverDir, {{"VlessTcp", V2rayServer::vlessTcpInbound()}}};
    HttpTestServer origin;
    CliRunner cli;
};

TEST_F(CliLatencyTest, PrintsADelayForAWorkingConfigurationAndAWordForBrokenOnes) {
    const unsigned short port = v2ray.port("VlessTcp");
    for (const QString& link : {vlessLink(V2rayServer::kUuid, port, QStringLiteral("Working")),
                                vlessLink("00000000-0000-4000-8000-000000000000", port, QStringLiteral("WrongUuid")),
                                vlessLink(V2rayServer::kUuid, freePort(), QStringLiteral("ClosedPort"))})
        ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
    const QStringList ids = configIds(cli);
    ASSERT_EQ(ids.size(), 3);

    // No identifiers: every configuration. Lines come as tests end, so their order is free.
    const CliRunner::Result all = cli.run({QStringLiteral("test")});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    QMap<QString, QString> outcome = all.outcomes();
    ASSERT_EQ(outcome.size(), 3) << all.out.toStdString();
    EXPECT_TRUE(CliRunner::isDelay(outcome[ids[0]])) << outcome[ids[0]].toStdString();
    EXPECT_TRUE(outcome[ids[1]] == QStringLiteral("error") || outcome[ids[1]] == QStringLiteral("timeout"))
        << outcome[ids[1]].toStdString();
    EXPECT_EQ(outcome[ids[2]], QStringLiteral("error"));

    // Chosen identifiers only; one that names nothing is an error of its own.
    const CliRunner::Result chosen = cli.run({QStringLiteral("test"), ids[0], QStringLiteral("nosuchid")});
    ASSERT_EQ(chosen.exitCode, 0);
    QStringList lines = chosen.outLines();
    lines.sort();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(QStringLiteral("nosuchid\terror"))) << chosen.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(ids[0] + QLatin1Char('\t')) || lines[1].startsWith(ids[0] + QLatin1Char('\t')));
}

TEST_F(CliLatencyTest, PlainShadowsocks2022LinksImportAndCarryTheDelayTest) {
    TempDir peerDir;
    std::vector<std::unique_ptr<Ss2022Server>> servers;
    for (const char* method : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"}) {
        servers.push_back(std::make_unique<Ss2022Server>(peerDir, method));
        ASSERT_TRUE(servers.back()->ready()) << servers.back()->log();
        // The form such servers hand out: the method and the key, percent-encoded, as the user-info.
        const QString link =
            QStringLiteral("ss://") + QString::fromLatin1(method) + QLatin1Char(':') +
            QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(servers.back()->key()))) +
            QStringLiteral("@127.0.0.1:") + QString::number(servers.back()->port());
        const CliRunner::Result imported = cli.run({QStringLiteral("import"), link});
        ASSERT_EQ(imported.exitCode, 0) << link.toStdString() << ": " << imported.err.toStdString();
    }
    const QStringList ids = configIds(cli);
    ASSERT_EQ(ids.size(), 3);
    const CliRunner::Result tested = cli.run({QStringLiteral("test")});
    ASSERT_EQ(tested.exitCode, 0) << tested.err.toStdString();
    const QMap<QString, QString> outcome = tested.outcomes();
    ASSERT_EQ(outcome.size(), 3) << tested.out.toStdString();
    for (const QString& id : ids)
        EXPECT_TRUE(CliRunner::isDelay(outcome[id])) << id.toStdString() << ": " << outcome[id].toStdString();
    for (const auto& server : servers)
        EXPECT_NE(server->log().find("tcp 127.0.0.1:" + std::to_string(origin.port())), std::string::npos)
            << server->log();
}

TEST_F(CliLatencyTest, RunWithStatsPrintsTheConnectionsTrafficEverySecond) {
    ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
    ASSERT_EQ(cli.run({QStringLiteral("import"),
                       vlessLink(V2rayServer::kUuid, v2ray.port("VlessTcp"), QStringLiteral("Local"))})
                  .exitCode,
              0);
    QProcess running;
    running.setProcessEnvironment(cli.environment());
    running.start(CliRunner::program(), cli.profileArguments({QStringLiteral("run"), QStringLiteral("--stats")}));
    ASSERT_TRUE(running.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return waitForPort(proxyPort, std::chrono::milliseconds(50)); }, 30000));

    constexpr int body = 4 * 1024 * 1024;
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/bytes/" + std::to_string(body);
    const ProcessResult download = runProcess({"curl", "-sS", "-o", "/dev/null", "--max-time", "30", "--noproxy", "",
                                               "-x", "http://127.0.0.1:" + std::to_string(proxyPort), url});
    ASSERT_EQ(download.exitCode, 0);

    // Lines keep coming once a second; wait for one that has seen the whole download.
    QByteArray output;
    Json last;
    const bool complete = QTest::qWaitFor(
        [&] {
            output += running.readAllStandardOutput();
            const QList<QByteArray> lines = output.trimmed().split('\n');
            if (lines.isEmpty() || lines.back().isEmpty())
                return false;
            last = Json::parse(lines.back().toStdString(), nullptr, false);
            return last.is_object() && last.value("downlinkTotal", 0LL) >= body;
        },
        15000);
    ::kill(static_cast<pid_t>(running.processId()), SIGINT);
    ASSERT_TRUE(running.waitForFinished(20000));
    ASSERT_TRUE(complete) << output.toStdString();
    for (const char* key : {"uplinkSpeed", "downlinkSpeed", "uplinkTotal", "downlinkTotal"})
        EXPECT_TRUE(last.contains(key)) << key;
    // The totals are payload: the body, plus the request and answer heads well within 1 %.
    EXPECT_LE(last["downlinkTotal"].get<double>(), body * 1.01);
    EXPECT_GT(last["uplinkTotal"].get<long long>(), 0);
    // Some line saw the download going at a speed.
    bool sawSpeed = false;
    for (const QByteArray& line : output.trimmed().split('\n')) {
        const Json stats = Json::parse(line.toStdString(), nullptr, false);
        sawSpeed = sawSpeed || (stats.is_object() && stats.value("downlinkSpeed", 0LL) > 0);
    }
    EXPECT_TRUE(sawSpeed) << output.toStdString();
}

// A gRPC link (through our gun server to v2ray's VLESS inbound) and an HTTP/2 link (v2ray's "http" transport), both
// over TLS: the generated document is one the engine takes, and the delay test goes through each.
TEST_F(CliLatencyTest, GrpcAndHttp2LinksGenerateAcceptedDocumentsAndCarryTheDelayTest) {
    KELMORA_REQUIRE_GO_PEERS();
    TempDir peerDir;
    TestCertificate certificate = TestCertificate::make(peerDir);
    ASSERT_TRUE(certificate.ok);
    Json h2Inbound = V2rayServer::vlessTcpInbound();
    h2Inbound["streamSettings"] = {
        {"network", "http"},
        {"security", "tls"},
        {"tlsSettings",
         {{"certificates", {{{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}}}}}},
        {"httpSettings", {{"host", {"h2.example"}}, {"path", "/h2"}}}};
    V2rayServer servers(peerDir, {{"h2", h2Inbound}});
    ASSERT_TRUE(servers.ready()) << servers.output();
    GunServer gun(peerDir, {{"tunnel", v2ray.port("VlessTcp")}}, &certificate);
    ASSERT_TRUE(gun.ready()) << gun.log();
    struct Case {
        QString link;
        kelmora::engine::TransportKind kind;
    };
    const QString uuid = QString::fromLatin1(V2rayServer::kUuid);
    const Case cases[] = {
        {QStringLiteral("vless://%1@127.0.0.1:%2?type=grpc&serviceName=tunnel&security=tls&sni=localhost"
                        "&allowInsecure=1#Grpc")
             .arg(uuid)
             .arg(gun.port()),
         kelmora::engine::TransportKind::Grpc},
        {QStringLiteral("vless://%1@127.0.0.1:%2?type=http&host=h2.example&path=/h2&security=tls&sni=localhost"
                        "&allowInsecure=1#Http2")
             .arg(uuid)
             .arg(servers.port("h2")),
         kelmora::engine::TransportKind::Http},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        CliRunner profile;
        ASSERT_EQ(profile
                      .run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_latency_test_url"),
                            QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port())})
                      .exitCode,
                  0);
        const CliRunner::Result imported = profile.run({QStringLiteral("import"), c.link});
        ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
        const CliRunner::Result generated = profile.run({QStringLiteral("generate")});
        ASSERT_EQ(generated.exitCode, 0) << generated.err.toStdString();
        const QString path = QDir(profile.workingDirectory()).filePath(QStringLiteral("connection.json"));
        kelmora::engine::Config config;
        ASSERT_NO_THROW(config = kelmora::engine::ConfigReader::readFile(path.toStdString()));
        bool found = false;
        for (const auto& outbound : config.outbounds)
            found = found || (outbound.transport.kind == c.kind && outbound.tls.enabled);
        EXPECT_TRUE(found);
        const CliRunner::Result tested = profile.run({QStringLiteral("test")});
        ASSERT_EQ(tested.exitCode, 0) << tested.err.toStdString();
        const QMap<QString, QString> outcome = tested.outcomes();
        ASSERT_EQ(outcome.size(), 1) << tested.out.toStdString();
        EXPECT_TRUE(CliRunner::isDelay(outcome.first())) << tested.out.toStdString();
    }
    EXPECT_NE(gun.log().find("call /tunnel/Tun"), std::string::npos) << gun.log();
    EXPECT_NE(servers.accessLog().find("tcp:127.0.0.1:" + std::to_string(origin.port())), std::string::npos)
        << servers.accessLog();
}

// One subscription body with a link of each kind providers hand out, each to a real server on loopback (see
// EveryKindOfLink). The import stores every one, and the delay test gives every one a delay.
TEST_F(CliLatencyTest, ASubscriptionWithEveryKindOfLinkGivesEachADelay) {
    KELMORA_REQUIRE_GO_PEERS();
    EveryKindOfLink servers;
    ASSERT_TRUE(servers.ready()) << servers.output();
    LoopbackHttpServer provider;
    const QByteArray body = QByteArray::fromStdString(servers.body());
    provider.setHandler([body](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.body = body;
        return response;
    });
    const CliRunner::Result imported = cli.run({QStringLiteral("import"), provider.url(QStringLiteral("/sub"))});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    const QStringList ids = configIds(cli);
    ASSERT_EQ(ids.size(), static_cast<qsizetype>(servers.entries().size()))
        << imported.out.toStdString() << imported.err.toStdString();

    // A first round: the REALITY server probes the site it imitates on its first client, and holds that client.
    ASSERT_EQ(cli.run({QStringLiteral("test")}).exitCode, 0);
    QMap<QString, QString> names;
    for (const QString& line : cli.run({QStringLiteral("list"), QStringLiteral("configs")}).outLines()) {
        const Json config = Json::parse(line.toStdString());
        names[QString::fromStdString(config["id"].get<std::string>())] =
            QString::fromStdString(config["record"]["remarks"].get<std::string>());
    }
    QStringList expectedNames;
    for (const EveryKindOfLink::Entry& entry : servers.entries())
        expectedNames << QString::fromStdString(entry.name);
    QStringList storedNames = names.values();
    storedNames.sort();
    expectedNames.sort();
    EXPECT_EQ(storedNames, expectedNames);
    const CliRunner::Result tested = cli.run({QStringLiteral("test")});
    ASSERT_EQ(tested.exitCode, 0) << tested.err.toStdString();
    QMap<QString, QString> outcome = tested.outcomes();
    ASSERT_EQ(outcome.size(), ids.size()) << tested.out.toStdString();
    for (const QString& id : ids)
        EXPECT_TRUE(CliRunner::isDelay(outcome[id])) << names[id].toStdString() << ": " << outcome[id].toStdString();
}

} // namespace
