// `kelmora-cli run`: the selected configuration through the core library to a local v2ray server, with
// a request through the proxy port; SIGINT stops the core, which closes the port and gives the GNOME
// proxy settings back as they were.
#include "CliRunFixture.h"
#include "services/SingleInstanceChannel.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using namespace kelmora::engine::test;

using CliRunTest = CliRunFixture;

TEST_F(CliRunTest, CarriesARequestThroughV2rayAndStopsCleanlyOnSigint) {
    TempDir serverDir;
    V2rayServer v2ray(serverDir, {{"VlessTcp", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    HttpTestServer origin;

    const QString link = QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#Local")
                             .arg(QString::fromLatin1(V2rayServer::kUuid))
                             .arg(v2ray.port("VlessTcp"));
    ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);

    // A proxy configuration of the user's own, which the connection must give back.
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("auto"));
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("corp"));
    ASSERT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
              QStringLiteral("'auto'"));

    startRun();
    ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();
    // The core opens its port first, then points the desktop at it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return cli.gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) ==
                   QStringLiteral("'manual'");
        },
        10000));
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")),
              QStringLiteral("'127.0.0.1'"));
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")),
              QString::number(proxyPort));

    // "localhost" is a name, so the private-address bypass does not apply: the request takes the proxy.
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/bytes/65536";
    const ProcessResult result = runProcess({"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
                                             "http://127.0.0.1:" + std::to_string(proxyPort), url});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output == patternBody(65536)) << result.output.size() << " bytes";
    const std::string access = v2ray.accessLog();
    EXPECT_NE(access.find("localhost:" + std::to_string(origin.port())), std::string::npos) << access;

    ::kill(static_cast<pid_t>(running->processId()), SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->state() == QProcess::NotRunning; }, 20000)) << runOutput();
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0) << runOutput();
    EXPECT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(200)));
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
              QStringLiteral("'auto'"));
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")),
              QStringLiteral("'corp'"));
}

// Started with a soft limit of 256 open files, the core raises it to the hard limit and serves 600 clients
// at once (each holds a descriptor; the greeting of each is answered).
TEST_F(CliRunTest, ServesMoreClientsAtOnceThanTheSoftOpenFilesLimitItStartedWith) {
    const QString link = QStringLiteral("vless://%1@127.0.0.1:9?type=tcp&security=none#Local")
                             .arg(QString::fromLatin1(V2rayServer::kUuid));
    ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
    running = std::make_unique<QProcess>();
    running->setProcessEnvironment(cli.environment());
    running->start(QStringLiteral("prlimit"), QStringList{QStringLiteral("--nofile=256:8192"), CliRunner::program()} +
                                                  cli.profileArguments({QStringLiteral("run")}));
    ASSERT_TRUE(running->waitForStarted(5000));
    ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();

    QFile limits(QStringLiteral("/proc/%1/limits").arg(running->processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QByteArray table = limits.readAll();
    const QByteArray row = table.mid(table.indexOf("Max open files"), 60).simplified();
    EXPECT_TRUE(row.startsWith("Max open files 8192 8192")) << row.toStdString();

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 600; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, proxyPort);
        clients.push_back(std::move(client));
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitForConnected(5000));
        client->write(QByteArray("\x05\x01\x00", 3)); // SOCKS5: no authentication
    }
    int answered = 0;
    for (auto& client : clients) {
        if ((client->bytesAvailable() >= 2 || client->waitForReadyRead(10000)) &&
            client->read(2) == QByteArray("\x05\x00", 2))
            ++answered;
    }
    EXPECT_EQ(answered, 600);
    EXPECT_FALSE(runOutput().find("Too many open files") != std::string::npos);
}

TEST_F(CliRunTest, RefusesWithoutASelectionAndWhileTheWindowProgramIsConnected) {
    const CliRunner::Result none = cli.run({QStringLiteral("run")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, QStringLiteral("Ошибка при подключении VPN: Кофигурация не выбрана\n"));
    EXPECT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100)));

    // The window program runs on the profile, and its connection holds the proxy port.
    SingleInstanceChannel window(cli.endpoint());
    ASSERT_TRUE(window.init({}));
    QTcpServer connection;
    ASSERT_TRUE(connection.listen(QHostAddress::LocalHost, proxyPort));
    const CliRunner::Result refused = cli.run({QStringLiteral("run")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              QStringLiteral("Kelmora is running on this profile and is connected: disconnect it first\n"));
}

