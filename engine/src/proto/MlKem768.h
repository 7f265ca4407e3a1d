#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelmora::engine::mlkem768 {

// ML-KEM-768 (FIPS 203) over OpenSSL's SHA3-256, SHA3-512, SHAKE128 and SHAKE256. The client half of the hybrid
// key exchange X25519MLKEM768 uses keyGen and decapsulate; encapsulate serves the tests and the peers.

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kKeyGenSeedSize = 64;        // d || z
inline constexpr std::size_t kEncapsulationSeedSize = 32; // m

struct KeyPair {
    std::array<std::uint8_t, kEncapsulationKeySize> encapsulationKey{};
    std::array<std::uint8_t, kDecapsulationKeySize> decapsulationKey{};
    KeyPair() = default;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    ~KeyPair(); // wipes the decapsulation key
};

// ML-KEM.KeyGen_internal(d, z) with seed = d || z.
void keyGen(std::span<const std::uint8_t, kKeyGenSeedSize> seed, KeyPair& out);
// ML-KEM.KeyGen with fresh randomness from OpenSSL's generator.
void keyGen(KeyPair& out);

// ML-KEM.Encaps_internal(ek, m). False when the encapsulation key fails the modulus check of FIPS 203 7.2.
bool encapsulate(std::span<const std::uint8_t, kEncapsulationKeySize> encapsulationKey,
                 std::span<const std::uint8_t, kEncapsulationSeedSize> m,
                 std::span<std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, kSharedSecretSize> sharedSecret);

// ML-KEM.Decaps (implicit rejection: a damaged ciphertext gives a pseudo-random secret, in constant time).
void decapsulate(std::span<const std::uint8_t, kDecapsulationKeySize> decapsulationKey,
                 std::span<const std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, kSharedSecretSize> sharedSecret);

} // namespace kelmora::engine::mlkem768
