#pragma once

#include "json/Json.h"
#include "singbox/models/shared/RealitySettings.h"
#include "singbox/models/shared/UTLSSettings.h"

#include <optional>

// The TLS block of an outbound. "insecure" is always written.
class OutboundTLS {
public:
    std::optional<bool> enabled;
    std::optional<QString> serverName;
    // Certificate checking is off only when this is true. A stored block without the key reads as
    // false: a foreign record must not switch the check off by leaving the key out.
    bool insecure = false;
    std::optional<QStringList> alpn;
    std::optional<RealitySettings> reality;
    std::optional<UTLSSettings> utls;

    [[nodiscard]] Json toJson() const;
    static OutboundTLS fromJson(const Json& object);
};
