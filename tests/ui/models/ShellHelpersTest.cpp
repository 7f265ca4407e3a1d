#include "NavigationRouteManager.h"
#include "TestSupport.h"
#include "theme/ThemeManager.h"
#include "log/LogUtil.h"
#include "utils/Utils.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

TEST(NavigationRouteManager, RouteTableWithItsFallback) {
    const struct {
        const char* route;
        const char* screen;
    } cases[] = {{"/connection", "ConnectionScreen"},  {"/settings", "SettingsScreen"},
                 {"/edit_config", "ConfigEditScreen"}, {"/settings_logs", "AppLogsScreen"},
                 {"/nowhere", "ConnectionScreen"},     {"", "ConnectionScreen"}};
    for (const auto& c : cases)
        EXPECT_EQ(NavigationRouteManager::screenFor(QString::fromLatin1(c.route)), QString::fromLatin1(c.screen))
            << c.route;
    EXPECT_TRUE(
        NavigationRouteManager::screenUrl(QStringLiteral("/nowhere")).toString().endsWith("/ConnectionScreen.qml"));
    EXPECT_TRUE(NavigationRouteManager::takesArgument(QStringLiteral("/edit_sub")));
    EXPECT_FALSE(NavigationRouteManager::takesArgument(QStringLiteral("/settings")));
}

TEST(NavigationRouteManager, CurrentRouteStartsAtTheConnectionScreen) {
    EXPECT_EQ(NavigationRouteManager::shared().currentRoute(), QStringLiteral("/connection"));
}

// The tabs are the stack's root: their routes (an unknown one shows the connection tab) switch tabs and
// never open a screen on top.
TEST(NavigationRouteManager, TabRoutesSwitchAndOtherRoutesOpenOnTop) {
    NavigationRouteManager& routes = NavigationRouteManager::shared();
    const struct {
        const char* route;
        const char* tab; // the current route afterwards; null when a screen opens on top
    } cases[] = {{"/settings", "/settings"},  {"/settings", "/settings"}, {"/edit_sub", nullptr},
                 {"/nowhere", "/connection"}, {"/settings", "/settings"}, {"/connection", "/connection"},
                 {"/settings_logs", nullptr}};
    for (const auto& c : cases) {
        QSignalSpy pushed(&routes, &NavigationRouteManager::pushRequested);
        QSignalSpy switched(&routes, &NavigationRouteManager::tabRequested);
        const QString before = routes.currentRoute();
        routes.push(QString::fromLatin1(c.route), QStringLiteral("x"));
        EXPECT_EQ(pushed.count(), c.tab ? 0 : 1) << c.route;
        EXPECT_EQ(switched.count(), c.tab ? 1 : 0) << c.route;
        EXPECT_EQ(routes.currentRoute(), c.tab ? QString::fromLatin1(c.tab) : before) << c.route;
    }
}

TEST(Utils, ConvertTraffic) {
    const struct {
        QString text;
        double gigabytes;
    } cases[] = {{QStringLiteral("1073741824"), 1.0},
                 {QStringLiteral("536870912"), 0.5},
                 {QStringLiteral(""), 0},
                 {QString(), 0},
                 {QStringLiteral("lots"), 0},
                 {QStringLiteral("2147483648.0"), 2.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Utils::convertTraffic(c.text), c.gigabytes) << c.text.toStdString();
}

TEST(Utils, OpenUrlOpensOnlyWebAddresses) {
    QList<QUrl> launched;
    Utils::setUrlLauncher([&](const QUrl& url) {
        launched << url;
        return true;
    });
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                                "ms-settings:", "C:\\Windows\\calc.exe", "http://", "not a url"}) {
        const int before = LogUtil::shared().count();
        Utils::openUrl(QString::fromLatin1(refused));
        EXPECT_EQ(LogUtil::shared().count(), before + 1) << refused;
    }
    EXPECT_TRUE(launched.isEmpty());
    Utils::openUrl(QStringLiteral("https://example.com/support"));
    Utils::openUrl(QStringLiteral("HTTP://example.com"));
    EXPECT_EQ(launched.size(), 2);

    Utils::setUrlLauncher([](const QUrl&) { return false; });
    EXPECT_ANY_THROW(Utils::openUrl(QStringLiteral("https://example.com")));
    Utils::setUrlLauncher({});
}

} // namespace

namespace {

TEST(ThemeManager, DarkUntilAnotherThemeIsStoredAndStoresBeforeSwitching) {
    TempStore temp;
    ThemeManager theme(temp.store());
    theme.loadTheme();
    EXPECT_TRUE(theme.isDark()) << "no stored key selects the dark theme";

    QSignalSpy changed(&theme, &ThemeManager::isDarkChanged);
    theme.toggleTheme(false);
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(temp.reopen().getBool(ThemeManager::key), std::optional<bool>(false));

    ThemeManager again(temp.store());
    again.loadTheme();
    EXPECT_FALSE(again.isDark());
}

} // namespace
