#pragma once

#include "dto/Ruleset.h"
#include "storage/PreferencesStore.h"

#include <vector>

// The two fixed lists of "direct" rules, well-known services and national domain zones, each stored
// whole as one JSON array. Until a list is first saved, its default is given.
class RulesetsDirectManager {
public:
    static inline const QString servicesKey = QStringLiteral("rulesets_direct_services");
    static inline const QString domainsKey = QStringLiteral("rulesets_direct_domains");

    explicit RulesetsDirectManager(PreferencesStore& store) : m_store(store) {}
    static RulesetsDirectManager& shared();

    [[nodiscard]] std::vector<Ruleset> decodeServiceRulesetList() const;
    void encodeServiceRulesetList(const std::vector<Ruleset>& list);
    [[nodiscard]] std::vector<Ruleset> decodeDomainRulesetList() const;
    void encodeDomainRulesetList(const std::vector<Ruleset>& list);

    // The lists used while nothing is stored: 22 services and 11 domain zones, all disabled.
    static std::vector<Ruleset> defaultServiceRulesets();
    static std::vector<Ruleset> defaultDomainRulesets();

private:
    [[nodiscard]] std::vector<Ruleset> decode(const QString& key, std::vector<Ruleset> (*fallback)()) const;
    void encode(const QString& key, const std::vector<Ruleset>& list);

    PreferencesStore& m_store;
};
