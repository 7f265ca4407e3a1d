#include "ConfigEditModel.h"

#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/QUICTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "storage/ConfigsManager.h"
#include "utils/Async.h"
#include "utils/Errors.h"

namespace {

const QString hostHeader = QStringLiteral("Host");

template <typename T>
const T* as(const SingBoxOutbound* outbound) {
    return dynamic_cast<const T*>(outbound);
}

template <typename T>
const T* as(const SingBoxV2rayTransport* transport) {
    return dynamic_cast<const T*>(transport);
}

QString portText(const std::optional<qint64>& port) { return port ? QString::number(*port) : QString(); }

} // namespace

ConfigEditModel::ConfigEditModel(QObject* parent) : ConfigEditModel(ConfigsManager::shared(), parent) {}

ConfigEditModel::ConfigEditModel(ConfigsManager& configs, QObject* parent) : QObject(parent), m_configs(configs) {}

void ConfigEditModel::load(const QString& id) {
    if (m_state != QLatin1String("loading") && id == m_id)
        return; // filled once
    m_id = id;
    try {
        m_configuration = m_configs.decodeConfig(id);
        if (m_configuration) {
            fill(*m_configuration);
            m_state = QStringLiteral("ready");
        } else {
            m_error = QStringLiteral("null");
            m_state = QStringLiteral("error");
        }
    } catch (...) {
        m_error = ::errorText(std::current_exception());
        m_state = QStringLiteral("error");
    }
    emit loaded();
    emit fieldsChanged();
}

QString ConfigEditModel::configType() const {
    return m_configuration ? EConfigTypeText::toString(m_configuration->configType) : QString();
}

void ConfigEditModel::fill(const Configuration& configuration) {
    QVariantMap f;
    for (const char* name : {"name", "address", "port", "uuid", "password", "sni", "alpn", "publicKey", "shortId",
                             "wsPath", "wsHost", "httpPath", "httpHost", "serviceName", "flow", "security",
                             "fingerprint", "transport"})
        f.insert(QString::fromLatin1(name), QString());
    f.insert(QStringLiteral("allowInsecure"), false);
    f.insert(QStringLiteral("permitWithoutStream"), false);
    f[QStringLiteral("name")] = configuration.remarks;

    const SingBoxOutbound* outbound = configuration.singBoxOutbound.get();
    const SingBoxV2rayTransport* transport = nullptr;
    std::optional<OutboundTLS> tls;
    if (const auto* vless = as<VlessOutbound>(outbound)) {
        f[QStringLiteral("address")] = vless->server.value_or(QString());
        f[QStringLiteral("port")] = portText(vless->serverPort);
        f[QStringLiteral("uuid")] = vless->uuid.value_or(QString());
        f[QStringLiteral("flow")] = vless->flow.value_or(QString());
        f[QStringLiteral("security")] = vless->security.value_or(QString());
        transport = vless->transport.get();
        tls = vless->tls;
    } else if (const auto* vmess = as<VmessOutbound>(outbound)) {
        f[QStringLiteral("address")] = vmess->server.value_or(QString());
        f[QStringLiteral("port")] = portText(vmess->serverPort);
        f[QStringLiteral("uuid")] = vmess->uuid.value_or(QString());
        f[QStringLiteral("security")] = vmess->security.value_or(QString());
        transport = vmess->transport.get();
        tls = vmess->tls;
    } else if (const auto* trojan = as<TrojanOutbound>(outbound)) {
        f[QStringLiteral("address")] = trojan->server.value_or(QString());
        f[QStringLiteral("port")] = portText(trojan->serverPort);
        f[QStringLiteral("password")] = trojan->password.value_or(QString());
        f[QStringLiteral("security")] = trojan->security.value_or(QString());
        transport = trojan->transport.get();
        tls = trojan->tls;
    } else if (const auto* ss = as<ShadowSocksOutbound>(outbound)) {
        f[QStringLiteral("address")] = ss->server.value_or(QString());
        f[QStringLiteral("port")] = portText(ss->serverPort);
        f[QStringLiteral("transport")] = ss->network ? NetworkText::toString(*ss->network) : QString();
        f[QStringLiteral("security")] = ss->method.value_or(QString());
        f[QStringLiteral("password")] = ss->password.value_or(QString());
    }

    if (transport) {
        f[QStringLiteral("transport")] = transport->type;
        if (const auto* ws = as<WebSocketTransport>(transport)) {
            f[QStringLiteral("wsPath")] = ws->path;
            for (const auto& [key, value] : ws->headers) {
                if (key == hostHeader) {
                    f[QStringLiteral("wsHost")] = value;
                    break;
                }
            }
        } else if (const auto* http = as<HTTPTransport>(transport)) {
            f[QStringLiteral("httpPath")] = http->path;
            f[QStringLiteral("httpHost")] = http->host.join(QLatin1Char(','));
        } else if (const auto* upgrade = as<HTTPUpgradeTransport>(transport)) {
            f[QStringLiteral("httpHost")] = upgrade->host;
            f[QStringLiteral("httpPath")] = upgrade->path;
        } else if (const auto* grpc = as<GRPCTransport>(transport)) {
            f[QStringLiteral("serviceName")] = grpc->serviceName;
            f[QStringLiteral("permitWithoutStream")] = grpc->permitWithoutStream;
        }
    }

    // Without a TLS block the certificate check shows on (allow insecure off): showing it off would
    // invite saving a configuration that skips the check.
    if (tls) {
        f[QStringLiteral("allowInsecure")] = tls->insecure;
        f[QStringLiteral("sni")] = tls->serverName.value_or(QString());
        f[QStringLiteral("alpn")] = tls->alpn ? tls->alpn->join(QLatin1Char(',')) : QString();
        if (tls->utls)
            f[QStringLiteral("fingerprint")] = tls->utls->fingerprint.value_or(QString());
        if (tls->reality) {
            f[QStringLiteral("publicKey")] = tls->reality->publicKey.value_or(QString());
            f[QStringLiteral("shortId")] = tls->reality->shortId.value_or(QString());
        }
    }
    m_loadedTls = tls;
    m_fields = std::move(f);
}

