#include "proto/MlKem768.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::engine::mlkem768 {
namespace {

std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// A SHAKE128 stream read in pieces, as the accumulated vectors draw their seeds and absorb their results.
class ShakeStream {
public:
    ShakeStream() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_shake128(), nullptr); }
    ~ShakeStream() { EVP_MD_CTX_free(m_ctx); }
    void write(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> finish(std::size_t size)
    {
        std::vector<std::uint8_t> out(size);
        EVP_DigestFinalXOF(m_ctx, out.data(), out.size());
        return out;
    }

private:
    EVP_MD_CTX* m_ctx;
};

// The seeds of the accumulated test: SHAKE128 of nothing, read in order. OpenSSL 3.0 squeezes once, so the
// whole stream is drawn up front.
class SeedStream {
public:
    explicit SeedStream(std::size_t size) : m_bytes(ShakeStream().finish(size)) {}
    std::span<const std::uint8_t> read(std::size_t size)
    {
        auto out = std::span(m_bytes).subspan(m_offset, size);
        m_offset += size;
        return out;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

std::vector<std::uint8_t> fromHex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Known answers for (d || z, m): the self-test of Go's FIPS 140 module (d = 01..20, z = 21..40, m = 41..60), and
// C2SP's "unlucky" seed, whose matrix needs more SHAKE128 output than usual (here, more than the first squeeze).
TEST(MlKem768, KnownAnswers)
{
    struct Case {
        const char* name;
        std::string seed, m, sharedSecret;
    };
    std::string counting;
    for (int i = 1; i <= 96; ++i)
        counting += hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
    const std::vector<Case> cases{
        {"self-test", counting.substr(0, 128), counting.substr(128),
         "5501fc523b745f41762a188de44a59b920f430146204ee4e793732396df7aa48"},
        {"unlucky",
         "82c4a361586b9715c2375a45fb85c32d04be7fe6e26acd820ec5d4080093afe1"
         "8476013560151d986dc7834dcb57c75f845f8d7ee71558d0955f3f4feb723cf2",
         "e48f74ad416e99631003ded1478aec62a02c245d88ed7f2fae92aedf13ca03b3",
         "4f7cc64c040fc4e335a539691f4638caf8b1bf5da6455754afe699e41813801b"},
    };
    for (const auto& c : cases) {
        auto seed = fromHex(c.seed);
        auto m = fromHex(c.m);
        auto keys = std::make_unique<KeyPair>();
        keyGen(std::span(seed).first<kKeyGenSeedSize>(), *keys);
        std::array<std::uint8_t, kCiphertextSize> ciphertext;
        std::array<std::uint8_t, kSharedSecretSize> encapsulated, decapsulated;
        ASSERT_TRUE(encapsulate(keys->encapsulationKey, std::span(m).first<32>(), ciphertext, encapsulated));
        decapsulate(keys->decapsulationKey, ciphertext, decapsulated);
        EXPECT_EQ(hex(encapsulated), c.sharedSecret) << c.name;
        EXPECT_EQ(hex(decapsulated), c.sharedSecret) << c.name;
    }
}

// Go's accumulated vectors: for each round, a key pair from 64 stream bytes, an encapsulation with 32 more, and a
// decapsulation of 1088 random bytes (implicit rejection); the key, ciphertext and both secrets are hashed.
TEST(MlKem768, AccumulatedVectorsMatchGo)
{
    constexpr int kRounds = 10000;
    SeedStream seeds(kRounds * (kKeyGenSeedSize + kEncapsulationSeedSize + kCiphertextSize));
    ShakeStream accumulated;
    auto keys = std::make_unique<KeyPair>();
    std::array<std::uint8_t, kCiphertextSize> ciphertext;
    std::array<std::uint8_t, kSharedSecretSize> secret, decapsulated;
    for (int round = 0; round < kRounds; ++round) {
        keyGen(seeds.read(kKeyGenSeedSize).first<kKeyGenSeedSize>(), *keys);
        accumulated.write(keys->encapsulationKey);
        ASSERT_TRUE(encapsulate(keys->encapsulationKey, seeds.read(32).first<32>(), ciphertext, secret));
        accumulated.write(ciphertext);
        accumulated.write(secret);
        decapsulate(keys->decapsulationKey, ciphertext, decapsulated);
        ASSERT_EQ(hex(decapsulated), hex(secret)) << round;
        decapsulate(keys->decapsulationKey, seeds.read(kCiphertextSize).first<kCiphertextSize>(), decapsulated);
        accumulated.write(decapsulated);
    }
    EXPECT_EQ(hex(accumulated.finish(32)), "8a518cc63da366322a8e7a818c7a0d63483cb3528d34a4cf42f35d5ad73f22fc");
}

TEST(MlKem768, DamagedCiphertextGivesTheRejectionSecret)
{
    auto keys = std::make_unique<KeyPair>();
    keyGen(*keys);
    std::array<std::uint8_t, kEncapsulationSeedSize> m{};
    std::array<std::uint8_t, kCiphertextSize> ciphertext;
    std::array<std::uint8_t, kSharedSecretSize> secret, decapsulated, rejection;
    ASSERT_TRUE(encapsulate(keys->encapsulationKey, m, ciphertext, secret));
    ciphertext[kCiphertextSize - 1] ^= 1;
    decapsulate(keys->decapsulationKey, ciphertext, decapsulated);
    // K_bar = SHAKE256(z || c, 32), z being the last 32 bytes of the decapsulation key.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr);
    EVP_DigestUpdate(ctx, keys->decapsulationKey.data() + kDecapsulationKeySize - 32, 32);
    EVP_DigestUpdate(ctx, ciphertext.data(), ciphertext.size());
    EVP_DigestFinalXOF(ctx, rejection.data(), rejection.size());
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(hex(decapsulated), hex(rejection));
    EXPECT_NE(hex(decapsulated), hex(secret));
}

TEST(MlKem768, EncapsulationKeyWithACoefficientOfQIsRefused)
{
    auto keys = std::make_unique<KeyPair>();
    keyGen(*keys);
    std::array<std::uint8_t, kEncapsulationSeedSize> m{};
    std::array<std::uint8_t, kCiphertextSize> ciphertext;
    std::array<std::uint8_t, kSharedSecretSize> secret;
    // Coefficients 2 and 3 of the last polynomial share bytes 3..5 of its group; set coefficient 2 to q = 0xd01.
    auto ek = keys->encapsulationKey;
    std::size_t at = 2 * 384 + 3;
    ek[at] = 0x01;
    ek[at + 1] = static_cast<std::uint8_t>((ek[at + 1] & 0xf0) | 0x0d);
    EXPECT_FALSE(encapsulate(ek, m, ciphertext, secret));
    ek[at] = 0x00; // q - 1 is in range
    EXPECT_TRUE(encapsulate(ek, m, ciphertext, secret));
}

} // namespace
} // namespace kelmora::engine::mlkem768
