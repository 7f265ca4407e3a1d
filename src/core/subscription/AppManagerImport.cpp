// The import pipeline and subscription operations of AppManager, run by the process-wide
// ImportService.
#include "storage/AppManager.h"
#include "subscription/ImportService.h"
#include "utils/Utils.h"

QCoro::Task<int> AppManager::import(QString content, QString subscriptionId) {
    return ImportService::shared().import(std::move(content), std::move(subscriptionId));
}

bool AppManager::_isSupportedProtocolUrl(const QString& line) { return ImportService::isSupportedProtocolUrl(line); }

QCoro::Task<int> AppManager::importSub(QString address) {
    return ImportService::shared().importSub(std::move(address));
}

QCoro::Task<int> AppManager::updateSub(QString id, bool isForce) {
    return ImportService::shared().updateSub(std::move(id), isForce);
}

QCoro::Task<int> AppManager::updateSubs(bool isForce) { return ImportService::shared().updateSubs(isForce); }

QCoro::Task<SubscriptionResponse> AppManager::getSubContentByUrl(QString address) {
    return ImportService::shared().getSubContentByUrl(std::move(address));
}

QCoro::Task<std::optional<DomainInfo>> AppManager::getDomainInfo(QString address) {
    return ImportService::shared().getDomainInfo(std::move(address));
}

QCoro::Task<std::optional<DomainInfo>> AppManager::getDomainInfoById(QString id) {
    return ImportService::shared().getDomainInfoById(std::move(id));
}

QString AppManager::getSecondLevelDomain(const QString& host) { return ImportService::getSecondLevelDomain(host); }

QCoro::Task<QString> AppManager::_processSubIdForProtocols(QString line, QString subscriptionId) {
    return ImportService::shared().processSubIdForProtocols(std::move(line), std::move(subscriptionId));
}

void AppManager::saveSubFromResponse(const QString& id, Subscription& subscription,
                                     const SubscriptionResponse& response) {
    ImportService::shared().saveSubFromResponse(id, subscription, response);
}
