#include "proto/VmessKdf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace kelmora::engine {

namespace {

constexpr std::size_t kBlock = 64;
constexpr std::string_view kRootKey = "VMess AEAD KDF";

VmessKdf::Digest hashAt(std::size_t level, const std::vector<std::span<const std::uint8_t>>& path,
                        std::span<const std::uint8_t> data)
{
    VmessKdf::Digest out{};
    if (level == 0) {
        unsigned length = 0;
        HMAC(EVP_sha256(), kRootKey.data(), static_cast<int>(kRootKey.size()), data.data(), data.size(), out.data(),
             &length);
        return out;
    }
    std::span<const std::uint8_t> key = path[level - 1];
    std::array<std::uint8_t, kBlock> padded{};
    if (key.size() > kBlock) {
        VmessKdf::Digest hashed = hashAt(level - 1, path, key);
        std::memcpy(padded.data(), hashed.data(), hashed.size());
    } else {
        std::memcpy(padded.data(), key.data(), key.size());
    }
    std::vector<std::uint8_t> inner(kBlock + data.size());
    for (std::size_t i = 0; i < kBlock; ++i)
        inner[i] = padded[i] ^ 0x36;
    std::memcpy(inner.data() + kBlock, data.data(), data.size());
    VmessKdf::Digest innerHash = hashAt(level - 1, path, inner);
    std::vector<std::uint8_t> outer(kBlock + innerHash.size());
    for (std::size_t i = 0; i < kBlock; ++i)
        outer[i] = padded[i] ^ 0x5c;
    std::memcpy(outer.data() + kBlock, innerHash.data(), innerHash.size());
    return hashAt(level - 1, path, outer);
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

VmessKdf::Digest VmessKdf::derive(std::span<const std::uint8_t> key,
                                  const std::vector<std::span<const std::uint8_t>>& path)
{
    return hashAt(path.size(), path, key);
}

VmessKdf::Digest VmessKdf::derive(std::span<const std::uint8_t> key, std::initializer_list<std::string_view> path)
{
    std::vector<std::span<const std::uint8_t>> parts;
    for (std::string_view part : path)
        parts.push_back(bytesOf(part));
    return derive(key, parts);
}

std::array<std::uint8_t, 16> VmessKdf::derive16(std::span<const std::uint8_t> key,
                                                std::initializer_list<std::string_view> path)
{
    Digest digest = derive(key, path);
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

std::array<std::uint8_t, 16> VmessKdf::commandKey(const std::array<std::uint8_t, 16>& uuid)
{
    static constexpr std::string_view salt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
    std::vector<std::uint8_t> input(uuid.begin(), uuid.end());
    input.insert(input.end(), salt.begin(), salt.end());
    std::array<std::uint8_t, 16> out{};
    unsigned length = 0;
    EVP_Digest(input.data(), input.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

} // namespace kelmora::engine
