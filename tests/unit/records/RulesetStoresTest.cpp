#include "TestSupport.h"
#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "utils/Errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(RulesetStoresTest, UserAndApplicationRulesKeepTheirOwnKeys) {
    TempStore temp;
    RulesetsManager rules(temp.store());
    RulesetsForAppsManager apps(temp.store());

    Ruleset rule;
    rule.remarks = QStringLiteral("g");
    rule.geosite = QStringLiteral("google");
    rule.outbound = QStringLiteral("proxy");
    const QString id = rules.encodeRuleset(QString(), rule);
    rules.encodeRuleset(id, rule);
    EXPECT_EQ(temp.store().getString(QStringLiteral("rulesets")), QStringLiteral("[\"%1\"]").arg(id));
    EXPECT_EQ(temp.store().getString(QStringLiteral("ruleset_") + id),
              QStringLiteral(R"({"remarks":"g","geosite":"google","outbound":"proxy","enabled":true})"));
    EXPECT_EQ(rules.decodeRuleset(id), rule);

    RulesetApp app;
    app.processName = QStringLiteral("a.exe");
    const QString appId = apps.encodeRuleset(QString(), app);
    EXPECT_TRUE(temp.store().contains(QStringLiteral("ruleset_for_app_") + appId));
    EXPECT_EQ(temp.store().getString(QStringLiteral("rulesets_for_apps")), QStringLiteral("[\"%1\"]").arg(appId));

    // A listed identifier without an entry is left out of every listing.
    rules.encodeRulesetList(rules.decodeRulesetList() << QStringLiteral("ghost"));
    EXPECT_EQ(rules.getRulesetList(), QStringList{id});
    EXPECT_EQ(rules.getRulesets().size(), 1u);

    rules.removeRuleset(QString());
    rules.removeRuleset(id);
    EXPECT_EQ(rules.decodeRulesetList(), QStringList{QStringLiteral("ghost")});
    EXPECT_FALSE(temp.store().contains(QStringLiteral("ruleset_") + id));

    temp.store().setString(QStringLiteral("ruleset_for_app_") + appId, QStringLiteral(R"({"enabled":"yes"})"));
    EXPECT_THROW((void)apps.getRulesets(), FormatError);
}

TEST(RulesetStoresTest, DirectListsDefaultUntilSavedThenKeepTheStoredOrder) {
    TempStore temp;
    RulesetsDirectManager direct(temp.store());
    const std::vector<Ruleset> services = direct.decodeServiceRulesetList();
    const std::vector<Ruleset> domains = direct.decodeDomainRulesetList();
    ASSERT_EQ(services.size(), 22u);
    ASSERT_EQ(domains.size(), 11u);
    EXPECT_EQ(services.front().remarks, QStringLiteral("Amazon"));
    EXPECT_EQ(services.back().remarks, QStringLiteral("YouTube"));
    EXPECT_EQ(
        services[13].toJson().dump(),
        R"({"remarks":"T-Bank","domain":"tbank.ru,tinkoff.ru","protocol":"http,tls,quic","outbound":"direct","enabled":false})");
    EXPECT_EQ(
        domains.back().toJson().dump(),
        R"({"remarks":"*.рф","domain_suffix":".xn--p1ai","protocol":"http,tls,quic","outbound":"direct","enabled":false})");
    for (const auto* list : {&services, &domains})
        for (const Ruleset& rule : *list)
            EXPECT_FALSE(rule.enabled || rule.locked) << rule.remarks.toStdString();
    EXPECT_EQ(temp.store().size(), 0);

    std::vector<Ruleset> changed = services;
    changed[0].enabled = true;
    std::swap(changed[1], changed[2]);
    direct.encodeServiceRulesetList(changed);
    direct.encodeDomainRulesetList(domains);
    EXPECT_EQ(direct.decodeServiceRulesetList(), changed);
    EXPECT_TRUE(temp.store().contains(QStringLiteral("rulesets_direct_domains")));

    temp.store().setString(QStringLiteral("rulesets_direct_domains"), QStringLiteral(R"({"remarks":"x"})"));
    EXPECT_THROW((void)direct.decodeDomainRulesetList(), FormatError);
}
