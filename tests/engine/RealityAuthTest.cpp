/*
 * Checks the session ID sealing, certificate recognition and text decoding of REALITY
 * authentication against fixed answers, with no network or clock involved. The hex constants are
 * decoded by small helpers, and the 32-byte shared secret together with the hello's random yields
 * an AuthKey. That key is then used in both directions: to seal a ClientHello in place and to
 * recognise the server's temporary certificate. Negative cases start from a good input and damage
 * a copy, so a failure points at the rule that was broken.
 */
#include "proto/RealityAuth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::engine::reality {
namespace {

// Known answers printed by tests/peers/reality-vectors (Go, computed the way the REALITY server library reads and
// writes them), for a server key, a client ephemeral key and a hello random of fixed bytes.
constexpr const char* kPublicKeyText = "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo";
constexpr const char* kPublicKey = "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a";
constexpr const char* kShared = "ae4440cc8d7faddb2894172b78e3d745cafa0098bcc10d7ee0fda08fa85a9a2e";
constexpr const char* kHello =
    "010000670303a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf200000000000000000000000000000000000"
    "00000000000000000000000000000000061301130213030100001800000014001200000f63616d6f75666c6167652e74657374";
constexpr const char* kAuthKey = "9a895fb94831137b4672812d53a5290db78276b686d02f877a82271ae4c2f800";
constexpr std::uint32_t kTime = 1767225600;
constexpr const char* kCertificate =
    "3081af3063a003020102020100300506032b657030003022180f30303031303130313030303030305a180f3030303130313031303030303030"
    "5a3000302a300506032b65700321001ce56a48c82ff99162a14bc544612674e5d61fb9317e65d4055780fdbcb4dc35300506032b65700341"
    "003e83a93c47f4546ef610468c55c0d75a3aa4bfb77ad140f8084b64942abbf76c7e56b7e089bc22de81e0942129438c1b6145e6250da980"
    "7ee32c14d6d84e5c43";
constexpr const char* kCertificateKey = "1ce56a48c82ff99162a14bc544612674e5d61fb9317e65d4055780fdbcb4dc35";

// Two hex digits make one byte, so "0303" gives 03 03. An odd last digit is dropped and an empty
// string gives an empty vector; std::stoi throws where a pair does not start with a number.
std::vector<std::uint8_t> bytes(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The text must decode to at most N bytes, since the copy is not bounded by N. Shorter input
// leaves zeros at the end.
template <std::size_t N> std::array<std::uint8_t, N> array(const std::string& hex)
{
    std::array<std::uint8_t, N> out{};
    auto data = bytes(hex);
    std::copy(data.begin(), data.end(), out.begin());
    return out;
}

AuthKey knownKey()
{
    auto shared = array<32>(kShared);
    auto hello = bytes(kHello);
    // The random starts at byte 6, after the message type (1), length (3) and version (2).
    return AuthKey(shared, std::span<const std::uint8_t, 32>(hello.data() + 6, 32));
}

TEST(RealityAuth, SealsTheSessionIdAsTheServerLibraryOpensIt)
{
    struct Case {
        const char* shortId;
        const char* sessionId;
    };
    // The 32 bytes are 16 of ciphertext and a 16-byte tag. The first eight ciphertext bytes agree
    // in all cases because only the short ID differs. The next eight show it directly:
    // ee5924557b1f386d XOR ef7a6132f2b4f582 is 0123456789abcdef, the first case's short ID against
    // the all-zero one. The tag changes completely.
    for (const Case& c : {Case{"0123456789abcdef", "4180e3c7bad3717fee5924557b1f386d24bb65818c390bdf500a2ade4551268a"},
                          Case{"", "4180e3c7bad3717fef7a6132f2b4f58296cd4f81f0d585197e29f36da7fa0136"},
                          Case{"a1", "4180e3c7bad3717f4e7a6132f2b4f582c1aba3f499fa295d9c27b4f21bae001e"}}) {
        SCOPED_TRACE(c.shortId);
        auto hello = bytes(kHello);
        // Whatever the builder left in the session ID, it is zeroed for the additional data.
        std::fill_n(hello.begin() + kSessionIdOffset, 32, std::uint8_t{0x5a});
        auto key = sealClientHello(hello, array<32>(kShared), *decodeShortId(c.shortId), kTime);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->bytes(), array<32>(kAuthKey));
        auto expected = bytes(kHello);
        auto sealed = bytes(c.sessionId);
        std::copy(sealed.begin(), sealed.end(), expected.begin() + kSessionIdOffset);
        EXPECT_EQ(hello, expected);
    }
}

TEST(RealityAuth, LeavesAnythingButAClientHelloAlone)
{
    auto good = bytes(kHello);
    auto serverHello = good;
    serverHello[0] = 0x02;
    auto shortSessionId = good;
    // The byte before the session ID is its length, which has to be 32.
    shortSessionId[kSessionIdOffset - 1] = 16;
    auto wrongLength = good;
    // The header announces 0x67 = 103 bytes after its four; this makes it 102 while the message
    // stays 107 bytes long.
    wrongLength[3] ^= 1;
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + 60);
    // 56 matches the 60 bytes left, so the header is consistent and the refusal has to come from
    // the session ID, which would run from byte 39 to 70.
    truncated[3] = 56;
    for (auto* message : {&serverHello, &shortSessionId, &wrongLength, &truncated}) {
        auto before = *message;
        EXPECT_FALSE(sealClientHello(*message, array<32>(kShared), ShortId{}, kTime));
        EXPECT_FALSE(knownKey().sealSessionId(*message, ShortId{}, kTime));
        EXPECT_EQ(*message, before);
    }
}

