#include "proto/MlKem768.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace kelmora::engine::mlkem768 {

namespace {

constexpr int kK = 3;
constexpr int kN = 256;
constexpr std::uint16_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384; // 256 coefficients of 12 bits
constexpr std::size_t kPkeKeySize = kK * kPolyBytes;
constexpr std::size_t kCiphertextUSize = kK * kN * kDu / 8;

using Poly = std::array<std::uint16_t, kN>; // coefficients in [0, q)
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;

// A value holding secret material, wiped when it leaves scope.
template <typename T> struct Wiped {
    T value{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { OPENSSL_cleanse(&value, sizeof(value)); }
};

// --- Arithmetic modulo q, without branches or divisions on secret values -------------------------------------

// x in [0, 2q) to [0, q).
std::uint16_t reduceOnce(std::uint16_t x)
{
    auto r = static_cast<std::uint16_t>(x - kQ);
    auto mask = static_cast<std::uint16_t>(-(r >> 15));
    return static_cast<std::uint16_t>(r + (mask & kQ));
}

// floor(x / q) for x < 2^24: the multiplier is ceil(2^36 / q), exact over that range.
std::uint32_t divideByQ(std::uint32_t x)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 20642679u) >> 36);
}

std::uint16_t reduce(std::uint32_t x) // x < 2^24
{
    return static_cast<std::uint16_t>(x - divideByQ(x) * kQ);
}

std::uint16_t add(std::uint16_t a, std::uint16_t b)
{
    return reduceOnce(static_cast<std::uint16_t>(a + b));
}

std::uint16_t sub(std::uint16_t a, std::uint16_t b)
{
    return reduceOnce(static_cast<std::uint16_t>(a - b + kQ));
}

std::uint16_t mul(std::uint16_t a, std::uint16_t b)
{
    return reduce(static_cast<std::uint32_t>(a) * b);
}

constexpr std::uint16_t constPower(std::uint32_t base, unsigned exponent)
{
    std::uint32_t result = 1;
    for (unsigned i = 0; i < exponent; ++i)
        result = result * base % kQ;
    return static_cast<std::uint16_t>(result);
}

constexpr unsigned bitReverse7(unsigned value)
{
    unsigned out = 0;
    for (int i = 0; i < 7; ++i)
        out |= ((value >> i) & 1u) << (6 - i);
    return out;
}

// zeta^BitRev7(i) and, for the base-case products, zeta^(2 BitRev7(i) + 1), with zeta = 17.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
    std::array<std::uint16_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i)
        table[i] = constPower(17, bitReverse7(i));
    return table;
}();
constexpr std::array<std::uint16_t, 128> kGammas = [] {
    std::array<std::uint16_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i)
        table[i] = constPower(17, 2 * bitReverse7(i) + 1);
    return table;
}();
constexpr std::uint16_t kInverse128 = 3303; // 128^-1 mod q

void ntt(Poly& f)
{
    std::size_t i = 1;
    for (std::size_t len = 128; len >= 2; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            std::uint16_t zeta = kZetas[i++];
            for (std::size_t j = start; j < start + len; ++j) {
                std::uint16_t t = mul(zeta, f[j + len]);
                f[j + len] = sub(f[j], t);
                f[j] = add(f[j], t);
            }
        }
    }
}

void inverseNtt(Poly& f)
{
    std::size_t i = 127;
    for (std::size_t len = 2; len <= 128; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            std::uint16_t zeta = kZetas[i--];
            for (std::size_t j = start; j < start + len; ++j) {
                std::uint16_t t = f[j];
                f[j] = add(t, f[j + len]);
                f[j + len] = mul(zeta, sub(f[j + len], t));
            }
        }
    }
    for (auto& coefficient : f)
        coefficient = mul(coefficient, kInverse128);
}

// out += f * g in the NTT domain: 128 products of degree-one polynomials modulo X^2 - gamma.
void multiplyAccumulate(Poly& out, const Poly& f, const Poly& g)
{
    for (std::size_t i = 0; i < kN / 2; ++i) {
        std::uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
        std::uint16_t c0 = add(mul(a0, b0), mul(mul(a1, b1), kGammas[i]));
        std::uint16_t c1 = add(mul(a0, b1), mul(a1, b0));
        out[2 * i] = add(out[2 * i], c0);
        out[2 * i + 1] = add(out[2 * i + 1], c1);
    }
}

