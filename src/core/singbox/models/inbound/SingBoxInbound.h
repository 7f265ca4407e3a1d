#pragma once

#include "json/Json.h"

#include <memory>

// An inbound of the document: where the core takes traffic in.
class SingBoxInbound {
public:
    virtual ~SingBoxInbound() = default;
    [[nodiscard]] virtual Json toJson() const = 0;
    [[nodiscard]] virtual std::unique_ptr<SingBoxInbound> clone() const = 0;

protected:
    SingBoxInbound() = default;
    SingBoxInbound(const SingBoxInbound&) = default;
    SingBoxInbound& operator=(const SingBoxInbound&) = default;
};
