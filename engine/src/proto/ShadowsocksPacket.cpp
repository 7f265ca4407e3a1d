#include "proto/ShadowsocksPacket.h"

#include "proto/ShadowsocksKeys.h"
#include "proto/SocksAddress.h"

#include <openssl/rand.h>

namespace kelmora::engine {

std::vector<std::uint8_t> ShadowsocksPacket::seal(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                                                  const Destination& destination, std::span<const std::uint8_t> payload,
                                                  std::span<const std::uint8_t> salt)
{
    const std::size_t saltSize = masterKey.size();
    std::vector<std::uint8_t> out;
    if (salt.size() == saltSize) {
        out.assign(salt.begin(), salt.end());
    } else {
        out.resize(saltSize);
        RAND_bytes(out.data(), static_cast<int>(saltSize));
    }
    std::vector<std::uint8_t> plain;
    plain.reserve(payload.size() + 260);
    SocksAddress::write(destination, plain);
    plain.insert(plain.end(), payload.begin(), payload.end());
    AeadCipher cipher(kind, ShadowsocksKeys::subkey(masterKey, std::span<const std::uint8_t>(out)), true);
    const std::uint8_t nonce[AeadCipher::kNonceSize] = {};
    out.resize(saltSize + plain.size() + AeadCipher::kTagSize);
    cipher.seal(nonce, {}, plain, out.data() + saltSize);
    return out;
}

std::optional<ShadowsocksPacket::Opened> ShadowsocksPacket::open(AeadCipher::Kind kind,
                                                                 std::span<const std::uint8_t> masterKey,
                                                                 std::span<const std::uint8_t> datagram,
                                                                 std::string& error)
{
    const std::size_t saltSize = masterKey.size();
    if (datagram.size() < saltSize + AeadCipher::kTagSize) {
        error = "datagram shorter than its salt and tag";
        return std::nullopt;
    }
    AeadCipher cipher(kind, ShadowsocksKeys::subkey(masterKey, datagram.first(saltSize)), false);
    const std::uint8_t nonce[AeadCipher::kNonceSize] = {};
    std::span<const std::uint8_t> sealed = datagram.subspan(saltSize);
    std::vector<std::uint8_t> plain(sealed.size() - AeadCipher::kTagSize);
    if (!cipher.open(nonce, {}, sealed, plain.data())) {
        error = "datagram fails authentication";
        return std::nullopt;
    }
    auto address = SocksAddress::parse(plain);
    if (!address.isDone()) {
        error = address.isError() ? address.error : "datagram shorter than its address";
        return std::nullopt;
    }
    Opened opened;
    opened.source = std::move(address.value);
    opened.payload.assign(plain.begin() + static_cast<long>(address.consumed), plain.end());
    return opened;
}

} // namespace kelmora::engine
