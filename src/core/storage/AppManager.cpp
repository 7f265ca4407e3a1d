#include "AppManager.h"

#include "log/LogUtil.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "utils/Errors.h"

namespace {

// The whole link travels as a single entry, so splitting it into parts is left to the outbound's
// own parser.
UrlComponents rawUrl(const QString& link) {
    return {{QStringLiteral("rawUrl"), link}};
}

// The link's fragment, percent-decoded, or the scheme's name when it has none. The link has been
// parsed by then, so its fragment is simply what follows the first "#" (escaped as the parser did).
QString displayName(const QString& link, const char* fallback) {
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    QString name;
    if (hash >= 0)
        name = ShareLinkUrl{.fragment = ShareLinkUrl::escapeLoose(link.mid(hash)).mid(1)}.displayName();
    return name.isEmpty() ? QString::fromLatin1(fallback) : name;
}

} // namespace

Configuration AppManager::_createVlessConfig(const QString& link) {
    auto outbound = std::make_unique<VlessOutbound>(VlessOutbound::parseFromUrlComponents(rawUrl(link)));
    return Configuration(EConfigType::VLESS, displayName(link, "VLESS Config"), std::move(outbound));
}

Configuration AppManager::_createTrojanConfig(const QString& link) {
    auto outbound = std::make_unique<TrojanOutbound>(TrojanOutbound::parseFromUrlComponents(rawUrl(link)));
    return Configuration(EConfigType::TROJAN, displayName(link, "TROJAN Config"), std::move(outbound));
}

Configuration AppManager::_createShadowsocksConfig(const QString& link) {
    auto outbound = std::make_unique<ShadowSocksOutbound>(ShadowSocksOutbound::parseFromUrlComponents(rawUrl(link)));
    return Configuration(EConfigType::SHADOWSOCKS, displayName(link, "SHADOWSOCKS Config"), std::move(outbound));
}

Configuration AppManager::_createVmessConfig(const QString& link) {
    const Json payload = VmessOutbound::decodeVmessPayload(link);
    auto outbound = std::make_unique<VmessOutbound>(VmessOutbound::fromVmessPayload(payload));
    QString name = QStringLiteral("VMESS Config");
    const auto ps = payload.find("ps");
    // A missing, null or non-text "ps" keeps the default name, and just the last of these is
    // logged; an empty text is taken as it is.
    if (ps != payload.end() && !ps->is_null()) {
        if (ps->is_string())
            name = QString::fromStdString(ps->get_ref<const std::string&>());
        else
            LogUtil::addAppLog(QStringLiteral("Ошибка при обработке VMESS URL: ") +
                               QStringLiteral("\"ps\" is not a text"));
    }
    return Configuration(EConfigType::VMESS, name, std::move(outbound));
}

namespace {

// The schemes the import reads, each with its wrapper: the one list of them.
struct ShareLinkReader {
    QLatin1StringView scheme;
    Configuration (*read)(const QString& link);
};
constexpr ShareLinkReader readers[] = {{QLatin1StringView("vless://"), &AppManager::_createVlessConfig},
                                       {QLatin1StringView("vmess://"), &AppManager::_createVmessConfig},
                                       {QLatin1StringView("ss://"), &AppManager::_createShadowsocksConfig},
                                       {QLatin1StringView("trojan://"), &AppManager::_createTrojanConfig}};

const ShareLinkReader* readerFor(const QString& line) {
    for (const ShareLinkReader& reader : readers) {
        if (line.startsWith(reader.scheme))
            return &reader;
    }
    return nullptr;
}

} // namespace

std::optional<Configuration> AppManager::_createConfigFromUrl(const QString& line) {
    if (const ShareLinkReader* reader = readerFor(line))
        return reader->read(line);
    return std::nullopt;
}

bool AppManager::_isSupportedProtocolUrl(const QString& line) { return readerFor(line) != nullptr; }
