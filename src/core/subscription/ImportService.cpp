#include "ImportService.h"

#include "constants/AppConfig.h"
#include "log/LogUtil.h"
#include "singbox/models/outbound/ProtocolOutbound.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/WebUtil.h"
#include "utils/Clock.h"
#include "utils/Errors.h"
#include "utils/LogRedaction.h"
#include "utils/Parallel.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <system_error>

namespace {

// What makes two configurations the same server across an update: protocol, address, port and
// credentials.
QString serverIdentity(const Configuration& configuration) {
    if (!configuration.singBoxOutbound)
        return {};
    const Json outbound = configuration.singBoxOutbound->toJson();
    Json identity = Json::array();
    identity.push_back(EConfigTypeText::toString(configuration.configType).toStdString());
    for (const char* key : {"server", "server_port", "uuid", "password", "method"})
        identity.push_back(outbound.contains(key) ? outbound[key] : Json());
    return QString::fromStdString(identity.dump());
}

// The place of the first configuration whose server identity is `identity`; -1 for none.
qsizetype firstOfServer(const std::vector<Configuration>& configurations, const QString& identity) {
    std::atomic<qsizetype> first{qsizetype(configurations.size())};
    forEachIndexInParallel(qsizetype(configurations.size()), 1000, [&](qsizetype i) {
        qsizetype known = first.load();
        if (i > known || serverIdentity(configurations[static_cast<size_t>(i)]) != identity)
            return;
        while (i < known && !first.compare_exchange_weak(known, i)) {
        }
    });
    return first.load() < qsizetype(configurations.size()) ? first.load() : -1;
}

std::optional<DomainInfo> domainInfoFromAnswer(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    try {
        const Json parsed = JsonFields::parseText(text); // read in place: the answer is never copied
        const Json& answer = JsonFields::object(parsed);
        const auto it = answer.find("domainInfo");
        if (it == answer.end() || it->is_null())
            return std::nullopt;
        const Json& info = JsonFields::object(*it);
        DomainInfo result;
        result.id = JsonFields::text(info, "id");
        result.name = JsonFields::text(info, "name");
        result.domain = JsonFields::text(info, "domain");
        result.imgUrl = JsonFields::text(info, "img_url");
        result.supportUrl = JsonFields::optionalText(info, "support_url");
        result.siteUrl = JsonFields::optionalText(info, "site_url");
        result.status = EDomainStatusText::fromString(JsonFields::text(info, "status"));
        return result;
    } catch (const std::exception&) {
        // an answer that does not fit is no answer
        LogUtil::addAppLog(QStringLiteral("The provider-information answer is not usable: ") +
                           errorText(std::current_exception()));
        return std::nullopt;
    }
}

} // namespace

ImportService::Fetcher ImportService::webFetcher() {
    return Fetcher{[](QString url) { return WebUtil::getSubUrlContent(std::move(url)); },
                   [](QString url) { return WebUtil::getUrlContent(std::move(url)); }};
}

ImportService::ImportService(PreferencesStore& store, ConfigsManager& configs, SubscriptionsManager& subscriptions,
                             SettingsManager& settings, Fetcher fetcher, QObject* parent)
    : QObject(parent), m_store(store), m_configs(configs), m_subscriptions(subscriptions), m_settings(settings),
      m_fetcher(std::move(fetcher)) {}

ImportService& ImportService::shared() {
    static ImportService service(PreferencesStore::shared(), ConfigsManager::shared(), SubscriptionsManager::shared(),
                                 SettingsManager::shared(), webFetcher());
    return service;
}

void ImportService::beginOperation() {
    m_lookups.clear();
    m_chain.clear();
    m_failures.clear();
}

void ImportService::noteFailure(const Subscription& subscription, const QString& reason) {
    // The name, never the address: its user-info and query often hold the credentials.
    const QString line =
        QStringLiteral("Подписка \"%1\": %2").arg(subscription.remarks, LogRedaction::redactText(reason));
    LogUtil::addAppLog(line);
    m_failures.append(line);
}

bool ImportService::isSupportedProtocolUrl(const QString& line) {
    return OutboundRegistry::forLink(line) != nullptr;
}

