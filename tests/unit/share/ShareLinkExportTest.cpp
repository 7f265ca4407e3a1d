// Configurations written as share links: reading the link back gives the same configuration for
// every field a link carries, for all four kinds, their transports and their TLS settings.
#include "singbox/models/shared/ShareLinkWriter.h"
#include "subscription/ImportService.h"
#include "utils/Errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

Configuration configuration(const char* type, const char* name, const char* outbound) {
    Json record = Json::object();
    record["configType"] = type;
    record["remarks"] = name;
    record["singBoxOutbound"] = Json::parse(outbound);
    return Configuration::fromJson(record);
}

const char* const ws = R"({"type":"ws","path":"/a b+c?d=1&e#f","headers":{"Host":"cdn.example"}})";

} // namespace

TEST(ShareLinkExportTest, ReadingTheLinkGivesTheConfigurationBack) {
    struct Case {
        const char* type;
        const char* name;
        std::string outbound;
    };
    const std::string grpc = R"({"type":"grpc","service_name":"svc/name","idle_timeout":"15s","ping_timeout":"15s",)"
                             R"("permit_without_stream":false})";
    const std::vector<Case> cases = {
        {"VLESS", "Простой сервер",
         R"({"type":"vless","tag":"main","server":"example.com","server_port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})"},
        {"VLESS", "имя #1 + знак & 100% / ?",
         std::string(R"({"type":"vless","tag":"main","server":"v.example","server_port":8443,"uuid":"u-1",)"
                     R"("flow":"xtls-rprx-vision","security":"TLS","tls":{"enabled":true,"server_name":"sni.example",)"
                     R"("insecure":true,"alpn":["h2","","http/1.1"],"utls":{"enabled":true,"fingerprint":"Chrome"}},)"
                     R"("packet_encoding":"xudp","transport":)") +
             ws + "}"},
        {"VLESS", "reality",
         R"({"type":"vless","tag":"main","server":"2001:db8::1","server_port":1,"uuid":"u","security":"reality",)"
         R"("tls":{"enabled":true,"server_name":"","insecure":false,"reality":{"enabled":true,"public_key":"K+/ey=",)"
         R"("short_id":"ab12"}},"packet_encoding":"packetaddr","transport":)" +
             grpc + "}"},
        {"VLESS", "http",
         R"({"type":"vless","tag":"main","server":"h","server_port":2,"uuid":"u","transport":{"type":"http","host":["a.example","b.example"],)"
         R"("path":"/p","method":"PUT","headers":{},"idle_timeout":"15s","ping_timeout":"15s"}})"},
        {"VLESS", "upgrade",
         R"({"type":"vless","tag":"main","server":"h","server_port":3,"uuid":"u","transport":{"type":"httpupgrade",)"
         R"("host":"cdn.example","path":"/up","headers":{}}})"},
        {"VLESS", "quic",
         R"({"type":"vless","tag":"main","server":"h","server_port":4,"uuid":"u","security":"tls","tls":{"enabled":true,)"
         R"("server_name":"s","insecure":false},"transport":{"type":"quic"}})"},
        {"TROJAN", "trojan tls",
         R"({"type":"trojan","tag":"main","server":"t.example","server_port":443,"password":"p@ss:w/rd%+ ?#",)"
         R"("security":"tls","tls":{"enabled":true,"server_name":"t.example","insecure":false,)"
         R"("utls":{"enabled":true,"fingerprint":"firefox"}},"transport":{"type":"httpupgrade","host":"","path":"/u",)"
         R"("headers":{}}})"},
        {"TROJAN", "trojan none",
         std::string(R"({"type":"trojan","tag":"main","server":"10.0.0.1","server_port":80,"password":"p",)"
                     R"("security":"none","transport":)") +
             ws + "}"},
        {"TROJAN", "trojan reality",
         R"({"type":"trojan","tag":"main","server":"h","server_port":5,"password":"p","security":"reality",)"
         R"("tls":{"enabled":true,"server_name":"r","insecure":true,"alpn":["h2"],"reality":{"enabled":true,)"
         R"("public_key":"pk","short_id":""}},"transport":)" +
             grpc + "}"},
        {"SHADOWSOCKS", "ss udp",
         R"({"type":"shadowsocks","tag":"main","server":"ss.example","server_port":8388,"method":"aes-256-gcm",)"
         R"("password":"пароль+/=?","network":"udp"})"},
        {"SHADOWSOCKS", "ss 2022",
         R"({"type":"shadowsocks","tag":"main","server":"::1","server_port":0,"method":"2022-blake3-aes-128-gcm",)"
         R"("password":"AAAAAAAAAAAAAAAAAAAAAA=="})"},
        {"SHADOWSOCKS", "ss tcp",
         R"({"type":"shadowsocks","tag":"main","server":"h","server_port":1,"method":"chacha20-ietf-poly1305",)"
         R"("password":"p","network":"tcp"})"},
        {"VMESS", "vmess ws tls",
         std::string(R"({"type":"vmess","tag":"main","server":"v.example","server_port":443,"uuid":"id-1",)"
                     R"("security":"aes-128-gcm","alter_id":0,"tls":{"enabled":true,"server_name":"v.example",)"
                     R"("insecure":true,"alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"chrome"}},)"
                     R"("transport":)") +
             ws + "}"},
        {"VMESS", "vmess tcp grpc",
         R"({"type":"vmess","tag":"main","server":"h","server_port":10,"uuid":"id","security":"Chacha20-Poly1305",)"
         R"("alter_id":64,"transport":)" +
             grpc + "}"},
        {"VMESS", "vmess upgrade",
         R"({"type":"vmess","tag":"main","server":"h","server_port":11,"uuid":"id","security":"auto","alter_id":0,)"
         R"("network":"udp","tls":{"enabled":true,"insecure":false},"transport":{"type":"httpupgrade",)"
         R"("host":"cdn","path":"/","headers":{}}})"},
        {"VMESS", "", // an empty name stays empty
         R"({"type":"vmess","tag":"main","server":"h","server_port":12,"uuid":"id","security":"none","alter_id":1,)"
         R"("transport":{"type":"quic"}})"},
    };
    for (const Case& c : cases) {
        const Configuration original = configuration(c.type, c.name, c.outbound.c_str());
        QString link;
        try {
            link = ShareLinkWriter::link(original);
            const std::optional<Configuration> read = ImportService::createConfigFromUrl(link);
            ASSERT_TRUE(read.has_value()) << link.toStdString();
            EXPECT_EQ(read->configType, original.configType) << link.toStdString();
            EXPECT_EQ(read->remarks, original.remarks) << link.toStdString();
            EXPECT_EQ(read->singBoxOutbound->toJson().dump(), original.singBoxOutbound->toJson().dump())
                << link.toStdString();
        } catch (const KelmoraError& e) {
            ADD_FAILURE() << c.name << " " << link.toStdString() << ": " << e.what();
        }
    }
}

