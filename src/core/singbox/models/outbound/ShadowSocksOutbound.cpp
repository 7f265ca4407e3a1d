#include "ShadowSocksOutbound.h"

using namespace OutboundFields;
using namespace JsonFields;

Json ShadowSocksOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "method", method);
    putText(json, "password", password);
    putNetwork(json, network);
    return json;
}

ShadowSocksOutbound ShadowSocksOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    ShadowSocksOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.method = optionalText(json, "method");
    outbound.password = optionalText(json, "password");
    outbound.network = readNetwork(json);
    return outbound;
}