// round(2^d x / q) mod 2^d, and back: round(q y / 2^d). Since q is odd, adding floor(q/2) rounds as well.
std::uint16_t compress(std::uint16_t x, int d)
{
    std::uint32_t quotient = divideByQ((static_cast<std::uint32_t>(x) << d) + kQ / 2);
    return static_cast<std::uint16_t>(quotient & ((1u << d) - 1));
}

std::uint16_t decompress(std::uint16_t y, int d)
{
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

// --- Encodings ---------------------------------------------------------------------------------------------

// ByteEncode_d: 256 values of d bits, least significant bit first.
void byteEncode(const Poly& f, int d, std::uint8_t* out)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint16_t value : f) {
        buffer |= static_cast<std::uint32_t>(value) << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = static_cast<std::uint8_t>(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
}

void byteDecode(const std::uint8_t* in, int d, Poly& f)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto& value : f) {
        while (bits < d) {
            buffer |= static_cast<std::uint32_t>(*in++) << bits;
            bits += 8;
        }
        value = static_cast<std::uint16_t>(buffer & ((1u << d) - 1));
        buffer >>= d;
        bits -= d;
    }
}

// ByteDecode_12 of a public key, false when a coefficient is not below q (the check of the encapsulation key).
bool decodePublic12(const std::uint8_t* in, Poly& f)
{
    byteDecode(in, 12, f);
    std::uint16_t bad = 0;
    for (std::uint16_t value : f)
        bad |= static_cast<std::uint16_t>((kQ - 1 - value) >> 15);
    return bad == 0;
}

// Secret coefficients come from our own encoding and are below q; reduceOnce keeps arithmetic in range regardless.
void decodeSecret12(const std::uint8_t* in, Poly& f)
{
    byteDecode(in, 12, f);
    for (auto& value : f)
        value = reduceOnce(value);
}

// --- Hashes and samplers over OpenSSL's SHA-3 --------------------------------------------------------------

// Fetched once: OpenSSL 3.0 looks an algorithm up again on every EVP_DigestInit_ex of digests().sha3_256 and the like,
// which costs a third of a key generation.
struct Digests {
    EVP_MD* sha3_256 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    EVP_MD* sha3_512 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
    EVP_MD* shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
    EVP_MD* shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
};

const Digests& digests()
{
    static const Digests fetched;
    return fetched;
}

void digest(const EVP_MD* md, std::initializer_list<std::span<const std::uint8_t>> parts, std::span<std::uint8_t> out)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && md && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (auto part : parts)
        ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    if (ok && EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
        ok = EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    else if (ok)
        ok = EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("SHA-3 is not available");
}

// SampleNTT(rho || j || i). OpenSSL 3.0 squeezes a SHAKE stream once, so a seed that needs more than the first
// three blocks (about one in a hundred) is squeezed again at twice the length: the stream's start is the same.
// rho is public, so the number of rounds reveals nothing.
void sampleNtt(std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i, Poly& out)
{
    const std::uint8_t indices[2] = {j, i};
    for (std::size_t length = 168 * 3;; length *= 2) {
        std::vector<std::uint8_t> stream(length);
        digest(digests().shake128, {rho, indices}, stream);
        std::size_t count = 0;
        for (std::size_t offset = 0; offset + 3 <= length && count < kN; offset += 3) {
            auto d1 = static_cast<std::uint16_t>(stream[offset] | (stream[offset + 1] & 0x0f) << 8);
            auto d2 = static_cast<std::uint16_t>(stream[offset + 1] >> 4 | stream[offset + 2] << 4);
            if (d1 < kQ)
                out[count++] = d1;
            if (d2 < kQ && count < kN)
                out[count++] = d2;
        }
        if (count == kN)
            return;
    }
}

// SamplePolyCBD_2(PRF_2(seed, n)).
void sampleCbd(std::span<const std::uint8_t, 32> seed, std::uint8_t n, Poly& out)
{
    Wiped<std::array<std::uint8_t, 128>> bytes;
    const std::uint8_t index[1] = {n};
    digest(digests().shake256, {seed, index}, bytes.value);
    for (std::size_t i = 0; i < kN; i += 2) {
        std::uint8_t b = bytes.value[i / 2];
        for (std::size_t half = 0; half < 2; ++half) {
            std::uint8_t bitsOf = static_cast<std::uint8_t>(b >> (4 * half));
            auto x = static_cast<std::uint16_t>((bitsOf & 1) + (bitsOf >> 1 & 1));
            auto y = static_cast<std::uint16_t>((bitsOf >> 2 & 1) + (bitsOf >> 3 & 1));
            out[i + half] = sub(x, y);
        }
    }
}

