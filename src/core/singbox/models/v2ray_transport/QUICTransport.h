#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class QUICTransport : public SingBoxV2rayTransport {
public:
    QUICTransport() : SingBoxV2rayTransport(QString::fromLatin1(kindName)) {}

    static constexpr const char* kindName = "quic";
    static constexpr bool vmessNamesIt = true;

    [[nodiscard]] Json toJson() const override;
    void writeQuery(ShareLinkQuery& query) const override;
    void writeVmess(Json& payload) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<QUICTransport>(*this);
    }
    static QUICTransport fromJson(const Json& object);
    // QUIC has no parameters in any form.
    static QUICTransport parseFromUrlComponents(const UrlComponents&) { return {}; }
    static QUICTransport fromVmessPayload(const Json&) { return {}; }
    static QUICTransport fromFields(const EditorFields&) { return {}; }
    static QStringList editorRows() { return {}; }
};
