#pragma once

#include "singbox/models/inbound/SingBoxInbound.h"

// The users are held as JSON, which needs the whole type.
#include <nlohmann/json.hpp>

// The proxy-mode inbound: one local port serving HTTP and SOCKS clients, set as the system proxy.
class MixedInbound : public SingBoxInbound {
public:
    QString type = QStringLiteral("mixed");
    QString tag = QStringLiteral("mixed-in");
    QString listen = QStringLiteral("127.0.0.1");
    qint64 listenPort = 12334;
    bool sniff = true;
    bool sniffOverrideDestination = false;
    Json users = Json::array();
    bool setSystemProxy = true;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxInbound> clone() const override {
        return std::make_unique<MixedInbound>(*this);
    }
};
