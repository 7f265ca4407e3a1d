#pragma once

#include "json/Json.h"

#include <optional>

// The REALITY parameters of a TLS block: the server's public key and the short identifier.
class RealitySettings {
public:
    std::optional<bool> enabled;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;

    [[nodiscard]] Json toJson() const;
    static RealitySettings fromJson(const Json& object);
};