std::optional<Configuration> ImportService::createConfigFromUrl(const QString& line) {
    if (const OutboundKind* kind = OutboundRegistry::forLink(line))
        return kind->fromLink(line);
    return std::nullopt;
}

QString ImportService::getSecondLevelDomain(const QString& host) {
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return host;
    return labels[labels.size() - 2] + QLatin1Char('.') + labels.last();
}

// ---- provider information ----

QCoro::Task<std::optional<DomainInfo>> ImportService::lookup(QString path) {
    const QString base = m_settings.getPreferenceValue(AppConfig::prefProviderInfoUrl);
    if (base.isEmpty())
        co_return std::nullopt; // no provider-information service configured
    // Over plain http every looked-up domain, and the answer that decides whether a subscription is
    // downloaded, would travel in clear and could be changed on the way.
    if (!base.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        if (!m_warnedInsecureProvider)
            LogUtil::addAppLog(QStringLiteral("The provider-information address is not https; it is not asked"));
        m_warnedInsecureProvider = true;
        co_return std::nullopt;
    }
    // (no if-with-initializer here: g++ 12 destroys such variables twice inside coroutines)
    if (m_lookups.contains(path)) {
        std::optional<DomainInfo> known = m_lookups.value(path);
        co_return known;
    }
    const QString answer = co_await m_fetcher.getUrlContent(base + path);
    const std::optional<DomainInfo> info = domainInfoFromAnswer(answer);
    m_lookups.insert(path, info);
    co_return info;
}

QCoro::Task<std::optional<DomainInfo>> ImportService::getDomainInfo(QString address) {
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        co_return std::nullopt;
    co_return co_await lookup(QStringLiteral("/domainInfo/") + getSecondLevelDomain(url.host()));
}

QCoro::Task<std::optional<DomainInfo>> ImportService::getDomainInfoById(QString id) {
    co_return co_await lookup(QStringLiteral("/domainInfo/id/") + id);
}

// ---- subscriptions ----

Pair<QString, Subscription> ImportService::importUrlAsSubscription(const QString& address) {
    for (const auto& [id, subscription] : m_subscriptions.decodeSubscriptions()) {
        if (subscription.url == address)
            return {id, subscription};
    }
    const QUrl url(Utils::fixIllegalUrl(address));
    QString name = QUrl::fromPercentEncoding(url.fragment(QUrl::FullyEncoded).toUtf8());
    if (name.isEmpty())
        name = url.host();
    if (name.isEmpty())
        name = QStringLiteral("Subscription");
    Subscription subscription;
    subscription.remarks = name;
    subscription.url = address;
    const QString id = m_subscriptions.encodeSubscription(QString(), subscription);
    return {id, subscription};
}

namespace {

void copyMetadata(Subscription& subscription, const SubscriptionResponse& response) {
    if (!response.title.isEmpty())
        subscription.remarks = response.title;
    subscription.userInfo = response.userInfo;
    subscription.announce = response.announce;
    subscription.announceUrl = response.announceUrl;
    subscription.updateInterval = response.updateInterval;
    subscription.updateAlways = response.updateAlways;
}

} // namespace

void ImportService::saveSubFromResponse(const QString& id, Subscription& subscription,
                                        const SubscriptionResponse& response) {
    copyMetadata(subscription, response);
    m_subscriptions.encodeSubscription(id, subscription);
}

QCoro::Task<SubscriptionResponse> ImportService::getSubContentByUrl(QString address) {
    co_return co_await m_fetcher.getSubUrlContent(std::move(address));
}

QCoro::Task<int> ImportService::importSubscription(QString address, QString id, Subscription record, bool isNew,
                                                   std::optional<qint64> updatedAt) {
    // (g++ 12 mishandles co_await inside the conditional operator, hence the if)
    std::optional<DomainInfo> info;
    if (record.domainInfo)
        info = co_await getDomainInfoById(record.domainInfo->id);
    else
        info = co_await getDomainInfo(address);
    if (info) {
        record.domainInfo = info;
        Subscription stored = record;
        const bool active = info->status == EDomainStatus::ACTIVATED;
        // Fresh only once the configurations are: an active provider's download comes next.
        if (updatedAt && !active)
            stored.lastUpdated = *updatedAt;
        m_subscriptions.encodeSubscription(id, stored);
        if (!active)
            co_return 1; // the provider is not active: nothing is downloaded
    }
    const SubscriptionResponse response = co_await getSubContentByUrl(address);
    if (response.body.isEmpty()) {
        noteFailure(record, response.failure.isEmpty() ? QStringLiteral("the server sent no configurations")
                                                       : response.failure);
        co_return info ? 1 : 0;
    }
    if (updatedAt)
        record.lastUpdated = *updatedAt;
    copyMetadata(record, response);
    co_await importContent(response.body, id, isNew ? Selection::FollowNew : Selection::Keep, record);
    co_return 1;
}

