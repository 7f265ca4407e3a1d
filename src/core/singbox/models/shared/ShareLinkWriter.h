#pragma once

#include "dto/Configuration.h"

#include <QString>

// A configuration written as the share link the link parsers read: parsing the link gives back every
// field a link can carry (server, port, credentials, security, TLS and REALITY parameters, transport
// and the display name). What a link has no place for (transport headers, timeouts, VMess packet
// encoding, an HTTP transport's hosts) is left out.
namespace ShareLinkWriter {

// Each protocol outbound writes its own link (ProtocolOutbound::shareLink). Raises FormatError when
// the configuration's outbound is none of them, or holds a value no link can express (a Shadowsocks
// method or password with ":").
QString link(const Configuration& configuration);

} // namespace ShareLinkWriter
