#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine::test {

// A ClientHello handshake message taken apart, checked strictly: every length in bounds and used up, nothing left
// over, no extension twice.
struct ParsedClientHello {
    std::uint16_t legacyVersion = 0;
    std::vector<std::uint8_t> sessionId;
    std::vector<std::uint16_t> suites;
    std::vector<std::uint8_t> compression;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> extensions;

    const std::vector<std::uint8_t>* extension(std::uint16_t type) const;
    std::vector<std::uint16_t> extensionTypes() const;
    std::vector<std::uint16_t> signatureAlgorithms() const;
    std::vector<std::uint16_t> supportedVersions() const;
    std::vector<std::string> alpn() const;
    // The key_share entries: group and length of the share.
    std::vector<std::pair<std::uint16_t, std::size_t>> keyShares() const;
};

// `message`: type byte, 24-bit length, body. nullopt for anything malformed.
std::optional<ParsedClientHello> parseClientHello(std::span<const std::uint8_t> message);

bool isGrease(std::uint16_t value);

// JA4 (FoxIO) of a ClientHello sent over TCP.
std::string ja4(const ParsedClientHello& hello);

} // namespace kelmora::engine::test