QCoro::Task<int> ImportService::importSub(QString line) {
    const QString address = Utils::fixIllegalUrl(line);
    if (m_chain.contains(address)) {
        LogUtil::addAppLog(QStringLiteral("Subscription is already being imported, not following it again: ") +
                           LogRedaction::redactLink(address));
        co_return 0;
    }
    m_chain.insert(address);
    const auto leave = qScopeGuard([this, address] { m_chain.remove(address); });
    const qsizetype before = m_subscriptions.decodeSubList().size();
    auto [id, record] = importUrlAsSubscription(address);
    const bool isNew = m_subscriptions.decodeSubList().size() > before;
    co_return co_await importSubscription(address, id, record, isNew);
}

QCoro::Task<int> ImportService::updateSub(QString id, bool isForce) {
    co_await m_queue.lock();
    const auto release = qScopeGuard([this] { m_queue.unlock(); });
    beginOperation();
    std::optional<Subscription> record = m_subscriptions.decodeSubscription(id);
    if (!record)
        co_return 0;
    if (!isForce && (!record->autoUpdate || !record->isMayUpdated()))
        co_return 0;
    m_chain.insert(record->url);
    co_return co_await importSubscription(record->url, id, *record, false, Clock::nowMs());
}

QCoro::Task<int> ImportService::updateSubs(bool isForce) {
    const QStringList ids = m_subscriptions.decodeSubList();
    int sum = 0;
    QStringList failures; // each update starts a list of its own
    for (const QString& id : ids) {
        sum += co_await updateSub(id, isForce);
        failures += m_failures;
    }
    m_failures = failures;
    if (sum == 0)
        co_return -1;
    co_return sum == ids.size() ? 1 : 0;
}

QCoro::Task<QString> ImportService::processSubIdForProtocols(QString line, QString subscriptionId) {
    if (!isSupportedProtocolUrl(line) || !subscriptionId.isEmpty())
        co_return subscriptionId;
    const std::optional<DomainInfo> info = co_await getDomainInfo(line);
    if (!info)
        co_return subscriptionId;
    auto [id, record] = importUrlAsSubscription(QStringLiteral("https://") + info->domain);
    record.remarks = info->domain;
    record.domainInfo = info;
    m_subscriptions.encodeSubscription(id, record);
    co_return id;
}

// ---- lines and contents ----

// Stores new configurations in one transaction. With `replace`, the subscription's old
// configurations go first, and with Selection::Keep the user's choice survives: it moves only when
// the selected configuration itself was replaced, to the new record of the same server if there is
// one.
int ImportService::store(std::vector<Configuration> configurations, const QString& subscriptionId, bool replace,
                         Selection selection, const Subscription* metadata) {
    const bool replacing = replace && !subscriptionId.isEmpty();
    // The new texts are made on other threads while the old records are found and removed here.
    std::future<ConfigsManager::NewRecords> encoding;
    if (replacing && configurations.size() >= 1000) {
        try {
            encoding = std::async(std::launch::async,
                                  [&configurations] { return ConfigsManager::encodeRecords(configurations); });
        } catch (const std::system_error&) {
            // no thread to be had: the texts are made below
        }
    }
    auto transaction = m_store.transaction();
    if (metadata != nullptr)
        m_subscriptions.encodeSubscription(subscriptionId, *metadata);
    const std::optional<QString> selected = m_configs.getSelectedConfig();
    QString selectedIdentity;
    if (replacing) {
        const QStringList replaced = m_configs.getSubConfigIds(subscriptionId);
        if (selected && replaced.contains(*selected)) {
            if (const std::optional<Configuration> old = m_configs.decodeConfig(*selected))
                selectedIdentity = serverIdentity(*old);
        }
        m_configs.removeConfigList(replaced);
    }
    const QStringList ids =
        m_configs.addRecords(encoding.valid() ? encoding.get() : ConfigsManager::encodeRecords(configurations));
    if (selection == Selection::Keep) {
        if (!selectedIdentity.isEmpty()) {
            const qsizetype same = firstOfServer(configurations, selectedIdentity);
            if (same < 0)
                m_configs.removeSelectedConfig();
            else
                m_configs.setSelectedConfig(ids[same]);
        } else if (selected) {
            m_configs.setSelectedConfig(*selected);
        } else {
            m_configs.removeSelectedConfig();
        }
    }
    transaction.commit();
    return static_cast<int>(configurations.size());
}

