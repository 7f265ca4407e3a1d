#include "VmessOutbound.h"

#include "dto/Configuration.h"
#include "log/LogUtil.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "utils/Errors.h"

#include <array>
#include <cstdint>
#include <limits>

using namespace OutboundFields;
using namespace JsonFields;

Json VmessOutbound::json(bool withSecurity) const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    if (withSecurity)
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

// The first registered transport that a VMess link can name and that "net" or "type" names.
ClonePtr<SingBoxV2rayTransport> buildTransport(const Json& payload, const QString& type, const QString& net) {
    try {
        for (const TransportKind& kind : TransportRegistry::kinds()) {
            if (kind.fromVmess && (net == kind.type || type == kind.type))
                return kind.fromVmess(payload);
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

// A reader for the payload most links carry: one object of texts, integers, true, false and null, without
// nesting. It gives exactly what the JSON parser gives for such a text, and none for anything else (an
// array or object inside, a fraction or exponent, a "\u" escape, a repeated key, invalid UTF-8, a
// malformed text), which then goes through the parser, for its result or its error.
class FlatObjectReader {
public:
    FlatObjectReader(const char* begin, const char* end)
        : p(reinterpret_cast<const unsigned char*>(begin)), end(reinterpret_cast<const unsigned char*>(end)) {}

    std::optional<Json> read() {
        Json result = Json::object();
        auto& members = result.get_ref<Json::object_t&>();
        members.reserve(24);
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            while (true) {
                std::string key;
                if (!take('"') || !readString(key))
                    return std::nullopt;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                Json value;
                if (!readValue(value) || !members.emplace(key, std::move(value)).second)
                    return std::nullopt;
                skipSpace();
                if (take('}'))
                    break;
                if (!take(','))
                    return std::nullopt;
                skipSpace();
            }
        }
        skipSpace();
        if (p != end)
            return std::nullopt;
        return result;
    }

private:
    const unsigned char* p;
    const unsigned char* const end;

    bool take(unsigned char c) {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }

    void skipSpace() {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // The rest of a text after its opening quote.
    bool readString(std::string& out) {
        const unsigned char* run = p;
        while (true) {
            if (p == end)
                return false;
            const unsigned char c = *p;
            if (c == '"') {
                out.append(reinterpret_cast<const char*>(run), size_t(p - run));
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                out.append(reinterpret_cast<const char*>(run), size_t(p - run));
                if (++p == end)
                    return false;
                switch (*p) {
                case '"':
                case '\\':
                case '/':
                    out += char(*p);
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    return false;
                }
                run = ++p;
                continue;
            }
            if (c < 0x80) {
                ++p;
                continue;
            }
            if (!skipUtf8Sequence())
                return false;
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong form, no surrogate, nothing past
    // U+10FFFF).
    bool skipUtf8Sequence() {
        const unsigned char lead = *p;
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            continuation = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            continuation = 2;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            continuation = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        if (end - p <= continuation)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= continuation; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        }
        p += continuation + 1;
        return true;
    }

    bool readLiteral(const char* word) {
        for (; *word != 0; ++word) {
            if (!take(static_cast<unsigned char>(*word)))
                return false;
        }
        return true;
    }

    bool readValue(Json& value) {
        if (p == end)
            return false;
        switch (*p) {
        case '"': {
            ++p;
            std::string text;
            if (!readString(text))
                return false;
            value = std::move(text);
            return true;
        }
        case 't':
            value = true;
            return readLiteral("true");
        case 'f':
            value = false;
            return readLiteral("false");
        case 'n':
            value = nullptr;
            return readLiteral("null");
        default:
            return readInteger(value);
        }
    }

    // An integer without fraction or exponent, short enough that it fits the parser's integer types;
    // the parser keeps one that is not negative as unsigned.
    bool readInteger(Json& value) {
        const bool negative = take('-');
        const unsigned char* first = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        const auto digits = p - first;
        if (digits == 0 || (digits > 1 && *first == '0') || digits > (negative ? 18 : 19))
            return false;
        if (p != end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        std::uint64_t number = 0;
        for (const unsigned char* d = first; d != p; ++d)
            number = number * 10 + (*d - '0');
        if (negative)
            value = -static_cast<std::int64_t>(number);
        else
            value = number;
        return true;
    }
};

} // namespace

Json VmessOutbound::decodeVmessPayload(const QString& link) {
    if (!link.startsWith(QLatin1String("vmess://")))
        fail(QStringLiteral("URL is null or not a VMESS schema"));
    // Both alphabets are accepted: the URL-safe one is read as the standard one.
    const std::optional<QByteArray> bytes =
        StrictDecoding::base64(QStringView(link).sliced(8).trimmed(), StrictDecoding::Alphabet::StandardOrUrlSafe);
    if (!bytes)
        fail(QStringLiteral("Failed to decode base64 content: Invalid base64 data"));
    if (std::optional<Json> flat = FlatObjectReader(bytes->constData(), bytes->constData() + bytes->size()).read())
        return std::move(*flat);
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

Configuration VmessOutbound::fromLink(const QString& link) {
    const Json payload = decodeVmessPayload(link);
    auto outbound = std::make_unique<VmessOutbound>(fromVmessPayload(payload));
    QString name = QStringLiteral("VMESS Config");
    const auto ps = payload.find("ps");
    if (ps != payload.end() && !ps->is_null()) {
        if (ps->is_string())
            name = QString::fromStdString(ps->get_ref<const std::string&>());
        else
            LogUtil::addAppLog(QStringLiteral("Ошибка при обработке VMESS URL: ") +
                               QStringLiteral("\"ps\" is not a text"));
    }
    return Configuration(configKind, name, std::move(outbound));
}

namespace {

void putString(Json& json, const char* key, const QString& value) {
    json[key] = value.toStdString();
}

} // namespace

QString VmessOutbound::shareLink(const QString& name) const {
    Json json = Json::object();
    putString(json, "v", QStringLiteral("2"));
    putString(json, "ps", name);
    putString(json, "add", server.value_or(QString()));
    json["port"] = serverPort.value_or(0);
    putString(json, "id", uuid.value_or(QString()));
    json["aid"] = alterId.value_or(0);
    putString(json, "scy", security.value_or(QStringLiteral("auto")));
    // "net" names the transport, "tcp" for none; "udp" is the one network a link can ask for.
    if (network == Network::udp)
        putString(json, "net", QStringLiteral("udp"));
    else
        putString(json, "net", transport ? transport->type : QStringLiteral("tcp"));
    if (transport) {
        putString(json, "type", transport->type);
        transport->writeVmess(json);
    }
    if (tls && tls->enabled.value_or(true)) {
        putString(json, "tls", QStringLiteral("tls"));
        if (tls->serverName)
            putString(json, "sni", *tls->serverName);
        if (tls->alpn && !tls->alpn->isEmpty())
            putString(json, "alpn", tls->alpn->join(QLatin1Char(',')));
        if (tls->utls && tls->utls->fingerprint)
            putString(json, "fp", *tls->utls->fingerprint);
        if (tls->insecure)
            json["allowInsecure"] = true;
    } else {
        putString(json, "tls", QString());
    }
    return QLatin1String(scheme) + QString::fromLatin1(QByteArray::fromStdString(json.dump()).toBase64());
}

void VmessOutbound::writeFields(EditorFields& fields) const {
    EditorForm::putServer(fields, server, serverPort);
    EditorForm::set(fields, "uuid", uuid.value_or(QString()));
    EditorForm::set(fields, "security", security.value_or(QString()));
    EditorForm::putTransport(fields, transport.get());
    EditorForm::putTls(fields, tls);
}

std::unique_ptr<ProtocolOutbound> VmessOutbound::withFields(const EditorFields& fields) const {
    auto outbound = std::make_unique<VmessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = EditorForm::text(fields, "address");
    outbound->serverPort = EditorForm::port(fields);
    outbound->uuid = EditorForm::text(fields, "uuid");
    outbound->security = EditorForm::text(fields, "security");
    outbound->transport = EditorForm::transport(fields);
    if (tls) {
        OutboundTLS edited = EditorForm::tlsBlock(fields);
        edited.enabled = tls->enabled;
        outbound->tls = std::move(edited);
    }
    return outbound;
}

QStringList VmessOutbound::editorFields() const {
    return {"name", "address", "port", "uuid", "transport", "security", "sni", "fingerprint", "alpn", "allowInsecure"};
}

QVariantMap VmessOutbound::editorChoices() const {
    return {{QStringLiteral("transport"), EditorForm::transportChoices()},
            {QStringLiteral("security"), QStringList{"", "auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305"}},
            {QStringLiteral("fingerprint"), EditorForm::fingerprintChoices()}};
}