QStringList ConfigEditModel::transportRows() const {
    if (configType() == QLatin1String("SHADOWSOCKS"))
        return {};
    const QString kind = text("transport");
    if (kind == QLatin1String("ws"))
        return {QStringLiteral("wsPath"), QStringLiteral("wsHost")};
    if (kind == QLatin1String("http") || kind == QLatin1String("httpupgrade"))
        return {QStringLiteral("httpHost"), QStringLiteral("httpPath")};
    if (kind == QLatin1String("grpc"))
        return {QStringLiteral("serviceName"), QStringLiteral("permitWithoutStream")};
    return {};
}

void ConfigEditModel::setField(const QString& name, const QVariant& value) {
    if (m_fields.value(name) == value)
        return;
    m_fields[name] = value;
    emit fieldsChanged();
}

void ConfigEditModel::choose(const QString& name, const QStringList& options, int position) {
    if (position >= 0 && position < options.size())
        setField(name, options[position]);
}

int ConfigEditModel::indexOf(const QStringList& options, const QString& value) { return int(options.indexOf(value)); }

QString ConfigEditModel::text(const char* name) const { return m_fields.value(QString::fromLatin1(name)).toString(); }

bool ConfigEditModel::flag(const char* name) const { return m_fields.value(QString::fromLatin1(name)).toBool(); }

