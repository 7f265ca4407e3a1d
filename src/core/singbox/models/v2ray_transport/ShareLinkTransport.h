#pragma once

#include "singbox/models/shared/ClonePtr.h"
#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

// The transport a VLESS or Trojan link names in its "type" parameter.
namespace ShareLinkTransport {

// "http", "ws", "grpc" and "httpupgrade" read their parameters from query; "quic" has none; any
// other type gives no transport.
ClonePtr<SingBoxV2rayTransport> fromQuery(const UrlComponents& query, const QString& type);

} // namespace ShareLinkTransport
