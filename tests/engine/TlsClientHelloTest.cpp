#include "proto/TlsClientHello.h"
#include "support/Ja4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kelmora::engine {
namespace {

using test::isGrease;
using test::ja4;
using test::parseClientHello;
using test::ParsedClientHello;

std::size_t shareLength(std::uint16_t group)
{
    switch (group) {
    case tls_group::kX25519:
        return 32;
    case tls_group::kX25519MlKem768:
        return 1216;
    case tls_group::kSecp256r1:
        return 65;
    default:
        return 97;
    }
}

ClientHelloInput inputFor(const ClientHelloShape& shape, bool x25519Only = false,
                          std::string serverName = "www.example.com")
{
    ClientHelloInput input;
    input.serverName = std::move(serverName);
    for (std::size_t i = 0; i < 32; ++i) {
        input.random[i] = static_cast<std::uint8_t>(i);
        input.sessionId[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
    for (std::uint16_t group : shape.keyShareGroups(x25519Only))
        input.keyShares.emplace_back(group, std::vector<std::uint8_t>(shareLength(group), 0x42));
    return input;
}

ParsedClientHello parsed(const std::vector<std::uint8_t>& message)
{
    auto hello = parseClientHello(message);
    EXPECT_TRUE(hello.has_value()) << "malformed ClientHello";
    return hello.value_or(ParsedClientHello{});
}

// --- the JA4 calculator itself ------------------------------------------------------------------------------

struct RawHello {
    std::vector<std::uint16_t> suites;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> extensions;
};

std::vector<std::uint8_t> assemble(const RawHello& raw)
{
    std::vector<std::uint8_t> body = {0x03, 0x03};
    body.insert(body.end(), 32, 0);
    body.push_back(0);
    auto put16 = [](std::vector<std::uint8_t>& out, std::size_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    };
    put16(body, raw.suites.size() * 2);
    for (auto suite : raw.suites)
        put16(body, suite);
    body.push_back(1);
    body.push_back(0);
    std::vector<std::uint8_t> extensions;
    for (const auto& [type, data] : raw.extensions) {
        put16(extensions, type);
        put16(extensions, data.size());
        extensions.insert(extensions.end(), data.begin(), data.end());
    }
    put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    std::vector<std::uint8_t> message = {1, 0};
    put16(message, body.size());
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

std::vector<std::uint8_t> list16(std::initializer_list<std::uint16_t> values, std::size_t prefix = 2)
{
    std::vector<std::uint8_t> out;
    std::size_t length = values.size() * 2;
    if (prefix == 2)
        out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    for (auto value : values) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

std::vector<std::uint8_t> alpnBody(const std::string& protocol)
{
    std::vector<std::uint8_t> out;
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(protocol.size() + 1));
    out.push_back(static_cast<std::uint8_t>(protocol.size()));
    for (char c : protocol)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// FoxIO's worked example (Chrome with the old ALPS codepoint), GREASE sprinkled in to be ignored; then the same
// hello without SNI, with TLS 1.2 only and with an ALPN value that is not alphanumeric at its ends.
TEST(Ja4Calculator, MatchesTheReferenceExampleAndItsVariants)
{
    RawHello chrome;
    chrome.suites = {0x3a3a, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
                     0xcca9, 0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
    for (std::uint16_t type : {0x2a2a, 0x001b, 0x0000, 0x0033, 0x0010, 0x4469, 0x0017, 0x002d, 0x000d, 0x0005,
                               0x0023, 0x0012, 0x002b, 0xff01, 0x000b, 0x000a, 0x0015}) {
        std::vector<std::uint8_t> data;
        if (type == 0x000d)
            data = list16({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601});
        else if (type == 0x002b)
            data = list16({0x4a4a, 0x0304, 0x0303}, 1);
        else if (type == 0x0010)
            data = alpnBody("h2");
        chrome.extensions.emplace_back(type, data);
    }
    EXPECT_EQ(ja4(parsed(assemble(chrome))), "t13d1516h2_8daaf6152771_e5627efa2ab1");

    RawHello plain;
    plain.suites = {0xc02f, 0x009c};
    plain.extensions = {{0x000a, list16({0x001d})}, {0x0010, alpnBody("\x01x")}};
    std::string got = ja4(parsed(assemble(plain)));
    EXPECT_EQ(got.substr(0, 11), "t12i020208_") << got; // no SNI, TLS 1.2, ALPN as the nibbles 0 and 8
    EXPECT_EQ(got.size(), 36u);

    RawHello bare;
    EXPECT_EQ(ja4(parsed(assemble(bare))), "t12i000000_000000000000_000000000000");
}

TEST(Ja4Calculator, ParserRefusesMalformedHellos)
{
    RawHello twice;
    twice.suites = {0x1301};
    twice.extensions = {{0x0017, {}}, {0x0017, {}}};
    EXPECT_FALSE(parseClientHello(assemble(twice)));

    RawHello good;
    good.suites = {0x1301};
    good.extensions = {{0x0017, {}}};
    auto message = assemble(good);
    auto shortened = message;
    shortened.pop_back();
    EXPECT_FALSE(parseClientHello(shortened));
    auto longer = message;
    longer.push_back(0);
    EXPECT_FALSE(parseClientHello(longer));
    auto wrongType = message;
    wrongType[0] = 2;
    EXPECT_FALSE(parseClientHello(wrongType));
    EXPECT_TRUE(parseClientHello(message));
}

// --- the shapes ---------------------------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    TlsFingerprint fingerprint;
    const char* ja4;
    bool grease; // BoringSSL-style GREASE in suites, groups, versions and the first and last extension
};

std::string caseName(const testing::TestParamInfo<ShapeCase>& info)
{
    std::string name = info.param.name;
    return name == "360" ? "Qihoo360" : name;
}

class ShapeTable : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTable, BuildsTheBrowsersHelloForEverySeed)
{
    const ShapeCase& c = GetParam();
    for (std::uint64_t seed : {1ULL, 2ULL, 77ULL, 0xfeedfaceULL}) {
        SCOPED_TRACE(seed);
        ClientHelloShape shape(c.fingerprint, seed);
        ClientHelloInput input = inputFor(shape);
        auto message = shape.build(input);
        ParsedClientHello hello = parsed(message);
        EXPECT_EQ(ja4(hello), c.ja4);

        ASSERT_GE(message.size(), ClientHelloShape::kSessionIdOffset + 32);
        EXPECT_TRUE(std::equal(input.sessionId.begin(), input.sessionId.end(),
                               message.begin() + ClientHelloShape::kSessionIdOffset));
        EXPECT_EQ(hello.legacyVersion, 0x0303);
        EXPECT_EQ(hello.compression, std::vector<std::uint8_t>{0});
        EXPECT_FALSE(hello.extension(0x0029)) << "pre_shared_key";
        EXPECT_FALSE(hello.extension(0x002a)) << "early_data";

        // The shares sent are exactly the groups the handshake was asked for, GREASE aside.
        std::vector<std::uint16_t> shared;
        for (auto [group, length] : hello.keyShares()) {
            if (isGrease(group)) {
                EXPECT_EQ(length, 1u);
                continue;
            }
            EXPECT_EQ(length, shareLength(group));
            shared.push_back(group);
        }
        EXPECT_EQ(shared, shape.keyShareGroups());

        auto types = hello.extensionTypes();
        auto greased = std::count_if(types.begin(), types.end(), isGrease);
        if (c.grease) {
            EXPECT_TRUE(isGrease(hello.suites.front()));
            EXPECT_EQ(std::count_if(hello.suites.begin(), hello.suites.end(), isGrease), 1);
            ASSERT_EQ(greased, 2);
            EXPECT_TRUE(isGrease(types.front()));
            EXPECT_TRUE(hello.extensions.front().second.empty());
            // The last GREASE extension ends the list (or comes just before padding) with one zero byte.
            std::size_t last = types.back() == 0x0015 ? types.size() - 2 : types.size() - 1;
            EXPECT_TRUE(isGrease(types[last]));
            EXPECT_EQ(hello.extensions[last].second, std::vector<std::uint8_t>{0});
            EXPECT_NE(types.front(), types[last]);
            auto shares = hello.keyShares();
            auto versions = hello.supportedVersions();
            ASSERT_FALSE(shares.empty());
            EXPECT_TRUE(isGrease(shares.front().first));
            EXPECT_TRUE(isGrease(versions.front()));
        } else {
            EXPECT_EQ(greased, 0);
            EXPECT_EQ(std::count_if(hello.suites.begin(), hello.suites.end(), isGrease), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ShapeTable,
                         testing::Values(ShapeCase{"chrome", TlsFingerprint::Chrome,
                                                   "t13d1517h2_8daaf6152771_cb7bf5808d99", true}),
                         caseName);

TEST(ClientHelloShape, ChromeShufflesItsExtensionsButNotItsJa4)
{
    std::set<std::vector<std::uint16_t>> orders;
    std::set<std::string> fingerprints;
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        ClientHelloShape shape(TlsFingerprint::Chrome, seed);
        ParsedClientHello hello = parsed(shape.build(inputFor(shape)));
        auto types = hello.extensionTypes();
        std::erase_if(types, isGrease);
        orders.insert(types);
        fingerprints.insert(ja4(hello));
    }
    EXPECT_GE(orders.size(), 7u);
    EXPECT_EQ(fingerprints.size(), 1u);

    ClientHelloShape again(TlsFingerprint::Chrome, 3);
    EXPECT_EQ(again.build(inputFor(again)), ClientHelloShape(TlsFingerprint::Chrome, 3).build(inputFor(again)));
}

TEST(ClientHelloShape, SharesThatDoNotFollowTheGroupsGiveNoHello)
{
    ClientHelloShape shape(TlsFingerprint::Chrome, 5);
    ClientHelloInput swapped = inputFor(shape);
    std::swap(swapped.keyShares[0], swapped.keyShares[1]);
    EXPECT_TRUE(shape.build(swapped).empty());
    ClientHelloInput missing = inputFor(shape);
    missing.keyShares.pop_back();
    EXPECT_TRUE(shape.build(missing).empty());
    ClientHelloInput extra = inputFor(shape);
    extra.keyShares.emplace_back(tls_group::kSecp256r1, std::vector<std::uint8_t>(65));
    EXPECT_TRUE(shape.build(extra).empty());
}

TEST(ClientHelloShape, AlpnAndServerNameFollowTheInput)
{
    ClientHelloShape shape(TlsFingerprint::Chrome, 9);
    ClientHelloInput input = inputFor(shape, false, "");
    ParsedClientHello browserList = parsed(shape.build(input));
    EXPECT_EQ(browserList.alpn(), (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_FALSE(browserList.extension(0x0000));
    EXPECT_EQ(ja4(browserList).substr(0, 10), "t13i1516h2");
    ASSERT_TRUE(browserList.extension(0x44cd));

    input.alpn = {"http/1.1"};
    ParsedClientHello httpOnly = parsed(shape.build(input));
    EXPECT_EQ(httpOnly.alpn(), std::vector<std::string>{"http/1.1"});
    EXPECT_FALSE(httpOnly.extension(0x44cd)) << "ALPS settings without h2 in ALPN";

    input.serverName = "a.example";
    ParsedClientHello named = parsed(shape.build(input));
    const auto* sni = named.extension(0x0000);
    ASSERT_TRUE(sni);
    std::vector<std::uint8_t> expected = {0, 12, 0, 0, 9};
    expected.insert(expected.end(), input.serverName.begin(), input.serverName.end());
    EXPECT_EQ(*sni, expected);
}

TEST(TlsFingerprintNames, EveryDocumentNameAndNothingElse)
{
    const std::pair<const char*, TlsFingerprint> names[] = {
        {"chrome", TlsFingerprint::Chrome}, {"firefox", TlsFingerprint::Firefox},   {"edge", TlsFingerprint::Edge},
        {"safari", TlsFingerprint::Safari}, {"360", TlsFingerprint::Qihoo360},      {"qq", TlsFingerprint::QQ},
        {"ios", TlsFingerprint::Ios},       {"android", TlsFingerprint::Android},   {"random", TlsFingerprint::Random},
        {"randomized", TlsFingerprint::Randomized}};
    for (const auto& [name, fingerprint] : names)
        EXPECT_EQ(tlsFingerprintFromName(name), fingerprint) << name;
    for (const char* other : {"", "Chrome", "hellochrome_auto", "randomizednoalpn", "golang"})
        EXPECT_FALSE(tlsFingerprintFromName(other)) << other;
}

} // namespace
} // namespace kelmora::engine
