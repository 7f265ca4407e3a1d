#include "ShadowSocksOutbound.h"

#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "utils/Errors.h"

#include <QUrl>

using namespace OutboundFields;
using namespace JsonFields;

namespace {

void readNetworkParameter(const ShareLinkUrl& url, ShadowSocksOutbound& outbound) {
    if (const auto type = url.query.constFind(QStringLiteral("type")); type != url.query.cend()) {
        const QString lower = type->toLower();
        if (lower == QLatin1String("tcp"))
            outbound.network = Network::tcp;
        else if (lower == QLatin1String("udp"))
            outbound.network = Network::udp;
    }
}

} // namespace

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

ShadowSocksOutbound ShadowSocksOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    if (!link.startsWith(QLatin1String("ss://")))
        throw FormatError(QStringLiteral("Invalid ShadowSocks URL"));
    const ShareLinkUrl url = ShareLinkUrl::parse(link);

    ShadowSocksOutbound outbound;
    outbound.tag = QStringLiteral("main");
    outbound.server = url.host;
    outbound.serverPort = url.port >= 0 ? url.port : 0;
    if (url.userInfo.isEmpty())
        throw FormatError(QStringLiteral("Missing userInfo in ShadowSocks URL"));
    // The 2022 methods also come as a plain "method:password", the key percent-encoded (SIP002).
    if (const qsizetype colon = url.userInfo.indexOf(QLatin1Char(':'));
        colon > 0 && isShadowsocks2022Method(url.userInfo.left(colon))) {
        outbound.method = url.userInfo.left(colon);
        outbound.password = QUrl::fromPercentEncoding(url.userInfo.mid(colon + 1).toUtf8());
        readNetworkParameter(url, outbound);
        return outbound;
    }
    QString encoded = url.userInfo;
    encoded.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    const std::optional<QByteArray> bytes = StrictDecoding::base64(encoded);
    if (!bytes)
        throw FormatError(QStringLiteral("Invalid base64 encoding in ShadowSocks URL"));
    const std::optional<QString> text = StrictDecoding::utf8(*bytes);
    if (!text)
        throw FormatError(QStringLiteral("Invalid UTF-8 encoding in ShadowSocks URL"));
    const QStringList parts = text->split(QLatin1Char(':'));
    if (parts.size() != 2)
        throw FormatError(QStringLiteral("Invalid method:password format in ShadowSocks URL"));
    outbound.method = parts[0];
    outbound.password = parts[1];
    readNetworkParameter(url, outbound);
    return outbound;
}

bool ShadowSocksOutbound::isShadowsocks2022Method(const QString& method) {
    return method == QLatin1String("2022-blake3-aes-128-gcm") || method == QLatin1String("2022-blake3-aes-256-gcm") ||
           method == QLatin1String("2022-blake3-chacha20-poly1305");
}
