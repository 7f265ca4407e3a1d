#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class GRPCTransport : public SingBoxV2rayTransport {
public:
    GRPCTransport() : SingBoxV2rayTransport(QString::fromLatin1(kindName)) {}

    QString serviceName;
    QString idleTimeout = QStringLiteral("15s");
    QString pingTimeout = QStringLiteral("15s");
    bool permitWithoutStream = false;

    static constexpr const char* kindName = "grpc";
    static constexpr bool vmessNamesIt = true;

    [[nodiscard]] Json toJson() const override;
    void writeQuery(ShareLinkQuery& query) const override;
    void writeVmess(Json& payload) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<GRPCTransport>(*this);
    }
    static GRPCTransport fromJson(const Json& object);
    // From a link's parameters: "serviceName", the empty text when absent.
    static GRPCTransport parseFromUrlComponents(const UrlComponents& components);
    // From a VMess link's JSON: "serviceName", else "path", else "GunService".
    static GRPCTransport fromVmessPayload(const Json& payload);
    // From the editor's "serviceName" and "permitWithoutStream".
    static GRPCTransport fromFields(const EditorFields& fields);
    static QStringList editorRows() { return {QStringLiteral("serviceName"), QStringLiteral("permitWithoutStream")}; }
};
