#pragma once

#include "config/Config.h"
#include "proto/TlsClientHandshake.h"
#include "transport/Stream.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <boost/system/error_category.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::engine {

// Why the engine's own TLS 1.3 client gave up; the full reason goes to the log.
enum class Tls13Error {
    HandshakeFailed = 1, // a protocol error or an alert from the server
    Tls12Only,           // the server answered as TLS 1.2: the caller may retry with OpenSSL's handshake
    Protocol,            // bad records after the handshake
};
const boost::system::error_category& tls13Category();
inline error_code makeError(Tls13Error value)
{
    return {static_cast<int>(value), tls13Category()};
}

// The session tickets that servers gave the engine's own client, by server and name, for resuming later
// connections there. Each ticket is used once, as browsers do; a few are kept per server.
class TlsTicketStore {
public:
    static constexpr std::size_t kPerServer = 4;
    // The newest ticket that has not expired, taken out of the store.
    std::optional<tls13::TlsTicket> take(const std::string& key);
    void put(const std::string& key, tls13::TlsTicket ticket);

private:
    std::mutex m_mutex;
    std::map<std::string, std::deque<tls13::TlsTicket>> m_tickets;
};

// One hello's worth of key shares made ahead of time, so that a new connection's hello does not wait for key
// generation (an X25519MLKEM768 share takes about 0.13 ms). Each share still serves one handshake only: take()
// hands the spare out and forgets it.
class KeyShareSpare {
public:
    // The spare when it was made for these groups, else shares made now.
    std::vector<std::unique_ptr<tls13::KeyExchange>> take(const std::vector<std::uint16_t>& groups, bool oneX25519Key);
    // Makes the next spare, for the groups last asked for, unless there is one.
    void refill();

private:
    std::mutex m_mutex;
    std::vector<std::uint16_t> m_groups;
    bool m_oneX25519Key = false;
    std::vector<std::unique_ptr<tls13::KeyExchange>> m_spare;
};

// The engine's own TLS 1.3 client over any carrier Stream (TCP, or a stream through a proxy): the handshake and
// the records are the I/O-free TlsClientHandshake, this class only moves bytes. Reads go straight into the
// handshake's input buffer, several records per read, and a read hands over every decrypted byte that is ready.
class Tls13Stream final : public Stream {
public:
    // Ordinary TLS with the hello of `fingerprint`: the chain checked against the context's trust store (the
    // system's, the Windows ROOT store or a pinned certificate, as TlsStream::makeContext set it up) and the name
    // or address against the leaf, unless the document says "insecure".
    // With `tickets`, a ticket of that server is offered and the tickets the server sends are kept there; with
    // `spare`, the first hello takes its key shares from there.
    static tls13::TlsClientSettings settingsFor(const TlsOptions& options, const std::string& server,
                                                asio::ssl::context& context, TlsFingerprint fingerprint,
                                                const std::shared_ptr<TlsTicketStore>& tickets = nullptr,
                                                const std::shared_ptr<KeyShareSpare>& spare = nullptr);
    // REALITY with the hello of `fingerprint` (X25519 shares only): the session ID sealed for the server's public
    // key and short ID once the hello is final, the server's temporary certificate recognised instead of an X.509
    // check, and its CertificateVerify checked with the certificate's Ed25519 key. A real certificate means the
    // server passed the connection through to the site it imitates: the handshake fails and says so.
    // REALITY never resumes: a resumed handshake has no certificate, and the temporary certificate is how the
    // client knows it reached the REALITY server rather than the site it imitates.
    // `clock` gives the Unix time sealed into the session ID (the system clock unless given).
    static tls13::TlsClientSettings realitySettings(const TlsOptions& options, const std::string& server,
                                                    TlsFingerprint fingerprint,
                                                    std::function<std::uint32_t()> clock = {},
                                                    const std::shared_ptr<KeyShareSpare>& spare = nullptr);
    // Runs the handshake; null with ec set on failure, `reason` then says why.
    static asio::awaitable<std::unique_ptr<Tls13Stream>>
    connect(std::unique_ptr<Stream> carrier, tls13::TlsClientSettings settings, error_code& ec, std::string& reason);
    ~Tls13Stream() override;
    Tls13Stream(const Tls13Stream&) = delete;
    Tls13Stream& operator=(const Tls13Stream&) = delete;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    void close() override { m_carrier->close(); }

    [[nodiscard]] const std::string& alpn() const { return m_tls.alpn(); }
    [[nodiscard]] std::uint16_t cipherSuite() const { return m_tls.cipherSuite(); }
    // The server asked for another key share (HelloRetryRequest).
    [[nodiscard]] bool retried() const { return m_tls.retried(); }
    // The handshake resumed a ticket of an earlier connection.
    [[nodiscard]] bool resumed() const { return m_tls.resumed(); }

    // For a protocol that leaves the records for the raw connection beneath them (the VLESS Vision flow): while
    // held, reads open one record at a time, so the bytes after the record in which the server switched stay as
    // they came. Letting go opens what is held back.
    void holdRecords(bool hold);
    // The carrier beneath the records, for raw reads and writes once the protocol leaves the records.
    [[nodiscard]] Stream& carrier() { return *m_carrier; }
    // Leaves the records on the read side: the data opened and not yet taken, then the bytes held back unopened.
    std::vector<std::uint8_t> releaseInput();

    // What one read of the carrier asks for: room for several full records.
    static constexpr std::size_t kReadSize = 64 * 1024;

private:
    Tls13Stream(std::unique_ptr<Stream> carrier, tls13::TlsClientSettings settings,
                const asio::any_io_executor& executor)
        : m_carrier(std::move(carrier)), m_tls(std::move(settings)), m_flushed(executor)
    {
    }
    // Reads the carrier once and processes what came; false with ec set at its end or on failure.
    asio::awaitable<bool> receive(error_code& ec);
    // receive() while records are held.
    asio::awaitable<bool> receiveHeld(error_code& ec);
    // Sends what the handshake has queued for the server and what write() sealed, in order.
    asio::awaitable<void> flush(error_code& ec);

    std::unique_ptr<Stream> m_carrier;
    tls13::TlsClientHandshake m_tls;
    std::vector<std::uint8_t> m_queue; // sealed bytes not yet handed to the carrier
    std::vector<std::uint8_t> m_sending;
    bool m_flushing = false;
    // A write that finds a flush under way waits here until it ends, so a slow carrier holds the writer back.
    asio::steady_timer m_flushed;
    error_code m_writeError;
    bool m_hold = false;
    std::vector<std::uint8_t> m_held; // carrier bytes not yet opened, while records are held
    std::size_t m_heldStart = 0;
};

} // namespace kelmora::engine
