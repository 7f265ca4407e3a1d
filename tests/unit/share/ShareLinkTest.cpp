// Share links into configurations: the outbound each link gives, the errors, the VMess warnings and
// the display names.
#include "log/LogUtil.h"
#include "dto/Configuration.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "utils/Errors.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

QString vmess(const char* json) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(json).toBase64());
}

std::string outboundOf(const QString& link) {
    Configuration (*create)(const QString&) = nullptr;
    if (link.startsWith(QLatin1String("vless://")))
        create = &VlessOutbound::fromLink;
    else if (link.startsWith(QLatin1String("vmess://")))
        create = &VmessOutbound::fromLink;
    else if (link.startsWith(QLatin1String("trojan://")))
        create = &TrojanOutbound::fromLink;
    else
        create = &ShadowSocksOutbound::fromLink;
    return create(link).singBoxOutbound->toJson().dump();
}

// The lines the log gained while running action.
QStringList logLines(const std::function<void()>& action) {
    const int before = static_cast<int>(LogUtil::logs().size());
    action();
    return LogUtil::logs().mid(before);
}

QString app(const char* line) {
    return LogUtil::appPrefix + QString::fromUtf8(line);
}

const char* const basicVmess =
    R"({"v":"2","ps":"name","add":"vm.example","port":443,"id":"id-1","aid":0,"scy":"auto","net":"tcp","tls":""})";

} // namespace

