#include "DeepLinkHandler.h"

#include "AppActions.h"
#include "storage/SettingsManager.h"
#include "services/SingleInstanceChannel.h"
#include "singbox/models/outbound/ProtocolOutbound.h"
#include "subscription/ImportService.h"
#include "utils/Async.h"
#include "utils/Errors.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTimer>

namespace {

constexpr int maxNamedLinks = 5;

// A share link is named by the server its configuration would have: the parser's reading, not the
// URL's (a vmess payload is base64, in which a "/" would look like the end of a host).
QString describeLink(const QString& link) {
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return link.left(40);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return QStringLiteral("подписка ") + url.host();
    QString host = url.host();
    try {
        if (const auto configuration = ImportService::createConfigFromUrl(link);
            configuration && configuration->singBoxOutbound && configuration->singBoxOutbound->asProtocol())
            host = configuration->singBoxOutbound->asProtocol()->serverAddress();
    } catch (const std::exception&) {
        // not importable: named as the address reads
    }
    return scheme + QStringLiteral("://") + host;
}

} // namespace

DeepLinkHandler::DeepLinkHandler(ConnectionActions& connection, ImportActions& imports, SettingsManager& settings,
                                 QObject* parent)
    : QObject(parent), m_connection(&connection), m_imports(&imports), m_settings(&settings) {}

void DeepLinkHandler::handle(const QString& link) {
    if (link.startsWith(SingleInstanceChannel::importPrefix)) {
        const QString payload = link.mid(SingleInstanceChannel::importPrefix.size());
        if (m_isImporting)
            return;
        setImporting(true);
        QStringList names = describePayload(payload);
        if (names.size() > maxNamedLinks) {
            const qsizetype more = names.size() - maxNamedLinks;
            names = names.mid(0, maxNamedLinks);
            names << QStringLiteral("и ещё %1").arg(more);
        }
        askFirst(
            QStringLiteral("Импортировать?\n") + names.join(QLatin1Char('\n')),
            [this, payload] { runDetached(importPayload(payload)); }, [this] { setImporting(false); });
    } else if (link.startsWith(SingleInstanceChannel::controlPrefix)) {
        runControl(link.mid(SingleInstanceChannel::controlPrefix.size()));
    }
}

void DeepLinkHandler::runControl(const QString& command) {
    if (command == QLatin1String("start")) {
        if (!m_connection->isConnected())
            runDetached(m_connection->toggle());
    } else if (command == QLatin1String("stop")) {
        if (m_connection->isConnected())
            runDetached(m_connection->toggle());
    } else if (command == QLatin1String("restart")) {
        runDetached(restart());
    } else if (command == QLatin1String("update")) {
        // The connection screen runs its own update command, which also reads its lists again.
        emit updateRequested();
    } else if (command == QLatin1String("reset-settings")) {
        askFirst(QStringLiteral("Сбросить все настройки приложения?"), [this] {
            runGuarded([this] { m_settings->resetSettings(); });
            emit resetDone();
            emit connectionScreenRequested();
        });
    } else if (command == QLatin1String("hard-reset")) {
        askFirst(QStringLiteral("Вы точно хотите всё удалить?"), [this] {
            runGuarded([this] { m_settings->hardReset(); });
            emit resetDone();
            emit connectionScreenRequested();
        });
    }
}

void DeepLinkHandler::askFirst(const QString& question, std::function<void()> onYes, std::function<void()> onNo) {
    // A newer question replaces one still open; the older one counts as declined.
    if (m_pending)
        answer(false);
    m_pending = std::move(onYes);
    m_pendingNo = std::move(onNo);
    emit awaitingAnswerChanged();
    emit confirmationRequested(question);
}

void DeepLinkHandler::answer(bool yes) {
    if (!m_pending)
        return;
    auto onYes = std::exchange(m_pending, {});
    auto onNo = std::exchange(m_pendingNo, {});
    emit awaitingAnswerChanged();
    if (yes)
        onYes();
    else if (onNo)
        onNo();
}

void DeepLinkHandler::setImporting(bool importing) {
    if (importing == m_isImporting)
        return;
    m_isImporting = importing;
    emit isImportingChanged();
}

QCoro::Task<> DeepLinkHandler::importPayload(QString payload) {
    QPointer<DeepLinkHandler> self(this);
    try {
        co_await m_imports->importText(payload);
    } catch (...) {
        PrintHook::reportUncaught(std::current_exception());
    }
    if (!self)
        co_return;
    setImporting(false);
    emit connectionScreenRequested();
}

QCoro::Task<> DeepLinkHandler::restart() {
    if (m_connection->isConnected())
        co_await m_connection->stopVpn();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    timer.start(restartPauseMs);
    co_await timer;
    co_await m_connection->toggle();
}

QStringList DeepLinkHandler::describePayload(const QString& payload) {
    // The lines the import reads, decoded and cut the same way.
    const QString text = ImportService::decodedContent(payload);
    QStringList names;
    for (const QStringView line : ImportService::contentLines(text)) {
        const QString trimmed = line.trimmed().toString();
        if (trimmed.isEmpty())
            continue;
        const QString name = describeLink(trimmed);
        if (!names.contains(name))
            names << name;
    }
    return names;
}
