#include "TrojanOutbound.h"

using namespace OutboundFields;
using namespace JsonFields;

Json TrojanOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "password", password);
    putText(json, "security", security);
    putNetwork(json, network);
    putTls(json, tls);
    putTransport(json, transport);
    return json;
}

TrojanOutbound TrojanOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    TrojanOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.password = optionalText(json, "password");
    outbound.security = optionalText(json, "security");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.transport = readTransport(json);
    return outbound;
}