TEST(RealityAuth, RecognisesTheTemporaryCertificate)
{
    auto certificate = bytes(kCertificate);
    // The outer length is 0xaf = 175 plus 3 header bytes. The public key takes bytes 72 to 103 and
    // the last 64 bytes, from 114, hold the HMAC in place of a signature.
    ASSERT_EQ(certificate.size(), 178u);
    auto key = knownKey().temporaryCertificateKey(certificate);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, array<32>(kCertificateKey));
}

TEST(RealityAuth, AnyOtherCertificateIsNotReality)
{
    const auto good = bytes(kCertificate);
    auto flippedMac = good;
    flippedMac[177] ^= 0x01;
    auto otherKey = good; // the HMAC no longer matches the key it claims
    otherKey[90] ^= 0x01;
    auto ed448 = good; // the signature algorithm's OID 1.3.101.112 becomes 1.3.101.113
    ed448[good.size() - 68] = 0x71;
    auto trailing = good;
    trailing.push_back(0);
    auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
    auto longLength = good; // a length that runs past the end
    longLength[2] = 0xb0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> certificate;
    };
    for (const Case& c : {Case{"flipped HMAC", flippedMac}, Case{"other public key", otherKey}, Case{"Ed448", ed448},
                          Case{"trailing byte", trailing}, Case{"truncated", truncated},
                          Case{"length past the end", longLength}, Case{"empty", {}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(knownKey().temporaryCertificateKey(c.certificate));
    }
    // The right certificate under another connection's key: a server that does not know our secret.
    auto otherShared = array<32>(kShared);
    otherShared[0] ^= 1;
    auto hello = bytes(kHello);
    AuthKey stranger(otherShared, std::span<const std::uint8_t, 32>(hello.data() + 6, 32));
    EXPECT_FALSE(stranger.temporaryCertificateKey(good));
}

TEST(RealityAuth, DecodesTheDocumentsKeyAndShortId)
{
    EXPECT_EQ(decodePublicKey(kPublicKeyText), array<32>(kPublicKey));
    // 32 bytes take exactly 43 characters of unpadded base64url. The bad ones are empty, one
    // short, padded, written with the standard alphabet's + and /, and broken by a space.
    for (const char* bad :
         {"", "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpR", "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo=",
          "eaYx7t4b+cmPEgMs3q3Q56B5OY/HhriMyEbsia-FpRo", "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-Fp o"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodePublicKey(bad));
    }

    EXPECT_EQ(decodeShortId(""), ShortId{});
    // Either letter case is accepted, and a short ID of fewer than eight bytes is filled with
    // zeros on the right.
    EXPECT_EQ(decodeShortId("A1"), (ShortId{0xa1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(decodeShortId("0123456789abcdef"), (ShortId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
    for (const char* bad : {"abc", "0123456789abcdef01", "zz", " a1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeShortId(bad));
    }
}

} // namespace
} // namespace kelmora::engine::reality
