#pragma once

#include "dto/Configuration.h"
#include "dto/DomainInfo.h"
#include "dto/Subscription.h"
#include "dto/SubscriptionResponse.h"

#include <QCoro/QCoroTask>

#include <optional>

// Operations on imported text. The four share-link wrappers turn one link (already trimmed) into a
// configuration of its protocol with the link's display name; the link's errors pass to the caller.
class AppManager {
public:
    static Configuration _createVlessConfig(const QString& link);
    static Configuration _createVmessConfig(const QString& link);
    static Configuration _createTrojanConfig(const QString& link);
    static Configuration _createShadowsocksConfig(const QString& link);

    // The import pipeline and the subscription flows (carried out by ImportService::shared()).
    static QCoro::Task<int> import(QString content, QString subscriptionId);
    static std::optional<Configuration> _createConfigFromUrl(const QString& line);
    static bool _isSupportedProtocolUrl(const QString& line);
    static QCoro::Task<int> importSub(QString address);
    static QCoro::Task<int> updateSub(QString id, bool isForce = true);
    static QCoro::Task<int> updateSubs(bool isForce = true);
    static QCoro::Task<SubscriptionResponse> getSubContentByUrl(QString address);
    static QCoro::Task<std::optional<DomainInfo>> getDomainInfo(QString address);
    static QCoro::Task<std::optional<DomainInfo>> getDomainInfoById(QString id);
    static QString getSecondLevelDomain(const QString& host);
    static QCoro::Task<QString> _processSubIdForProtocols(QString line, QString subscriptionId);
    static void saveSubFromResponse(const QString& id, Subscription& subscription,
                                    const SubscriptionResponse& response);
};
