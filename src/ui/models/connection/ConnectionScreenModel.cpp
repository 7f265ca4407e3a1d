#include "ConnectionScreenModel.h"

#include "LatencyBoard.h"

#include "AppActions.h"
#include "ImportEntries.h"
#include "QrCodes.h"
#include "log/LogUtil.h"
#include "singbox/SingboxService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/ImportService.h"
#include "subscription/SubscriptionUpdater.h"
#include "utils/Async.h"
#include "utils/Errors.h"
#include "utils/Utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace {

QString systemClipboard() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return app->clipboard()->text();
    return QString();
}

} // namespace

ConnectionScreenModel::ConnectionScreenModel(QObject* parent)
    : ConnectionScreenModel(Services{ConfigsManager::shared(), SubscriptionsManager::shared(), ImportService::shared(),
                                     AppActions::connection(), SettingsManager::shared(),
                                     &SubscriptionUpdater::shared(), &SingboxService::shared()},
                            1000, parent) {}

ConnectionScreenModel::ConnectionScreenModel(Services services, int delayMs, QObject* parent)
    : QObject(parent), m_services(services), m_delayMs(delayMs), m_clipboard(systemClipboard),
      m_deepLinks(services.connection, *this, services.settings) {
    m_entries = std::make_unique<ImportEntries>(
        m_services.imports,
        ImportEntries::Ui{[this] { emit loadingChanged(true); }, [this] { emit loadingChanged(false); },
                          [this](const QString& text) { emit notice(text); }, [this] { return m_clipboard(); },
                          [this] { return askText(); }, [this] { return askFile(); }, [this] { loadData(); }},
        m_delayMs);

    m_rows.setRank([](const QString& id) { return LatencyBoard::shared().rank(id); });
    connect(&m_services.configs, &ConfigsManager::selectedConfigNotifierChanged, this, [this](const QString& id) {
        m_rows.setSelected(id);
        emit connectionChanged();
    });
    connect(&m_services.connection, &ConnectionActions::connectedChanged, this,
            &ConnectionScreenModel::connectionChanged);
    connect(&m_services.connection, &ConnectionActions::connectingChanged, this,
            &ConnectionScreenModel::connectionChanged);
    connect(&m_deepLinks, &DeepLinkHandler::resetDone, this, &ConnectionScreenModel::loadData);
    connect(&m_deepLinks, &DeepLinkHandler::updateRequested, this, &ConnectionScreenModel::updateSubs);
    if (m_services.updater)
        connect(m_services.updater, &SubscriptionUpdater::updateCounterChanged, this, &ConnectionScreenModel::loadData);
    if (m_services.core) {
        m_duration = m_services.core->duration();
        connect(m_services.core, &SingboxService::durationChanged, this, &ConnectionScreenModel::setDuration);
    }
}

ConnectionScreenModel::~ConnectionScreenModel() = default;

bool ConnectionScreenModel::isConnected() const {
    return m_services.connection.isConnected();
}

bool ConnectionScreenModel::isConnecting() const {
    return m_services.connection.isConnecting();
}

QString ConnectionScreenModel::selectedConfig() const {
    return m_services.configs.selectedConfigNotifier();
}

