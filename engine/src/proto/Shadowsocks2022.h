#pragma once

#include "proto/AeadCipher.h"
#include "proto/Destination.h"
#include "proto/XChaCha20Poly1305.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct evp_cipher_ctx_st;

namespace kelmora::engine {

// Shadowsocks 2022 ("2022-blake3-*" methods): a pre-shared key given as base64, session subkeys from BLAKE3's key
// derivation over key and salt, typed and timestamped headers, and a UDP format of sessions and packet numbers.
class Shadowsocks2022 {
public:
    static constexpr std::uint8_t kClientType = 0;
    static constexpr std::uint8_t kServerType = 1;
    static constexpr std::size_t kMaxPadding = 900;
    static constexpr std::size_t kMaxChunk = 0xffff;
    static constexpr std::int64_t kMaxClockSkew = 30; // seconds either way
    static constexpr std::int64_t kSaltLifetime = 60; // seconds a received salt is remembered
    static constexpr std::size_t kRequestFixedHeader = 1 + 8 + 2;

    using Clock = std::function<std::int64_t()>; // seconds since the Unix epoch

    // The AEAD of a 2022 method; false for any other name.
    static bool kindOf(const std::string& method, AeadCipher::Kind& kind);
    // The key from the password: the base64 of exactly the method's key size. Empty, with the reason, otherwise.
    static std::vector<std::uint8_t> key(const std::string& method, const std::string& password, std::string& error);
    static std::vector<std::uint8_t> sessionSubkey(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> salt);
    static std::int64_t systemClock();

    // Checks the plaintext of a response's fixed header (type, timestamp, request salt, length). Empty when it is
    // the answer to `requestSalt` at time `now`, otherwise the reason; `length` is the first payload's size.
    static std::string checkResponseHeader(std::span<const std::uint8_t> header,
                                           std::span<const std::uint8_t> requestSalt, std::int64_t now,
                                           std::size_t& length);
};

// The salts received within the last minute, shared by every connection of one outbound (any thread): a salt that
// comes again is a replay.
class Shadowsocks2022SaltPool {
public:
    // False when the salt was already seen within its lifetime.
    bool add(std::span<const std::uint8_t> salt, std::int64_t now);

private:
    // The salt's length, then the salt (16 or 32 bytes).
    using Key = std::array<std::uint8_t, 33>;
    std::mutex m_mutex;
    // The entries come from a pool of their own: made one by one between the buffers of the connections they
    // belong to and kept for a minute, they would each hold a page of freed memory resident after a burst.
    std::pmr::unsynchronized_pool_resource m_pool;
    std::pmr::map<Key, std::int64_t> m_seen{&m_pool};
    std::int64_t m_lastPurge = 0;
};

// The request stream: the salt, the fixed header, the variable header (destination, padding, the first payload),
// then chunks of [sealed u16be length][sealed payload of at most 0xFFFF bytes].
class Shadowsocks2022Encoder {
public:
    // An empty salt means a fresh random one; a padding size of -1 a random one (1 to 900 bytes when the first
    // payload is shorter than that).
    Shadowsocks2022Encoder(AeadCipher::Kind kind, std::span<const std::uint8_t> key, Destination destination,
                           std::span<const std::uint8_t> salt = {}, int paddingSize = -1,
                           Shadowsocks2022::Clock clock = Shadowsocks2022::systemClock);
    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
    [[nodiscard]] const std::vector<std::uint8_t>& salt() const { return m_salt; }

private:
    void sealChunk(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);

    std::vector<std::uint8_t> m_salt;
    Destination m_destination;
    int m_paddingSize;
    Shadowsocks2022::Clock m_clock;
    std::unique_ptr<AeadCipher> m_cipher;
    std::array<std::uint8_t, AeadCipher::kNonceSize> m_nonce{};
    bool m_headerSent = false;
};

// The response stream: the salt, the fixed header (which gives the first payload's length), then length and payload
// chunks. Fed with whatever arrived; keeps partial units for later.
class Shadowsocks2022Decoder {
public:
    Shadowsocks2022Decoder(AeadCipher::Kind kind, std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> requestSalt, Shadowsocks2022SaltPool* salts = nullptr,
                           Shadowsocks2022::Clock clock = Shadowsocks2022::systemClock);
    // False with `error` when a chunk fails authentication, the header is not the answer to our request, or the
    // salt is a replay: the stream is then broken.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out,
                std::string& error);
    // As above, writing the plaintext to `out` from its start (`produced` bytes) and stopping before a payload that
    // does not fit.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, std::string& error);

private:
    enum class State { Salt, Header, Length, Payload };

    bool openChunk(std::span<const std::uint8_t> sealed, std::uint8_t* out);

    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_key;
    std::vector<std::uint8_t> m_requestSalt;
    Shadowsocks2022SaltPool* m_salts;
    Shadowsocks2022::Clock m_clock;
    std::unique_ptr<AeadCipher> m_cipher;
    std::array<std::uint8_t, AeadCipher::kNonceSize> m_nonce{};
    State m_state = State::Salt;
    std::size_t m_pendingPayload = 0;
};

// Packet numbers seen from one sender: a number is new unless it was seen or lies too far behind the highest.
class ReplayWindow {
public:
    static constexpr std::uint64_t kSize = 1024;

    [[nodiscard]] bool check(std::uint64_t id) const;
    void add(std::uint64_t id);

private:
    std::array<std::uint64_t, kSize / 64> m_bits{};
    std::uint64_t m_highest = 0;
    bool m_any = false;
};

// One client UDP session: its own session ID and packet numbers, and the server sessions that answer it (the current
// one and the one before it).
class Shadowsocks2022PacketSession {
public:
    struct Opened {
        Destination source;
        std::vector<std::uint8_t> payload;
    };

    Shadowsocks2022PacketSession(AeadCipher::Kind kind, std::span<const std::uint8_t> key,
                                 Shadowsocks2022::Clock clock = Shadowsocks2022::systemClock);
    ~Shadowsocks2022PacketSession();
    Shadowsocks2022PacketSession(const Shadowsocks2022PacketSession&) = delete;
    Shadowsocks2022PacketSession& operator=(const Shadowsocks2022PacketSession&) = delete;

    [[nodiscard]] std::uint64_t sessionId() const { return m_sessionId; }
    std::vector<std::uint8_t> seal(const Destination& destination, std::span<const std::uint8_t> payload);
    // Empty with `error` set when the datagram does not authenticate, is a replay, is not for this session, or is
    // out of time.
    std::optional<Opened> open(std::span<const std::uint8_t> datagram, std::string& error);

private:
    // Without member initialisers: an optional of a nested class needs it complete where the optional is declared.
    struct ServerSession {
        std::uint64_t id;
        std::unique_ptr<AeadCipher> cipher; // AES methods only
        ReplayWindow window;
        std::int64_t lastSeen;
    };

    std::optional<Opened> openBody(std::span<const std::uint8_t> body, std::string& error) const;

    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_key;
    Shadowsocks2022::Clock m_clock;
    std::uint64_t m_sessionId = 0;
    std::uint64_t m_packetId = 0;
    std::unique_ptr<AeadCipher> m_cipher;         // AES methods: the body's cipher of this session
    std::unique_ptr<XChaCha20Poly1305> m_xchacha; // chacha20: every packet, both ways
    evp_cipher_ctx_st* m_headerEncrypt = nullptr; // AES methods: the separate header, AES-ECB with the key
    evp_cipher_ctx_st* m_headerDecrypt = nullptr;
    std::optional<ServerSession> m_current;
    std::optional<ServerSession> m_previous;
};

} // namespace kelmora::engine
