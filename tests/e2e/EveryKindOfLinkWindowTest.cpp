// A subscription with a link of each kind providers hand out (see EveryKindOfLink), met the way a user meets it: its
// address typed into "Ручной ввод", every entry shown by its name, "Проверить задержку" giving each a delay, and
// two of the newer kinds (REALITY with Vision, VLESS over gRPC) chosen with the pointer, connected and carrying a
// download through the proxy port.
#include "LoopbackHttpServer.h"
#include "ProgramTest.h"
#include "storage/PreferencesStore.h"
#include "support/EveryKindOfLink.h"
#include "support/GoPeers.h"
#include "support/LocalServers.h"
#include "support/PatternBody.h"
#include "support/Process.h"

#include <QDir>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace kelmora::engine::test;

constexpr unsigned short proxyPort = 12334;

class EveryKindOfLinkWindowTest : public ProgramTest {
protected:
    EveryKindOfLinkWindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        KELMORA_REQUIRE_GO_PEERS();
        if (!startXvfb(880))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
    }

    static int centreY(const QJsonObject& item) {
        const QJsonObject rect = item.value(QStringLiteral("rect")).toObject();
        return rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    }

    // Puts the pointer over the connection list and turns the wheel up to its top.
    bool toTop() {
        const std::optional<QJsonObject> list = waitForItem(named(QStringLiteral("configList")));
        if (!list)
            return false;
        const QJsonObject rect = list->value(QStringLiteral("rect")).toObject();
        pointAt(QPoint(rect.value(QStringLiteral("x")).toInt() + 100, centreY(*list)));
        for (int turn = 0; turn < 15; ++turn)
            wheel(true);
        return true;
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

    // Every row's title that came into view on the way down the list, and the result shown under it; the way ends
    // once each of `names` was seen (with a result, when `withResults`).
    QMap<QString, QString> rowsOnTheWay(bool withResults = true) {
        QMap<QString, QString> rows;
        if (!toTop())
            return rows;
        for (int turn = 0; turn < 40; ++turn) {
            for (const QJsonValue& value : shownItems(named(QStringLiteral("title")))) {
                const QString title = value.toObject().value(QStringLiteral("text")).toString();
                const QString latency = latencyOfRow(title);
                if (!latency.isEmpty() || !rows.contains(title))
                    rows[title] = latency;
            }
            const bool allSeen = std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
                return rows.contains(name) && (!withResults || !rows.value(name).isEmpty());
            });
            if (allSeen)
                break;
            wheel(false);
        }
        return rows;
    }

    // Scrolls the row titled `title` into view and clicks it, then goes back to the top, where the connect button is.
    bool select(const QString& title) {
        if (!toTop())
            return false;
        for (int turn = 0; turn < 40 && shownItems(saying(title)).isEmpty(); ++turn)
            wheel(false);
        wheel(false); // clear of the navigation bar
        const QJsonArray shown = shownItems(saying(title));
        if (shown.isEmpty())
            return false;
        click(shown.first().toObject());
        return toTop();
    }

    // Connects through the selected row, fetches a page from the origin through the proxy port and disconnects.
    void connectAndFetch() {
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
        ASSERT_TRUE(waitForItem(saying(QStringLiteral("Подключено")), 30000)) << firstOutput().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([] { return waitForPort(proxyPort, std::chrono::milliseconds(50)); }, 30000));
        // "localhost" is a name, so the private-address bypass does not apply: the request goes through the server.
        constexpr int size = 256 * 1024;
        const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/bytes/" + std::to_string(size);
        const ProcessResult result = runProcess({"curl", "-sS", "--max-time", "40", "--noproxy", "", "-x",
                                                 "http://127.0.0.1:" + std::to_string(proxyPort), url});
        EXPECT_EQ(result.exitCode, 0) << firstOutput().toStdString();
        EXPECT_TRUE(result.output == patternBody(size)) << result.output.size() << " bytes";
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
        ASSERT_TRUE(waitForItem(saying(QStringLiteral("Не подключено")), 20000)) << firstOutput().toStdString();
    }

    static std::size_t occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    HttpTestServer origin;
    QStringList names;
};

TEST_F(EveryKindOfLinkWindowTest, ASubscriptionTypedInShowsEveryEntryWithADelayAndTheNewKindsConnect) {
    EveryKindOfLink servers;
    ASSERT_TRUE(servers.ready()) << servers.output();
    for (const EveryKindOfLink::Entry& entry : servers.entries())
        names << QString::fromStdString(entry.name);
    LoopbackHttpServer provider;
    const QByteArray body = QByteArray::fromStdString(servers.body());
    provider.setHandler([body](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.body = body;
        return response;
    });

    QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
    {
        PreferencesStore store(storePath());
        store.setString(QStringLiteral("settings_pref_latency_test_url"),
                        QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port()));
    }
    startFirst();
    ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
    ASSERT_TRUE(waitUntilGone(named(QStringLiteral("listsLoading")), 60000)) << firstOutput().toStdString();

    // The subscription's address typed into the manual entry, and confirmed with the pointer.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("importMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Ручной ввод"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("field"))));
    typeText(provider.url(QStringLiteral("/sub")));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("okButton"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Успешно")), 20000)) << firstOutput().toStdString();
    EXPECT_EQ(provider.requests().size(), 1);

    // Every entry is on the screen by its name, once the list is read again after the import.
    QMap<QString, QString> rows;
    const auto allShown = [&] {
        rows = rowsOnTheWay(false);
        return std::all_of(names.cbegin(), names.cend(), [&](const QString& name) { return rows.contains(name); });
    };
    ASSERT_TRUE(QTest::qWaitFor(allShown, 30000))
        << "shown: " << QStringList(rows.keys()).join(QLatin1Char('|')).toStdString() << "\n"
        << QJsonDocument(shownItems()).toJson(QJsonDocument::Compact).toStdString();

    // A first round: each REALITY server probes the site it imitates on its first client, and holds that client. The
    // second round must give every row a delay.
    const QRegularExpression delay(QStringLiteral("^\\d+ мс$"));
    const auto allDone = [&] {
        rows = rowsOnTheWay();
        return std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
            const QString shown = rows.value(name);
            return !shown.isEmpty() && shown != QStringLiteral("…");
        });
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(toTop());
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("latencyTest"))));
        ASSERT_TRUE(QTest::qWaitFor(allDone, 90000))
            << QJsonDocument(shownItems()).toJson(QJsonDocument::Compact).toStdString() << firstOutput().toStdString();
    }
    for (const QString& name : names)
        EXPECT_TRUE(delay.match(rows.value(name)).hasMatch())
            << name.toStdString() << ": " << rows.value(name).toStdString();

    // REALITY with Vision, chosen with the pointer: the download goes through the Vision server.
    const std::size_t visionBefore = servers.realityVision().reports().size();
    ASSERT_TRUE(select(QStringLiteral("REALITY Vision")));
    connectAndFetch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.realityVision().reports().size() > visionBefore; }, 5000))
        << servers.realityVision().output();

    // Then VLESS over gRPC: a call of its service on the gun server.
    const std::size_t callsBefore = occurrences(servers.gun().log(), "call /vless/Tun");
    ASSERT_TRUE(select(QStringLiteral("VLESS gRPC")));
    connectAndFetch();
    EXPECT_GT(occurrences(servers.gun().log(), "call /vless/Tun"), callsBefore) << servers.gun().log();
}

} // namespace
