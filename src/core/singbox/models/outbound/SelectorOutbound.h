#pragma once

#include "singbox/models/outbound/SingBoxOutbound.h"

#include <optional>

// The generated document's selector: it picks one of its outbounds, "default" first.
class SelectorOutbound : public SingBoxOutbound {
public:
    SelectorOutbound() : SingBoxOutbound(QStringLiteral("selector"), QString()) {}

    std::optional<QStringList> outbounds;
    std::optional<QString> defaultTag;
    std::optional<bool> interruptExistConnections;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<SelectorOutbound>(*this);
    }
    static SelectorOutbound fromJson(const Json& object);
};