void generateMatrix(std::span<const std::uint8_t, 32> rho, Matrix& a)
{
    for (int i = 0; i < kK; ++i)
        for (int j = 0; j < kK; ++j)
            sampleNtt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a[i][j]);
}

// --- K-PKE --------------------------------------------------------------------------------------------------

void pkeEncrypt(std::span<const std::uint8_t, kEncapsulationKeySize> ek, const PolyVec& tHat,
                std::span<const std::uint8_t, 32> m, std::span<const std::uint8_t, 32> r,
                std::span<std::uint8_t, kCiphertextSize> c)
{
    Matrix a;
    generateMatrix(ek.subspan<kPkeKeySize, 32>(), a);
    Wiped<PolyVec> y, e1;
    Wiped<Poly> e2, mu, v;
    std::uint8_t n = 0;
    for (auto& poly : y.value)
        sampleCbd(r, n++, poly);
    for (auto& poly : e1.value)
        sampleCbd(r, n++, poly);
    sampleCbd(r, n, e2.value);
    for (auto& poly : y.value)
        ntt(poly);

    for (int i = 0; i < kK; ++i) {
        Wiped<Poly> u;
        for (int j = 0; j < kK; ++j)
            multiplyAccumulate(u.value, a[j][i], y.value[j]);
        inverseNtt(u.value);
        for (std::size_t k = 0; k < kN; ++k)
            u.value[k] = compress(add(u.value[k], e1.value[i][k]), kDu);
        byteEncode(u.value, kDu, c.data() + i * kN * kDu / 8);
    }
    byteDecode(m.data(), 1, mu.value);
    for (int j = 0; j < kK; ++j)
        multiplyAccumulate(v.value, tHat[j], y.value[j]);
    inverseNtt(v.value);
    for (std::size_t k = 0; k < kN; ++k)
        v.value[k] = compress(add(add(v.value[k], e2.value[k]), decompress(mu.value[k], 1)), kDv);
    byteEncode(v.value, kDv, c.data() + kCiphertextUSize);
}

void pkeDecrypt(std::span<const std::uint8_t, kPkeKeySize> dkPke, std::span<const std::uint8_t, kCiphertextSize> c,
                std::span<std::uint8_t, 32> m)
{
    Wiped<Poly> w, sHat;
    for (int i = 0; i < kK; ++i) {
        Poly u;
        byteDecode(c.data() + i * kN * kDu / 8, kDu, u);
        for (auto& value : u)
            value = decompress(value, kDu);
        ntt(u);
        decodeSecret12(dkPke.data() + i * kPolyBytes, sHat.value);
        multiplyAccumulate(w.value, sHat.value, u);
    }
    inverseNtt(w.value);
    Poly v;
    byteDecode(c.data() + kCiphertextUSize, kDv, v);
    for (std::size_t k = 0; k < kN; ++k)
        w.value[k] = compress(sub(decompress(v[k], kDv), w.value[k]), 1);
    byteEncode(w.value, 1, m.data());
}

bool decodePublicKey(std::span<const std::uint8_t, kEncapsulationKeySize> ek, PolyVec& tHat)
{
    bool ok = true;
    for (int i = 0; i < kK; ++i)
        ok = decodePublic12(ek.data() + i * kPolyBytes, tHat[i]) && ok;
    return ok;
}

} // namespace

KeyPair::~KeyPair()
{
    OPENSSL_cleanse(decapsulationKey.data(), decapsulationKey.size());
}

