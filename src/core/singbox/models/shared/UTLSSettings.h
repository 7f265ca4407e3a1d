#pragma once

#include "json/Json.h"

#include <optional>

// The uTLS client fingerprint of a TLS block.
class UTLSSettings {
public:
    std::optional<bool> enabled;
    std::optional<QString> fingerprint;

    [[nodiscard]] Json toJson() const;
    static UTLSSettings fromJson(const Json& object);
};
