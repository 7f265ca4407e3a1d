#include "DataSourceModel.h"
#include "DirectSettingsModel.h"
#include "RoutingModels.h"
#include "SettingsFixture.h"

#include <QFile>

namespace {

Ruleset rule(const QString& name, bool locked, const QString& domain = QStringLiteral("site.com")) {
    Ruleset r;
    r.remarks = name;
    r.domain = domain;
    r.locked = locked;
    return r;
}

} // namespace

using RoutingModelsTest = SettingsFixture;

TEST_F(RoutingModelsTest, ClearKeepsExactlyTheLockedRules) {
    const QString keptA = rulesets.encodeRuleset({}, rule("a", true));
    rulesets.encodeRuleset({}, rule("b", false));
    const QString keptD = rulesets.encodeRuleset({}, rule("d", true));

    RoutingSettingsModel model(stores(), nullptr);
    model.load();
    ASSERT_EQ(model.ruleIds().size(), 3);
    model.clearUnlocked();

    EXPECT_EQ(rulesets.getRulesetList(), (QStringList{keptA, keptD}));
    EXPECT_EQ(model.ruleIds(), (QStringList{keptA, keptD}));
}

TEST_F(RoutingModelsTest, ModeAndStrategyAreStoredAsTheirValues) {
    RoutingSettingsModel model(stores(), nullptr);
    model.load();
    EXPECT_EQ(model.modeIndex(), 0);
    model.chooseMode(2);
    EXPECT_EQ(settings.getPreferenceValue(AppConfig::prefRoutingMode), QStringLiteral("block"));
    EXPECT_EQ(model.modeIndex(), 2);
    model.chooseDomainStrategy(1);
    EXPECT_EQ(settings.getPreferenceValue(AppConfig::prefRoutingDomainStrategy), QStringLiteral("IPIfNonMatch"));
}

TEST_F(RoutingModelsTest, ToggledRuleIsSavedAndTheEditorShowsIt) {
    const QString id = rulesets.encodeRuleset({}, rule("a", false));
    RulesetItemModel item(stores(), nullptr);
    item.setRuleId(id);
    EXPECT_TRUE(item.enabled());
    item.setEnabled(false);
    EXPECT_FALSE(rulesets.decodeRuleset(id)->enabled);

    RoutingEditModel editor(stores(), nullptr);
    editor.setRuleId(id);
    editor.load();
    EXPECT_FALSE(editor.enabled());

    RulesetItemModel missing(stores(), nullptr);
    missing.setRuleId(QStringLiteral("0123"));
    missing.setEnabled(true); // nothing to store
    EXPECT_EQ(missing.remarks(), QString());
    EXPECT_FALSE(missing.enabled());
    EXPECT_EQ(rulesets.getRulesetList().size(), 1);
}

TEST_F(RoutingModelsTest, RuleNeedsANameAndAMatchField) {
    struct Case {
        const char* name;
        const char* field;
        const char* value;
        int network;
        bool saved;
    };
    const Case cases[] = {
        {"only name and tcp", "remarks", "", 1, false},
        {"no name", "domain", "site.com", 0, false},
        {"name and port", "port", "443", 0, true},
        {"name and geoip", "geoip", "ru", 2, true},
    };
    for (const Case& c : cases) {
        RoutingEditModel editor(stores(), nullptr);
        editor.load();
        if (QString::fromLatin1(c.name) != QStringLiteral("no name"))
            editor.setText(QStringLiteral("remarks"), QStringLiteral("rule"));
        editor.setText(QString::fromLatin1(c.field), QString::fromLatin1(c.value));
        editor.chooseNetwork(c.network);
        const int before = static_cast<int>(rulesets.getRulesetList().size());
        EXPECT_EQ(editor.save(), c.saved ? QString() : QStringLiteral("Нужно заполнить")) << c.name;
        EXPECT_EQ(rulesets.getRulesetList().size(), before + (c.saved ? 1 : 0)) << c.name;
    }
    const Ruleset stored = rulesets.getRulesets().front().second;
    EXPECT_EQ(stored.outbound, QStringLiteral("direct")) << "a new rule goes direct";
    EXPECT_TRUE(stored.enabled);
    EXPECT_FALSE(stored.locked);
}

