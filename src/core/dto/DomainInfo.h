#pragma once

#include "dto/EDomainStatus.h"
#include "json/Json.h"

#include <optional>

// What the provider-information service tells about the provider behind a subscription.
struct DomainInfo {
    QString id;
    QString name;
    QString domain;
    QString imgUrl;
    std::optional<QString> supportUrl;
    std::optional<QString> siteUrl;
    EDomainStatus status = EDomainStatus::ACTIVATED;

    bool operator==(const DomainInfo&) const = default;

    // Every key, absent URLs as null, the status as its status text.
    [[nodiscard]] Json toJson() const;
    // Absent texts read as "", an absent status as ACTIVATED; an unknown status raises
    // "Unknown status: " + text.
    static DomainInfo fromJson(const Json& object);
};
