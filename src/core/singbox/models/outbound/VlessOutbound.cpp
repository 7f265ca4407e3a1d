#include "VlessOutbound.h"

using namespace OutboundFields;
using namespace JsonFields;

Json VlessOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    putText(json, "flow", flow);
    putText(json, "security", security);
    putNetwork(json, network);
    putTls(json, tls);
    putText(json, "packet_encoding", packetEncoding);
    putTransport(json, transport);
    return json;
}

VlessOutbound VlessOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    VlessOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.uuid = optionalText(json, "uuid");
    outbound.flow = optionalText(json, "flow");
    outbound.security = optionalText(json, "security");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.packetEncoding = optionalText(json, "packet_encoding");
    outbound.transport = readTransport(json);
    return outbound;
}
