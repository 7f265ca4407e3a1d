#include "ConfigEditModel.h"
#include "ConnectionFixture.h"

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

struct EditorFixture {
    TempStore temp;
    ConfigsManager configs{temp.store()};
    ConfigEditModel editor{configs};
    QStringList notices;

    EditorFixture() {
        QObject::connect(&editor, &ConfigEditModel::notice, [this](const QString& text) { notices << text; });
    }

    // Stores a configuration of the given type with the outbound's JSON and opens it in the editor.
    QString open(const char* type, const char* outbound) {
        const QString json = QStringLiteral(R"({"configType":"%1","remarks":"Old","subscriptionId":"sub-1",)"
                                            R"("addedTime":42,"singBoxOutbound":%2})")
                                 .arg(QString::fromLatin1(type), QString::fromLatin1(outbound));
        const QString id = configs.encodeConfig(QString(), Configuration::fromJsonText(json));
        editor.load(id);
        return id;
    }
    QString field(const char* name) const { return editor.fields().value(QString::fromLatin1(name)).toString(); }
    bool flag(const char* name) const { return editor.fields().value(QString::fromLatin1(name)).toBool(); }
    void set(const char* name, const QVariant& value) { editor.setField(QString::fromLatin1(name), value); }
    // The stored outbound after saving.
    Json saved() {
        EXPECT_TRUE(editor.saveConfig()) << notices.join('|').toStdString();
        return configs.decodeConfig(editor.configId())->singBoxOutbound->toJson();
    }
};

const char* vlessWs = R"({"type":"vless","tag":"proxy","server":"v.example","server_port":443,"uuid":"u-1",)"
                      R"("flow":"xtls-rprx-vision","security":"reality","packet_encoding":"xudp",)"
                      R"("tls":{"enabled":true,"server_name":"sni.example","insecure":false,"alpn":["h2","http/1.1"],)"
                      R"("utls":{"enabled":true,"fingerprint":"CHROME"},)"
                      R"("reality":{"enabled":true,"public_key":"PK","short_id":"SID"}},)"
                      R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"h.example"}}})";

} // namespace

TEST(ConfigEditModelTest, FillsTheFieldsFromTheOutbound) {
    EditorFixture f;
    f.open("VLESS", vlessWs);
    EXPECT_EQ(f.editor.state(), "ready");
    EXPECT_EQ(f.editor.configType(), "VLESS");
    const std::vector<std::pair<const char*, QString>> expected{
        {"name", "Old"},        {"address", "v.example"},     {"port", "443"},
        {"uuid", "u-1"},        {"flow", "xtls-rprx-vision"}, {"security", "reality"},
        {"sni", "sni.example"}, {"alpn", "h2,http/1.1"},      {"fingerprint", "CHROME"},
        {"publicKey", "PK"},    {"shortId", "SID"},           {"transport", "ws"},
        {"wsPath", "/ws"},      {"wsHost", "h.example"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(f.field(name), value) << name;
    EXPECT_FALSE(f.flag("allowInsecure"));
    EXPECT_EQ(f.editor.transportRows(), (QStringList{"wsPath", "wsHost"}));
    // An upper-case fingerprint is no entry of the list: nothing shows as chosen, the value stays.
    EXPECT_EQ(ConfigEditModel::indexOf(f.editor.choices().value("fingerprint").toStringList(), f.field("fingerprint")),
              -1);
}

TEST(ConfigEditModelTest, MissingConfigurationShowsTheError) {
    EditorFixture f;
    f.editor.load(QStringLiteral("nothing-here"));
    EXPECT_EQ(f.editor.state(), "error");
    EXPECT_EQ(f.editor.errorText(), "null");
}

TEST(ConfigEditModelTest, EmptyNameIsRefusedAndNothingStored) {
    EditorFixture f;
    const QString id = f.open("VLESS", vlessWs);
    const QString before = f.configs.decodeConfig(id)->toJsonText();
    QSignalSpy closed(&f.editor, &ConfigEditModel::closeRequested);
    f.set("name", QString());
    f.set("address", QStringLiteral("changed.example"));
    EXPECT_FALSE(f.editor.saveConfig());
    EXPECT_EQ(f.notices, QStringList{"Нужно заполнить"});
    EXPECT_EQ(f.configs.decodeConfig(id)->toJsonText(), before);
    EXPECT_EQ(closed.count(), 0);
}

TEST(ConfigEditModelTest, VlessSaveBuildsAFreshOutbound) {
    EditorFixture f;
    const QString id = f.open("VLESS", vlessWs);
    f.set("name", QStringLiteral("New"));
    QSignalSpy closed(&f.editor, &ConfigEditModel::closeRequested);
    const Json json = f.saved();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(json.dump(),
              R"({"type":"vless","tag":"main","server":"v.example","server_port":443,"uuid":"u-1",)"
              R"("flow":"xtls-rprx-vision","security":"reality","tls":{"enabled":true,"server_name":"sni.example",)"
              R"("insecure":false,"alpn":["h2","http/1.1"],"reality":{"enabled":true,"public_key":"PK",)"
              R"("short_id":"SID"},"utls":{"enabled":true,"fingerprint":"CHROME"}},)"
              R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"h.example"}}})");
    const Configuration stored = *f.configs.decodeConfig(id);
    EXPECT_EQ(stored.remarks, "New");
    EXPECT_EQ(stored.subscriptionId, "sub-1");
    EXPECT_EQ(stored.addedTime, 42);
}