void ImportService::flush(Batch& batch) {
    if (batch.configurations.empty())
        return;
    std::vector<Configuration> configurations = std::move(batch.configurations);
    std::vector<qsizetype> sources = std::move(batch.sources);
    batch.configurations.clear();
    batch.sources.clear();
    try {
        store(std::move(configurations), batch.subscriptionId, !batch.replaced, batch.selection,
              batch.metadata ? &*batch.metadata : nullptr);
    } catch (...) {
        if (batch.lineCounts) {
            for (const qsizetype line : sources)
                --(*batch.lineCounts)[static_cast<size_t>(line)];
        }
        throw;
    }
    batch.replaced = true;
    batch.metadata.reset();
}

// Lines are handled in their order. The share links between two subscription addresses are stored
// together in one transaction, before the next address is imported, so what is stored (and
// selected) last is what came last in the text. A subscription's old configurations are replaced
// by the first batch of its new ones: a body without a usable line leaves them as they are.
//
// Telling addresses from links and reading the links touches nothing but the line itself, so a long
// content is read ahead of its turn on several threads; what that logs is held and logged where the
// line's turn comes, as if it had been read then.
QCoro::Task<int> ImportService::readContent(std::vector<ReadLine> lines, Batch& batch) {
    int count = 0;
    for (ReadLine& line : lines) {
        if (line.trimmed.isEmpty())
            continue;
        LogUtil::addLines(line.addressLog);
        if (line.isAddress)
            flush(batch); // a storage failure ends the whole content, as below
        try {
            if (line.isAddress) {
                count += co_await importSub(line.trimmed) > 0 ? 1 : 0;
                continue;
            }
            // Lines of a subscription belong to it; only stand-alone lines may need a lookup.
            QString owner = batch.subscriptionId;
            if (owner.isEmpty())
                owner = co_await processSubIdForProtocols(line.trimmed, owner);
            LogUtil::addLines(line.linkLog);
            if (line.error)
                std::rethrow_exception(line.error);
            if (line.configuration) {
                line.configuration->subscriptionId = owner;
                batch.configurations.push_back(std::move(*line.configuration));
                batch.sources.push_back(batch.line);
                ++count;
            }
        } catch (const StoreError&) {
            throw; // nothing more can be stored
        } catch (const std::exception&) {
            LogUtil::addAppLog(QStringLiteral("Ошибка импорта конфигурации: ") +
                               LogRedaction::redactText(errorText(std::current_exception())));
        }
    }
    co_return count;
}

QString ImportService::decodedContent(const QString& content) {
    QString decoded = Utils::decode(content);
    return decoded.isEmpty() ? content : decoded;
}

std::vector<QStringView> ImportService::contentLines(QStringView text) {
    std::vector<QStringView> lines;
    for (qsizetype from = 0;;) {
        const qsizetype end = text.indexOf(u'\n', from);
        lines.push_back(text.sliced(from, (end < 0 ? text.size() : end) - from));
        if (end < 0)
            break;
        from = end + 1;
    }
    return lines;
}

