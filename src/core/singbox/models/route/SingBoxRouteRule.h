#pragma once

#include "json/Json.h"
#include "singbox/models/shared/Network.h"

#include <optional>
#include <vector>

// One route rule. A list that is present is written even when empty; "outbound" is always written.
struct SingBoxRouteRule {
    std::optional<std::vector<Network>> network;
    std::optional<QStringList> protocol;
    std::optional<QStringList> domain;
    std::optional<QStringList> domainSuffix;
    std::optional<QStringList> domainKeyword;
    std::optional<QStringList> domainRegex;
    std::optional<QStringList> geosite;
    std::optional<QStringList> geoip;
    std::optional<QStringList> ipCidr;
    std::optional<bool> ipIsPrivate;
    std::optional<std::vector<qint64>> port;
    std::optional<QStringList> processName;
    std::optional<QStringList> processPath;
    QString outbound;

    [[nodiscard]] Json toJson() const;
};