// A run killed while connected leaves GNOME's and KDE's proxy on its port; the next run puts back the user's own
// proxy before it connects, so that its own stop gives that back too rather than the stuck value.
// Every catchable signal that ends a run gives the user's proxy back: the ending ones take the orderly way, a
// crash signal hands the repair to a helper that acts once the crashed process is gone. A reader of the
// statistics that goes away ends the printing only.
TEST_F(CliRunTest, EverySignalThatEndsARunGivesTheUsersProxyBack) {
    const QString link = QStringLiteral("vless://%1@127.0.0.1:9?type=tcp&security=none#Nowhere")
                             .arg(QString::fromLatin1(V2rayServer::kUuid));
    ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("manual"));
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("corp"));
    const auto gnomeHost = [&] {
        return cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"));
    };
    const struct {
        const char* name;
        int signal;
        bool statsReaderGone;
    } cases[] = {
        {"SIGHUP", SIGHUP, false},   {"SIGUSR1", SIGUSR1, false},
        {"SIGQUIT", SIGQUIT, false}, {"SIGTERM after the reader went", SIGTERM, true},
        {"SIGSEGV", SIGSEGV, false}, {"SIGABRT", SIGABRT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `run --stats | head -c 1`: the reader goes after the first byte; the run prints once a second.
        int pipeEnds[2] = {-1, -1};
        if (c.statsReaderGone) {
            ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
            startRun({QStringLiteral("--stats")}, pipeEnds[1]);
            ::close(pipeEnds[1]);
        } else {
            startRun();
        }
        ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gnomeHost() == QStringLiteral("'127.0.0.1'"); }, 10000));
        if (c.statsReaderGone) {
            char first = 0;
            ASSERT_EQ(::read(pipeEnds[0], &first, 1), 1);
            ::close(pipeEnds[0]);
            QTest::qWait(2500); // two more lines were printed into the closed pipe meanwhile
            ASSERT_EQ(running->state(), QProcess::Running) << runOutput();
            EXPECT_TRUE(portBecomes(true, 1000));
        }
        ::kill(static_cast<pid_t>(running->processId()), c.signal);
        ASSERT_TRUE(QTest::qWaitFor([&] { return running->state() == QProcess::NotRunning; }, 20000)) << runOutput();
        EXPECT_TRUE(portBecomes(false, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return gnomeHost() == QStringLiteral("'corp'"); }, 15000))
            << gnomeHost().toStdString() << "\n"
            << runOutput();
    }
}

TEST_F(CliRunTest, AKilledRunsStuckProxyIsPutBackByTheNextRun) {
    const QString link = QStringLiteral("vless://%1@127.0.0.1:9?type=tcp&security=none#Nowhere")
                             .arg(QString::fromLatin1(V2rayServer::kUuid));
    ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
    cli.setEnvironment(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("manual"));
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("corp"));
    cli.setGsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128"));
    const QByteArray usersKde = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://corp 3128\n";
    {
        QFile file(cli.kioslaverc());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(usersKde);
    }
    const auto kde = [&] {
        QFile file(cli.kioslaverc());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto gnomeHost = [&] {
        return cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"));
    };

    startRun();
    ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gnomeHost() == QStringLiteral("'127.0.0.1'"); }, 10000));
    EXPECT_TRUE(kde().contains("httpProxy=http://127.0.0.1 12334\n")) << kde().toStdString();
    running->kill();
    ASSERT_TRUE(running->waitForFinished(10000));
    ASSERT_TRUE(portBecomes(false, 10000));
    EXPECT_EQ(gnomeHost(), QStringLiteral("'127.0.0.1'")) << "the kill left nothing to put back";

    startRun();
    ASSERT_TRUE(portBecomes(true, 30000)) << runOutput();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gnomeHost() == QStringLiteral("'127.0.0.1'"); }, 10000));
    ::kill(static_cast<pid_t>(running->processId()), SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->state() == QProcess::NotRunning; }, 20000)) << runOutput();
    const std::string output = runOutput();
    EXPECT_NE(output.find("put back as it was"), std::string::npos) << output;
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
              QStringLiteral("'manual'"));
    EXPECT_EQ(gnomeHost(), QStringLiteral("'corp'"));
    EXPECT_EQ(cli.gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")),
              QStringLiteral("3128"));
    EXPECT_EQ(kde(), usersKde);
}

} // namespace
