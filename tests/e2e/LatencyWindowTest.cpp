// The delay test and the live traffic as a user meets them: the real program on a virtual X server,
// configurations for a local v2ray server in its store, "Проверить задержку" pressed with the pointer,
// and the connection's speeds and totals on the connection screen while a download runs through it.
#include "ProgramTest.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "subscription/ImportService.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace kelmora::engine::test;

constexpr unsigned short proxyPort = 12334;

class LatencyWindowTest : public ProgramTest {
protected:
    LatencyWindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (!startXvfb(880))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(v2ray.ready()) << v2ray.output();
        ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        // The working one is stored last, so it is the selected one.
        for (const auto& [name, port] : {std::pair{"Broken", freePort()}, std::pair{"Working", v2ray.port("vless")}}) {
            const QString link = QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#%3")
                                     .arg(QString::fromLatin1(V2rayServer::kUuid))
                                     .arg(port)
                                     .arg(QLatin1String(name));
            const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(link);
            ASSERT_TRUE(configuration.has_value());
            configs.encodeConfig(QString(), *configuration);
        }
        store.setString(QStringLiteral("settings_pref_latency_test_url"),
                        QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port()));
    }

    void startWindow() {
        startFirst();
        ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
        ASSERT_TRUE(waitUntilGone(named(QStringLiteral("listsLoading")), 60000)) << firstOutput().toStdString();
    }

    // Turns the wheel over the connection list until both rows are on screen.
    bool scrollToRows() {
        const std::optional<QJsonObject> list = waitForItem(named(QStringLiteral("configList")));
        if (!list)
            return false;
        const QJsonObject rect = list->value(QStringLiteral("rect")).toObject();
        pointAt(QPoint(rect.value(QStringLiteral("x")).toInt() + 100, centreY(*list)));
        const auto shown = [&] {
            return !shownItems(saying(QStringLiteral("Working"))).isEmpty() &&
                   !shownItems(saying(QStringLiteral("Broken"))).isEmpty();
        };
        for (int turn = 0; turn < 20 && !shown(); ++turn)
            wheel(false);
        // On to the end of the list, so that the last row's result line is not under the navigation bar.
        for (int turn = 0; turn < 5; ++turn)
            wheel(false);
        return shown();
    }

    static int centreY(const QJsonObject& item) {
        const QJsonObject rect = item.value(QStringLiteral("rect")).toObject();
        return rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    }

    // The result shown on the row titled `title`: the "latency" text just below the title.
    QString latencyOfRow(const QString& title) {
        const QJsonArray titles = shownItems(saying(title));
        if (titles.isEmpty())
            return {};
        const int titleY = centreY(titles.first().toObject());
        for (const QJsonValue& value : shownItems(named(QStringLiteral("latency")))) {
            const int y = centreY(value.toObject());
            if (y > titleY && y - titleY < 50)
                return value.toObject().value(QStringLiteral("text")).toString();
        }
        return {};
    }

    TempDir serverDir;
    V2rayServer v2ray{serverDir, {{"vless", V2rayServer::vlessTcpInbound()}}};
    HttpTestServer origin;
};

TEST_F(LatencyWindowTest, TheToolbarActionShowsADelayOnTheWorkingRowAndAFailureOnTheBrokenOne) {
    startWindow();
    EXPECT_TRUE(shownItems(named(QStringLiteral("latency"))).isEmpty()) << "a result before any test";
    ASSERT_TRUE(scrollToRows());
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("latencyTest"))));
    const QRegularExpression delay(QStringLiteral("^\\d+ мс$"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return delay.match(latencyOfRow(QStringLiteral("Working"))).hasMatch(); }, 20000))
        << QJsonDocument(shownItems()).toJson(QJsonDocument::Compact).toStdString() << firstOutput().toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return latencyOfRow(QStringLiteral("Broken")) == QStringLiteral("ошибка"); }, 20000))
        << latencyOfRow(QStringLiteral("Broken")).toStdString();
    // The request went through the configuration's server.
    EXPECT_NE(v2ray.accessLog().find("127.0.0.1:" + std::to_string(origin.port())), std::string::npos);

    // Sorting the card puts the working row first.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("sortConfigsByLatency"))));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray working = shownItems(saying(QStringLiteral("Working")));
            const QJsonArray broken = shownItems(saying(QStringLiteral("Broken")));
            return !working.isEmpty() && !broken.isEmpty() &&
                   centreY(working.first().toObject()) < centreY(broken.first().toObject());
        },
        5000));
}

