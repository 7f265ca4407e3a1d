#include "EConfigType.h"

#include "utils/Errors.h"

#include <array>

namespace {

constexpr std::array<const char*, 9> names = {"VMESS",  "JSON",      "SHADOWSOCKS", "SOCKS", "VLESS",
                                              "TROJAN", "WIREGUARD", "HYSTERIA2",   "HTTP"};

} // namespace

namespace EConfigTypeText {

QString toString(EConfigType type) {
    return QString::fromLatin1(names.at(static_cast<size_t>(type)));
}

EConfigType fromString(const QString& text) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (text == QLatin1String(names[i]))
            return static_cast<EConfigType>(i);
    }
    throw FormatError(QStringLiteral("Unknown configuration type: ") + text);
}

} // namespace EConfigTypeText
