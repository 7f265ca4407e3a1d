#include "VmessOutbound.h"

#include "log/LogUtil.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/QUICTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "utils/Errors.h"

#include <array>
#include <limits>

using namespace OutboundFields;
using namespace JsonFields;

Json VmessOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    putText(json, "security", security);
    putInteger(json, "alter_id", alterId);
    putNetwork(json, network);
    putTls(json, tls);
    putText(json, "packet_encoding", packetEncoding);
    putTransport(json, transport);
    return json;
}

VmessOutbound VmessOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    VmessOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.uuid = optionalText(json, "uuid");
    outbound.security = optionalText(json, "security");
    outbound.alterId = optionalInteger(json, "alter_id");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.packetEncoding = optionalText(json, "packet_encoding");
    outbound.transport = readTransport(json);
    return outbound;
}

namespace {

const QString prefix = QStringLiteral("Invalid VMESS URL: ");

[[noreturn]] void fail(const QString& reason) {
    throw FormatError(prefix + reason);
}

void warn(const QString& line) {
    LogUtil::addAppLog(line);
}

const Json* field(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it == payload.end() || it->is_null() ? nullptr : &*it;
}

// A value that must be a text when present.
std::optional<QString> textField(const Json& payload, const char* key) {
    const Json* value = field(payload, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        fail(QStringLiteral("Invalid value of \"%1\": expected a text").arg(QString::fromUtf8(key)));
    return fromUtf8(value->get_ref<const std::string&>());
}

// A value as the warnings show it: a text as it is, anything else as JSON, an absent one as null.
QString shown(const Json* value) {
    if (value == nullptr)
        return QStringLiteral("null");
    if (value->is_string())
        return fromUtf8(value->get_ref<const std::string&>());
    return fromUtf8(value->dump());
}

qint64 readPort(const Json& payload) {
    const Json* value = field(payload, "port");
    qint64 number = 0;
    if (value != nullptr && value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            fail(QStringLiteral("Port number out of range"));
        number = value->get<qint64>();
    } else if (value != nullptr && value->is_string()) {
        bool ok = false;
        number = fromUtf8(value->get_ref<const std::string&>()).toLongLong(&ok, 10);
        if (!ok)
            fail(QStringLiteral("Port is not a valid number"));
    } else {
        fail(QStringLiteral("Missing or invalid port"));
    }
    if (number < 1 || number > 65535)
        fail(QStringLiteral("Port number out of range"));
    return number;
}

QString readSecurity(const Json& payload) {
    static const std::array<QLatin1String, 5> known = {QLatin1String("aes-128-gcm"), QLatin1String("chacha20-poly1305"),
                                                       QLatin1String("auto"), QLatin1String("none"),
                                                       QLatin1String("zero")};
    const QString value = textField(payload, "scy").value_or(QStringLiteral("auto"));
    const QString lower = value.toLower();
    for (const QLatin1String& name : known) {
        if (lower == name)
            return value;
    }
    warn(QStringLiteral("Warning: Unknown security method: \"%1\". Using default \"auto\".").arg(value));
    return QStringLiteral("auto");
}

qint64 readAlterId(const Json& payload) {
    const Json* value = field(payload, "aid");
    if (value == nullptr)
        return 0;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return 0;
        return value->get<qint64>();
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 number = fromUtf8(value->get_ref<const std::string&>()).toLongLong(&ok, 10);
        if (ok)
            return number;
        warn(QStringLiteral("Warning: alter_id is not a valid number: \"%1\". Using default 0.").arg(shown(value)));
    }
    return 0;
}

bool isKnownFingerprint(const QString& lower) {
    static const std::array<QLatin1String, 10> known = {
        QLatin1String("chrome"), QLatin1String("firefox"),   QLatin1String("edge"), QLatin1String("safari"),
        QLatin1String("360"),    QLatin1String("qq"),        QLatin1String("ios"),  QLatin1String("android"),
        QLatin1String("random"), QLatin1String("randomized")};
    for (const QLatin1String& name : known) {
        if (lower == name)
            return true;
    }
    return false;
}

// A transport parameter that is either absent (fallback) or a text; anything else cannot build one.
QString transportText(const Json& payload, const char* key, const QString& fallback) {
    const Json* value = field(payload, key);
    if (value == nullptr)
        return fallback;
    if (!value->is_string())
        throw FormatError(QStringLiteral("\"%1\" is not a text").arg(QString::fromUtf8(key)));
    return fromUtf8(value->get_ref<const std::string&>());
}

ClonePtr<SingBoxV2rayTransport> buildTransport(const Json& payload, const QString& type, const QString& net) {
    const auto named = [&](QLatin1String name) { return net == name || type == name; };
    try {
        if (named(QLatin1String("ws"))) {
            const UrlComponents map{{QStringLiteral("path"), transportText(payload, "path", QStringLiteral("/"))},
                                    {QStringLiteral("host"), transportText(payload, "host", QString())}};
            return std::make_unique<WebSocketTransport>(WebSocketTransport::parseFromUrlComponents(map));
        }
        if (named(QLatin1String("quic")))
            return std::make_unique<QUICTransport>();
        if (named(QLatin1String("grpc"))) {
            QString name = transportText(payload, "serviceName", QString());
            if (field(payload, "serviceName") == nullptr)
                name = transportText(payload, "path", QStringLiteral("GunService"));
            const UrlComponents map{{QStringLiteral("serviceName"), name}};
            return std::make_unique<GRPCTransport>(GRPCTransport::parseFromUrlComponents(map));
        }
        if (named(QLatin1String("httpupgrade"))) {
            const UrlComponents map{{QStringLiteral("path"), transportText(payload, "path", QStringLiteral("/"))},
                                    {QStringLiteral("host"), transportText(payload, "host", QString())}};
            return std::make_unique<HTTPUpgradeTransport>(HTTPUpgradeTransport::parseFromUrlComponents(map));
        }
    } catch (const FormatError& e) {
        warn(QStringLiteral("Warning: Failed to create transport for type \"%1\": %2. Setting to null.")
                 .arg(type, e.message()));
    }
    return nullptr;
}

bool readInsecure(const Json& payload) {
    const Json* value = field(payload, "allowInsecure");
    if (value == nullptr)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    return value->is_string() &&
           (value->get_ref<const std::string&>() == "1" || value->get_ref<const std::string&>() == "true");
}

} // namespace