TEST(ConfigEditModelTest, SecurityChoiceDecidesTheTlsBlock) {
    struct Case {
        const char* security;
        bool tls;
        bool realityEnabled;
    };
    for (const Case& c : {Case{"reality", true, true}, Case{"tls", true, false}, Case{"", false, false}}) {
        EditorFixture f;
        f.open("VLESS", vlessWs);
        f.set("security", QString::fromLatin1(c.security));
        const Json json = f.saved();
        ASSERT_EQ(json.contains("tls"), c.tls) << c.security;
        if (!c.tls)
            continue;
        const Json& reality = json["tls"]["reality"];
        EXPECT_EQ(reality["public_key"], "PK") << c.security;
        EXPECT_EQ(reality["short_id"], "SID") << c.security;
        EXPECT_EQ(reality.contains("enabled"), c.realityEnabled) << c.security;
    }
}

TEST(ConfigEditModelTest, TransportKinds) {
    EditorFixture f;
    f.open("VLESS", vlessWs);
    f.set("transport", QStringLiteral("grpc"));
    EXPECT_EQ(f.editor.transportRows(), (QStringList{"serviceName", "permitWithoutStream"}));
    f.set("serviceName", QStringLiteral("svc"));
    f.set("permitWithoutStream", true);
    EXPECT_EQ(f.saved()["transport"].dump(),
              R"({"type":"grpc","service_name":"svc","idle_timeout":"15s","ping_timeout":"15s",)"
              R"("permit_without_stream":true})");

    f.set("transport", QStringLiteral("ws"));
    f.set("wsHost", QString());
    EXPECT_EQ(f.saved()["transport"]["headers"].dump(), R"({"Host":""})") << "an empty host is kept";

    f.set("transport", QStringLiteral("http"));
    f.set("httpHost", QStringLiteral("a.example,b.example"));
    f.set("httpPath", QStringLiteral("/h"));
    const Json http = f.saved()["transport"];
    EXPECT_EQ(http["host"].dump(), R"(["a.example","b.example"])");
    EXPECT_EQ(http["method"], "");

    f.set("transport", QString());
    EXPECT_FALSE(f.saved().contains("transport"));
}

TEST(ConfigEditModelTest, AlpnSplitAndCleared) {
    EditorFixture f;
    f.open("TROJAN", R"({"type":"trojan","tag":"proxy","server":"t.example","server_port":443,"password":"pw",)"
                     R"("security":"tls","tls":{"enabled":true,"server_name":"t.example","insecure":true}})");
    EXPECT_TRUE(f.flag("allowInsecure"));
    f.set("alpn", QStringLiteral("h2,http/1.1"));
    EXPECT_EQ(f.saved()["tls"]["alpn"].dump(), R"(["h2","http/1.1"])");
    f.set("alpn", QString());
    const Json json = f.saved();
    EXPECT_FALSE(json["tls"].contains("alpn"));
    EXPECT_EQ(json["password"], "pw");
    EXPECT_TRUE(json["tls"]["insecure"].get<bool>());
}

