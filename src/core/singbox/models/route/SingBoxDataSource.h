#pragma once

#include "json/Json.h"

// A geo database of the route section: the local file and where the core may fetch it from.
struct SingBoxDataSource {
    QString path;
    QString downloadUrl;

    [[nodiscard]] Json toJson() const;
};
