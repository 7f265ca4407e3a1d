#include "NavigationRouteManager.h"

#include <QHash>
#include <QStringList>

#include <type_traits>

namespace {

const QHash<QString, QString>& routeTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("/connection"), QStringLiteral("ConnectionScreen")},
        {QStringLiteral("/edit_config"), QStringLiteral("ConfigEditScreen")},
        {QStringLiteral("/edit_sub"), QStringLiteral("SubEditScreen")},
        {QStringLiteral("/settings_sub"), QStringLiteral("SubSettingsScreen")},
        {QStringLiteral("/routing"), QStringLiteral("RoutingSettingsScreen")},
        {QStringLiteral("/edit_routing"), QStringLiteral("RoutingEditScreen")},
        {QStringLiteral("/routing_data_source"), QStringLiteral("DataSourceSettingsScreen")},
        {QStringLiteral("/direct_service"), QStringLiteral("DirectSettingsScreen")},
        {QStringLiteral("/per_app_proxy"), QStringLiteral("RoutingAppSettingsScreen")},
        {QStringLiteral("/edit_app_routing"), QStringLiteral("RoutingAppEditScreen")},
        {QStringLiteral("/settings"), QStringLiteral("SettingsScreen")},
        {QStringLiteral("/settings_traffic"), QStringLiteral("TrafficSettingsScreen")},
        {QStringLiteral("/settings_app"), QStringLiteral("AppSettingsScreen")},
        {QStringLiteral("/settings_logs"), QStringLiteral("AppLogsScreen")},
    };
    return table;
}

const QString screensFolder = QStringLiteral("qrc:/qt/qml/Kelmora/qml/screens/");

} // namespace

// QML would build an instance of its own from a public default constructor and never call create().
static_assert(!std::is_default_constructible_v<NavigationRouteManager>);

NavigationRouteManager& NavigationRouteManager::shared() {
    static NavigationRouteManager manager;
    return manager;
}

NavigationRouteManager* NavigationRouteManager::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void NavigationRouteManager::setCurrentRoute(const QString& route) {
    if (route == m_currentRoute)
        return;
    m_currentRoute = route;
    emit currentRouteChanged();
}

QString NavigationRouteManager::screenFor(const QString& route) {
    return routeTable().value(route, QStringLiteral("ConnectionScreen"));
}

QUrl NavigationRouteManager::screenUrl(const QString& route) {
    return QUrl(screensFolder + screenFor(route) + QStringLiteral(".qml"));
}

void NavigationRouteManager::push(const QString& route, const QString& argument) {
    if (const QString tab = tabFor(route); !tab.isEmpty()) {
        setCurrentRoute(tab);
        emit tabRequested();
        return;
    }
    emit pushRequested(route, argument);
}

QString NavigationRouteManager::tabFor(const QString& route) {
    if (route == settingsRoute)
        return settingsRoute;
    return screenFor(route) == QLatin1String("ConnectionScreen") ? connectionRoute : QString();
}

bool NavigationRouteManager::takesArgument(const QString& route) {
    static const QStringList withArgument{QStringLiteral("/edit_config"), QStringLiteral("/edit_sub"),
                                          QStringLiteral("/edit_routing"), QStringLiteral("/edit_app_routing")};
    return withArgument.contains(route);
}
