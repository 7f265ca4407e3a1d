#include "proto/MlKem768.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <numeric>
#include <string>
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

// The known answer of the self-test in Go's FIPS 140 module: d = 01..20, z = 21..40, m = 41..60.
TEST(MlKem768, KnownAnswerForFixedSeeds)
{
    std::array<std::uint8_t, kKeyGenSeedSize> seed;
    std::iota(seed.begin(), seed.end(), 1);
    std::array<std::uint8_t, kEncapsulationSeedSize> m;
    std::iota(m.begin(), m.end(), 0x41);
    auto keys = std::make_unique<KeyPair>();
    keyGen(seed, *keys);
    std::array<std::uint8_t, kCiphertextSize> ciphertext;
    std::array<std::uint8_t, kSharedSecretSize> encapsulated, decapsulated;
    ASSERT_TRUE(encapsulate(keys->encapsulationKey, m, ciphertext, encapsulated));
    decapsulate(keys->decapsulationKey, ciphertext, decapsulated);
    EXPECT_EQ(hex(encapsulated), "5501fc523b745f41762a188de44a59b920f430146204ee4e793732396df7aa48");
    EXPECT_EQ(hex(decapsulated), hex(encapsulated));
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
