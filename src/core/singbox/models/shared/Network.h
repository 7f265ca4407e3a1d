#pragma once

#include <QString>

// The transport-layer network of an outbound or a route rule, written as "tcp" or "udp".
enum class Network { tcp, udp };

namespace NetworkText {

QString toString(Network network);
// "tcp" or "udp" exactly; any other text raises FormatError "Unknown network: " + text.
Network fromString(const QString& text);

} // namespace NetworkText