void keyGen(std::span<const std::uint8_t, kKeyGenSeedSize> seed, KeyPair& out)
{
    // (rho, sigma) = G(d || k)
    Wiped<std::array<std::uint8_t, 64>> rhoSigma;
    const std::uint8_t k[1] = {kK};
    digest(digests().sha3_512, {seed.first<32>(), k}, rhoSigma.value);
    auto rho = std::span(rhoSigma.value).first<32>();
    auto sigma = std::span<const std::uint8_t, 32>(std::span(rhoSigma.value).last<32>());

    Matrix a;
    generateMatrix(rho, a);
    Wiped<PolyVec> sHat, e;
    std::uint8_t n = 0;
    for (auto& poly : sHat.value)
        sampleCbd(sigma, n++, poly);
    for (auto& poly : e.value)
        sampleCbd(sigma, n++, poly);
    for (auto& poly : sHat.value)
        ntt(poly);
    for (auto& poly : e.value)
        ntt(poly);

    std::uint8_t* ek = out.encapsulationKey.data();
    std::uint8_t* dk = out.decapsulationKey.data();
    for (int i = 0; i < kK; ++i) {
        Poly tHat = e.value[i];
        for (int j = 0; j < kK; ++j)
            multiplyAccumulate(tHat, a[i][j], sHat.value[j]);
        byteEncode(tHat, 12, ek + i * kPolyBytes);
        byteEncode(sHat.value[i], 12, dk + i * kPolyBytes);
    }
    std::copy(rho.begin(), rho.end(), ek + kPkeKeySize);
    // dk = dk_pke || ek || H(ek) || z
    std::copy(out.encapsulationKey.begin(), out.encapsulationKey.end(), dk + kPkeKeySize);
    digest(digests().sha3_256, {out.encapsulationKey}, std::span(dk + kPkeKeySize + kEncapsulationKeySize, 32));
    auto z = seed.last<32>();
    std::copy(z.begin(), z.end(), dk + kPkeKeySize + kEncapsulationKeySize + 32);
}

void keyGen(KeyPair& out)
{
    Wiped<std::array<std::uint8_t, kKeyGenSeedSize>> seed;
    if (RAND_bytes(seed.value.data(), static_cast<int>(seed.value.size())) != 1)
        throw std::runtime_error("no random bytes for ML-KEM");
    keyGen(seed.value, out);
}

bool encapsulate(std::span<const std::uint8_t, kEncapsulationKeySize> encapsulationKey,
                 std::span<const std::uint8_t, kEncapsulationSeedSize> m,
                 std::span<std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, kSharedSecretSize> sharedSecret)
{
    PolyVec tHat;
    if (!decodePublicKey(encapsulationKey, tHat))
        return false;
    // (K, r) = G(m || H(ek))
    std::array<std::uint8_t, 32> h;
    digest(digests().sha3_256, {encapsulationKey}, h);
    Wiped<std::array<std::uint8_t, 64>> kr;
    digest(digests().sha3_512, {m, h}, kr.value);
    pkeEncrypt(encapsulationKey, tHat, m, std::span(kr.value).last<32>(), ciphertext);
    std::copy_n(kr.value.begin(), kSharedSecretSize, sharedSecret.begin());
    return true;
}

void decapsulate(std::span<const std::uint8_t, kDecapsulationKeySize> decapsulationKey,
                 std::span<const std::uint8_t, kCiphertextSize> ciphertext,
                 std::span<std::uint8_t, kSharedSecretSize> sharedSecret)
{
    auto dkPke = decapsulationKey.first<kPkeKeySize>();
    auto ek = decapsulationKey.subspan<kPkeKeySize, kEncapsulationKeySize>();
    auto h = decapsulationKey.subspan<kPkeKeySize + kEncapsulationKeySize, 32>();
    auto z = decapsulationKey.last<32>();

    Wiped<std::array<std::uint8_t, 32>> mPrime;
    pkeDecrypt(dkPke, ciphertext, mPrime.value);
    Wiped<std::array<std::uint8_t, 64>> kr; // (K', r') = G(m' || h)
    digest(digests().sha3_512, {mPrime.value, h}, kr.value);
    Wiped<std::array<std::uint8_t, 32>> rejection; // K_bar = J(z || c)
    digest(digests().shake256, {z, ciphertext}, rejection.value);

    // Our own key passed the modulus check when it was made.
    PolyVec tHat;
    decodePublicKey(ek, tHat);
    Wiped<std::array<std::uint8_t, kCiphertextSize>> reencrypted;
    pkeEncrypt(ek, tHat, mPrime.value, std::span(kr.value).last<32>(), reencrypted.value);

    // Keep K' when the ciphertext re-encrypts to itself, else K_bar: a mask, never a branch on the comparison.
    auto same =
        static_cast<std::uint8_t>(CRYPTO_memcmp(reencrypted.value.data(), ciphertext.data(), kCiphertextSize) == 0);
    auto keep = static_cast<std::uint8_t>(-same);
    for (std::size_t i = 0; i < kSharedSecretSize; ++i)
        sharedSecret[i] = static_cast<std::uint8_t>((kr.value[i] & keep) | (rejection.value[i] & ~keep));
}

} // namespace kelmora::engine::mlkem768
