// kelmora-cli on a store whose file system says no: a small tmpfs that fills during an import, and a
// read-only bind mount. Each case runs in a mount namespace of its own (root only; skipped otherwise),
// which takes its mounts along when it ends.
#include "CliRunner.h"
#include "LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

const QString trojanLink =
    QStringLiteral("trojan://secret-1@example.net:8443?security=tls&sni=example.net#Trojan%20One");

class CliMountTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a mount namespace";
        QDir(cli.profile()).mkpath(QStringLiteral("data"));
    }

    // Runs the shell script in a new mount namespace with the program's environment; $CLI, $PROFILE and
    // $HOME_DIR are set. Gives what it printed on standard output and standard error, and its exit code.
    CliRunner::Result inNamespace(const QString& script) {
        QProcess process;
        QProcessEnvironment environment = cli.environment();
        environment.insert(QStringLiteral("CLI"), CliRunner::program());
        environment.insert(QStringLiteral("PROFILE"), cli.profile());
        environment.insert(QStringLiteral("HOME_DIR"), cli.home());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                       QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("set -u\n") + script});
        CliRunner::Result result;
        // This thread's event loop runs meanwhile: loopback servers of the test answer the program.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000)) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    CliRunner cli;
};

// A runtime folder on a file system mounted noexec (as /tmp is on many machines, the fallback for su, sudo and
// cron): the core library is loaded where it is installed, never from that folder, so the core still runs.
TEST_F(CliMountTest, TheCoreRunsWithARuntimeFolderMountedNoexec) {
    ASSERT_EQ(cli.run({QStringLiteral("import"),
                       QStringLiteral("vless://5783a3e7-e373-51cd-8642-c83782b807c5@127.0.0.1:9?type=tcp#Nowhere")})
                  .exitCode,
              0);
    const CliRunner::Result result =
        inNamespace(QStringLiteral("mkdir -p \"$PROFILE/runtime\" && mount -t tmpfs -o noexec,nosuid,mode=0700 tmpfs "
                                   "\"$PROFILE/runtime\" || exit 99\n"
                                   "\"$CLI\" --profile \"$PROFILE\" test\n"
                                   "echo \"test exit $?\"\n"));
    ASSERT_NE(result.exitCode, 99) << result.err.toStdString();
    EXPECT_TRUE(result.out.endsWith(QStringLiteral("test exit 0\n")))
        << result.out.toStdString() << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("failed to map segment"))) << result.err.toStdString();
}

// A provider-information answer whose "domainInfo" nests 100 000 levels (about 600 KB, far under the size
// limit) is no answer: the link is imported without a provider. The program trusts the test's authority
// through a certificate folder mounted over the system's own.
TEST_F(CliMountTest, ADeeplyNestedProviderAnswerIsNoAnswer) {
    LoopbackHttpServer provider(LoopbackHttpServer::Tls::Trusted);
    provider.serve(
        {200,
         {},
         "{\"domainInfo\":{\"id\":\"x\",\"deep\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}"});
    ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_provider_info_url"),
                       provider.url(QString())})
                  .exitCode,
              0);
    const CliRunner::Result result = inNamespace(
        QStringLiteral(
            "mkdir \"$HOME_DIR/certs\" && cp \"%1\" \"$HOME_DIR/certs/\" && openssl rehash \"$HOME_DIR/certs\" "
            "&& mount --bind \"$HOME_DIR/certs\" /etc/ssl/certs || exit 99\n"
            "\"$CLI\" --profile \"$PROFILE\" import '%2'\n"
            "echo \"import exit $?\"\n")
            .arg(LoopbackHttpServer::dataPath(QStringLiteral("ca.pem")), trojanLink));
    ASSERT_NE(result.exitCode, 99) << result.err.toStdString();
    EXPECT_EQ(result.out, QStringLiteral("1\nimport exit 0\n")) << result.err.toStdString();
    EXPECT_EQ(provider.requests().size(), 1) << "the provider was asked";
    const CliRunner::Result subs = cli.run({QStringLiteral("list"), QStringLiteral("subs")});
    EXPECT_TRUE(subs.out.isEmpty()) << "no provider subscription was made";
}

// A full disk ends a file import with the reason and a failed exit; what was stored before is whole.
TEST_F(CliMountTest, AFullDiskEndsTheImportWithItsReason) {
    const QString file = QDir(cli.home()).filePath(QStringLiteral("many.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < 40000; ++i)
            out.write(QStringLiteral("trojan://secret-%1@example.net:8443#line%1\n").arg(i).toUtf8());
    }
    const CliRunner::Result result =
        inNamespace(QStringLiteral("mount -t tmpfs -o size=4m tmpfs \"$PROFILE/data\" || exit 99\n"
                                   "\"$CLI\" --profile \"$PROFILE\" import --file \"$HOME_DIR/many.txt\"\n"
                                   "echo \"import exit $?\"\n"
                                   "\"$CLI\" --profile \"$PROFILE\" list configs > \"$HOME_DIR/listed.txt\"\n"
                                   "echo \"list exit $?\"\n"));
    ASSERT_NE(result.exitCode, 99) << "no tmpfs: " << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("import exit 1\n"))) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("Ошибка: недостаточно места на диске\n")))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("Не все строки импортированы успешно")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("list exit 0\n")))
        << result.out.toStdString() << result.err.toStdString();
    // Whole batches, in file order, each listed configuration with its record.
    QFile listed(QDir(cli.home()).filePath(QStringLiteral("listed.txt")));
    ASSERT_TRUE(listed.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = listed.readAll().split('\n');
    qsizetype count = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        EXPECT_EQ(Json::parse(line.toStdString()).at("record").at("remarks"), "line" + std::to_string(count));
        ++count;
    }
    EXPECT_LT(count, 40000);
    EXPECT_EQ(count % 5000, 0) << count;
}

// Reading commands work on a store that cannot be written, also without administrator rights (whose start
// would otherwise write the connection mode); a change is refused with the store's reason.
TEST_F(CliMountTest, ReadingCommandsWorkOnAReadOnlyStore) {
    ASSERT_EQ(cli.run({QStringLiteral("import"), trojanLink}).exitCode, 0);
    ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_vpn_dns"),
                       QStringLiteral("1.1.1.1")})
                  .exitCode,
              0);
    const QString listedBefore = cli.run({QStringLiteral("list"), QStringLiteral("configs")}).out;
    ASSERT_FALSE(listedBefore.isEmpty());
    const CliRunner::Result result = inNamespace(
        QStringLiteral(
            "chown -R 65534:65534 \"$PROFILE\" \"$HOME_DIR\" || exit 99\n"
            "mount --bind \"$PROFILE/data\" \"$PROFILE/data\" && mount -o remount,bind,ro \"$PROFILE/data\" || exit "
            "99\n"
            "as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups \"$CLI\" --profile \"$PROFILE\" \"$@\"; }\n"
            "as_user list configs; echo \"list exit $?\"\n"
            "as_user settings get pref_vpn_dns; echo \"get exit $?\"\n"
            "as_user import \"$1\"; echo \"import exit $?\"\n"
            "chown -R 0:0 \"$HOME_DIR\"\n")
            .replace(QStringLiteral("\"$1\""), QLatin1Char('\'') + trojanLink + QLatin1Char('\'')));
    ASSERT_NE(result.exitCode, 99) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(listedBefore + QStringLiteral("list exit 0\n")))
        << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("\"1.1.1.1\"\nget exit 0\n"))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("import exit 1\n"))) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("readonly database"))) << result.err.toStdString();
}

} // namespace
