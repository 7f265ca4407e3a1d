#pragma once

#include "singbox/models/log/LogLevel.h"
#include "json/Json.h"

// The document's "log" section.
struct SingBoxLog {
    LogLevel level = LogLevel::trace;

    [[nodiscard]] Json toJson() const;
};
