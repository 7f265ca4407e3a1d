#pragma once

#include "singbox/models/dns/SingBoxDnsServer.h"

#include <QStringList>

#include <vector>

// A rule of the "dns" section: the queries made for the outbounds named (sing-box's "any": every outbound's own
// server names) go to `server`.
struct SingBoxDnsRule {
    QStringList outbound;
    QString server;

    [[nodiscard]] Json toJson() const;
};

// The document's "dns" section.
struct SingBoxDns {
    std::vector<SingBoxDnsServer> servers;
    QString final;
    std::optional<DomainStrategy> strategy;
    // Written only when there are any.
    std::vector<SingBoxDnsRule> rules;

    [[nodiscard]] Json toJson() const;
};
