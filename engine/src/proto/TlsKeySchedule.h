#pragma once

#include "proto/TlsRecordLayer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace kelmora::engine::tls13 {

// The key schedule of TLS 1.3 (RFC 8446 section 7.1) and the transcript hash it runs on.

inline constexpr std::size_t kMaxHashSize = 48;

// A secret of the schedule; wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::size_t size) : m_bytes(size) {}
    ~Secret() { wipe(); }
    Secret(const Secret& other) = default;
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    void wipe();
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }
    [[nodiscard]] std::span<std::uint8_t> bytes() { return m_bytes; }
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] bool empty() const { return m_bytes.empty(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// HKDF-Extract(salt, ikm) with the suite's hash.
Secret hkdfExtract(const evp_md_st* hash, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// HKDF-Expand-Label(secret, "tls13 " + label, context, length).
bool hkdfExpandLabel(const evp_md_st* hash, std::span<const std::uint8_t> secret, std::string_view label,
                     std::span<const std::uint8_t> context, std::span<std::uint8_t> out);
Secret expandLabel(const evp_md_st* hash, std::span<const std::uint8_t> secret, std::string_view label,
                   std::span<const std::uint8_t> context, std::size_t length);

// The running hash of the handshake messages. Messages that come before the hash is known (the ClientHello) are
// kept and hashed once it is chosen.
class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void add(std::span<const std::uint8_t> message);
    // Chooses the hash; what was added so far is hashed into it.
    bool begin(const evp_md_st* hash);
    // After a HelloRetryRequest: the first ClientHello becomes its message_hash (RFC 8446 4.4.1).
    bool replaceWithMessageHash();
    // The hash of everything added so far.
    [[nodiscard]] std::vector<std::uint8_t> current() const;
    // The hash of everything added so far followed by `more`, which is not added.
    [[nodiscard]] std::vector<std::uint8_t> currentWith(std::span<const std::uint8_t> more) const;

private:
    evp_md_ctx_st* m_ctx = nullptr;
    const evp_md_st* m_hash = nullptr;
    std::vector<std::uint8_t> m_pending;
};

// The binder of a pre-shared key (RFC 8446 4.2.11.2): the HMAC, under the key derived from the PSK's binder key,
// of the transcript hash through the truncated ClientHello.
std::vector<std::uint8_t> pskBinder(const CipherSuite& suite, std::span<const std::uint8_t> psk,
                                    std::span<const std::uint8_t> truncatedHelloHash);

// The schedule's secrets, stage by stage, for one suite, with a resumption PSK or without one.
class KeySchedule {
public:
    explicit KeySchedule(const CipherSuite& suite) : m_suite(suite) {}

    // Handshake Secret from the (EC)DHE shared secret and the PSK (empty: none); then the handshake traffic secrets
    // for the transcript through ServerHello.
    bool deriveHandshake(std::span<const std::uint8_t> sharedSecret, std::span<const std::uint8_t> helloHash,
                         std::span<const std::uint8_t> psk = {});
    // resumption_master_secret for the transcript through the client's Finished (after deriveApplication).
    [[nodiscard]] Secret resumptionSecret(std::span<const std::uint8_t> clientFinishedHash) const;
    // Master Secret and the application traffic secrets for the transcript through the server's Finished.
    bool deriveApplication(std::span<const std::uint8_t> serverFinishedHash);

    // The verify_data of a Finished message over `transcriptHash`, with the given handshake traffic secret.
    [[nodiscard]] std::vector<std::uint8_t> finished(const Secret& baseKey,
                                                     std::span<const std::uint8_t> transcriptHash) const;
    // application_traffic_secret_N+1 from N (KeyUpdate).
    [[nodiscard]] Secret nextTrafficSecret(const Secret& current) const;

    const Secret& clientHandshake() const { return m_clientHandshake; }
    const Secret& serverHandshake() const { return m_serverHandshake; }
    const Secret& clientApplication() const { return m_clientApplication; }
    const Secret& serverApplication() const { return m_serverApplication; }
    const CipherSuite& suite() const { return m_suite; }
    // Wipes what is no longer needed once the handshake is over.
    void forgetHandshake();

private:
    const CipherSuite& m_suite;
    Secret m_handshake;
    Secret m_master;
    Secret m_clientHandshake;
    Secret m_serverHandshake;
    Secret m_clientApplication;
    Secret m_serverApplication;
};

} // namespace kelmora::engine::tls13