TEST_F(LatencyWindowTest, QuittingDuringATestDoesNotWaitForIt) {
    // Servers that take every connection and never answer: each of them holds its test for the whole
    // time limit, so the test as a whole would run for about a minute.
    SilentListener silent;
    {
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        for (int i = 0; i < 200; ++i) {
            const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(
                QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#Silent%3")
                    .arg(QString::fromLatin1(V2rayServer::kUuid))
                    .arg(silent.port())
                    .arg(i));
            ASSERT_TRUE(configuration.has_value());
            configs.encodeConfig(QString(), *configuration);
        }
    }
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("latencyTest"))));
    // Under way: the rows show the test's ellipsis.
    const std::optional<QJsonObject> list = waitForItem(named(QStringLiteral("configList")));
    ASSERT_TRUE(list);
    pointAt(QPoint(list->value(QStringLiteral("rect")).toObject().value(QStringLiteral("x")).toInt() + 100,
                   centreY(*list)));
    const auto testing = [&] {
        for (const QJsonValue& value : shownItems(named(QStringLiteral("latency"))))
            if (value.toObject().value(QStringLiteral("text")).toString() == QStringLiteral("…"))
                return true;
        return false;
    };
    for (int turn = 0; turn < 20 && !testing(); ++turn)
        wheel(false);
    ASSERT_TRUE(QTest::qWaitFor(testing, 15000))
        << QJsonDocument(shownItems(named(QStringLiteral("latency")))).toJson(QJsonDocument::Compact).toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGTERM), 0);
    EXPECT_TRUE(first->waitForFinished(15000)) << "the program waited for the delay test to end";
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0) << firstOutput().toStdString();
}

TEST_F(LatencyWindowTest, WhileConnectedTheScreenShowsTheSpeedsAndTotals) {
    startWindow();
    EXPECT_TRUE(shownItems(named(QStringLiteral("downlinkTotal"))).isEmpty()) << "traffic shown while disconnected";
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    ASSERT_TRUE(QTest::qWaitFor([] { return waitForPort(proxyPort, std::chrono::milliseconds(50)); }, 30000))
        << firstOutput().toStdString();
    ASSERT_TRUE(waitForItem(named(QStringLiteral("downlinkTotal"))));
    // The panel makes the head taller; the screen stays at its top, the connection time in view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shownItems(named(QStringLiteral("elapsed"))).isEmpty(); }, 2000))
        << "the connection time scrolled out of view when the traffic panel appeared";

    const std::string url =
        "http://localhost:" + std::to_string(origin.port()) + "/bytes/" + std::to_string(3 * 1024 * 1024);
    const ProcessResult download = runProcess({"curl", "-sS", "-o", "/dev/null", "--max-time", "30", "--noproxy", "",
                                               "-x", "http://127.0.0.1:" + std::to_string(proxyPort), url});
    ASSERT_EQ(download.exitCode, 0);
    const auto textOf = [&](const char* name) {
        const QJsonArray items = shownItems(named(QString::fromLatin1(name)));
        return items.isEmpty() ? QString() : items.first().toObject().value(QStringLiteral("text")).toString();
    };
    // 3 MiB and the heads: "3,0 МБ".
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf("downlinkTotal") == QStringLiteral("3,0 МБ"); }, 10000))
        << textOf("downlinkTotal").toStdString();
    EXPECT_TRUE(textOf("uplinkTotal").endsWith(QStringLiteral(" Б")) ||
                textOf("uplinkTotal").endsWith(QStringLiteral(" КБ")))
        << textOf("uplinkTotal").toStdString();
    EXPECT_TRUE(textOf("downlinkSpeed").endsWith(QStringLiteral("/с"))) << textOf("downlinkSpeed").toStdString();

    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    EXPECT_TRUE(waitUntilGone(named(QStringLiteral("downlinkTotal"))));
}

} // namespace