TEST(ShareLinkTest, LinksGiveTheseOutbounds) {
    struct Case {
        QString link;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // VLESS: user-info split at the first colon, default port 443, no TLS without accepted security.
        {QStringLiteral("vless://uuid-1:second@example.com?security=none&sni=s&fp=chrome&alpn=h2#n"),
         R"({"type":"vless","tag":"main","server":"example.com","server_port":443,"uuid":"uuid-1"})"},
        {QStringLiteral("vless://example.com:8443"),
         R"({"type":"vless","tag":"main","server":"example.com","server_port":8443,"uuid":""})"},
        {QStringLiteral("vless://u@[2001:db8::1]:443?flow=XTLS-RPRX-VISION&packet_encoding=XUDP"),
         R"({"type":"vless","tag":"main","server":"2001:db8::1","server_port":443,"uuid":"u"})"},
        {QStringLiteral(
             "vless://u@h:1?security=TLS&fp=Chrome&alpn=h2,http/1.1&flow=xtls-rprx-vision&packet_encoding=xudp"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","flow":"xtls-rprx-vision","security":"TLS",)"
         R"("tls":{"enabled":true,"server_name":"","insecure":false,"alpn":["h2","http/1.1"],)"
         R"("utls":{"enabled":true,"fingerprint":"Chrome"}},"packet_encoding":"xudp"})"},
        {QStringLiteral("vless://u@h:1?security=reality&sni=a.com&alpn=h2,,h3&fp=unknown"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","security":"reality",)"
         R"("tls":{"enabled":true,"server_name":"a.com","insecure":false,"alpn":["h2","","h3"],)"
         R"("reality":{"enabled":true,"public_key":"","short_id":""}}})"},
        {QStringLiteral("vless://u@h:1?security=reality&pbk=KEY&sid=ab&alpn="),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","security":"reality",)"
         R"("tls":{"enabled":true,"server_name":"","insecure":false,"reality":{"enabled":true,"public_key":"KEY","short_id":"ab"}}})"},
        {QStringLiteral("vless://u@h:1?type=WS&path=/x"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u"})"},
        // "host" is the WebSocket upgrade's Host header, and the HTTP transport's list of names.
        {QStringLiteral("vless://u@h:1?type=ws&path=%2Fa+b&host=cdn.example"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"ws","path":"/a b","headers":{"Host":"cdn.example"}}})"},
        {QStringLiteral("vless://u@h:1?type=ws&path=/w&host="),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"ws","path":"/w","headers":{}}})"},
        {QStringLiteral("trojan://p@t:2?security=none&type=http&path=/p&host=a.example,,b.example"),
         R"({"type":"trojan","tag":"main","server":"t","server_port":2,"password":"p","security":"none","transport":{"type":"http",)"
         R"("host":["a.example","b.example"],"path":"/p","method":"","headers":{},"idle_timeout":"15s","ping_timeout":"15s"}})"},
        {QStringLiteral("vless://u@h:1?type=grpc&serviceName=svc&type=grpc"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"grpc","service_name":"svc",)"
         R"("idle_timeout":"15s","ping_timeout":"15s","permit_without_stream":false}})"},
        {QStringLiteral("vless://u@h:1?type=http&path=/p"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"http","host":[],"path":"/p",)"
         R"("method":"","headers":{},"idle_timeout":"15s","ping_timeout":"15s"}})"},
        {QStringLiteral("vless://u@h:1?type=httpupgrade&host=cdn&path"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"httpupgrade","host":"cdn","path":"","headers":{}}})"},
        {QStringLiteral("vless://u@h:1?type=quic"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"quic"}})"},
        // Trojan: security lower-cased whatever it is, type compared in lower case.
        {QStringLiteral("trojan://pass:word@t.example?security=NONE&sni=s"),
         R"({"type":"trojan","tag":"main","server":"t.example","server_port":443,"password":"pass","security":"none"})"},
        {QStringLiteral("trojan://p@t:2?security=Tls&type=WS&path=/w&alpn=h2,,h3&fp=SAFARI&sni=t"),
         R"({"type":"trojan","tag":"main","server":"t","server_port":2,"password":"p","security":"tls",)"
         R"("tls":{"enabled":true,"server_name":"t","insecure":false,"alpn":["h2","","h3"],"utls":{"enabled":true,"fingerprint":"SAFARI"}},)"
         R"("transport":{"type":"ws","path":"/w","headers":{}}})"},
        // Trojan without "security" runs over TLS; the password is percent-decoded after the split at ":".
        {QStringLiteral("trojan://p%40x@t:2"),
         R"({"type":"trojan","tag":"main","server":"t","server_port":2,"password":"p@x","security":"tls",)"
         R"("tls":{"enabled":true,"server_name":"","insecure":false}})"},
        {QStringLiteral("trojan://p%3A%D1%8F:rest@t:2?security=none"),
         R"({"type":"trojan","tag":"main","server":"t","server_port":2,"password":"p:я","security":"none"})"},
        // Internationalised names stay in their ASCII form, and a name written in Unicode is given it.
        {QStringLiteral("vless://u@xn--e1afmkfd.xn--p1ai:1"),
         R"({"type":"vless","tag":"main","server":"xn--e1afmkfd.xn--p1ai","server_port":1,"uuid":"u"})"},
        {QStringLiteral("trojan://p@пример.рф:2?security=none"),
         R"({"type":"trojan","tag":"main","server":"xn--e1afmkfd.xn--p1ai","server_port":2,"password":"p","security":"none"})"},
        // A raw space, "|", "{", "}" or lone "%" in a query value is read as written.
        {QStringLiteral("vless://u@h:1?type=ws&path=/a b|{c}%&x=1#name"),
         R"({"type":"vless","tag":"main","server":"h","server_port":1,"uuid":"u","transport":{"type":"ws","path":"/a b|{c}%","headers":{}}})"},
        // Shadowsocks: port 0 by default, URL-safe alphabet, network from "type".
        {QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw==@s.example:8388?type=UDP&plugin=x#n"),
         R"({"type":"shadowsocks","tag":"main","server":"s.example","server_port":8388,"method":"aes-256-gcm","password":"pass","network":"udp"})"},
        {QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTo-Pz8_@s"),
         R"({"type":"shadowsocks","tag":"main","server":"s","server_port":0,"method":"chacha20-ietf-poly1305","password":">???"})"},
        // The 2022 methods in both forms: plain with the key percent-encoded, and base64.
        {QStringLiteral("ss://2022-blake3-aes-128-gcm:AAECAwQFBgcICQoLDA0ODw%3D%3D@s.example:8388?type=tcp#n"),
         R"({"type":"shadowsocks","tag":"main","server":"s.example","server_port":8388,"method":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw==","network":"tcp"})"},
        {QStringLiteral("ss://2022-blake3-chacha20-poly1305:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=@[::1]:9"),
         R"({"type":"shadowsocks","tag":"main","server":"::1","server_port":9,"method":"2022-blake3-chacha20-poly1305","password":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})"},
        {QStringLiteral(
             "ss://MjAyMi1ibGFrZTMtYWVzLTI1Ni1nY206QUFFQ0F3UUZCZ2NJQ1FvTERBME9EeEFSRWhNVUZSWVhHQmthR3h3ZEhoOD0=@s:1"),
         R"({"type":"shadowsocks","tag":"main","server":"s","server_port":1,"method":"2022-blake3-aes-256-gcm","password":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})"},
        // Several keys of a multi-user server are read as they are; the engine refuses them by name.
        {QStringLiteral("ss://2022-blake3-aes-128-gcm:AAECAwQFBgcICQoLDA0ODw%3D%3D%3AAAECAwQFBgcICQoLDA0ODw%3D%3D@s:1"),
         R"({"type":"shadowsocks","tag":"main","server":"s","server_port":1,"method":"2022-blake3-aes-128-gcm","password":"AAECAwQFBgcICQoLDA0ODw==:AAECAwQFBgcICQoLDA0ODw=="})"},
        // VMess: port as text or number, security kept in its case, transports chosen from net/type.
        {vmess(basicVmess),
         R"({"type":"vmess","tag":"main","server":"vm.example","server_port":443,"uuid":"id-1","security":"auto","alter_id":0})"},
        // "net" "tcp" names the plain transport and leaves the network open (UDP included); "udp" restricts it.
        {vmess(R"({"v":"2","add":"vm.example","port":"443","id":"id-1","aid":"4","scy":"AES-128-GCM","net":"TCP"})"),
         R"({"type":"vmess","tag":"main","server":"vm.example","server_port":443,"uuid":"id-1","security":"AES-128-GCM","alter_id":4})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"udp"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,"network":"udp"})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"ws","path":"/w","host":"cdn.example"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("transport":{"type":"ws","path":"/w","headers":{"Host":"cdn.example"}}})"},
        {vmess(
             R"({"v":"2","add":"a","port":1,"id":"i","net":"ws","tls":"TLS","sni":"s","alpn":"h2,,h3","fp":"Chrome"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("tls":{"enabled":true,"server_name":"s","insecure":false,"alpn":["h2","h3"],"utls":{"enabled":true,"fingerprint":"chrome"}},)"
         R"("transport":{"type":"ws","path":"/","headers":{}}})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"tcp","type":"grpc"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("transport":{"type":"grpc","service_name":"GunService","idle_timeout":"15s","ping_timeout":"15s","permit_without_stream":false}})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"grpc","path":"p"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("transport":{"type":"grpc","service_name":"p","idle_timeout":"15s","ping_timeout":"15s","permit_without_stream":false}})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"httpupgrade","host":"h","aid":1.5})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("transport":{"type":"httpupgrade","host":"h","path":"/","headers":{}}})"},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"h2","tls":"tls"})"),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
         R"("tls":{"enabled":true,"insecure":false}})"},
        {QStringLiteral("vmess://") +
             QString::fromLatin1(QByteArray(R"({"v":"2","add":"a","port":1,"id":"i","ps":"??>"})")
                                     .toBase64(QByteArray::Base64UrlEncoding)) +
             QStringLiteral("  "),
         R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0})"},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(outboundOf(c.link), c.expected) << c.link.toStdString();
        } catch (const KelmoraError& e) {
            ADD_FAILURE() << c.link.toStdString() << ": " << e.what();
        }
    }
}

