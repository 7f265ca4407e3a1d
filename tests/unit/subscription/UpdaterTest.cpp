#include "ImportFixture.h"
#include "subscription/SubscriptionUpdater.h"
#include "utils/Clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QStringList logLines() {
    QStringList lines;
    for (const QString& line : LogUtil::logs())
        lines.append(line.mid(LogUtil::appPrefix.size()));
    return lines;
}

} // namespace

TEST(SubscriptionUpdaterTest, IntervalFromTheSettings) {
    struct Case {
        const char* stored;
        int minutes;
    };
    for (const Case c :
         {Case{"60", 60}, Case{"5", 15}, Case{"-3", 15}, Case{"soon", 1440}, Case{" 30 ", 30},
          // Past 35 791 minutes the period in milliseconds no longer fits a timer: it is capped.
          Case{"35791", 35791}, Case{"35792", 35791}, Case{"2147483647", 35791}, Case{"99999999999", 35791}}) {
        ImportFixture f;
        SubscriptionUpdater updater(f.service, f.settings);
        f.settings.setValue(QStringLiteral("pref_auto_update_interval"), QVariant(QString::fromLatin1(c.stored)));
        updater.start();
        EXPECT_TRUE(updater.isRunning());
        EXPECT_EQ(updater.intervalMinutes(), c.minutes) << c.stored;
    }
    ImportFixture f;
    SubscriptionUpdater updater(f.service, f.settings);
    f.settings.setValue(QStringLiteral("pref_auto_update_subscription"), QVariant(false));
    updater.start();
    EXPECT_FALSE(updater.isRunning());
}

TEST(SubscriptionUpdaterTest, TickUpdatesWhatIsDueAndCounts) {
    LoopbackHttpServer server;
    server.serve(LoopbackHttpServer::Response{
        200, {{"Content-Type", "text/plain"}}, Links::vless(QStringLiteral("fresh")).toUtf8()});
    ImportFixture f;
    const auto add = [&f, &server](bool updateAlways, bool autoUpdate, qint64 lastUpdated) {
        Subscription subscription{QStringLiteral("s"), server.url()};
        subscription.updateAlways = updateAlways;
        subscription.autoUpdate = autoUpdate;
        subscription.updateInterval = 24;
        subscription.lastUpdated = lastUpdated;
        return f.subscriptions.encodeSubscription(QString(), subscription);
    };
    Clock::Fixed clock(1'800'000'000'000);
    const qint64 hourAgo = Clock::nowMs() - 3600 * 1000;
    const QString notDue = add(false, true, hourAgo);
    const QString always = add(true, true, hourAgo);
    const QString switchedOff = add(true, false, hourAgo);

    SubscriptionUpdater updater(f.service, f.settings);
    QSignalSpy counter(&updater, &SubscriptionUpdater::updateCounterChanged);
    QSignalSpy finished(&updater, &SubscriptionUpdater::tickFinished);
    updater.tick();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(f.remarks(always), QStringList{QStringLiteral("fresh")});
    EXPECT_TRUE(f.remarks(notDue).isEmpty());
    EXPECT_TRUE(f.remarks(switchedOff).isEmpty());
    EXPECT_TRUE(logLines().contains(QStringLiteral("Subscription automatic update is completed")));
    EXPECT_EQ(server.requests().size(), 1);

    // A day after its last update the one that was not due is.
    clock.advance(23 * 3600 * 1000 + 1);
    updater.tick();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(f.remarks(notDue), QStringList{QStringLiteral("fresh")});
    EXPECT_TRUE(f.remarks(switchedOff).isEmpty());
}

TEST(SubscriptionUpdaterTest, ATickDuringAnUpdateIsSkipped) {
    LoopbackHttpServer server;
    server.serve(LoopbackHttpServer::Response{
        200, {{"Content-Type", "text/plain"}}, "slow", LoopbackHttpServer::Response::Mode::StallAfterHeaders});
    WebUtil::limits().silenceTimeoutMs = 500;
    ImportFixture f;
    f.subscriptions.encodeSubscription(QString(), Subscription{QStringLiteral("s"), server.url()});
    SubscriptionUpdater updater(f.service, f.settings);
    QSignalSpy finished(&updater, &SubscriptionUpdater::tickFinished);

    QCoro::Task<int> manual = f.service.updateSubs();
    EXPECT_TRUE(f.service.isBusy());
    updater.tick();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(updater.updateCounter(), 0);
    EXPECT_TRUE(logLines().join(QLatin1Char('\n')).contains(QStringLiteral("skipped")));
    QCoro::waitFor(std::move(manual));
    WebUtil::limits() = WebUtil::Limits{};
}