TEST_F(RoutingModelsTest, EditorKeepsUnknownValuesAndChipOrder) {
    Ruleset stored = rule("r", false);
    stored.outbound = QStringLiteral("reject");
    stored.network = QStringLiteral("sctp");
    stored.protocol = QStringLiteral("tls,bittorrent");
    const QString id = rulesets.encodeRuleset({}, stored);

    RoutingEditModel editor(stores(), nullptr);
    editor.setRuleId(id);
    editor.load();
    EXPECT_EQ(editor.outboundIndex(), 0) << "shown as the first option";
    EXPECT_EQ(editor.networkIndex(), 0);
    editor.setProtocol(QStringLiteral("quic"), true);
    editor.setProtocol(QStringLiteral("http"), true);
    editor.setProtocol(QStringLiteral("tls"), false);
    ASSERT_EQ(editor.save(), QString());
    Ruleset saved = *rulesets.decodeRuleset(id);
    EXPECT_EQ(saved.outbound, QStringLiteral("reject"));
    EXPECT_EQ(saved.network, QStringLiteral("sctp"));
    EXPECT_EQ(saved.protocol, QStringLiteral("bittorrent,quic,http"));

    editor.chooseOutbound(2);
    editor.chooseNetwork(0);
    ASSERT_EQ(editor.save(), QString());
    saved = *rulesets.decodeRuleset(id);
    EXPECT_EQ(saved.outbound, QStringLiteral("block"));
    EXPECT_EQ(saved.network, QString());
}

TEST_F(RoutingModelsTest, UnreadableRuleShowsTheError) {
    const QString id = rulesets.encodeRuleset({}, rule("r", false));
    temp.store().setString(RulesetsManager::entryPrefix + "_" + id, QStringLiteral("[]"));
    RoutingEditModel editor(stores(), nullptr);
    editor.setRuleId(id);
    editor.load();
    EXPECT_EQ(editor.status(), RoutingEditModel::Status::Failed);
    EXPECT_TRUE(editor.error().startsWith(QStringLiteral("Ошибка: "))) << editor.error().toStdString();
}

TEST_F(RoutingModelsTest, LeavingServicesStoresBothLists) {
    ASSERT_FALSE(temp.store().contains(RulesetsDirectManager::domainsKey));
    {
        DirectSettingsModel model(stores(), nullptr);
        model.load();
        EXPECT_FALSE(model.directMode());
    } // left untouched
    EXPECT_TRUE(temp.store().contains(RulesetsDirectManager::domainsKey));
    EXPECT_TRUE(temp.store().contains(RulesetsDirectManager::servicesKey));
    EXPECT_EQ(direct.decodeDomainRulesetList(), RulesetsDirectManager::defaultDomainRulesets());
    EXPECT_EQ(direct.decodeServiceRulesetList(), RulesetsDirectManager::defaultServiceRulesets());

    settings.setPreferenceValue(AppConfig::prefRoutingMode, QStringLiteral("direct"));
    DirectSettingsModel model(stores(), nullptr);
    model.load();
    EXPECT_TRUE(model.directMode());
    model.setDomainEnabled(0, true);
    model.setServiceEnabled(1, true);
    EXPECT_FALSE(direct.decodeDomainRulesetList()[0].enabled) << "only the loaded list changes";
    model.leave();
    EXPECT_TRUE(direct.decodeDomainRulesetList()[0].enabled);
    EXPECT_TRUE(direct.decodeServiceRulesetList()[1].enabled);
}

TEST(DataSourceModelTest, SizesAndCategories) {
    QTemporaryDir dir;
    QFile db(dir.filePath(QStringLiteral("geosite.db")));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write(QByteArray(1572864, 'x'));
    db.close();
    QDir().mkpath(dir.filePath(QStringLiteral("assets/data")));
    QFile list(dir.filePath(QStringLiteral("assets/data/geoip_list.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("ru\n\n  \nCN\nprivate\nde\n");
    list.close();

    DataSourceModel model(dir.path(), dir.filePath(QStringLiteral("assets")), nullptr);
    EXPECT_EQ(model.geositeSize(), QStringLiteral("-")) << "not read yet";
    model.load();
    EXPECT_EQ(model.geositeTitle(), QStringLiteral("geosite.db"));
    EXPECT_EQ(model.geositeSize(), QStringLiteral("1.50 MB"));
    EXPECT_EQ(model.geoipSize(), QStringLiteral("-")) << "no such file";
    EXPECT_EQ(model.categories(QStringLiteral("geoip")), QStringLiteral("CN\nde\nprivate\nru"));
    EXPECT_EQ(model.categories(QStringLiteral("geosite")), QString());
    EXPECT_EQ(model.categories(QStringLiteral("../geoip")), QString());

    // Below a megabyte the size reads in kilobytes instead of "0.00 MB".
    for (const auto& [bytes, text] : {std::pair{20480, "20.0 kB"}, std::pair{300, "0.3 kB"}}) {
        ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
        db.write(QByteArray(bytes, 'x'));
        db.close();
        model.load();
        EXPECT_EQ(model.geositeSize(), QString::fromLatin1(text)) << bytes;
    }
}
