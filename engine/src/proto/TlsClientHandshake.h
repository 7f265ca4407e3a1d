#pragma once

#include "proto/TlsClientHello.h"
#include "proto/TlsKeySchedule.h"
#include "proto/TlsRecordLayer.h"
#include "proto/TlsServerAuthenticator.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine::tls13 {

// One key share of the client: its public part for the hello and the shared secret with the server's share.
class KeyExchange {
public:
    virtual ~KeyExchange() = default;
    [[nodiscard]] virtual std::uint16_t group() const = 0;
    [[nodiscard]] virtual const std::vector<std::uint8_t>& publicShare() const = 0;
    // False when the server's share is malformed or gives a degenerate secret.
    virtual bool sharedSecret(std::span<const std::uint8_t> serverShare, Secret& out) = 0;
    // X25519 of the share's own X25519 key with another public key (REALITY); false without an X25519 key.
    virtual bool x25519Agree(std::span<const std::uint8_t, 32> /*peer*/, std::array<std::uint8_t, 32>& /*out*/) const
    {
        return false;
    }
};

// One share per group, in order, from TlsKeyShare (X25519, P-256, P-384, X25519MLKEM768). With `oneX25519Key`, an
// X25519MLKEM768 share after an X25519 one reuses its X25519 key, as some browsers do. Empty when a group cannot
// be made.
std::vector<std::unique_ptr<KeyExchange>> makeKeyExchanges(const std::vector<std::uint16_t>& groups,
                                                           bool oneX25519Key = false);

// zlib, brotli and zstd through CertificateCompression.
bool decompressWithLibraries(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& certificate);

using KeyExchangeFactory =
    std::function<std::vector<std::unique_ptr<KeyExchange>>(const std::vector<std::uint16_t>& groups)>;
// Turns a CompressedCertificate message's body back into the body of the Certificate message it carries, of
// exactly the length the body declares.
using CertificateDecompressor =
    std::function<bool(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& certificate)>;

// A session ticket (RFC 8446 4.6.1) and the PSK it stands for, kept for resuming a later connection to the same
// server.
struct TlsTicket {
    std::vector<std::uint8_t> identity;
    Secret psk;
    std::uint16_t suite = 0; // the suite of the connection that received it: its hash is the PSK's
    std::uint32_t ageAdd = 0;
    std::chrono::steady_clock::time_point received;
    std::chrono::steady_clock::time_point expires;
};

struct TlsClientSettings {
    std::string serverName; // the server_name extension; empty for an address
    std::vector<std::string> alpn;
    std::vector<std::uint16_t> keyShareGroups; // groups of the first hello's shares, in order
    // Builds the ClientHello handshake message (type, length, body) from the input the handshake fills in.
    std::function<std::vector<std::uint8_t>(const ClientHelloInput&)> buildHello;
    std::unique_ptr<ServerAuthenticator> authenticator;
    KeyExchangeFactory makeKeyExchange = [](const std::vector<std::uint16_t>& groups) {
        return makeKeyExchanges(groups);
    };
    CertificateDecompressor decompressCertificate = decompressWithLibraries; // unset: compression is refused
    // Signature schemes accepted in CertificateVerify beyond those the hello offers (REALITY's server signs with
    // Ed25519 whatever the hello lists).
    std::vector<std::uint16_t> extraSignatureSchemes;
    // Runs on every finished hello before it is sent, with the key shares it carries (REALITY seals its session ID
    // here). False fails the handshake.
    std::function<bool(std::vector<std::uint8_t>& hello, const std::vector<std::unique_ptr<KeyExchange>>& shares)>
        finishHello;
    // A ticket to resume with (psk_dhe_ke: the key exchange still runs, the certificate is not sent again). The
    // server may refuse it; the handshake is then a full one.
    std::optional<TlsTicket> resumption;
    // Receives every ticket the server sends after the handshake; unset: tickets are read and dropped.
    std::function<void(TlsTicket)> onTicket;
};

// The client side of a TLS 1.3 connection without I/O (RFC 8446): fed the server's bytes, it runs the handshake,
// then protects and opens application data. Whatever must go to the server (hellos, ChangeCipherSpec, Finished,
// KeyUpdate, alerts) collects in output().
class TlsClientHandshake {
public:
    enum class State {
        Idle,
        WaitServerHello,
        WaitEncryptedExtensions,
        WaitCertificate,
        WaitCertificateVerify,
        WaitFinished,
        Connected,
        Closed,
        Failed
    };

    explicit TlsClientHandshake(TlsClientSettings settings);
    ~TlsClientHandshake();
    TlsClientHandshake(const TlsClientHandshake&) = delete;
    TlsClientHandshake& operator=(const TlsClientHandshake&) = delete;

    // Builds the first hello into output(). False when it cannot be built.
    bool start();

    // Room for at least `size` more bytes of server data, to be read into directly, then committed.
    std::span<std::uint8_t> inputSpace(std::size_t size);
    // Takes `size` bytes written into inputSpace() and processes every whole record. False once failed.
    bool commitInput(std::size_t size);
    // The same for bytes held elsewhere.
    bool receive(std::span<const std::uint8_t> data);

