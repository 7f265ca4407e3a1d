#pragma once

#include "PendingAnswer.h"

#include "AppActions.h"
#include "ConnectionRows.h"
#include "DeepLinkHandler.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>
#include <optional>

class ConfigsManager;
class ImportEntries;
class ImportService;
class SettingsManager;
class SingboxService;
class SubscriptionUpdater;
class SubscriptionsManager;

// The connection screen: the elapsed time, the connect button and the status, the lists of
// subscriptions and configurations (rows), the import entries and the two bulk commands, and the
// program's deep-link handler (deepLinks), whose imports take the entries' common step. Dialogs and
// notices are asked for with signals; the screen shows them and reports the user's answers.
// The lists are not read when the model is made: the screen asks for them once it is on screen
// (loadData), so that a large profile never holds up the window. Until then the lists and the connect
// button say "loading", and the button ignores clicks.
class ConnectionScreenModel : public QObject, public ImportActions {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConnectionRows* rows READ rows CONSTANT)
    Q_PROPERTY(DeepLinkHandler* deepLinks READ deepLinks CONSTANT)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY connectionChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY connectionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY connectionChanged)
    Q_PROPERTY(QString buttonState READ buttonState NOTIFY connectionChanged)
    Q_PROPERTY(QString buttonIcon READ buttonIcon NOTIFY connectionChanged)
    Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY connectionChanged)
    Q_PROPERTY(QString selectedConfig READ selectedConfig NOTIFY connectionChanged)

public:
    struct Services {
        ConfigsManager& configs;
        SubscriptionsManager& subscriptions;
        ImportService& imports;
        ConnectionActions& connection;
        SettingsManager& settings;              // the resets of the deep links
        SubscriptionUpdater* updater = nullptr; // its update counter reloads the lists
        SingboxService* core = nullptr;         // the connection's duration
    };

    explicit ConnectionScreenModel(QObject* parent = nullptr);
    // delayMs: the pause before the lists are reloaded after an update (1 s on screen).
    ConnectionScreenModel(Services services, int delayMs, QObject* parent = nullptr);
    ~ConnectionScreenModel() override;

    [[nodiscard]] ConnectionRows* rows() { return &m_rows; }
    [[nodiscard]] DeepLinkHandler* deepLinks() { return &m_deepLinks; }
    [[nodiscard]] bool isConnected() const;
    // Connection control's: also true while a toggle from a control link runs.
    [[nodiscard]] bool isConnecting() const;
    [[nodiscard]] QString elapsedText() const;
    [[nodiscard]] QString statusText() const;
    // "loading" (the lists are not read yet), "none" (nothing selected), "connected" or "ready".
    [[nodiscard]] QString buttonState() const;
    [[nodiscard]] QString buttonIcon() const;
    [[nodiscard]] QColor buttonColor() const;
    [[nodiscard]] QString selectedConfig() const;

    // hh:mm:ss with at least two digits each; the hours are not limited.
    Q_INVOKABLE static QString formatDuration(qint64 seconds);

    // Reads the three lists from the stores (the configurations' headers only, in one pass) and redraws.
    Q_INVOKABLE void loadData();
    // loadData, unless the lists have been read already.
    Q_INVOKABLE void loadFirst();
    // The connect toggle; ignored while one is running and before the lists are read.
    Q_INVOKABLE void toggleConnection();
    Q_INVOKABLE void updateSubs();
    // Asks first (confirmationRequested); answer() with true removes every subscription and configuration.
    Q_INVOKABLE void clearData();
    Q_INVOKABLE void answer(bool yes);
    // A click on a configuration row.
    Q_INVOKABLE void selectConfig(const QString& id);
    // The refresh icon of a subscription card.
    Q_INVOKABLE void updateSub(const QString& id);
    // Opens an announcement's address in the browser.
    Q_INVOKABLE void openUrl(const QString& address);

    Q_INVOKABLE void importClipboard();
    Q_INVOKABLE void importManually();
    Q_INVOKABLE void importLocal();
    // The QR codes shown on the screens, or those in a picture file (a file URL or a path), imported
    // like a text.
    Q_INVOKABLE void importQrScreen();
    Q_INVOKABLE void importQrFile(const QString& file);
    // The common step of every entry, the import links included.
    QCoro::Task<> importText(const QString& text) override;
    // The answers of the dialogs that textRequested and fileRequested opened.
    Q_INVOKABLE void answerText(bool entered, const QString& text);
    Q_INVOKABLE void answerFile(bool chosen, const QString& file); // a file URL or a path

    // Where the clipboard's text comes from (the system clipboard by default).
    void setClipboard(std::function<QString()> clipboard) { m_clipboard = std::move(clipboard); }
    // The duration of the running connection, in seconds.
    void setDuration(qint64 seconds);

signals:
    void connectionChanged();
    void loadingChanged(bool shown);
    void notice(const QString& text);
    void confirmationRequested(const QString& question);
    // Open the input dialog "Ручной ввод"; answerText carries the result.
    void textRequested();
    // Open the file dialog; answerFile carries the result.
    void fileRequested();
    void textAnswered(bool entered, const QString& text);
    void fileAnswered(bool chosen, const QString& path);

private:
    QCoro::Task<> updateAll();
    QCoro::Task<> updateOne(QString id);
    QCoro::Task<> pause();
    QCoro::Task<> readQrScreen();
    void importQrTexts(const QStringList& texts, const QString& noneFound);
    QCoro::Task<std::optional<QString>> askText();
    QCoro::Task<std::optional<QString>> askFile();
    void clearNow();

    Services m_services;
    int m_delayMs;
    ConnectionRows m_rows;
    std::unique_ptr<ImportEntries> m_entries;
    std::function<QString()> m_clipboard;
    PendingAnswer m_pending;
    DeepLinkHandler m_deepLinks;
    qint64 m_duration = 0;
};
