#pragma once

#include "singbox/models/shared/Json.h"

#include <memory>

// An outbound of the core's document. Every outbound writes "type" and "tag" first.
class SingBoxOutbound {
public:
    virtual ~SingBoxOutbound() = default;

    QString type;
    QString tag;

    [[nodiscard]] virtual Json toJson() const = 0;
    [[nodiscard]] virtual std::unique_ptr<SingBoxOutbound> clone() const = 0;

    // Reads the outbound named by "type" ("selector", "vless", "vmess", "shadowsocks", "trojan",
    // compared exactly); any other type raises "Unsupported outbound type: " + type.
    static std::unique_ptr<SingBoxOutbound> fromJson(const Json& object);

protected:
    SingBoxOutbound(QString kind, QString name) : type(std::move(kind)), tag(std::move(name)) {}
    SingBoxOutbound(const SingBoxOutbound&) = default;
    SingBoxOutbound& operator=(const SingBoxOutbound&) = default;

    // "type" and "tag", the start of every outbound's JSON.
    [[nodiscard]] Json headJson() const;
    // Reads "type" (defaulting to the class's own) and the required "tag".
    void readHead(const Json& object);
};