TEST(ShareLinkTest, InsecureOnlyWhenTheLinkAsksForIt) {
    const auto insecure = [](const QString& link) {
        return nlohmann::ordered_json::parse(outboundOf(link))["tls"]["insecure"].get<bool>();
    };
    for (const char* ask : {"allowInsecure=1", "allowInsecure=true", "insecure=1", "insecure=true"}) {
        EXPECT_TRUE(insecure(QStringLiteral("vless://u@h?security=tls&") + QLatin1String(ask))) << ask;
        EXPECT_TRUE(insecure(QStringLiteral("trojan://p@h?security=reality&") + QLatin1String(ask))) << ask;
    }
    for (const char* other : {"", "allowInsecure=0", "allowInsecure=TRUE", "insecure=yes", "allowinsecure=1"}) {
        EXPECT_FALSE(insecure(QStringLiteral("vless://u@h?security=tls&") + QLatin1String(other))) << other;
        EXPECT_FALSE(insecure(QStringLiteral("trojan://p@h?security=tls&") + QLatin1String(other))) << other;
    }
    const char* base = R"({"v":"2","add":"a","port":1,"id":"i","tls":"tls","sni":"s")";
    for (const char* ask : {R"(,"allowInsecure":true})", R"(,"allowInsecure":"1"})", R"(,"allowInsecure":"true"})"})
        EXPECT_TRUE(insecure(vmess((std::string(base) + ask).c_str()))) << ask;
    for (const char* other : {"}", R"(,"allowInsecure":false})", R"(,"allowInsecure":1})", R"(,"allowInsecure":"0"})"})
        EXPECT_FALSE(insecure(vmess((std::string(base) + other).c_str()))) << other;
}

