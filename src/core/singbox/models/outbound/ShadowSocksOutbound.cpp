#include "ShadowSocksOutbound.h"

#include "dto/Configuration.h"
#include "singbox/models/shared/ShareLinkQuery.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "utils/Errors.h"

#include <QUrl>
#include <nlohmann/json.hpp>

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

namespace {

ShadowSocksOutbound fromUrl(const ShareLinkUrl& url) {
    ShadowSocksOutbound outbound;
    outbound.tag = QStringLiteral("main");
    outbound.server = url.host;
    outbound.serverPort = url.port >= 0 ? url.port : 0;
    if (url.userInfo.isEmpty())
        throw FormatError(QStringLiteral("Missing userInfo in ShadowSocks URL"));
    // The 2022 methods also come as a plain "method:password", the key percent-encoded (SIP002).
    if (const qsizetype colon = url.userInfo.indexOf(QLatin1Char(':'));
        colon > 0 && ShadowSocksOutbound::isShadowsocks2022Method(url.userInfo.left(colon))) {
        outbound.method = url.userInfo.left(colon);
        outbound.password = QUrl::fromPercentEncoding(url.userInfo.mid(colon + 1).toUtf8());
        readNetworkParameter(url, outbound);
        return outbound;
    }
    const std::optional<QByteArray> bytes =
        StrictDecoding::base64(url.userInfo, StrictDecoding::Alphabet::StandardOrUrlSafe);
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

void checkScheme(const QString& link) {
    if (!link.startsWith(QLatin1String("ss://")))
        throw FormatError(QStringLiteral("Invalid ShadowSocks URL"));
}

} // namespace

ShadowSocksOutbound ShadowSocksOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    checkScheme(link);
    return fromUrl(ShareLinkUrl::parse(link));
}

bool ShadowSocksOutbound::isShadowsocks2022Method(const QString& method) {
    return method == QLatin1String("2022-blake3-aes-128-gcm") || method == QLatin1String("2022-blake3-aes-256-gcm") ||
           method == QLatin1String("2022-blake3-chacha20-poly1305");
}

Configuration ShadowSocksOutbound::fromLink(const QString& link) {
    checkScheme(link);
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
    auto outbound = std::make_unique<ShadowSocksOutbound>(fromUrl(url));
    QString name = url.displayName();
    if (name.isEmpty())
        name = QStringLiteral("SHADOWSOCKS Config");
    return Configuration(configKind, std::move(name), std::move(outbound));
}

QString ShadowSocksOutbound::shareLink(const QString& name) const {
    const QString methodText = method.value_or(QString());
    const QString passwordText = password.value_or(QString());
    ShareLinkQuery query;
    if (network)
        query.add("type", NetworkText::toString(*network));
    const QString rest =
        QLatin1Char('@') + ShareLinkText::hostPart(server, serverPort) + query.text() + ShareLinkText::fragment(name);
    // The 2022 methods are written in the plain form that their servers hand out: the key percent-encoded.
    if (isShadowsocks2022Method(methodText))
        return QLatin1String(scheme) + methodText + QLatin1Char(':') + ShareLinkText::encoded(passwordText) + rest;
    if (methodText.contains(QLatin1Char(':')) || passwordText.contains(QLatin1Char(':')))
        throw FormatError(QStringLiteral("A Shadowsocks method or password with \":\" cannot be written as a link"));
    const QByteArray userInfo =
        (methodText + QLatin1Char(':') + passwordText).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    return QLatin1String(scheme) + QString::fromLatin1(userInfo) + rest;
}

void ShadowSocksOutbound::writeFields(EditorFields& fields) const {
    EditorForm::putServer(fields, server, serverPort);
    EditorForm::set(fields, "transport", network ? NetworkText::toString(*network) : QString());
    EditorForm::set(fields, "security", method.value_or(QString()));
    EditorForm::set(fields, "password", password.value_or(QString()));
}

std::unique_ptr<ProtocolOutbound> ShadowSocksOutbound::withFields(const EditorFields& fields) const {
    auto outbound = std::make_unique<ShadowSocksOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = EditorForm::text(fields, "address");
    outbound->serverPort = EditorForm::port(fields);
    outbound->method = EditorForm::text(fields, "security");
    outbound->password = EditorForm::text(fields, "password");
    const QString kind = EditorForm::text(fields, "transport").toLower();
    if (kind == QLatin1String("tcp") || kind == QLatin1String("udp"))
        outbound->network = NetworkText::fromString(kind);
    return outbound;
}

QStringList ShadowSocksOutbound::editorFields() const {
    return {"name", "address", "port", "transport", "security", "password"};
}

QVariantMap ShadowSocksOutbound::editorChoices() const {
    return {
        {QStringLiteral("transport"), QStringList{"", "tcp", "udp"}},
        {QStringLiteral("security"), QStringList{"", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
                                                 "2022-blake3-chacha20-poly1305", "none", "aes-128-gcm", "aes-192-gcm",
                                                 "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305"}}};
}
