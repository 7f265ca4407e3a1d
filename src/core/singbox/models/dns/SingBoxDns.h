#pragma once

#include "singbox/models/dns/SingBoxDnsServer.h"

#include <vector>

// The document's "dns" section.
struct SingBoxDns {
    std::vector<SingBoxDnsServer> servers;
    QString final;
    std::optional<DomainStrategy> strategy;

    [[nodiscard]] Json toJson() const;
};
