#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <functional>

class ConnectionActions;
class ImportActions;
class SettingsManager;

// Executes the deep links the single-instance channel receives (SingleInstanceChannel::deepLinkReceived,
// handed to handle()). Import links and the two resets ask the user first (confirmationRequested,
// answered with answer()); an import then runs the connection screen's common import step, with its
// loading dialog and notices; control links act on the connection. The program has one, held by the
// connection screen's model.
class DeepLinkHandler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("held by the connection screen's model")
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(bool awaitingAnswer READ awaitingAnswer NOTIFY awaitingAnswerChanged)

public:
    static constexpr int restartPauseMs = 500;

    DeepLinkHandler(ConnectionActions& connection, ImportActions& imports, SettingsManager& settings,
                    QObject* parent = nullptr);

    [[nodiscard]] bool isImporting() const { return m_isImporting; }
    [[nodiscard]] bool awaitingAnswer() const { return static_cast<bool>(m_pending); }

    // Runs one received link: "kelmora://import/…" or "kelmora://control/…"; anything else is ignored.
    Q_INVOKABLE void handle(const QString& link);
    // The user's answer to the last confirmationRequested; anything but true declines.
    Q_INVOKABLE void answer(bool yes);

    // What an import link would bring in, as the confirmation names it: "scheme://server" per link,
    // or the host of a subscription address.
    static QStringList describePayload(const QString& payload);

signals:
    void isImportingChanged();
    void awaitingAnswerChanged();
    // Show the window and ask the question; answer() carries the reply.
    void confirmationRequested(const QString& question);
    // After an import or a reset: show the connection screen.
    void connectionScreenRequested();
    // A reset has run: the lists are read again.
    void resetDone();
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
    bool m_isImporting = false;
    std::function<void()> m_pending;
    std::function<void()> m_pendingNo;
};