    // Bytes to send to the server; the caller clears what it sent.
    std::vector<std::uint8_t>& output() { return m_output; }

    // Decrypted application data not yet taken.
    [[nodiscard]] std::size_t pendingPlaintext() const { return m_plain.size() - m_plainStart; }
    std::size_t readPlaintext(std::span<std::uint8_t> out);

    // Protects application data into records appended to `out` (once connected).
    bool seal(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
    // Appends close_notify.
    void closeNotify(std::vector<std::uint8_t>& out);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool connected() const { return m_state == State::Connected; }
    // The server sent close_notify.
    [[nodiscard]] bool closed() const { return m_state == State::Closed; }
    [[nodiscard]] bool failed() const { return m_state == State::Failed; }
    [[nodiscard]] const TlsFailure& failure() const { return m_failure; }
    // The server answered as a TLS 1.2 (or older) server with no sign of a downgrade.
    [[nodiscard]] bool serverIsTls12() const { return m_tls12; }
    [[nodiscard]] const std::string& alpn() const { return m_alpn; }
    [[nodiscard]] std::uint16_t cipherSuite() const { return m_suite != nullptr ? m_suite->id : 0; }
    [[nodiscard]] bool retried() const { return m_retried; }
    // The server took the offered ticket: no certificate was sent or checked.
    [[nodiscard]] bool resumed() const { return m_resumed; }

    // Records sealed under one application key before the client moves to the next (KeyUpdate), well inside
    // AES-GCM's limit on records per key.
    static constexpr std::uint64_t kRecordsPerKey = 1ULL << 24;
    // The largest handshake message accepted (certificate chains included).
    static constexpr std::size_t kMaxHandshakeMessage = 1 << 18;

private:
    struct Offer; // what the client's hello offered

    bool fail(int alertDescription, std::string reason);
    bool processRecords();
    bool processRecord(const RecordView& record);
    bool processHandshakeBytes(std::span<const std::uint8_t> bytes);
    bool processMessage(std::uint8_t type, std::span<const std::uint8_t> message);
    bool onServerHello(std::span<const std::uint8_t> message);
    bool onHelloRetryRequest(std::span<const std::uint8_t> message, std::uint16_t suite,
                             std::span<const std::uint8_t> extensions);
    bool onEncryptedExtensions(std::span<const std::uint8_t> body);
    bool onCertificate(std::span<const std::uint8_t> body);
    bool onCompressedCertificate(std::span<const std::uint8_t> body);
    bool onCertificateVerify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> body);
    bool onFinished(std::span<const std::uint8_t> message, std::span<const std::uint8_t> body);
    bool onKeyUpdate(std::span<const std::uint8_t> body);
    bool onNewSessionTicket(std::span<const std::uint8_t> body);
    // Fills in the binder of the pre_shared_key extension that ends `hello`.
    bool bindPsk(std::vector<std::uint8_t>& hello);
    bool sendHandshake(std::span<const std::uint8_t> message);
    bool sendChangeCipherSpecOnce();
    bool rotateWriteKey();
    bool sendHello(std::vector<std::uint8_t> hello);

    TlsClientSettings m_settings;
    std::unique_ptr<Offer> m_offer;
    State m_state = State::Idle;
    TlsFailure m_failure;
    bool m_tls12 = false;
    bool m_retried = false;
    bool m_sentChangeCipherSpec = false;
    bool m_certificateRequested = false;
    bool m_readKeysChanged = false;
    bool m_offeredPsk = false;
    bool m_resumed = false;
    Secret m_resumptionSecret;
    std::uint16_t m_applicationSettings = 0; // the ALPS codepoint the server answered, if any
    std::vector<std::uint8_t> m_certificateRequestContext;
    std::string m_alpn;

    std::vector<std::uint8_t> m_sessionId;
    std::vector<std::unique_ptr<KeyExchange>> m_shares;
    std::vector<std::uint8_t> m_firstHello;
    std::uint16_t m_retrySuite = 0;
    std::uint16_t m_retryGroup = 0;
    const CipherSuite* m_suite = nullptr;
    std::unique_ptr<KeySchedule> m_schedule;
    Transcript m_transcript;
    Secret m_readSecret;
    Secret m_writeSecret;
    RecordProtection m_read;
    RecordProtection m_write;
    std::size_t m_writeLimit = kMaxPlaintext; // lowered by the server's record_size_limit

    std::vector<std::uint8_t> m_input;
    std::size_t m_inputStart = 0;
    std::size_t m_reserved = 0; // room handed out by inputSpace() and not yet committed
    std::vector<std::uint8_t> m_handshakeBuffer;
    std::vector<std::uint8_t> m_plain;
    std::size_t m_plainStart = 0;
    std::vector<std::uint8_t> m_output;
};

} // namespace kelmora::engine::tls13
