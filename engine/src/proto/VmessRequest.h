#pragma once

#include "proto/Destination.h"
#include "proto/ParseResult.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmora::engine {

// The VMess AEAD request header and the server's response header (alter ID 0).
class VmessRequest {
public:
    enum Security : std::uint8_t { Aes128Gcm = 3, Chacha20Poly1305 = 4, None = 5 };
    enum Option : std::uint8_t { ChunkStream = 0x01, ChunkMasking = 0x04, GlobalPadding = 0x08 };
    enum Command : std::uint8_t { Tcp = 1, Udp = 2 };

    struct Header {
        std::array<std::uint8_t, 16> bodyIv{};
        std::array<std::uint8_t, 16> bodyKey{};
        std::uint8_t responseCheck = 0; // "V": the server echoes it
        std::uint8_t options = 0;
        std::uint8_t security = Aes128Gcm;
        std::uint8_t command = Tcp; // Udp: every body chunk carries one datagram
        Destination destination;
    };

    // The plain header: version 1, IV, key, V, options, padding length and security, command, port, address,
    // padding, and the FNV-1a hash of all of it.
    static std::vector<std::uint8_t> encodeHeader(const Header& header, std::span<const std::uint8_t> padding);
    // The sealed envelope: auth ID, sealed length, connection nonce, sealed header.
    static std::vector<std::uint8_t> seal(const std::array<std::uint8_t, 16>& commandKey,
                                          std::span<const std::uint8_t> plainHeader, std::int64_t unixTime,
                                          std::span<const std::uint8_t, 4> authRandom,
                                          std::span<const std::uint8_t, 8> connectionNonce);
    static std::array<std::uint8_t, 16> authId(const std::array<std::uint8_t, 16>& commandKey, std::int64_t unixTime,
                                               std::span<const std::uint8_t, 4> random);
    // Reads the sealed response header; Done with the number of bytes used, Error when it fails authentication or
    // does not echo `responseCheck`.
    static ParseResult<std::size_t> openResponse(std::span<const std::uint8_t> data,
                                                 const std::array<std::uint8_t, 16>& responseKey,
                                                 const std::array<std::uint8_t, 16>& responseIv,
                                                 std::uint8_t responseCheck);
    // SHA-256 truncated to 16 bytes: the response key and IV from the request's.
    static std::array<std::uint8_t, 16> responseSecret(const std::array<std::uint8_t, 16>& requestSecret);
};

} // namespace kelmora::engine