std::unique_ptr<SingBoxOutbound> ConfigEditModel::buildOutbound() const {
    const QString kind = text("transport");
    ClonePtr<SingBoxV2rayTransport> transport;
    if (kind == QLatin1String("ws")) {
        auto ws = std::make_unique<WebSocketTransport>();
        ws->path = text("wsPath");
        ws->headers = {{hostHeader, text("wsHost")}};
        transport = std::move(ws);
    } else if (kind == QLatin1String("http")) {
        auto http = std::make_unique<HTTPTransport>();
        http->path = text("httpPath");
        http->host = text("httpHost").split(QLatin1Char(','));
        transport = std::move(http);
    } else if (kind == QLatin1String("httpupgrade")) {
        auto upgrade = std::make_unique<HTTPUpgradeTransport>();
        upgrade->host = text("httpHost");
        upgrade->path = text("httpPath");
        transport = std::move(upgrade);
    } else if (kind == QLatin1String("grpc")) {
        auto grpc = std::make_unique<GRPCTransport>();
        grpc->serviceName = text("serviceName");
        grpc->permitWithoutStream = flag("permitWithoutStream");
        transport = std::move(grpc);
    } else if (kind == QLatin1String("quic")) {
        transport = std::make_unique<QUICTransport>();
    }

    bool portOk = false;
    const qint64 portValue = text("port").toLongLong(&portOk, 10);
    const std::optional<qint64> port = portOk ? std::optional(portValue) : std::nullopt;
    const QString alpnText = text("alpn");
    const std::optional<QStringList> alpn = alpnText.isEmpty() ? std::nullopt : std::optional(alpnText.split(','));
    std::optional<UTLSSettings> utls;
    if (!text("fingerprint").isEmpty())
        utls = UTLSSettings{true, text("fingerprint")};

    const auto tlsBlock = [&] {
        OutboundTLS tls;
        tls.serverName = text("sni");
        tls.insecure = flag("allowInsecure");
        tls.alpn = alpn;
        tls.utls = utls;
        return tls;
    };
    const QString security = text("security");
    const auto securedTls = [&]() -> std::optional<OutboundTLS> {
        const QString kindOfTls = security.toLower();
        if (kindOfTls != QLatin1String("tls") && kindOfTls != QLatin1String("reality"))
            return std::nullopt;
        OutboundTLS tls = tlsBlock();
        tls.enabled = true;
        RealitySettings reality;
        reality.publicKey = text("publicKey");
        reality.shortId = text("shortId");
        if (kindOfTls == QLatin1String("reality"))
            reality.enabled = true;
        tls.reality = reality;
        return tls;
    };

    const QString type = configType();
    const auto main = QStringLiteral("main");
    if (type == QLatin1String("VLESS")) {
        auto vless = std::make_unique<VlessOutbound>();
        vless->tag = main;
        vless->server = text("address");
        vless->serverPort = port;
        vless->uuid = text("uuid");
        vless->flow = text("flow");
        vless->security = security;
        vless->transport = std::move(transport);
        vless->tls = securedTls();
        return vless;
    }
    if (type == QLatin1String("TROJAN")) {
        auto trojan = std::make_unique<TrojanOutbound>();
        trojan->tag = main;
        trojan->server = text("address");
        trojan->serverPort = port;
        trojan->password = text("password");
        trojan->security = security;
        trojan->transport = std::move(transport);
        trojan->tls = securedTls();
        return trojan;
    }
    if (type == QLatin1String("VMESS")) {
        auto vmess = std::make_unique<VmessOutbound>();
        vmess->tag = main;
        vmess->server = text("address");
        vmess->serverPort = port;
        vmess->uuid = text("uuid");
        vmess->security = security;
        vmess->transport = std::move(transport);
        // The form has no TLS switch: a configuration keeps the TLS state it was loaded with.
        if (m_loadedTls) {
            OutboundTLS tls = tlsBlock();
            tls.enabled = m_loadedTls->enabled;
            vmess->tls = tls;
        }
        return vmess;
    }
    if (type == QLatin1String("SHADOWSOCKS")) {
        auto ss = std::make_unique<ShadowSocksOutbound>();
        ss->tag = main;
        ss->server = text("address");
        ss->serverPort = port;
        ss->method = security;
        ss->password = text("password");
        const QString network = text("transport").toLower();
        if (network == QLatin1String("tcp") || network == QLatin1String("udp"))
            ss->network = NetworkText::fromString(network);
        return ss;
    }
    throw ArgumentError(QStringLiteral("Editing is not implemented for ") + type);
}

bool ConfigEditModel::saveConfig() {
    if (!m_configuration)
        return false;
    if (text("name").isEmpty()) {
        emit notice(QStringLiteral("Нужно заполнить"));
        return false;
    }
    const QString failure = failureNotice([this] {
        const Configuration configuration(m_configuration->configType, text("name"), buildOutbound(),
                                          m_configuration->subscriptionId, m_configuration->addedTime);
        m_configs.encodeConfig(m_id, configuration);
    });
    if (!failure.isEmpty()) {
        emit notice(failure);
        return false;
    }
    emit closeRequested();
    return true;
}

void ConfigEditModel::deleteConfig() {
    m_pending.ask([this] {
        runGuarded([this] { m_configs.removeConfig(m_id); });
        emit closeRequested();
    });
    emit confirmationRequested(QStringLiteral("Вы точно хотите удалить?"));
}

void ConfigEditModel::answer(bool yes) {
    m_pending.answer(yes);
}
