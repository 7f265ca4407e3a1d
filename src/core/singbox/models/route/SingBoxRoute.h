#pragma once

#include "singbox/models/route/SingBoxDataSource.h"
#include "singbox/models/route/SingBoxRouteRule.h"

#include <vector>

// The document's "route" section: the rules in order and the outbound for everything else.
struct SingBoxRoute {
    std::vector<SingBoxRouteRule> rules;
    QString final;
    bool autoDetectInterface = true;
    SingBoxDataSource geosite;
    SingBoxDataSource geoip;

    [[nodiscard]] Json toJson() const;
};