TEST(ShareLinkExportTest, LinksAreWrittenInTheirUsualForm) {
    const Configuration vless = configuration(
        "VLESS", "Мой сервер",
        R"({"type":"vless","tag":"main","server":"example.com","server_port":443,"uuid":"u-1","security":"reality",)"
        R"("tls":{"enabled":true,"server_name":"www.example.com","insecure":false,"utls":{"enabled":true,"fingerprint":"chrome"},)"
        R"("reality":{"enabled":true,"public_key":"pk","short_id":"ab"}},"transport":{"type":"ws","path":"/ws","headers":{}}})");
    EXPECT_EQ(
        ShareLinkWriter::link(vless).toStdString(),
        "vless://u-1@example.com:443?security=reality&type=ws&path=/ws&sni=www.example.com&fp=chrome&pbk=pk&sid=ab"
        "#%D0%9C%D0%BE%D0%B9%20%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80");
    const Configuration ss = configuration(
        "SHADOWSOCKS", "s",
        R"({"type":"shadowsocks","tag":"main","server":"h","server_port":1,"method":"aes-128-gcm","password":"pw"})");
    EXPECT_EQ(ShareLinkWriter::link(ss).toStdString(),
              "ss://" + QByteArray("aes-128-gcm:pw").toBase64(QByteArray::Base64UrlEncoding).toStdString() + "@h:1#s");
    // The 2022 methods: the plain user-info, the key percent-encoded.
    const Configuration ss2022 = configuration(
        "SHADOWSOCKS", "s",
        R"({"type":"shadowsocks","tag":"main","server":"h","server_port":1,"method":"2022-blake3-aes-256-gcm",)"
        R"("password":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+/=","network":"udp"})");
    EXPECT_EQ(ShareLinkWriter::link(ss2022).toStdString(),
              "ss://2022-blake3-aes-256-gcm:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh%2B%2F%3D@h:1?type=udp#s");
}

TEST(ShareLinkExportTest, WhatNoLinkCanCarryIsRefused) {
    const Configuration colon = configuration(
        "SHADOWSOCKS", "s",
        R"({"type":"shadowsocks","tag":"main","server":"h","server_port":1,"method":"aes-128-gcm","password":"a:b"})");
    EXPECT_THROW(ShareLinkWriter::link(colon), FormatError);
    const Configuration selector =
        configuration("JSON", "j", R"({"type":"selector","tag":"main","outbounds":["a"],"default":"a"})");
    EXPECT_THROW(ShareLinkWriter::link(selector), FormatError);
}
