#include "proto/VmessRequest.h"

#include "proto/AeadCipher.h"
#include "proto/SocksAddress.h"
#include "proto/VmessKdf.h"

#include <openssl/evp.h>

#include <cstring>

namespace kelmora::engine {

namespace {

std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t fnv1a(std::span<const std::uint8_t> data)
{
    std::uint32_t hash = 0x811c9dc5u;
    for (std::uint8_t byte : data) {
        hash ^= byte;
        hash *= 0x01000193u;
    }
    return hash;
}

std::uint32_t crc32(std::span<const std::uint8_t> data)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::array<std::uint8_t, 12> nonce12(const VmessKdf::Digest& digest)
{
    std::array<std::uint8_t, 12> out{};
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

} // namespace

std::vector<std::uint8_t> VmessRequest::encodeHeader(const Header& header, std::span<const std::uint8_t> padding)
{
    std::vector<std::uint8_t> out{1};
    out.insert(out.end(), header.bodyIv.begin(), header.bodyIv.end());
    out.insert(out.end(), header.bodyKey.begin(), header.bodyKey.end());
    out.push_back(header.responseCheck);
    out.push_back(header.options);
    out.push_back(static_cast<std::uint8_t>(padding.size() << 4 | (header.security & 0x0f)));
    out.push_back(0);
    out.push_back(header.command);
    out.push_back(static_cast<std::uint8_t>(header.destination.port >> 8));
    out.push_back(static_cast<std::uint8_t>(header.destination.port & 0xff));
    SocksAddress::writeAddress(header.destination, out, SocksAddress::Style::V2ray);
    out.insert(out.end(), padding.begin(), padding.end());
    std::uint32_t hash = fnv1a(out);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(hash >> shift));
    return out;
}

std::array<std::uint8_t, 16> VmessRequest::authId(const std::array<std::uint8_t, 16>& commandKey, std::int64_t unixTime,
                                                  std::span<const std::uint8_t, 4> random)
{
    std::array<std::uint8_t, 16> plain{};
    for (int i = 0; i < 8; ++i)
        plain[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(unixTime) >> (56 - 8 * i));
    std::memcpy(plain.data() + 8, random.data(), 4);
    std::uint32_t crc = crc32(std::span(plain).first(12));
    for (int i = 0; i < 4; ++i)
        plain[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    auto key = VmessKdf::derive16(commandKey, {"AES Auth ID Encryption"});
    std::array<std::uint8_t, 16> out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

std::vector<std::uint8_t> VmessRequest::seal(const std::array<std::uint8_t, 16>& commandKey,
                                             std::span<const std::uint8_t> plainHeader, std::int64_t unixTime,
                                             std::span<const std::uint8_t, 4> authRandom,
                                             std::span<const std::uint8_t, 8> connectionNonce)
{
    auto id = authId(commandKey, unixTime, authRandom);
    std::string_view idText = asText(id);
    std::string_view nonceText = asText(connectionNonce);
    std::vector<std::uint8_t> out(id.begin(), id.end());

    const std::uint8_t length[2] = {static_cast<std::uint8_t>(plainHeader.size() >> 8),
                                    static_cast<std::uint8_t>(plainHeader.size() & 0xff)};
    AeadCipher lengthCipher(AeadCipher::Kind::Aes128Gcm,
                            VmessKdf::derive16(commandKey, {"VMess Header AEAD Key_Length", idText, nonceText}), true);
    auto lengthNonce = nonce12(VmessKdf::derive(commandKey, {"VMess Header AEAD Nonce_Length", idText, nonceText}));
    std::size_t start = out.size();
    out.resize(start + 2 + AeadCipher::kTagSize);
    lengthCipher.seal(lengthNonce, id, length, out.data() + start);
    out.insert(out.end(), connectionNonce.begin(), connectionNonce.end());

    AeadCipher headerCipher(AeadCipher::Kind::Aes128Gcm,
                            VmessKdf::derive16(commandKey, {"VMess Header AEAD Key", idText, nonceText}), true);
    auto headerNonce = nonce12(VmessKdf::derive(commandKey, {"VMess Header AEAD Nonce", idText, nonceText}));
    start = out.size();
    out.resize(start + plainHeader.size() + AeadCipher::kTagSize);
    headerCipher.seal(headerNonce, id, plainHeader, out.data() + start);
    return out;
}

std::array<std::uint8_t, 16> VmessRequest::responseSecret(const std::array<std::uint8_t, 16>& requestSecret)
{
    std::uint8_t digest[32];
    unsigned length = 0;
    EVP_Digest(requestSecret.data(), requestSecret.size(), digest, &length, EVP_sha256(), nullptr);
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

ParseResult<std::size_t> VmessRequest::openResponse(std::span<const std::uint8_t> data,
                                                    const std::array<std::uint8_t, 16>& responseKey,
                                                    const std::array<std::uint8_t, 16>& responseIv,
                                                    std::uint8_t responseCheck)
{
    using Result = ParseResult<std::size_t>;
    constexpr std::size_t sealedLength = 2 + AeadCipher::kTagSize;
    if (data.size() < sealedLength)
        return Result::needMore();
    AeadCipher lengthCipher(AeadCipher::Kind::Aes128Gcm, VmessKdf::derive16(responseKey, {"AEAD Resp Header Len Key"}),
                            false);
    std::uint8_t length[2];
    if (!lengthCipher.open(nonce12(VmessKdf::derive(responseIv, {"AEAD Resp Header Len IV"})), {},
                           data.first(sealedLength), length))
        return Result::failure("VMess response header length fails authentication");
    std::size_t size = static_cast<std::size_t>(length[0] << 8 | length[1]);
    if (size < 4)
        return Result::failure("VMess response header too short");
    if (data.size() < sealedLength + size + AeadCipher::kTagSize)
        return Result::needMore();
    AeadCipher headerCipher(AeadCipher::Kind::Aes128Gcm, VmessKdf::derive16(responseKey, {"AEAD Resp Header Key"}),
                            false);
    std::vector<std::uint8_t> header(size);
    if (!headerCipher.open(nonce12(VmessKdf::derive(responseIv, {"AEAD Resp Header IV"})), {},
                           data.subspan(sealedLength, size + AeadCipher::kTagSize), header.data()))
        return Result::failure("VMess response header fails authentication");
    if (header[0] != responseCheck)
        return Result::failure("VMess response header does not match the request");
    return Result::done(sealedLength + size + AeadCipher::kTagSize, sealedLength + size + AeadCipher::kTagSize);
}

} // namespace kelmora::engine
