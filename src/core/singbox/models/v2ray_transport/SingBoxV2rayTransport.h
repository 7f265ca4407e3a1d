#pragma once

#include "singbox/models/shared/Json.h"

#include <QHash>
#include <memory>

// The parameters a share link carries (its query), or the map a VMess link's JSON gives.
using UrlComponents = QHash<QString, QString>;

// A V2Ray-style transport of an outbound. Every transport writes all of its keys.
class SingBoxV2rayTransport {
public:
    virtual ~SingBoxV2rayTransport() = default;

    QString type;

    [[nodiscard]] virtual Json toJson() const = 0;
    [[nodiscard]] virtual std::unique_ptr<SingBoxV2rayTransport> clone() const = 0;

    // Reads the transport named by "type" ("http", "ws", "quic", "grpc", "httpupgrade"); any other
    // type raises "Unsupported transport type: " + type.
    static std::unique_ptr<SingBoxV2rayTransport> fromJson(const Json& object);

protected:
    explicit SingBoxV2rayTransport(QString kind) : type(std::move(kind)) {}
    SingBoxV2rayTransport(const SingBoxV2rayTransport&) = default;
    SingBoxV2rayTransport& operator=(const SingBoxV2rayTransport&) = default;
};
