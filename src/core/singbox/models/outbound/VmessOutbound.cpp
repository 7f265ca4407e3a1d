#include "VmessOutbound.h"

using namespace OutboundFields;
using namespace JsonFields;

Json VmessOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    putText(json, "security", security);
    putInteger(json, "alter_id", alterId);
    putNetwork(json, network);
    putTls(json, tls);
    putText(json, "packet_encoding", packetEncoding);
    putTransport(json, transport);
    return json;
}

VmessOutbound VmessOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    VmessOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.uuid = optionalText(json, "uuid");
    outbound.security = optionalText(json, "security");
    outbound.alterId = optionalInteger(json, "alter_id");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.packetEncoding = optionalText(json, "packet_encoding");
    outbound.transport = readTransport(json);
    return outbound;
}
