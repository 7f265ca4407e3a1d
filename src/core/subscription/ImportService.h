#pragma once

#include "dto/Configuration.h"
#include "dto/DomainInfo.h"
#include "dto/Pair.h"
#include "dto/Subscription.h"
#include "dto/SubscriptionResponse.h"
#include "utils/AsyncLock.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class ConfigsManager;
class PreferencesStore;
class SettingsManager;
class SubscriptionsManager;

// The import pipeline and the subscription flows. Text from any source is split into lines; an
// http(s) line becomes a subscription (downloaded and imported in turn), a share link becomes a
// configuration. Every import and update runs through one queue, one at a time, so two updates of
// the same subscription never interleave.
class ImportService : public QObject {
    Q_OBJECT

public:
    // The network side: subscription downloads and plain GETs (WebUtil by default).
    struct Fetcher {
        std::function<QCoro::Task<SubscriptionResponse>(QString)> getSubUrlContent;
        std::function<QCoro::Task<QString>(QString)> getUrlContent;
    };
    static Fetcher webFetcher();

    ImportService(PreferencesStore& store, ConfigsManager& configs, SubscriptionsManager& subscriptions,
                  SettingsManager& settings, Fetcher fetcher, QObject* parent = nullptr);
    static ImportService& shared();

    // True while an import or update holds the queue.
    [[nodiscard]] bool isBusy() const { return m_queue.isLocked(); }

    // Entries that take the queue. import() completes with the number of lines that succeeded.
    QCoro::Task<int> import(QString content, QString subscriptionId);
    // The lines of a file, each imported as a content of its own (for no subscription); completes with
    // the sum of their counts. The configurations of many lines are stored together, one transaction
    // per batch; a line's configurations are never split over two.
    QCoro::Task<int> importLines(QStringList lines);
    // 1 when handled, 0 when not found, not due or nothing came back.
    QCoro::Task<int> updateSub(QString id, bool isForce = true);
    // -1 when no subscription gave 1, 1 when all did, 0 otherwise. An automatic run (isForce false)
    // passes over subscriptions whose own automatic update is switched off.
    QCoro::Task<int> updateSubs(bool isForce = true);

    // The steps, run inside the queue.
    QCoro::Task<int> importSub(QString address);
    QCoro::Task<QString> processSubIdForProtocols(QString line, QString subscriptionId);
    QCoro::Task<SubscriptionResponse> getSubContentByUrl(QString address);
    QCoro::Task<std::optional<DomainInfo>> getDomainInfo(QString address);
    QCoro::Task<std::optional<DomainInfo>> getDomainInfoById(QString id);
    void saveSubFromResponse(const QString& id, Subscription& subscription, const SubscriptionResponse& response);
    // Why the subscriptions of the last operation brought nothing, one line each, with the subscription's
    // name ("Подписка \"name\": reason"); cleared when the next operation starts.
    [[nodiscard]] const QStringList& failures() const { return m_failures; }
    // The subscription of an address, created (and stored) when new.
    Pair<QString, Subscription> importUrlAsSubscription(const QString& address);

    static std::optional<Configuration> createConfigFromUrl(const QString& line);
    // What an import reads its lines from: the content decoded when the whole of it is base64
    // (Utils::decode), else the content as given. The import confirmation reads the same text.
    static QString decodedContent(const QString& content);
    // The lines of that text, cut at every "\n" only, neither trimmed nor dropped when empty.
    static std::vector<QStringView> contentLines(QStringView text);
    static bool isSupportedProtocolUrl(const QString& line);
    static QString getSecondLevelDomain(const QString& host);

private:
    enum class Selection { FollowNew, Keep };
    // Configurations read but not stored yet. `lineCounts`, when set, holds the count of each line of
    // a file, and `sources` the line each waiting configuration came from, so that a failed store can
    // take back what those lines counted.
    struct Batch {
        QString subscriptionId;
        Selection selection = Selection::FollowNew;
        bool replaced = false; // the subscription's old configurations are gone
        std::vector<Configuration> configurations;
        std::vector<qsizetype> sources;
        std::vector<int>* lineCounts = nullptr;
        qsizetype line = 0;
        // The subscription's record with the server's metadata, stored in the transaction that replaces its
        // configurations, so that a fresh "lastUpdated" never stands beside the old ones.
        std::optional<Subscription> metadata;
    };
    // Store failures (StoreError: a full disk, a damaged store) end the whole operation; any other
    // error ends the line it came from.
    QCoro::Task<int> importContent(QString content, QString subscriptionId, Selection selection,
                                   std::optional<Subscription> metadata = std::nullopt);
    // A line of a content read ahead of its turn: whether it is a subscription address and, for any
    // other line, the configuration it makes or the error making it raised, with what each of the two
    // steps logged, held until the line's turn.
    struct ReadLine {
        QString trimmed;
        bool isAddress = false;
        std::optional<Configuration> configuration;
        std::exception_ptr error;
        QStringList addressLog;
        QStringList linkLog;
    };
    // The lines of a content (base64 decoded when it is), each read as above, long contents on
    // several threads.
    static std::vector<ReadLine> readLines(const QString& content);
    // The lines of contents[from] to contents[from + count - 1], each read by readLines, on several
    // threads; what reading one raised is kept with it.
    struct ReadContent {
        std::vector<ReadLine> lines;
        std::exception_ptr error;
    };
    static std::vector<ReadContent> readContents(const QStringList& contents, qsizetype from, qsizetype count);
    // Handles the lines of one content in their order; completes with its count, the configurations
    // still waiting in the batch included. Addresses are imported at once, after the batch is stored.
    QCoro::Task<int> readContent(std::vector<ReadLine> lines, Batch& batch);
    // Stores what the batch holds. On failure the counts of its lines are taken back and the error
    // is raised.
    void flush(Batch& batch);
    // `updatedAt`, when set, becomes the record's "lastUpdated" with whatever is stored of it.
    QCoro::Task<int> importSubscription(QString address, QString id, Subscription record, bool isNew,
                                        std::optional<qint64> updatedAt = std::nullopt);
    void noteFailure(const Subscription& subscription, const QString& reason);
    QCoro::Task<std::optional<DomainInfo>> lookup(QString path);
    int store(std::vector<Configuration> configurations, const QString& subscriptionId, bool replace,
              Selection selection, const Subscription* metadata);
    // Starts a top-level operation: the provider lookups of one operation are remembered by domain.
    void beginOperation();

    PreferencesStore& m_store;
    ConfigsManager& m_configs;
    SubscriptionsManager& m_subscriptions;
    SettingsManager& m_settings;
    Fetcher m_fetcher;
    AsyncLock m_queue;
    QSet<QString> m_chain;                               // subscription addresses being imported
    QHash<QString, std::optional<DomainInfo>> m_lookups; // provider answers of this operation
    bool m_warnedInsecureProvider = false;
    QStringList m_failures;
};
