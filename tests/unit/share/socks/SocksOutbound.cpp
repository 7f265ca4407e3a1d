#include "SocksOutbound.h"

#include "dto/Configuration.h"
#include "singbox/models/shared/ShareLinkQuery.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "utils/Errors.h"

#include <QUrl>
#include <nlohmann/json.hpp>

using namespace OutboundFields;
using namespace JsonFields;

Json SocksOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    json["version"] = "5";
    putText(json, "username", username);
    putText(json, "password", password);
    return json;
}

SocksOutbound SocksOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    SocksOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.username = optionalText(json, "username");
    outbound.password = optionalText(json, "password");
    return outbound;
}

Configuration SocksOutbound::fromLink(const QString& link) {
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
    auto outbound = std::make_unique<SocksOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = url.host;
    outbound->serverPort = url.port >= 0 ? url.port : 1080;
    outbound->username = QUrl::fromPercentEncoding(url.userInfo.section(QLatin1Char(':'), 0, 0).toUtf8());
    outbound->password = QUrl::fromPercentEncoding(url.userInfo.section(QLatin1Char(':'), 1).toUtf8());
    return Configuration(configKind, ShareLinkUrl::linkName(link, QStringLiteral("SOCKS Config")), std::move(outbound));
}

QString SocksOutbound::shareLink(const QString& name) const {
    return QLatin1String(scheme) + ShareLinkText::encoded(username.value_or(QString())) + QLatin1Char(':') +
           ShareLinkText::encoded(password.value_or(QString())) + QLatin1Char('@') +
           ShareLinkText::hostPart(server, serverPort) + ShareLinkText::fragment(name);
}

// The user name takes the editor's "uuid" row (the form's identifier).
void SocksOutbound::writeFields(EditorFields& fields) const {
    EditorForm::putServer(fields, server, serverPort);
    EditorForm::set(fields, "uuid", username.value_or(QString()));
    EditorForm::set(fields, "password", password.value_or(QString()));
}

std::unique_ptr<ProtocolOutbound> SocksOutbound::withFields(const EditorFields& fields) const {
    auto outbound = std::make_unique<SocksOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = EditorForm::text(fields, "address");
    outbound->serverPort = EditorForm::port(fields);
    outbound->username = EditorForm::text(fields, "uuid");
    outbound->password = EditorForm::text(fields, "password");
    return outbound;
}