QString ConnectionScreenModel::formatDuration(qint64 seconds) {
    const qint64 total = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString ConnectionScreenModel::elapsedText() const {
    return isConnected() ? formatDuration(m_duration) : QStringLiteral("00:00:00");
}

QString ConnectionScreenModel::statusText() const {
    return isConnected() ? QStringLiteral("Подключено") : QStringLiteral("Не подключено");
}

QString ConnectionScreenModel::buttonState() const {
    if (!m_rows.loaded())
        return QStringLiteral("loading");
    if (selectedConfig() == ConfigsManager::noSelection)
        return QStringLiteral("none");
    return isConnected() ? QStringLiteral("connected") : QStringLiteral("ready");
}

QString ConnectionScreenModel::buttonIcon() const {
    const QString state = buttonState();
    if (state == QLatin1String("loading"))
        return QStringLiteral("hourglass_empty");
    return state == QLatin1String("connected") ? QStringLiteral("pause_circle") : QStringLiteral("power_settings_new");
}

QColor ConnectionScreenModel::buttonColor() const {
    const QString state = buttonState();
    if (state == QLatin1String("none") || state == QLatin1String("loading"))
        return QColor(0x72, 0x72, 0x72);
    if (state == QLatin1String("connected"))
        return QColor(0x00, 0xED, 0x44);
    return QColor(0x1A, 0x7B, 0xFF);
}

void ConnectionScreenModel::setDuration(qint64 seconds) {
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit connectionChanged();
}

void ConnectionScreenModel::loadData() {
    const bool wasLoaded = m_rows.loaded();
    bool read = false;
    runGuarded([this, &read] {
        SubscriptionList plain = m_services.subscriptions.getSubscriptions();
        SubscriptionList plus = m_services.subscriptions.getSubscriptionsPlus();
        // One pass over the configurations' headers sorts them into the cards, in list order.
        QHash<QString, size_t> cardOf;
        for (const auto* list : {&plus, &plain}) {
            for (const auto& [id, subscription] : *list)
                cardOf.insert(id, size_t(cardOf.size()));
        }
        // The stand-alone configurations stay where they are read, moved up over those of the cards.
        ConfigHeaderList standalone = m_services.configs.getConfigHeaders();
        std::vector<ConfigHeaderList> owned(cardOf.size());
        qsizetype ownedCount = 0;
        size_t kept = 0;
        for (ConfigHeader& header : standalone) {
            if (header.subscriptionId.isEmpty()) {
                if (&standalone[kept] != &header)
                    standalone[kept] = std::move(header);
                ++kept;
            } else if (const auto card = cardOf.constFind(header.subscriptionId); card != cardOf.cend()) {
                owned[*card].push_back(std::move(header));
                ++ownedCount;
            }
        }
        standalone.resize(kept);
        if (kept < standalone.capacity() / 2)
            standalone.shrink_to_fit();
        qInfo().noquote() << QStringLiteral("Connection lists: %1 subscriptions (%2 with provider), %3 of their "
                                            "configurations, %4 stand-alone configurations")
                                 .arg(plus.size() + plain.size())
                                 .arg(plus.size())
                                 .arg(ownedCount)
                                 .arg(standalone.size());
        m_rows.setSelected(m_services.configs.selectedConfigNotifier());
        m_rows.reset(std::move(standalone), std::move(plus), std::move(plain), std::move(owned));
        read = true;
    });
    // A first read that failed (a damaged record, already in the log) leaves the lists empty, as they
    // were before anything was read, and the connect button usable.
    if (!read && !wasLoaded)
        m_rows.reset({}, {}, {}, {});
    if (!wasLoaded)
        emit connectionChanged();
}

void ConnectionScreenModel::loadFirst() {
    if (!m_rows.loaded())
        loadData();
}

void ConnectionScreenModel::toggleConnection() {
    if (isConnecting() || !m_rows.loaded())
        return;
    runDetached(m_services.connection.toggle());
}

QCoro::Task<> ConnectionScreenModel::pause() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(m_delayMs);
    co_await timer;
}

void ConnectionScreenModel::updateSubs() {
    runDetached(updateAll());
}

QCoro::Task<> ConnectionScreenModel::updateAll() {
    QPointer<ConnectionScreenModel> self(this);
    emit loadingChanged(true);
    int result = -1;
    try {
        result = co_await m_services.imports.updateSubs(true);
    } catch (...) {
        LogUtil::addAppLog(errorText(std::current_exception()));
        if (self) {
            emit loadingChanged(false);
            emit notice(QStringLiteral("При обновлении возникла ошибка"));
        }
        co_return;
    }
    if (!self)
        co_return;
    emit loadingChanged(false);
    if (result == -1) {
        emit notice(QStringLiteral("Ошибка"));
        co_return;
    }
    emit notice(result == 1 ? QStringLiteral("Все подписки обновлены успешно")
                            : QStringLiteral("Не все подписки обновлены успешно"));
    co_await pause();
    if (self)
        loadData();
}

void ConnectionScreenModel::clearData() {
    m_pending.ask([this] { clearNow(); });
    emit confirmationRequested(QStringLiteral("Вы точно хотите всё удалить?"));
}

