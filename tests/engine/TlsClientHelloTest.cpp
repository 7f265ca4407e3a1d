#include "proto/TlsClientHello.h"

#include "support/Ja4.h"

#include <algorithm>
#include <gtest/gtest.h>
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
    for (std::uint16_t type : {0x2a2a, 0x001b, 0x0000, 0x0033, 0x0010, 0x4469, 0x0017, 0x002d, 0x000d, 0x0005, 0x0023,
                               0x0012, 0x002b, 0xff01, 0x000b, 0x000a, 0x0015}) {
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
        auto suites = hello.suites;
        std::erase_if(suites, isGrease);
        EXPECT_EQ(shape.cipherSuites(), suites);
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

const ShapeCase kShapes[] = {
    {"chrome", TlsFingerprint::Chrome, "t13d1517h2_8daaf6152771_cb7bf5808d99", true},
    {"edge", TlsFingerprint::Edge, "t13d1516h2_8daaf6152771_806a8c22fdea", true},
    {"firefox", TlsFingerprint::Firefox, "t13d1517h2_8daaf6152771_3cbfd9057e0d", false},
    {"safari", TlsFingerprint::Safari, "t13d2013h2_a09f3c656075_7f0f34a4126d", true},
    {"360", TlsFingerprint::Qihoo360, "t13d1616h2_46e7e9700bed_4551aecd7b38", true},
    {"qq", TlsFingerprint::QQ, "t13d1516h2_8daaf6152771_e5627efa2ab1", true},
    {"ios", TlsFingerprint::Ios, "t13d2613h2_2802a3db6c62_845d286b0d67", true},
    {"android", TlsFingerprint::Android, "t12d120700_d34a8e72043a_036209cd1ead", false},
};

INSTANTIATE_TEST_SUITE_P(Names, ShapeTable, testing::ValuesIn(kShapes), caseName);

// REALITY refuses NIST shares: they go, the fingerprint stays.
TEST_P(ShapeTable, X25519OnlyKeepsTheFingerprint)
{
    const ShapeCase& c = GetParam();
    ClientHelloShape shape(c.fingerprint, 11);
    auto groups = shape.keyShareGroups(true);
    for (std::uint16_t group : groups)
        EXPECT_TRUE(group == tls_group::kX25519 || group == tls_group::kX25519MlKem768) << group;
    auto all = shape.keyShareGroups();
    std::erase_if(
        all, [](std::uint16_t group) { return group != tls_group::kX25519 && group != tls_group::kX25519MlKem768; });
    EXPECT_EQ(groups, all);
    EXPECT_EQ(shape.offersTls13(), !groups.empty());

    ParsedClientHello hello = parsed(shape.build(inputFor(shape, true), true));
    EXPECT_EQ(ja4(hello), c.ja4);
    std::vector<std::uint16_t> shared;
    for (auto [group, length] : hello.keyShares())
        if (!isGrease(group))
            shared.push_back(group);
    EXPECT_EQ(shared, groups);
}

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

TEST(ClientHelloShape, InputThatCannotBeSentGivesNoHello)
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

    EXPECT_FALSE(shape.build(inputFor(shape, false, std::string(255, 'a'))).empty());
    EXPECT_TRUE(shape.build(inputFor(shape, false, std::string(256, 'a'))).empty());
    ClientHelloInput alpn = inputFor(shape);
    alpn.alpn = {"h2", ""};
    EXPECT_TRUE(shape.build(alpn).empty());
    alpn.alpn = {std::string(256, 'x')};
    EXPECT_TRUE(shape.build(alpn).empty());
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

TEST(ClientHelloShape, FirefoxSendsItsPointSixShareUnlessX25519Only)
{
    ClientHelloShape firefox(TlsFingerprint::Firefox, 1);
    EXPECT_EQ(firefox.keyShareGroups(),
              (std::vector<std::uint16_t>{tls_group::kX25519MlKem768, tls_group::kX25519, tls_group::kSecp256r1}));
    EXPECT_EQ(firefox.keyShareGroups(true),
              (std::vector<std::uint16_t>{tls_group::kX25519MlKem768, tls_group::kX25519}));
    EXPECT_TRUE(firefox.sharesOneX25519Key());
    EXPECT_FALSE(ClientHelloShape(TlsFingerprint::Chrome, 1).sharesOneX25519Key());
    // A P-256 share handed to a REALITY hello is a caller's mistake, not something to send.
    EXPECT_TRUE(firefox.build(inputFor(firefox, false), true).empty());
}

// The fake ECH: outer type, HKDF-SHA256 with the browser's AEAD, a config ID, a 32-byte X25519 value below 2^255
// and a payload of one of the browser's lengths, nothing after it.
TEST(ClientHelloShape, FakeEchIsShapedAsTheBrowsersIs)
{
    struct EchCase {
        TlsFingerprint fingerprint;
        std::set<std::uint16_t> aeads;
        std::set<std::size_t> lengths;
    };
    for (const EchCase& c :
         {EchCase{TlsFingerprint::Chrome, {1}, {144, 176, 208, 240}},
          EchCase{TlsFingerprint::Edge, {1}, {144, 176, 208, 240}}, EchCase{TlsFingerprint::Firefox, {1, 3}, {240}}}) {
        std::set<std::uint16_t> aeads;
        std::set<std::size_t> lengths;
        for (std::uint64_t seed = 0; seed < 24; ++seed) {
            ClientHelloShape shape(c.fingerprint, seed);
            ParsedClientHello hello = parsed(shape.build(inputFor(shape)));
            const auto* ech = hello.extension(0xfe0d);
            ASSERT_TRUE(ech);
            const auto& b = *ech;
            ASSERT_GE(b.size(), 10u + 32u);
            EXPECT_EQ(b[0], 0);
            EXPECT_EQ(b[1] << 8 | b[2], 1);
            aeads.insert(static_cast<std::uint16_t>(b[3] << 8 | b[4]));
            EXPECT_EQ(b[6] << 8 | b[7], 32);
            EXPECT_LT(b[8 + 31], 0x80);
            std::size_t payload = static_cast<std::size_t>(b[40] << 8 | b[41]);
            EXPECT_EQ(b.size(), 42 + payload);
            lengths.insert(payload);
        }
        EXPECT_EQ(aeads, c.aeads);
        EXPECT_EQ(lengths, c.lengths);
    }
}

// BoringSSL pads a hello of 256 to 511 bytes up to 512 (a one-byte padding where four more would overshoot) and
// leaves any other without the extension: swept over server names of every length.
TEST(ClientHelloShape, PaddingFollowsBoringSslsRule)
{
    bool padded = false;
    bool oneByte = false;
    bool unpadded = false;
    for (std::size_t length = 1; length <= 250; ++length) {
        SCOPED_TRACE(length);
        ClientHelloShape shape(TlsFingerprint::Ios, length);
        auto message = shape.build(inputFor(shape, false, std::string(length, 'a') + ".io"));
        ParsedClientHello hello = parsed(message);
        const auto* padding = hello.extension(0x0015);
        if (padding) {
            padded = true;
            EXPECT_EQ(hello.extensionTypes().back(), 0x0015);
            EXPECT_TRUE(std::all_of(padding->begin(), padding->end(), [](std::uint8_t b) { return b == 0; }));
            std::size_t before = message.size() - 4 - padding->size();
            EXPECT_GT(before, 0xffu);
            EXPECT_LT(before, 0x200u);
            if (padding->size() == 1) {
                oneByte = true;
                EXPECT_GE(before + 5, 0x200u);
            } else {
                EXPECT_EQ(message.size(), 0x200u);
            }
        } else {
            unpadded = true;
            EXPECT_GE(message.size(), 0x200u);
        }
    }
    EXPECT_TRUE(padded);
    EXPECT_TRUE(oneByte);
    EXPECT_TRUE(unpadded);
}

// "random" is one browser's hello, picked once per run; every connection of the run shows the same one.
TEST(ClientHelloShape, RandomIsOneBrowserForTheWholeRun)
{
    std::set<std::string> named;
    for (const ShapeCase& c : kShapes)
        named.insert(c.ja4);
    std::set<std::string> seen;
    for (std::uint64_t choice = 0; choice < 40; ++choice) {
        std::set<std::string> perChoice;
        for (std::uint64_t seed : {1ULL, 2ULL, 3ULL}) {
            ClientHelloShape shape(TlsFingerprint::Random, seed, choice);
            ParsedClientHello hello = parsed(shape.build(inputFor(shape)));
            perChoice.insert(ja4(hello));
        }
        ASSERT_EQ(perChoice.size(), 1u);
        EXPECT_TRUE(named.count(*perChoice.begin())) << *perChoice.begin();
        seen.insert(*perChoice.begin());
    }
    EXPECT_GE(seen.size(), 4u);
    ClientHelloShape a(TlsFingerprint::Random, 1);
    ClientHelloShape b(TlsFingerprint::Random, 2);
    EXPECT_EQ(ja4(parsed(a.build(inputFor(a)))), ja4(parsed(b.build(inputFor(b)))));
}

// "randomized" is no browser: a random, well-formed TLS 1.3 hello, the same structure for a whole run.
TEST(ClientHelloShape, RandomizedVariesByRunAndAlwaysNegotiates)
{
    std::set<std::string> seen;
    for (std::uint64_t choice = 0; choice < 30; ++choice) {
        SCOPED_TRACE(choice);
        std::set<std::string> perChoice;
        for (std::uint64_t seed : {5ULL, 6ULL}) {
            for (bool x25519Only : {false, true}) {
                ClientHelloShape shape(TlsFingerprint::Randomized, seed, choice);
                ParsedClientHello hello = parsed(shape.build(inputFor(shape, x25519Only), x25519Only));
                perChoice.insert(ja4(hello));
                auto suites = shape.cipherSuites();
                ASSERT_FALSE(suites.empty());
                EXPECT_GE(suites.front(), 0x1301);
                EXPECT_LE(suites.front(), 0x1303);
                EXPECT_TRUE(shape.offersTls13());
                EXPECT_EQ(hello.alpn(), (std::vector<std::string>{"h2", "http/1.1"}));
                auto sigs = hello.signatureAlgorithms();
                EXPECT_NE(std::find(sigs.begin(), sigs.end(), 0x0804), sigs.end());
                ASSERT_EQ(hello.keyShares().size(), 1u);
                if (x25519Only) {
                    EXPECT_EQ(hello.keyShares().front().first, tls_group::kX25519);
                }
            }
        }
        EXPECT_EQ(perChoice.size(), 1u);
        seen.insert(*perChoice.begin());
    }
    EXPECT_GE(seen.size(), 20u);
}

TEST(TlsFingerprintNames, EveryDocumentNameAndNothingElse)
{
    const std::pair<const char*, TlsFingerprint> names[] = {
        {"chrome", TlsFingerprint::Chrome}, {"firefox", TlsFingerprint::Firefox},
        {"edge", TlsFingerprint::Edge},     {"safari", TlsFingerprint::Safari},
        {"360", TlsFingerprint::Qihoo360},  {"qq", TlsFingerprint::QQ},
        {"ios", TlsFingerprint::Ios},       {"android", TlsFingerprint::Android},
        {"random", TlsFingerprint::Random}, {"randomized", TlsFingerprint::Randomized}};
    for (const auto& [name, fingerprint] : names)
        EXPECT_EQ(tlsFingerprintFromName(name), fingerprint) << name;
    for (const char* other : {"", "Chrome", "hellochrome_auto", "randomizednoalpn", "golang"})
        EXPECT_FALSE(tlsFingerprintFromName(other)) << other;
}

} // namespace
} // namespace kelmora::engine
