#pragma once

#include "singbox/models/shared/ClonePtr.h"
#include "json/Json.h"
#include "singbox/models/shared/Network.h"
#include "singbox/models/shared/OutboundTLS.h"
#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

#include <optional>

// Writing and reading of the optional members the protocol outbounds share.
namespace OutboundFields {

void putText(Json& json, const char* key, const std::optional<QString>& value);
void putInteger(Json& json, const char* key, const std::optional<qint64>& value);
void putNetwork(Json& json, const std::optional<Network>& value);
void putTls(Json& json, const std::optional<OutboundTLS>& value);
void putTransport(Json& json, const ClonePtr<SingBoxV2rayTransport>& value);

std::optional<Network> readNetwork(const Json& object);
std::optional<OutboundTLS> readTls(const Json& object);
ClonePtr<SingBoxV2rayTransport> readTransport(const Json& object);

} // namespace OutboundFields