std::vector<ImportService::ReadLine> ImportService::readLines(const QString& content) {
    if (content.isEmpty())
        return {};
    const QString text = decodedContent(content);
    // Each line, its copy made (and trimmed) by whichever thread reads it.
    const std::vector<QStringView> texts = contentLines(text);
    std::vector<ReadLine> lines(texts.size());
    forEachIndexInParallel(qsizetype(texts.size()), 1000, [&](qsizetype i) {
        ReadLine& line = lines[static_cast<size_t>(i)];
        line.trimmed = texts[static_cast<size_t>(i)].trimmed().toString();
        if (line.trimmed.isEmpty())
            return;
        {
            const LogUtil::Hold hold(line.addressLog);
            line.isAddress = Utils::isValidSubUrl(line.trimmed);
        }
        if (line.isAddress)
            return;
        const LogUtil::Hold hold(line.linkLog);
        try {
            line.configuration = createConfigFromUrl(line.trimmed);
        } catch (...) {
            line.error = std::current_exception();
        }
    });
    return lines;
}

std::vector<ImportService::ReadContent> ImportService::readContents(const QStringList& contents, qsizetype from,
                                                                    qsizetype count) {
    std::vector<ReadContent> read(static_cast<size_t>(std::min(count, contents.size() - from)));
    forEachIndexInParallel(qsizetype(read.size()), 1000, [&](qsizetype i) {
        try {
            read[static_cast<size_t>(i)].lines = readLines(contents.at(from + i));
        } catch (...) {
            read[static_cast<size_t>(i)].error = std::current_exception();
        }
    });
    return read;
}

QCoro::Task<int> ImportService::importContent(QString content, QString subscriptionId, Selection selection,
                                              std::optional<Subscription> metadata) {
    Batch batch;
    batch.subscriptionId = std::move(subscriptionId);
    batch.selection = selection;
    batch.metadata = std::move(metadata);
    try {
        const int count = co_await readContent(readLines(content), batch);
        flush(batch);
        if (batch.metadata) // no line was stored: the old configurations stay, the metadata is new
            m_subscriptions.encodeSubscription(batch.subscriptionId, *batch.metadata);
        co_return count;
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception&) {
        LogUtil::addAppLog(LogRedaction::redactText(errorText(std::current_exception())));
        co_return 0;
    }
}

QCoro::Task<int> ImportService::importLines(QStringList lines) {
    co_await m_queue.lock();
    const auto release = qScopeGuard([this] { m_queue.unlock(); });
    beginOperation();
    std::vector<int> counts(static_cast<size_t>(lines.size()), 0);
    Batch batch;
    batch.lineCounts = &counts;
    // The identifier list is written once per batch, and a batch is at least as long as the list
    // already stored: however long the file, the list is written out less than twice over in all.
    const auto nextBatchSize = [this] {
        return std::max<size_t>(5000, static_cast<size_t>(m_configs.decodeConfigList().size()));
    };
    size_t batchSize = nextBatchSize();
    // A failed store ends the file: what was stored before stays whole, the rest is not tried.
    const auto storeBatch = [&] {
        flush(batch);
        batchSize = nextBatchSize();
    };
    // The lines are read ahead a window at a time, on several threads, each as a content of its own.
    constexpr qsizetype window = 4096;
    std::vector<ReadContent> ahead;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i % window == 0)
            ahead = readContents(lines, i, window);
        batch.line = i;
        const size_t waiting = batch.configurations.size();
        try {
            ReadContent& read = ahead[static_cast<size_t>(i % window)];
            if (read.error)
                std::rethrow_exception(read.error);
            counts[static_cast<size_t>(i)] = co_await readContent(std::move(read.lines), batch);
        } catch (const StoreError&) {
            throw;
        } catch (const std::exception&) {
            // As an import of this line alone: it fails as a whole, and what it read is not stored.
            LogUtil::addAppLog(LogRedaction::redactText(errorText(std::current_exception())));
            counts[static_cast<size_t>(i)] = 0;
            if (batch.configurations.size() > waiting) {
                batch.configurations.erase(batch.configurations.begin() + static_cast<std::ptrdiff_t>(waiting),
                                           batch.configurations.end());
                batch.sources.resize(waiting);
            }
        }
        if (batch.configurations.size() >= batchSize)
            storeBatch();
    }
    storeBatch();
    int sum = 0;
    for (const int count : counts)
        sum += count;
    co_return sum;
}

QCoro::Task<int> ImportService::import(QString content, QString subscriptionId) {
    co_await m_queue.lock();
    const auto release = qScopeGuard([this] { m_queue.unlock(); });
    beginOperation();
    co_return co_await importContent(std::move(content), std::move(subscriptionId), Selection::FollowNew);
}
