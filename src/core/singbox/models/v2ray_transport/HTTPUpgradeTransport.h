#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class HTTPUpgradeTransport : public SingBoxV2rayTransport {
public:
    HTTPUpgradeTransport() : SingBoxV2rayTransport(QString::fromLatin1(kindName)) {}

    QString host;
    QString path;
    Headers headers;

    static constexpr const char* kindName = "httpupgrade";
    static constexpr bool vmessNamesIt = true;

    [[nodiscard]] Json toJson() const override;
    void writeQuery(ShareLinkQuery& query) const override;
    void writeVmess(Json& payload) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<HTTPUpgradeTransport>(*this);
    }
    static HTTPUpgradeTransport fromJson(const Json& object);
    // From a link's parameters: "host" and "path", each the empty text when absent.
    static HTTPUpgradeTransport parseFromUrlComponents(const UrlComponents& components);
    // From a VMess link's JSON: "path" ("/" when absent) and "host".
    static HTTPUpgradeTransport fromVmessPayload(const Json& payload);
    // From the editor's "httpHost" and "httpPath".
    static HTTPUpgradeTransport fromFields(const EditorFields& fields);
    static QStringList editorRows() { return {QStringLiteral("httpHost"), QStringLiteral("httpPath")}; }
};
