#include "ImportFixture.h"
#include "SubEditModel.h"
#include "SubSettingsModel.h"
#include "SubscriptionItem.h"
#include "subscription/SubscriptionUpdater.h"
#include "utils/Utils.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Dates in these tests are read in UTC.
class UtcZone : public testing::Environment {
public:
    void SetUp() override {
        qputenv("TZ", "UTC");
        tzset();
    }
};
const auto* utc = testing::AddGlobalTestEnvironment(new UtcZone);

constexpr qint64 now = 1'700'000'000'000; // 2023-11-14 22:13:20 UTC

} // namespace

TEST(SubscriptionTextTest, LastUpdateFallsBackToCreation) {
    Subscription subscription;
    subscription.addedTime = 1'700'000'000'000;
    EXPECT_EQ(subscription.getFormattedDateTime(), "14.11.2023 22:13") << "never updated";
    subscription.lastUpdated = 1'704'157'200'000; // 2024-01-02 01:00 UTC
    EXPECT_EQ(subscription.getFormattedDateTime(), "02.01.2024 01:00");
}

TEST(SubscriptionTextTest, ConvertTimestamp) {
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"soon", std::nullopt},
        {"1.5", std::nullopt},
        {"1600000000", ""},                    // past
        {"1700000000", ""},                    // exactly now
        {"1893456000", "1 января 2030 00:00"}, // day without a leading zero, Russian month name
        {"1700524800", "21 ноября 2023 00:00"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Utils::convertTimestamp(input, now), expected) << input.value_or("<none>").toStdString();
}

TEST(SubscriptionTextTest, TrafficTexts) {
    struct Case {
        QString userInfo;
        QString text;
        double fraction;
    };
    const std::vector<Case> cases{
        {"upload=1073741824; download=1610612736; total=10737418240", "2.5 GB/10.0 GB", 0.25},
        {"upload=536870912; download=0", "0.5 GB/∞", 1.0},
        {"upload=0; download=0; total=0", "0.0 GB/∞", 1.0},
        {"upload=10737418240; download=10737418240; total=10737418240", "20.0 GB/10.0 GB", 2.0},
        {"upload=1; total=-1073741824", "0.0 GB/-1.0 GB", 0.0},
    };
    for (const Case& c : cases) {
        const auto traffic = SubscriptionItem::traffic(c.userInfo);
        ASSERT_TRUE(traffic) << c.userInfo.toStdString();
        EXPECT_EQ(traffic->text, c.text);
        EXPECT_DOUBLE_EQ(traffic->fraction, c.fraction) << c.userInfo.toStdString();
    }
    EXPECT_FALSE(SubscriptionItem::traffic(QString()));
}

TEST(SubscriptionTextTest, ExpiryTexts) {
    EXPECT_FALSE(SubscriptionItem::expiry("upload=1; expire=0", now));
    EXPECT_FALSE(SubscriptionItem::expiry("upload=1", now));
    const auto expired = SubscriptionItem::expiry("upload=1; expire=1600000000", now);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->text, "Подписка истекла");
    EXPECT_TRUE(expired->expired);
    const auto active = SubscriptionItem::expiry("expire=1893456000", now);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->text, "Активна до: 1 января 2030 00:00");
    EXPECT_FALSE(active->expired);
}

TEST(SubscriptionTextTest, ColouredAnnouncement) {
    using Run = SubscriptionItem::TextRun;
    const QColor red(255, 0, 0);
    EXPECT_EQ(SubscriptionItem::parseColoredText("#FF0000Важно сегодня"),
              (QList<Run>{{"Важно", red}, {" сегодня", std::nullopt}}));
    EXPECT_EQ(SubscriptionItem::parseColoredText("Без цвета #12 и #"),
              (QList<Run>{{"Без цвета #12 и #", std::nullopt}}));
    EXPECT_EQ(
        SubscriptionItem::parseColoredText("a #00ff00b#0000FFc d"),
        (QList<Run>{{"a ", std::nullopt}, {"b", QColor(0, 255, 0)}, {"c", QColor(0, 0, 255)}, {" d", std::nullopt}}));
    EXPECT_TRUE(SubscriptionItem::parseColoredText(QString()).isEmpty());

    // Markup from the server is shown as text.
    EXPECT_EQ(SubscriptionItem::styledText(SubscriptionItem::parseColoredText("#ff0000<b>x <img src=\"http://h/\">")),
              "<font color=\"#ff0000\">&lt;b&gt;x</font> &lt;img src=&quot;http://h/&quot;&gt;");
}

