#pragma once

#include "singbox/models/dns/SingBoxDns.h"
#include "singbox/models/inbound/SingBoxInbound.h"
#include "singbox/models/log/SingBoxLog.h"
#include "singbox/models/outbound/SingBoxOutbound.h"
#include "singbox/models/route/SingBoxRoute.h"
#include "singbox/models/shared/ClonePtr.h"

#include <optional>
#include <vector>

// The whole document handed to the core. It is only ever written: toJson() gives every section as
// JSON at once, so "outbounds" is a list of JSON objects the caller may still edit before writing.
struct SingBoxConfiguration {
    std::optional<SingBoxLog> log;
    std::optional<SingBoxDns> dns;
    std::optional<std::vector<ClonePtr<SingBoxInbound>>> inbounds;
    std::optional<std::vector<ClonePtr<SingBoxOutbound>>> outbounds;
    std::optional<SingBoxRoute> route;

    [[nodiscard]] Json toJson() const;
};