TEST(ConfigEditModelTest, WithoutTlsBlockCertificatesStayChecked) {
    EditorFixture f;
    f.open("TROJAN", R"({"type":"trojan","tag":"proxy","server":"t.example","server_port":443,"password":"pw"})");
    EXPECT_FALSE(f.flag("allowInsecure"));
    f.set("security", QStringLiteral("tls"));
    EXPECT_FALSE(f.saved()["tls"]["insecure"].get<bool>());
}

TEST(ConfigEditModelTest, VmessDropsAlterIdAndKeepsItsTlsState) {
    EditorFixture f;
    f.open("VMESS", R"({"type":"vmess","tag":"proxy","server":"m.example","server_port":8443,"uuid":"u-2",)"
                    R"("security":"auto","alter_id":64,"network":"tcp","packet_encoding":"xudp"})");
    f.set("port", QStringLiteral("not a number"));
    Json json = f.saved();
    EXPECT_EQ(json.dump(), R"({"type":"vmess","tag":"main","server":"m.example","uuid":"u-2","security":"auto"})")
        << "no alter ID, network, packet encoding, port or TLS block";

    EditorFixture g;
    g.open("VMESS", R"({"type":"vmess","tag":"proxy","server":"m.example","server_port":8443,"uuid":"u-2",)"
                    R"("security":"auto","tls":{"enabled":true,"server_name":"old.example","insecure":false}})");
    g.set("sni", QStringLiteral("new.example"));
    g.set("fingerprint", QStringLiteral("firefox"));
    json = g.saved();
    EXPECT_EQ(json["tls"].dump(), R"({"enabled":true,"server_name":"new.example","insecure":false,)"
                                  R"("utls":{"enabled":true,"fingerprint":"firefox"}})");
}

TEST(ConfigEditModelTest, ShadowsocksNetworkAndMethod) {
    EditorFixture f;
    f.open("SHADOWSOCKS", R"({"type":"shadowsocks","tag":"proxy","server":"s.example","server_port":8388,)"
                          R"("method":"aes-128-gcm","password":"pw","network":"udp"})");
    EXPECT_EQ(f.field("transport"), "udp");
    EXPECT_EQ(f.field("security"), "aes-128-gcm");
    EXPECT_TRUE(f.editor.transportRows().isEmpty());
    f.editor.choose(QStringLiteral("security"), f.editor.choices().value("security").toStringList(), 3);
    f.set("transport", QStringLiteral("TCP"));
    EXPECT_EQ(f.saved().dump(), R"({"type":"shadowsocks","tag":"main","server":"s.example","server_port":8388,)"
                                R"("method":"2022-blake3-chacha20-poly1305","password":"pw","network":"tcp"})");
    f.set("transport", QString());
    EXPECT_FALSE(f.saved().contains("network"));
}

TEST(ConfigEditModelTest, DeleteAsksFirst) {
    EditorFixture f;
    const QString id = f.open("VLESS", vlessWs);
    QSignalSpy asked(&f.editor, &ConfigEditModel::confirmationRequested);
    QSignalSpy closed(&f.editor, &ConfigEditModel::closeRequested);
    f.editor.deleteConfig();
    EXPECT_EQ(asked.at(0).at(0).toString(), "Вы точно хотите удалить?");
    f.editor.answer(false);
    EXPECT_TRUE(f.configs.decodeConfig(id).has_value());
    EXPECT_EQ(closed.count(), 0);
    f.editor.deleteConfig();
    f.editor.answer(true);
    EXPECT_FALSE(f.configs.decodeConfig(id).has_value());
    EXPECT_EQ(f.configs.selectedConfigNotifier(), "-");
    EXPECT_EQ(closed.count(), 1);
}
