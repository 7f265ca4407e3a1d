#include "proto/MlKem768.h"
#include "proto/TlsKeyShare.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::engine {
namespace {

constexpr std::uint16_t kX25519 = 0x001d;
constexpr std::uint16_t kHybrid = 0x11ec;

struct GroupCase {
    std::uint16_t group;
    std::size_t shareSize;
    std::size_t secretSize;
};

class ClassicalGroups : public ::testing::TestWithParam<GroupCase> {};

// Two keys of the group stand for client and server: each side's secret from the other's share must agree.
TEST_P(ClassicalGroups, BothSidesDeriveTheSameSecret)
{
    auto [group, shareSize, secretSize] = GetParam();
    auto client = TlsKeyShare::generate(group);
    auto server = TlsKeyShare::generate(group);
    ASSERT_TRUE(client && server);
    EXPECT_EQ(client->group(), group);
    ASSERT_EQ(client->publicShare().size(), shareSize);
    EXPECT_NE(client->publicShare(), server->publicShare());
    std::vector<std::uint8_t> clientSecret, serverSecret;
    ASSERT_TRUE(client->sharedSecret(server->publicShare(), clientSecret));
    ASSERT_TRUE(server->sharedSecret(client->publicShare(), serverSecret));
    EXPECT_EQ(clientSecret.size(), secretSize);
    EXPECT_EQ(clientSecret, serverSecret);
}

TEST_P(ClassicalGroups, MalformedServerSharesAreRefused)
{
    auto [group, shareSize, secretSize] = GetParam();
    auto client = TlsKeyShare::generate(group);
    auto server = TlsKeyShare::generate(group);
    ASSERT_TRUE(client && server);
    std::vector<std::uint8_t> good = server->publicShare();
    std::vector<std::vector<std::uint8_t>> bad{{}, std::vector<std::uint8_t>(good.begin(), good.end() - 1), good};
    bad.back().push_back(0);
    if (group == kX25519) {
        bad.push_back(std::vector<std::uint8_t>(32, 0)); // low order: the secret would be all zeros
        bad.push_back({1});
        bad.back().resize(32); // the point 1, of order 4
    } else {
        auto offCurve = good;
        offCurve.back() ^= 1;
        bad.push_back(offCurve);
        auto compressed = good;
        compressed[0] = 0x02;
        bad.push_back(compressed);
    }
    for (const auto& share : bad) {
        std::vector<std::uint8_t> secret{1, 2, 3};
        EXPECT_FALSE(client->sharedSecret(share, secret)) << share.size();
        EXPECT_TRUE(secret.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(TlsKeyShare, ClassicalGroups,
                         ::testing::Values(GroupCase{0x001d, 32, 32}, GroupCase{0x0017, 65, 32},
                                           GroupCase{0x0018, 97, 48}));

TEST(TlsKeyShare, UnknownGroupsHaveNoShare)
{
    for (std::uint16_t group : {0x0019, 0x001e, 0x6399, 0x0a0a, 0x0000})
        EXPECT_EQ(TlsKeyShare::generate(static_cast<std::uint16_t>(group)), nullptr) << group;
    auto p256 = TlsKeyShare::generate(0x0017);
    EXPECT_EQ(TlsKeyShare::generateWithX25519From(*p256), nullptr);
    std::array<std::uint8_t, 32> peer{9}, out;
    EXPECT_FALSE(p256->x25519Agree(peer, out));
}

// The server of the hybrid encapsulates to the client's ML-KEM key and answers with ciphertext || X25519 share;
// the secret is the ML-KEM secret, then the X25519 one.
TEST(TlsKeyShare, HybridJoinsMlKemAndX25519InThatOrder)
{
    auto client = TlsKeyShare::generate(kHybrid);
    auto server = TlsKeyShare::generate(kX25519);
    ASSERT_TRUE(client && server);
    const auto& share = client->publicShare();
    ASSERT_EQ(share.size(), 1184u + 32u);

    std::array<std::uint8_t, 32> m{7};
    std::vector<std::uint8_t> serverShare(mlkem768::kCiphertextSize);
    std::array<std::uint8_t, 32> kemSecret;
    ASSERT_TRUE(mlkem768::encapsulate(std::span(share).first<1184>(), m,
                                      std::span(serverShare).first<mlkem768::kCiphertextSize>(), kemSecret));
    serverShare.insert(serverShare.end(), server->publicShare().begin(), server->publicShare().end());
    std::vector<std::uint8_t> ecdhSecret;
    ASSERT_TRUE(server->sharedSecret(std::span(share).last<32>(), ecdhSecret));

    std::vector<std::uint8_t> expected(kemSecret.begin(), kemSecret.end());
    expected.insert(expected.end(), ecdhSecret.begin(), ecdhSecret.end());
    std::vector<std::uint8_t> secret;
    ASSERT_TRUE(client->sharedSecret(serverShare, secret));
    EXPECT_EQ(secret, expected);

    // A damaged ciphertext still decapsulates (to the rejection secret); a bad X25519 half or length does not pass.
    auto damaged = serverShare;
    damaged[5] ^= 0x40;
    ASSERT_TRUE(client->sharedSecret(damaged, secret));
    EXPECT_NE(secret, expected);
    auto lowOrder = serverShare;
    std::fill(lowOrder.end() - 32, lowOrder.end(), 0);
    EXPECT_FALSE(client->sharedSecret(lowOrder, secret));
    EXPECT_FALSE(client->sharedSecret(std::span(serverShare).first(serverShare.size() - 1), secret));
    EXPECT_FALSE(client->sharedSecret(server->publicShare(), secret));
}

// A hello with both groups carries one X25519 key: the hybrid's X25519 half is the X25519 share, and both agree
// with a REALITY peer key the same way.
TEST(TlsKeyShare, HybridCanReuseTheX25519Key)
{
    auto x25519 = TlsKeyShare::generate(kX25519);
    auto hybrid = TlsKeyShare::generateWithX25519From(*x25519);
    auto peer = TlsKeyShare::generate(kX25519);
    ASSERT_TRUE(x25519 && hybrid && peer);
    EXPECT_EQ(hybrid->group(), kHybrid);
    EXPECT_TRUE(
        std::equal(x25519->publicShare().begin(), x25519->publicShare().end(), hybrid->publicShare().end() - 32));
    // A second hybrid from the same source gets a fresh ML-KEM key.
    auto again = TlsKeyShare::generateWithX25519From(*hybrid);
    ASSERT_TRUE(again);
    EXPECT_NE(again->publicShare(), hybrid->publicShare());
    EXPECT_TRUE(std::equal(again->publicShare().end() - 32, again->publicShare().end(), x25519->publicShare().begin()));

    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(peer->sharedSecret(x25519->publicShare(), expected));
    auto peerPublic = std::span(peer->publicShare()).first<32>();
    for (const auto* share : {x25519.get(), hybrid.get()}) {
        std::array<std::uint8_t, 32> agreed{};
        ASSERT_TRUE(share->x25519Agree(peerPublic, agreed));
        EXPECT_TRUE(std::equal(agreed.begin(), agreed.end(), expected.begin()));
    }
    std::array<std::uint8_t, 32> zero{}, agreed{};
    EXPECT_FALSE(hybrid->x25519Agree(zero, agreed));
}

} // namespace
} // namespace kelmora::engine