TEST(ShareLinkTest, BadLinksRaiseTheirMessages) {
    struct Case {
        QString link;
        std::function<Configuration(const QString&)> create;
        const char* message;
    };
    const auto vlessConfig = &VlessOutbound::fromLink;
    const auto trojanConfig = &TrojanOutbound::fromLink;
    const auto ssConfig = &ShadowSocksOutbound::fromLink;
    const auto vmessConfig = &VmessOutbound::fromLink;
    const std::vector<Case> cases = {
        {QStringLiteral("VLESS://u@h"), vlessConfig, "Invalid VLESS URL"},
        {QStringLiteral("vmess://x"), trojanConfig, "Invalid TROJAN URL"},
        {QStringLiteral("trojan://p@h"), ssConfig, "Invalid ShadowSocks URL"},
        {QStringLiteral("ss://s.example:8388"), ssConfig, "Missing userInfo in ShadowSocks URL"},
        {QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@s:1"), ssConfig, "Invalid base64 encoding in ShadowSocks URL"},
        {QStringLiteral("ss://YWVz*TI1@s:1"), ssConfig, "Invalid base64 encoding in ShadowSocks URL"},
        {QStringLiteral("ss://YTpiOmM=@s:1"), ssConfig, "Invalid method:password format in ShadowSocks URL"},
        {QStringLiteral("ss://YWJj@s:1"), ssConfig, "Invalid method:password format in ShadowSocks URL"},
        {QStringLiteral("ss://gICA@s:1"), ssConfig, "Invalid UTF-8 encoding in ShadowSocks URL"},
        // The plain user-info is read only for the 2022 methods.
        {QStringLiteral("ss://aes-256-gcm:pass@s:1"), ssConfig, "Invalid base64 encoding in ShadowSocks URL"},
        {QStringLiteral("vmess:/x"), vmessConfig, "Invalid VMESS URL: URL is null or not a VMESS schema"},
        {QStringLiteral("vmess://eyJ2Ijo"), vmessConfig,
         "Invalid VMESS URL: Failed to decode base64 content: Invalid base64 data"},
        {vmess("{\"add\":\"\xff\"}"), vmessConfig,
         "Invalid VMESS URL: Failed to decode base64 content: Invalid UTF-8 data"},
        {vmess("[1]"), vmessConfig, "Invalid VMESS URL: Failed to parse JSON content: not a JSON object"},
        {vmess(R"({"port":1,"id":"i"})"), vmessConfig, "Invalid VMESS URL: Missing server address (add)"},
        {vmess(R"({"add":"","port":1,"id":"i"})"), vmessConfig, "Invalid VMESS URL: Missing server address (add)"},
        {vmess(R"({"add":"a","id":"i"})"), vmessConfig, "Invalid VMESS URL: Missing or invalid port"},
        {vmess(R"({"add":"a","port":443.0,"id":"i"})"), vmessConfig, "Invalid VMESS URL: Missing or invalid port"},
        {vmess(R"({"add":"a","port":"44x","id":"i"})"), vmessConfig, "Invalid VMESS URL: Port is not a valid number"},
        {vmess(R"({"add":"a","port":0,"id":"i"})"), vmessConfig, "Invalid VMESS URL: Port number out of range"},
        {vmess(R"({"add":"a","port":"65536","id":"i"})"), vmessConfig, "Invalid VMESS URL: Port number out of range"},
        {vmess(R"({"add":"a","port":1})"), vmessConfig, "Invalid VMESS URL: Missing UUID (id)"},
        {vmess(R"({"add":"a","port":1,"id":"i","net":5})"), vmessConfig,
         "Invalid VMESS URL: Invalid value of \"net\": expected a text"},
    };
    for (const Case& c : cases) {
        try {
            (void)c.create(c.link);
            ADD_FAILURE() << "accepted " << c.link.toStdString();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message().toStdString(), c.message) << c.link.toStdString();
        }
    }
    // A malformed URL is the URL parser's own format error, and it does not repeat the link.
    try {
        (void)VlessOutbound::fromLink(QStringLiteral("vless://secret-uuid@h:port"));
        ADD_FAILURE() << "accepted a non-numeric port";
    } catch (const FormatError& e) {
        EXPECT_TRUE(e.message().startsWith(QLatin1String("Invalid URL: "))) << e.what();
        EXPECT_FALSE(e.message().contains(QLatin1String("secret-uuid"))) << e.what();
    }
}

