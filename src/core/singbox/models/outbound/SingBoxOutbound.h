#pragma once

#include "json/Json.h"

#include <functional>
#include <memory>
#include <optional>

class ProtocolOutbound;

// An outbound of the core's document. Every outbound writes "type" and "tag" first.
class SingBoxOutbound {
public:
    virtual ~SingBoxOutbound() = default;

    QString type;
    QString tag;

    // The stored form.
    [[nodiscard]] virtual Json toJson() const = 0;
    // The form the core's document takes; the stored one unless the outbound says otherwise.
    [[nodiscard]] virtual Json documentJson() const;
    [[nodiscard]] virtual std::unique_ptr<SingBoxOutbound> clone() const = 0;
    // The outbound to a server that the user added, none for the document's own outbounds.
    [[nodiscard]] virtual const ProtocolOutbound* asProtocol() const { return nullptr; }

    // Reads the outbound named by "type" (one registered in OutboundRegistry, compared exactly); any
    // other type raises "Unsupported outbound type: " + type.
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
