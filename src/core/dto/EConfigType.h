#pragma once

#include <QString>

// The protocol kind of a configuration, stored as its upper-case name. The program creates VLESS,
// VMESS, TROJAN and SHADOWSOCKS only; stored data naming the others is read like any other.
enum class EConfigType { VMESS, JSON, SHADOWSOCKS, SOCKS, VLESS, TROJAN, WIREGUARD, HYSTERIA2, HTTP };

namespace EConfigTypeText {

QString toString(EConfigType type);
// The exact upper-case name; any other text raises FormatError "Unknown configuration type: " + text.
EConfigType fromString(const QString& text);

} // namespace EConfigTypeText
