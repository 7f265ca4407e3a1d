#pragma once

#include "singbox/models/outbound/SingBoxOutbound.h"

// The inline document forms below need the whole JSON type.
#include <nlohmann/json.hpp>

// A fixed outbound of the generated document; it writes "type" and "tag" only and is never read back.
class BlockOutbound : public SingBoxOutbound {
public:
    BlockOutbound(QString type, QString tag) : SingBoxOutbound(std::move(type), std::move(tag)) {}

    [[nodiscard]] Json toJson() const override { return headJson(); }
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<BlockOutbound>(*this);
    }
};
