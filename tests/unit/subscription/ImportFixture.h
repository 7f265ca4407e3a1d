#pragma once

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "log/LogUtil.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/ImportService.h"
#include "subscription/WebUtil.h"

#include <QCoro/QCoroTask>

// The import pipeline over a fresh store, downloading for real from loopback servers.
struct ImportFixture {
    ImportFixture() {
        settings.initSettings();
        LogUtil::clearLogs();
    }

    static ImportService::Fetcher fetcher() {
        const ClientIdentity identity{QStringLiteral("kelmora/test"),     QStringLiteral("Linux"), QString(), QString(),
                                      QStringLiteral("TESTDEVICE000001"), QStringLiteral("0.1.0")};
        return ImportService::Fetcher{
            [identity](QString url) { return WebUtil::getSubUrlContent(std::move(url), identity); },
            [](QString url) { return WebUtil::getUrlContent(std::move(url)); }};
    }

    int import(const QString& content, const QString& subscriptionId = QString()) {
        return QCoro::waitFor(service.import(content, subscriptionId));
    }
    QStringList remarks(const QString& subscriptionId = QString()) {
        QStringList list;
        for (const auto& [id, configuration] : configs.getSubConfigurations(subscriptionId))
            list.append(configuration.remarks);
        return list;
    }
    QString selectedRemarks() {
        const auto selected = configs.getSelectedConfiguration();
        return selected ? selected->remarks : QStringLiteral("<none>");
    }

    TempStore temp;
    SettingsManager settings{temp.store(), [] { return true; }};
    ConfigsManager configs{temp.store()};
    SubscriptionsManager subscriptions{temp.store(), configs};
    ImportService service{temp.store(), configs, subscriptions, settings, fetcher()};
};

// Share links of each kind, named by their fragment.
namespace Links {
inline QString vless(const QString& name, const QString& host = QStringLiteral("example.com")) {
    return QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@%1:443?security=tls&type=tcp#%2")
        .arg(host, name);
}
inline QString trojan(const QString& name, const QString& password = QStringLiteral("secret")) {
    return QStringLiteral("trojan://%1@example.org:443#%2").arg(password, name);
}
inline QString shadowsocks(const QString& name) {
    return QStringLiteral("ss://") + QByteArray("aes-128-gcm:pass").toBase64() + QStringLiteral("@10.0.0.1:8388#") +
           name;
}
} // namespace Links