TEST(ShareLinkTest, VmessWritesOneWarningForEachReplacedValue) {
    struct Case {
        const char* json;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {basicVmess, {}},
        {R"({"v":2,"add":"a","port":1,"id":"i"})",
         {app(R"(Warning: Unsupported VMess protocol version: "2". Only version "2" is fully supported.)")}},
        {R"({"add":"a","port":1,"id":"i","v":"2"})", {}},
        {R"({"add":"a","port":1,"id":"i"})",
         {app(R"(Warning: Unsupported VMess protocol version: "null". Only version "2" is fully supported.)")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","scy":"rc4"})",
         {app(R"(Warning: Unknown security method: "rc4". Using default "auto".)")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","aid":"x1"})",
         {app(R"(Warning: alter_id is not a valid number: "x1". Using default 0.)")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","net":"KCP"})",
         {app(R"(Warning: Unsupported network type: "kcp". Using null.)")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","tls":"tls","sni":""})",
         {app("Warning: TLS enabled but SNI (sni) not specified. TLS may not work correctly.")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","fp":"Opera"})",
         {app(R"(Warning: Unsupported fingerprint: "opera". Using null.)")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","alpn":",,"})",
         {app("Warning: Empty ALPN list provided. Setting to null.")}},
        {R"({"v":"2","add":"a","port":1,"id":"i","type":"WS","path":7})",
         {app(R"(Warning: Failed to create transport for type "ws": "path" is not a text. Setting to null.)")}},
    };
    for (const Case& c : cases) {
        std::string outbound;
        const QStringList lines = logLines([&] { outbound = outboundOf(vmess(c.json)); });
        EXPECT_EQ(lines, c.lines) << c.json;
        EXPECT_EQ(outbound.find("\"transport\""), std::string::npos) << c.json; // none of these builds one
    }
    // "net" "ws" is a transport, not a network: one W4 line, and a WebSocket transport on "/".
    std::string ws;
    EXPECT_EQ(logLines([&] { ws = outboundOf(vmess(R"({"v":"2","add":"a","port":1,"id":"i","net":"ws"})")); }),
              QStringList{app(R"(Warning: Unsupported network type: "ws". Using null.)")});
    EXPECT_EQ(ws,
              R"({"type":"vmess","tag":"main","server":"a","server_port":1,"uuid":"i","security":"auto","alter_id":0,)"
              R"("transport":{"type":"ws","path":"/","headers":{}}})");

    // "ps" that is not a text: the default name and one log line.
    const QStringList lines = logLines([] {
        EXPECT_EQ(VmessOutbound::fromLink(vmess(R"({"v":"2","add":"a","port":1,"id":"i","ps":5})")).remarks,
                  QStringLiteral("VMESS Config"));
    });
    EXPECT_EQ(lines, QStringList{app("Ошибка при обработке VMESS URL: \"ps\" is not a text")});
}

TEST(ShareLinkTest, DisplayNamesComeFromTheFragmentOrTheScheme) {
    struct Case {
        QString link;
        EConfigType type;
        QString name;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("vless://u@h:1#%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80%201"), EConfigType::VLESS,
         QStringLiteral("Сервер 1")},
        {QStringLiteral("vless://u@h:1#a+b"), EConfigType::VLESS, QStringLiteral("a+b")},
        {QStringLiteral("vless://u@h:1?sni=a b#DE | Frankfurt {1} 100% %F0%9F%87%A9%F0%9F%87%AA"), EConfigType::VLESS,
         QStringLiteral("DE | Frankfurt {1} 100% 🇩🇪")},
        {QStringLiteral("trojan://p@h:1#50%"), EConfigType::TROJAN, QStringLiteral("50%")},
        {QStringLiteral("vless://u@h:1#"), EConfigType::VLESS, QStringLiteral("VLESS Config")},
        {QStringLiteral("trojan://p@h:1"), EConfigType::TROJAN, QStringLiteral("TROJAN Config")},
        {QStringLiteral("ss://YTpi@h:1"), EConfigType::SHADOWSOCKS, QStringLiteral("SHADOWSOCKS Config")},
        {QStringLiteral("ss://YTpi@h:1#%F0%9F%87%B3%F0%9F%87%B1"), EConfigType::SHADOWSOCKS, QStringLiteral("🇳🇱")},
        {vmess(basicVmess), EConfigType::VMESS, QStringLiteral("name")},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i"})"), EConfigType::VMESS, QStringLiteral("VMESS Config")},
        {vmess(R"({"v":"2","add":"a","port":1,"id":"i","ps":""})"), EConfigType::VMESS, QString()},
    };
    for (const Case& c : cases) {
        Configuration (*create)(const QString&) = c.type == EConfigType::VLESS    ? &VlessOutbound::fromLink
                                                  : c.type == EConfigType::TROJAN ? &TrojanOutbound::fromLink
                                                  : c.type == EConfigType::VMESS  ? &VmessOutbound::fromLink
                                                                                  : &ShadowSocksOutbound::fromLink;
        const Configuration configuration = create(c.link);
        EXPECT_EQ(configuration.remarks, c.name) << c.link.toStdString();
        EXPECT_EQ(configuration.configType, c.type);
        EXPECT_TRUE(configuration.subscriptionId.isEmpty());
    }
}