void ConnectionScreenModel::answer(bool yes) {
    m_pending.answer(yes);
}

void ConnectionScreenModel::clearNow() {
    emit loadingChanged(true);
    try {
        m_services.subscriptions.removeSubscriptions();
        m_services.configs.removeConfigs();
    } catch (...) {
        LogUtil::addAppLog(errorText(std::current_exception()));
    }
    emit loadingChanged(false);
    loadData();
}

void ConnectionScreenModel::selectConfig(const QString& id) {
    runGuarded([&] { m_services.configs.setSelectedConfig(id); });
}

void ConnectionScreenModel::updateSub(const QString& id) {
    runDetached(updateOne(id));
}

QCoro::Task<> ConnectionScreenModel::updateOne(QString id) {
    QPointer<ConnectionScreenModel> self(this);
    emit loadingChanged(true);
    bool failed = false;
    int result = 0;
    try {
        result = co_await m_services.imports.updateSub(id, true);
    } catch (...) {
        LogUtil::addAppLog(errorText(std::current_exception()));
        failed = true;
    }
    if (!self)
        co_return;
    if (failed || result < 1) {
        emit loadingChanged(false);
        emit notice(QStringLiteral("Ошибка"));
    } else {
        co_await pause();
        if (!self)
            co_return;
        emit loadingChanged(false);
        emit notice(QStringLiteral("Успешно"));
    }
    co_await pause();
    if (self)
        loadData();
}

void ConnectionScreenModel::openUrl(const QString& address) {
    runGuarded([&] { Utils::openUrl(address); });
}

QCoro::Task<> ConnectionScreenModel::importText(const QString& text) {
    return m_entries->importText(text);
}

void ConnectionScreenModel::importClipboard() {
    runDetached(m_entries->importClipboard());
}
void ConnectionScreenModel::importManually() {
    runDetached(m_entries->importManually());
}
void ConnectionScreenModel::importLocal() {
    runDetached(m_entries->importLocal());
}
void ConnectionScreenModel::importQrScreen() {
    runDetached(readQrScreen());
}

QCoro::Task<> ConnectionScreenModel::readQrScreen() {
    // The menu that asked is drawn over the screen until the window has been drawn again without it.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(300);
    co_await timer;
    importQrTexts(QrCodes::readScreens(), QStringLiteral("На экране не найден QR-код"));
}

void ConnectionScreenModel::importQrFile(const QString& file) {
    const QUrl url(file);
    const QImage picture(url.isLocalFile() ? url.toLocalFile() : file);
    if (picture.isNull()) {
        emit notice(QStringLiteral("Не удалось прочитать изображение"));
        return;
    }
    importQrTexts(QrCodes::read(picture), QStringLiteral("В изображении не найден QR-код"));
}

// Every code found goes through the pipeline as one text, a line per code.
void ConnectionScreenModel::importQrTexts(const QStringList& texts, const QString& noneFound) {
    if (texts.isEmpty()) {
        emit notice(noneFound);
        return;
    }
    runDetached(m_entries->importText(texts.join(QLatin1Char('\n'))));
}

void ConnectionScreenModel::answerText(bool entered, const QString& text) {
    emit textAnswered(entered, text);
}
void ConnectionScreenModel::answerFile(bool chosen, const QString& file) {
    // The dialog gives a URL; its local path is "C:/..." on Windows, where cutting "file://" would leave "/C:/...".
    const QUrl url(file);
    emit fileAnswered(chosen, url.isLocalFile() ? url.toLocalFile() : file);
}

QCoro::Task<std::optional<QString>> ConnectionScreenModel::askText() {
    emit textRequested();
    const auto [entered, text] = co_await qCoro(this, &ConnectionScreenModel::textAnswered);
    co_return entered ? std::optional(text) : std::nullopt;
}

QCoro::Task<std::optional<QString>> ConnectionScreenModel::askFile() {
    emit fileRequested();
    const auto [chosen, path] = co_await qCoro(this, &ConnectionScreenModel::fileAnswered);
    co_return chosen ? std::optional(path) : std::nullopt;
}
