#pragma once

#include "singbox/models/shared/EditorFields.h"
#include "json/Json.h"

#include <QHash>
#include <functional>
#include <memory>

// The parameters a share link carries (its query), or the map a VMess link's JSON gives.
using UrlComponents = QHash<QString, QString>;

class ShareLinkQuery;

// A V2Ray-style transport of an outbound. Every transport writes all of its keys. Each kind knows its
// stored form, its parameters in a share link and in a VMess link's JSON, and its editor fields; the
// kinds are registered once, in TransportRegistry.
class SingBoxV2rayTransport {
public:
    virtual ~SingBoxV2rayTransport() = default;

    QString type;

    [[nodiscard]] virtual Json toJson() const = 0;
    [[nodiscard]] virtual std::unique_ptr<SingBoxV2rayTransport> clone() const = 0;
    // The parameters after "type" in a VLESS or Trojan link.
    virtual void writeQuery(ShareLinkQuery& query) const;
    // The parameters after "net" and "type" in a VMess link's JSON.
    virtual void writeVmess(Json& payload) const;
    // The editor's rows of this kind (besides "transport").
    virtual void writeFields(EditorFields& fields) const;

    // Reads the transport named by "type" ("http", "ws", "quic", "grpc", "httpupgrade"); any other
    // type raises "Unsupported transport type: " + type.
    static std::unique_ptr<SingBoxV2rayTransport> fromJson(const Json& object);

protected:
    explicit SingBoxV2rayTransport(QString kind) : type(std::move(kind)) {}
    SingBoxV2rayTransport(const SingBoxV2rayTransport&) = default;
    SingBoxV2rayTransport& operator=(const SingBoxV2rayTransport&) = default;
};

// One kind of transport: how each form is read. A reader left empty means the form cannot name it.
struct TransportKind {
    QString type;
    std::function<std::unique_ptr<SingBoxV2rayTransport>(const Json&)> fromJson;
    std::function<std::unique_ptr<SingBoxV2rayTransport>(const UrlComponents&)> fromQuery;
    // From a VMess link's JSON; raises FormatError for a parameter that cannot build one.
    std::function<std::unique_ptr<SingBoxV2rayTransport>(const Json&)> fromVmess;
    std::function<std::unique_ptr<SingBoxV2rayTransport>(const EditorFields&)> fromFields;
    // The editor rows it shows, as field names.
    QStringList editorRows;
};

// The kind of a transport class T: T::kindName, T::fromJson, T::parseFromUrlComponents,
// T::fromVmessPayload (when T::vmessNamesIt), T::fromFields and T::editorRows.
template <typename T> TransportKind transportKind() {
    TransportKind kind;
    kind.type = QString::fromLatin1(T::kindName);
    kind.fromJson = [](const Json& json) { return std::make_unique<T>(T::fromJson(json)); };
    kind.fromQuery = [](const UrlComponents& query) { return std::make_unique<T>(T::parseFromUrlComponents(query)); };
    if constexpr (T::vmessNamesIt)
        kind.fromVmess = [](const Json& payload) { return std::make_unique<T>(T::fromVmessPayload(payload)); };
    kind.fromFields = [](const EditorFields& fields) { return std::make_unique<T>(T::fromFields(fields)); };
    kind.editorRows = T::editorRows();
    return kind;
}

// The transports the program knows, in the order the editor lists them.
namespace TransportRegistry {

void add(TransportKind kind);
[[nodiscard]] const std::vector<TransportKind>& kinds();
// The kind named exactly by type; none for another.
[[nodiscard]] const TransportKind* find(const QString& type);

} // namespace TransportRegistry

// A VMess link's transport parameters.
namespace VmessTransportFields {

// Absent (fallback) or a text; anything else raises FormatError.
[[nodiscard]] QString text(const Json& payload, const char* key, const QString& fallback);
[[nodiscard]] bool has(const Json& payload, const char* key);

} // namespace VmessTransportFields
