#include "RulesetsDirectManager.h"

#include "utils/Errors.h"

#include <array>
#include <nlohmann/json.hpp>

namespace {

const QString directProtocols = QStringLiteral("http,tls,quic");

Ruleset directRule(const char* remarks) {
    Ruleset rule;
    rule.remarks = QString::fromUtf8(remarks);
    rule.protocol = directProtocols;
    rule.outbound = QStringLiteral("direct");
    rule.enabled = false;
    rule.locked = false;
    return rule;
}

} // namespace

RulesetsDirectManager& RulesetsDirectManager::shared() {
    static RulesetsDirectManager manager(PreferencesStore::shared());
    return manager;
}

std::vector<Ruleset> RulesetsDirectManager::defaultServiceRulesets() {
    struct Service {
        const char* remarks;
        const char* geosite;
        const char* domain;
    };
    static constexpr std::array<Service, 22> services = {{
        {"Amazon", "amazon", ""},
        {"Avito", "", "avito.ru,avito.st"},
        {"Baidu", "baidu", ""},
        {"Discord", "discord", ""},
        {"Google", "google", ""},
        {"Instagram", "instagram", ""},
        {"Microsoft", "microsoft", ""},
        {"Netflix", "netflix", ""},
        {"Ozon", "", "ozon.ru"},
        {"SberBank", "", "sberbank.ru"},
        {"Spotify", "spotify", ""},
        {"Steam", "steam", ""},
        {"Telegram", "telegram", ""},
        {"T-Bank", "", "tbank.ru,tinkoff.ru"},
        {"TikTok", "tiktok", ""},
        {"Twitch", "twitch", ""},
        {"VK", "vk", ""},
        {"Viber", "", "viber.com"},
        {"WhatsApp", "whatsapp", ""},
        {"WildBerries", "", "wildberries.ru"},
        {"Yandex", "yandex", ""},
        {"YouTube", "youtube", ""},
    }};
    std::vector<Ruleset> list;
    list.reserve(services.size());
    for (const Service& service : services) {
        Ruleset rule = directRule(service.remarks);
        rule.geosite = QString::fromUtf8(service.geosite);
        rule.domain = QString::fromUtf8(service.domain);
        list.push_back(std::move(rule));
    }
    return list;
}

std::vector<Ruleset> RulesetsDirectManager::defaultDomainRulesets() {
    struct Zone {
        const char* remarks;
        const char* suffix;
    };
    static constexpr std::array<Zone, 11> zones = {{
        {"*.com", ".com"},
        {"*.net", ".net"},
        {"*.by", ".by"},
        {"*.cn", ".cn"},
        {"*.ir", ".ir"},
        {"*.kz", ".kz"},
        {"*.ua", ".ua"},
        {"*.uk", ".uk"},
        {"*.su", ".su"},
        {"*.ru", ".ru"},
        {"*.\xd1\x80\xd1\x84", ".xn--p1ai"}, // the Cyrillic zone, its suffix in ASCII form
    }};
    std::vector<Ruleset> list;
    list.reserve(zones.size());
    for (const Zone& zone : zones) {
        Ruleset rule = directRule(zone.remarks);
        rule.domainSuffix = QString::fromUtf8(zone.suffix);
        list.push_back(std::move(rule));
    }
    return list;
}

std::vector<Ruleset> RulesetsDirectManager::decode(const QString& key, std::vector<Ruleset> (*fallback)()) const {
    const std::optional<QString> text = m_store.getString(key);
    if (!text)
        return fallback();
    const Json json = JsonFields::parseText(*text);
    if (!json.is_array())
        throw FormatError(QStringLiteral("The stored \"%1\" is not a JSON array").arg(key));
    std::vector<Ruleset> list;
    list.reserve(json.size());
    for (const Json& item : json)
        list.push_back(Ruleset::fromJson(item));
    return list;
}

void RulesetsDirectManager::encode(const QString& key, const std::vector<Ruleset>& list) {
    Json json = Json::array();
    for (const Ruleset& rule : list)
        json.push_back(rule.toJson());
    m_store.setString(key, JsonFields::fromUtf8(json.dump()));
}

std::vector<Ruleset> RulesetsDirectManager::decodeServiceRulesetList() const {
    return decode(servicesKey, &RulesetsDirectManager::defaultServiceRulesets);
}

void RulesetsDirectManager::encodeServiceRulesetList(const std::vector<Ruleset>& list) {
    encode(servicesKey, list);
}

std::vector<Ruleset> RulesetsDirectManager::decodeDomainRulesetList() const {
    return decode(domainsKey, &RulesetsDirectManager::defaultDomainRulesets);
}

void RulesetsDirectManager::encodeDomainRulesetList(const std::vector<Ruleset>& list) {
    encode(domainsKey, list);
}
