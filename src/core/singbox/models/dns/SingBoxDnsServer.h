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

    // Why `address` cannot be the document's DNS server (the text the settings screen shows), or "" when it can:
    // an IP address, "udp://" or "tcp://" and an IP address, "tls://" (DNS over TLS) or "https://" (DNS over HTTPS,
    // a path such as "/dns-query" after the server) with an address or a name, each with an optional port. An empty
    // text is accepted: the core then uses the system's resolver.
    [[nodiscard]] static QString addressProblem(const QString& address);
};
