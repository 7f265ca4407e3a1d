#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

// The current tab of the navigation bar and the table of routes: which screen each route name shows.
// The two tabs are the window's fixed root: opening a tab's route switches to that tab (and closes the
// screens opened over it), it never opens a second copy of the tab's screen.
class NavigationRouteManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentRoute READ currentRoute WRITE setCurrentRoute NOTIFY currentRouteChanged)

public:
    static inline const QString connectionRoute = QStringLiteral("/connection");
    static inline const QString settingsRoute = QStringLiteral("/settings");

    static NavigationRouteManager& shared();
    static NavigationRouteManager* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] const QString& currentRoute() const { return m_currentRoute; }
    Q_INVOKABLE void setCurrentRoute(const QString& route);

    // Opens a route: a tab's route switches to that tab (tabRequested), any other asks the window to
    // open the route's screen on top of the stack (pushRequested); argument goes to screens that take
    // one.
    Q_INVOKABLE void push(const QString& route, const QString& argument = {});

    // The tab that shows a route's screen ("/connection" or "/settings"); empty for the other routes.
    Q_INVOKABLE static QString tabFor(const QString& route);

    // The screen (QML type name) a route shows; an unknown route shows the connection screen.
    Q_INVOKABLE static QString screenFor(const QString& route);
    // The QML file of that screen.
    Q_INVOKABLE static QUrl screenUrl(const QString& route);
    // True for the routes whose screen takes a text argument.
    Q_INVOKABLE static bool takesArgument(const QString& route);

signals:
    void currentRouteChanged();
    void pushRequested(const QString& route, const QString& argument);
    // Show the tabs again: close every screen opened over them.
    void tabRequested();

private:
    // Not default-constructible from outside: QML then takes its one instance from create() instead of
    // building a second one.
    NavigationRouteManager() = default;
    QString m_currentRoute = connectionRoute;
};
