#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class WebSocketTransport : public SingBoxV2rayTransport {
public:
    WebSocketTransport() : SingBoxV2rayTransport(QString::fromLatin1(kindName)) {}

    QString path;
    Headers headers;

    static constexpr const char* kindName = "ws";
    static constexpr bool vmessNamesIt = true;

    [[nodiscard]] Json toJson() const override;
    void writeQuery(ShareLinkQuery& query) const override;
    void writeVmess(Json& payload) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<WebSocketTransport>(*this);
    }
    static WebSocketTransport fromJson(const Json& object);
    // From a link's parameters: "path", the empty text when absent.
    static WebSocketTransport parseFromUrlComponents(const UrlComponents& components);
    // From a VMess link's JSON: "path" ("/" when absent) and "host".
    static WebSocketTransport fromVmessPayload(const Json& payload);
    // From the editor's "wsPath" and "wsHost".
    static WebSocketTransport fromFields(const EditorFields& fields);
    static QStringList editorRows() { return {QStringLiteral("wsPath"), QStringLiteral("wsHost")}; }
};