namespace {

struct SubFixture : ImportFixture {
    SubEditModel editor{subscriptions};
    QStringList notices;
    SubFixture() {
        QObject::connect(&editor, &SubEditModel::notice, [this](const QString& text) { notices << text; });
    }
    QString add(bool withProvider) {
        Subscription s;
        s.remarks = QStringLiteral("Old");
        s.url = QStringLiteral("https://old.example/sub");
        s.autoUpdate = false;
        s.updateAlways = true;
        s.lastUpdated = 5;
        s.updateInterval = 12;
        s.userInfo = QStringLiteral("upload=1");
        s.announce = QStringLiteral("#ff0000Hi");
        s.announceUrl = QStringLiteral("https://old.example/news");
        if (withProvider)
            s.domainInfo = DomainInfo{QStringLiteral("p"),
                                      QStringLiteral("Provider"),
                                      QStringLiteral("old.example"),
                                      QStringLiteral("https://old.example/logo.png"),
                                      QStringLiteral("https://help/"),
                                      std::nullopt};
        return subscriptions.encodeSubscription(QString(), s);
    }
};

} // namespace

TEST(SubEditModelTest, PlainSubscriptionIsSavedWithoutItsAnnouncement) {
    SubFixture f;
    const QString id = f.add(false);
    f.editor.load(id);
    EXPECT_EQ(f.editor.title(), "Подписка");
    EXPECT_FALSE(f.editor.property("autoUpdate").toBool());
    f.editor.setName(QStringLiteral("New"));
    f.editor.setUrl(QStringLiteral("https://new.example/a b"));
    f.editor.toggleAutoUpdate();
    QSignalSpy closed(&f.editor, &SubEditModel::closeRequested);
    ASSERT_TRUE(f.editor.saveSub());
    EXPECT_EQ(closed.count(), 1);
    const Subscription saved = *f.subscriptions.decodeSubscription(id);
    EXPECT_EQ(saved.remarks, "New");
    EXPECT_EQ(saved.url, "https://new.example/a b") << "as typed";
    EXPECT_TRUE(saved.autoUpdate);
    EXPECT_FALSE(saved.updateAlways);
    EXPECT_EQ(saved.announce, "");
    EXPECT_EQ(saved.announceUrl, "");
    EXPECT_EQ(saved.lastUpdated, 5);
    EXPECT_EQ(saved.updateInterval, 12);
    EXPECT_EQ(saved.userInfo, "upload=1");

    f.editor.setUrl(QString());
    EXPECT_FALSE(f.editor.saveSub());
    EXPECT_EQ(f.notices, QStringList{"Нужно заполнить"});
}

TEST(SubEditModelTest, ProviderSubscriptionCannotBeEdited) {
    SubFixture f;
    const QString id = f.add(true);
    const QString before = f.subscriptions.decodeSubscription(id)->toJsonText();
    f.editor.load(id);
    EXPECT_EQ(f.editor.title(), "VPN-сервис");
    EXPECT_EQ(f.editor.providerName(), "Provider");
    EXPECT_EQ(f.editor.supportUrl(), "https://help/");
    EXPECT_EQ(f.editor.siteUrl(), "");
    f.editor.setName(QStringLiteral("Changed"));
    EXPECT_FALSE(f.editor.saveSub());
    EXPECT_EQ(f.subscriptions.decodeSubscription(id)->toJsonText(), before);
}

TEST(SubEditModelTest, MissingAndDelete) {
    SubFixture f;
    f.editor.load(QStringLiteral("missing"));
    EXPECT_EQ(f.editor.state(), "error");
    EXPECT_EQ(f.editor.errorText(), "null");

    SubFixture g;
    const QString id = g.add(false);
    g.configs.encodeConfig(QString(), ImportService::createConfigFromUrl(Links::vless("x")).value());
    Configuration owned = *ImportService::createConfigFromUrl(Links::vless("y"));
    owned.subscriptionId = id;
    g.configs.encodeConfig(QString(), owned);
    g.editor.load(id);
    g.editor.deleteSub();
    g.editor.answer(false);
    EXPECT_TRUE(g.subscriptions.decodeSubscription(id));
    g.editor.deleteSub();
    g.editor.answer(true);
    EXPECT_FALSE(g.subscriptions.decodeSubscription(id));
    EXPECT_EQ(g.remarks(), QStringList{"x"});
}

TEST(SubSettingsModelTest, IntervalAndSwitch) {
    ImportFixture f;
    SubscriptionUpdater updater(f.service, f.settings);
    SubSettingsModel model(f.settings, updater);
    EXPECT_TRUE(model.autoUpdate());
    EXPECT_EQ(model.interval(), "1440");

    QSignalSpy changed(&model, &SubSettingsModel::changed);
    for (const char* ignored : {"10", "14", "", "thirty", "20.5"})
        model.submitInterval(QString::fromLatin1(ignored));
    EXPECT_EQ(model.interval(), "1440");
    EXPECT_FALSE(updater.isRunning());
    EXPECT_EQ(changed.count(), 0);

    model.submitInterval(QStringLiteral("30"));
    EXPECT_EQ(model.interval(), "30");
    EXPECT_TRUE(updater.isRunning());
    EXPECT_EQ(updater.intervalMinutes(), 30);

    model.toggleAutoUpdate();
    EXPECT_FALSE(model.autoUpdate());
    EXPECT_FALSE(updater.isRunning());
    model.toggleAutoUpdate();
    EXPECT_TRUE(model.autoUpdate());
    EXPECT_TRUE(updater.isRunning());
    EXPECT_GE(changed.count(), 3);
}
