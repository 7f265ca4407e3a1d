#pragma once

#include "singbox/models/dns/DomainStrategy.h"
#include "json/Json.h"

#include <optional>

// One DNS server of the document's "dns" section.
struct SingBoxDnsServer {
    QString tag;
    QString address;
    std::optional<DomainStrategy> addressStrategy;
    std::optional<DomainStrategy> strategy;
    QString detour;

    [[nodiscard]] Json toJson() const;
};
