#pragma once

#include "singbox/models/inbound/SingBoxInbound.h"

// The tunnel-mode inbound: a TUN interface that takes all of the system's traffic.
class TunInbound : public SingBoxInbound {
public:
    QString type = QStringLiteral("tun");
    QString tag = QStringLiteral("tun-in");
    QString interfaceName = QStringLiteral("kelmora");
    QStringList address{QStringLiteral("172.16.0.1/30")};
    qint64 mtu = 1492;
    bool autoRoute = true;
    bool strictRoute = true;
    QString stack = QStringLiteral("system");
    bool sniff = true;
    bool sniffOverrideDestination = false;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxInbound> clone() const override { return std::make_unique<TunInbound>(*this); }
};