Json VmessOutbound::decodeVmessPayload(const QString& link) {
    if (!link.startsWith(QLatin1String("vmess://")))
        fail(QStringLiteral("URL is null or not a VMESS schema"));
    QString encoded = link.mid(8).trimmed();
    // Both alphabets are accepted: the URL-safe one is read as the standard one.
    encoded.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    const std::optional<QByteArray> bytes = StrictDecoding::base64(encoded);
    if (!bytes)
        fail(QStringLiteral("Failed to decode base64 content: Invalid base64 data"));
    // JSON allows bytes above 127 only inside strings, whose UTF-8 the JSON parser checks strictly;
    // the separate UTF-8 check is only needed to tell which of the two failed.
    Json payload;
    try {
        JsonFields::checkDepth(bytes->constData(), bytes->constData() + bytes->size());
    } catch (const FormatError& e) {
        fail(QStringLiteral("Failed to parse JSON content: ") + e.message());
    }
    try {
        payload = Json::parse(bytes->constData(), bytes->constData() + bytes->size());
    } catch (const Json::exception& e) {
        if (!StrictDecoding::utf8(*bytes))
            fail(QStringLiteral("Failed to decode base64 content: Invalid UTF-8 data"));
        fail(QStringLiteral("Failed to parse JSON content: ") + QString::fromUtf8(e.what()));
    }
    if (!payload.is_object())
        fail(QStringLiteral("Failed to parse JSON content: not a JSON object"));
    return payload;
}

VmessOutbound VmessOutbound::parseFromUrlComponents(const UrlComponents& components) {
    return fromVmessPayload(decodeVmessPayload(components.value(QStringLiteral("rawUrl"))));
}

VmessOutbound VmessOutbound::fromVmessPayload(const Json& payload) {
    VmessOutbound outbound;
    outbound.tag = QStringLiteral("main");

    const Json* version = field(payload, "v");
    if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "2")
        warn(QStringLiteral(
                 "Warning: Unsupported VMess protocol version: \"%1\". Only version \"2\" is fully supported.")
                 .arg(shown(version)));

    const Json* add = field(payload, "add");
    if (add == nullptr || !add->is_string() || add->get_ref<const std::string&>().empty())
        fail(QStringLiteral("Missing server address (add)"));
    outbound.server = fromUtf8(add->get_ref<const std::string&>());
    outbound.serverPort = readPort(payload);
    const Json* id = field(payload, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
        fail(QStringLiteral("Missing UUID (id)"));
    outbound.uuid = fromUtf8(id->get_ref<const std::string&>());
    outbound.security = readSecurity(payload);
    outbound.alterId = readAlterId(payload);

    const std::optional<QString> netValue = textField(payload, "net");
    const QString net = netValue.value_or(QString()).toLower();
    // "tcp" names the plain transport, not a network: restricting the outbound to TCP would drop UDP.
    if (net == QLatin1String("udp"))
        outbound.network = Network::udp;
    else if (netValue && net != QLatin1String("tcp"))
        warn(QStringLiteral("Warning: Unsupported network type: \"%1\". Using null.").arg(net));

    const bool tlsOn = textField(payload, "tls").value_or(QString()).toLower() == QLatin1String("tls");
    const std::optional<QString> sni = textField(payload, "sni");
    if (tlsOn && sni.value_or(QString()).isEmpty())
        warn(QStringLiteral("Warning: TLS enabled but SNI (sni) not specified. TLS may not work correctly."));

    std::optional<QString> fingerprint;
    if (const std::optional<QString> fp = textField(payload, "fp")) {
        const QString lower = fp->toLower();
        if (isKnownFingerprint(lower))
            fingerprint = lower;
        else
            warn(QStringLiteral("Warning: Unsupported fingerprint: \"%1\". Using null.").arg(lower));
    }
    std::optional<QStringList> alpn;
    if (const std::optional<QString> value = textField(payload, "alpn"); value && !value->isEmpty()) {
        QStringList items = value->split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (items.isEmpty())
            warn(QStringLiteral("Warning: Empty ALPN list provided. Setting to null."));
        else
            alpn = std::move(items);
    }

    const QString type = textField(payload, "type").value_or(QStringLiteral("none")).toLower();
    outbound.transport = buildTransport(payload, type, net);

    if (tlsOn) {
        OutboundTLS tls;
        tls.enabled = true;
        tls.serverName = sni;
        tls.insecure = readInsecure(payload);
        tls.alpn = std::move(alpn);
        if (fingerprint)
            tls.utls = UTLSSettings{true, fingerprint};
        outbound.tls = std::move(tls);
    }
    return outbound;
}
