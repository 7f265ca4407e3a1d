#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class HTTPTransport : public SingBoxV2rayTransport {
public:
    HTTPTransport() : SingBoxV2rayTransport(QString::fromLatin1(kindName)) {}

    QStringList host;
    QString path;
    QString method;
    Headers headers;
    QString idleTimeout = QStringLiteral("15s");
    QString pingTimeout = QStringLiteral("15s");

    static constexpr const char* kindName = "http";
    static constexpr bool vmessNamesIt = false;

    [[nodiscard]] Json toJson() const override;
    void writeQuery(ShareLinkQuery& query) const override;
    void writeVmess(Json& payload) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<HTTPTransport>(*this);
    }
    static HTTPTransport fromJson(const Json& object);
    // From a link's parameters: "path" and "method", each the empty text when absent.
    static HTTPTransport parseFromUrlComponents(const UrlComponents& components);
    // From the editor's "httpPath" and "httpHost" (names separated by ",").
    static HTTPTransport fromFields(const EditorFields& fields);
    static QStringList editorRows() { return {QStringLiteral("httpHost"), QStringLiteral("httpPath")}; }
};
