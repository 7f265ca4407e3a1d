#pragma once

#include "services/UrlSchemeService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>

class ConnectionActions;
class ImportActions;
class SettingsManager;

// Executes the pending deep link of the connection screen. Import links and the two resets ask the
// user first (confirmationRequested, answered with answer()); control links act on the connection.
// The screen shows what the handler asks for: the confirmation, the loading dialog and notices.
class DeepLinkHandler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(UrlSchemeService* deepLinkNotifier READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(bool awaitingAnswer READ awaitingAnswer NOTIFY awaitingAnswerChanged)

public:
    static constexpr int restartPauseMs = 500;

    explicit DeepLinkHandler(QObject* parent = nullptr);
    DeepLinkHandler(ConnectionActions& connection, ImportActions& imports, SettingsManager& settings,
                    QObject* parent = nullptr);

    [[nodiscard]] UrlSchemeService* service() const { return m_service; }
    void setService(UrlSchemeService* service);
    [[nodiscard]] bool isImporting() const { return m_isImporting; }
    [[nodiscard]] bool awaitingAnswer() const { return static_cast<bool>(m_pending); }

    // Runs the pending link, if any: called when the link changes and when the service is set.
    Q_INVOKABLE void _handleDeepLink();
    // The user's answer to the last confirmationRequested; anything but true declines.
    Q_INVOKABLE void answer(bool yes);

    // What an import link would bring in, as the confirmation names it: "scheme://host" per link,
    // or the host of a subscription address.
    static QStringList describePayload(const QString& payload);

signals:
    void serviceChanged();
    void isImportingChanged();
    void awaitingAnswerChanged();
    // Show the window and ask the question; answer() carries the reply.
    void confirmationRequested(const QString& question);
    void loadingChanged(bool shown);
    void notice(const QString& text);
    // Set the current route to "/connection" and open the connection screen on top.
    void connectionScreenRequested();
    // "kelmora://control/update": update every subscription as the screen's own command does.
    void updateRequested();

private:
    void runControl(const QString& command);
    void askFirst(const QString& question, std::function<void()> onYes, std::function<void()> onNo = {});
    void setImporting(bool importing);
    QCoro::Task<> importPayload(QString payload);
    QCoro::Task<> restart();

    ConnectionActions* m_connection;
    ImportActions* m_imports;
    SettingsManager* m_settings;
    QPointer<UrlSchemeService> m_service;
    bool m_isImporting = false;
    std::function<void()> m_pending;
    std::function<void()> m_pendingNo;
};
