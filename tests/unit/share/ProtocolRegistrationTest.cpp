// A protocol added from outside the program's sources: one class (socks/SocksOutbound) and one
// registration line make it importable, storable, editable, shareable and part of the document.
#include "../bridge/GeneratorFixture.h"
#include "singbox/models/shared/ShareLinkWriter.h"
#include "socks/SocksOutbound.h"
#include "subscription/ImportService.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString socksLink =
    QStringLiteral("socks://user%20one:p%40ss%3Aword@[2001:db8::5]:1081#%D0%A1%D0%BE%D0%BA%D1%81");

class ProtocolRegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OutboundRegistry::add(protocolKind<SocksOutbound>()); }
};

} // namespace

TEST_F(ProtocolRegistrationTest, ImportedLinkIsStoredSharedAndEdited) {
    EXPECT_TRUE(ImportService::isSupportedProtocolUrl(socksLink));
    std::optional<Configuration> configuration = ImportService::createConfigFromUrl(socksLink);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->configType, EConfigType::SOCKS);
    EXPECT_EQ(configuration->remarks, QStringLiteral("Сокс"));
    const Json expected = Json::parse(R"({"type":"socks","tag":"main","server":"2001:db8::5","server_port":1081,
        "version":"5","username":"user one","password":"p@ss:word"})");
    EXPECT_EQ(configuration->singBoxOutbound->toJson(), expected);

    // stored and read back
    const Configuration stored = Configuration::fromJsonText(configuration->toJsonText());
    EXPECT_EQ(stored.toJsonText(), configuration->toJsonText());

    // written as a link and read again
    const QString shared = ShareLinkWriter::link(stored);
    const std::optional<Configuration> again = ImportService::createConfigFromUrl(shared);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->remarks, stored.remarks);
    EXPECT_EQ(again->singBoxOutbound->toJson(), expected);

    // the editor's fields, changed and read back
    const ProtocolOutbound* protocol = stored.singBoxOutbound->asProtocol();
    ASSERT_NE(protocol, nullptr);
    EditorFields fields;
    protocol->writeFields(fields);
    EXPECT_EQ(fields.value("uuid").toString(), QStringLiteral("user one"));
    EXPECT_EQ(protocol->withFields(fields)->toJson(), expected);
    fields["port"] = QStringLiteral("1090");
    EXPECT_EQ(protocol->withFields(fields)->toJson()["server_port"], 1090);
}

TEST_F(ProtocolRegistrationTest, TheDocumentCarriesTheOutbound) {
    GeneratorFixture f;
    const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(socksLink);
    ASSERT_TRUE(configuration);
    QFile file(f.generator.updateConfig(*configuration));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json document = Json::parse(file.readAll().toStdString());
    EXPECT_EQ(document["outbounds"][0], configuration->singBoxOutbound->toJson());
    EXPECT_EQ(document["outbounds"][1]["type"], "selector");
}
