#include "transport/Tls13Stream.h"

#include "proto/RealityAuth.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <ctime>
#include <optional>

namespace kelmora::engine {

namespace {

// What the sealed hello and the certificate check of one REALITY handshake share.
struct RealityState {
    std::optional<reality::AuthKey> authKey;
};

// REALITY's server: its one temporary certificate, recognised by the authentication key, and CertificateVerify
// signed with that certificate's Ed25519 key. The certificate is never checked as X.509.
class RealityAuthenticator final : public tls13::ServerAuthenticator {
public:
    explicit RealityAuthenticator(std::shared_ptr<RealityState> state) : m_state(std::move(state)) {}
    ~RealityAuthenticator() override { EVP_PKEY_free(m_key); }
    RealityAuthenticator(const RealityAuthenticator&) = delete;
    RealityAuthenticator& operator=(const RealityAuthenticator&) = delete;

    bool checkChain(const std::vector<std::vector<std::uint8_t>>& chain, tls13::TlsFailure& failure) override
    {
        std::optional<reality::PublicKey> key;
        if (m_state->authKey && !chain.empty())
            key = m_state->authKey->temporaryCertificateKey(chain.front());
        if (key)
            m_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
        if (m_key == nullptr) {
            failure = {tls13::alert::kBadCertificate,
                       "reality: the server passed the connection through to the site it imitates (it sent that "
                       "site's certificate): check the public key, the short ID, the server name and the clock"};
            return false;
        }
        return true;
    }

    bool checkSignature(std::uint16_t scheme, std::span<const std::uint8_t> signature,
                        std::span<const std::uint8_t> content, tls13::TlsFailure& failure) override
    {
        if (scheme != 0x0807 || !tls13::verifySignature(m_key, scheme, signature, content)) {
            failure = {tls13::alert::kDecryptError, "reality: the server's CertificateVerify does not check out"};
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<RealityState> m_state;
    EVP_PKEY* m_key = nullptr;
};

class Tls13Category final : public boost::system::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "tls13"; }
    [[nodiscard]] std::string message(int value) const override
    {
        switch (static_cast<Tls13Error>(value)) {
        case Tls13Error::HandshakeFailed:
            return "TLS handshake failed";
        case Tls13Error::Tls12Only:
            return "the server speaks only TLS 1.2";
        case Tls13Error::Protocol:
            return "TLS protocol error";
        }
        return "TLS error";
    }
};

} // namespace

const boost::system::error_category& tls13Category()
{
    static const Tls13Category category;
    return category;
}

std::optional<tls13::TlsTicket> TlsTicketStore::take(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_tickets.find(key);
    if (found == m_tickets.end())
        return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    auto& tickets = found->second;
    while (!tickets.empty()) {
        tls13::TlsTicket ticket = std::move(tickets.back());
        tickets.pop_back();
        if (now < ticket.expires)
            return ticket;
    }
    return std::nullopt;
}

void TlsTicketStore::put(const std::string& key, tls13::TlsTicket ticket)
{
    std::lock_guard lock(m_mutex);
    auto& tickets = m_tickets[key];
    tickets.push_back(std::move(ticket));
    if (tickets.size() > kPerServer)
        tickets.pop_front();
}

std::vector<std::unique_ptr<tls13::KeyExchange>> KeyShareSpare::take(const std::vector<std::uint16_t>& groups,
                                                                     bool oneX25519Key)
{
    {
        std::lock_guard lock(m_mutex);
        const bool matches = groups == m_groups && oneX25519Key == m_oneX25519Key;
        m_groups = groups;
        m_oneX25519Key = oneX25519Key;
        if (matches && !m_spare.empty())
            return std::move(m_spare);
        m_spare.clear();
    }
    return tls13::makeKeyExchanges(groups, oneX25519Key);
}

void KeyShareSpare::refill()
{
    std::vector<std::uint16_t> groups;
    bool oneKey = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty() || m_groups.empty())
            return;
        groups = m_groups;
        oneKey = m_oneX25519Key;
    }
    auto made = tls13::makeKeyExchanges(groups, oneKey);
    std::lock_guard lock(m_mutex);
    if (m_spare.empty() && groups == m_groups && oneKey == m_oneX25519Key)
        m_spare = std::move(made);
}

tls13::TlsClientSettings Tls13Stream::settingsFor(const TlsOptions& options, const std::string& server,
                                                  asio::ssl::context& context, TlsFingerprint fingerprint,
                                                  const std::shared_ptr<TlsTicketStore>& tickets,
                                                  const std::shared_ptr<KeyShareSpare>& spare)
{
    const std::string& name = options.serverName.empty() ? server : options.serverName;
    error_code parseError;
    asio::ip::make_address(name, parseError);
    std::uint64_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    auto shape = std::make_shared<ClientHelloShape>(fingerprint, seed);

    tls13::TlsClientSettings settings;
    settings.serverName = parseError ? name : std::string();
    settings.alpn = options.alpn;
    settings.keyShareGroups = shape->keyShareGroups();
    settings.buildHello = [shape](const ClientHelloInput& input) { return shape->build(input); };
    bool oneKey = shape->sharesOneX25519Key();
    // The spare serves the first hello; a HelloRetryRequest's share is made when it is asked for.
    settings.makeKeyExchange = [oneKey, spare, first = true](const std::vector<std::uint16_t>& groups) mutable {
        const bool useSpare = spare && first;
        first = false;
        return useSpare ? spare->take(groups, oneKey) : tls13::makeKeyExchanges(groups, oneKey);
    };
    X509_STORE* store = options.insecure ? nullptr : SSL_CTX_get_cert_store(context.native_handle());
    settings.authenticator = std::make_unique<tls13::X509Authenticator>(store, name);
    if (tickets) {
        std::string key = server + "|" + name;
        settings.resumption = tickets->take(key);
        settings.onTicket = [tickets, key](tls13::TlsTicket ticket) { tickets->put(key, std::move(ticket)); };
    }
    return settings;
}

tls13::TlsClientSettings Tls13Stream::realitySettings(const TlsOptions& options, const std::string& server,
                                                      TlsFingerprint fingerprint, std::function<std::uint32_t()> clock,
                                                      const std::shared_ptr<KeyShareSpare>& spare)
{
    if (!clock)
        clock = [] { return static_cast<std::uint32_t>(std::time(nullptr)); };
    const std::string& name = options.serverName.empty() ? server : options.serverName;
    error_code parseError;
    asio::ip::make_address(name, parseError);
    std::uint64_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    auto shape = std::make_shared<ClientHelloShape>(fingerprint, seed);
    auto state = std::make_shared<RealityState>();

    tls13::TlsClientSettings settings;
    settings.serverName = parseError ? name : std::string();
    settings.alpn = options.alpn;
    settings.keyShareGroups = shape->keyShareGroups(true);
    settings.buildHello = [shape](const ClientHelloInput& input) { return shape->build(input, true); };
    bool oneKey = shape->sharesOneX25519Key();
    // The spare serves the first hello; a HelloRetryRequest's share is made when it is asked for.
    settings.makeKeyExchange = [oneKey, spare, first = true](const std::vector<std::uint16_t>& groups) mutable {
        const bool useSpare = spare && first;
        first = false;
        return useSpare ? spare->take(groups, oneKey) : tls13::makeKeyExchanges(groups, oneKey);
    };
    // The server takes the X25519 share when there is one, else the X25519 half of the hybrid share.
    settings.finishHello = [state, clock, publicKey = options.reality.publicKey, shortId = options.reality.shortId](
                               std::vector<std::uint8_t>& hello,
                               const std::vector<std::unique_ptr<tls13::KeyExchange>>& shares) {
        const tls13::KeyExchange* chosen = nullptr;
        for (const auto& share : shares) {
            if (share->group() == tls_group::kX25519 ||
                (chosen == nullptr && share->group() == tls_group::kX25519MlKem768))
                chosen = share.get();
        }
        std::array<std::uint8_t, 32> shared{};
        if (chosen == nullptr || !chosen->x25519Agree(publicKey, shared))
            return false;
        state->authKey = reality::sealClientHello(hello, shared, shortId, clock());
        OPENSSL_cleanse(shared.data(), shared.size());
        return state->authKey.has_value();
    };
    settings.authenticator = std::make_unique<RealityAuthenticator>(state);
    settings.extraSignatureSchemes = {0x0807};
    return settings;
}

asio::awaitable<std::unique_ptr<Tls13Stream>> Tls13Stream::connect(std::unique_ptr<Stream> carrier,
                                                                   tls13::TlsClientSettings settings, error_code& ec,
                                                                   std::string& reason)
{
    auto executor = co_await asio::this_coro::executor;
    std::unique_ptr<Tls13Stream> stream(new Tls13Stream(std::move(carrier), std::move(settings), executor));
    tls13::TlsClientHandshake& tls = stream->m_tls;
    bool started = tls.start();
    while (started && !tls.connected() && !tls.failed()) {
        co_await stream->flush(ec);
        if (ec) {
            reason = "tls: " + ec.message();
            co_return nullptr;
        }
        if (!co_await stream->receive(ec) && !tls.failed()) {
            reason = "tls: the server closed the connection during the handshake";
            if (ec != asio::error::eof)
                reason = "tls: " + ec.message();
            co_return nullptr;
        }
    }
    // The client's Finished, or the alert of a failure.
    error_code flushError;
    co_await stream->flush(flushError);
    if (tls.failed() || !started) {
        reason = tls.failure().reason;
        ec = makeError(tls.serverIsTls12() ? Tls13Error::Tls12Only : Tls13Error::HandshakeFailed);
        co_return nullptr;
    }
    ec = flushError;
    if (ec) {
        reason = "tls: " + ec.message();
        co_return nullptr;
    }
    co_return stream;
}

Tls13Stream::~Tls13Stream()
{
    m_carrier->close();
}

void Tls13Stream::holdRecords(bool hold)
{
    m_hold = hold;
    if (!hold && m_heldStart < m_held.size())
        m_tls.receive({m_held.data() + m_heldStart, m_held.size() - m_heldStart});
    if (!hold) {
        m_held.clear();
        m_heldStart = 0;
    }
}

std::vector<std::uint8_t> Tls13Stream::releaseInput()
{
    std::vector<std::uint8_t> out(m_tls.pendingPlaintext());
    m_tls.readPlaintext(out);
    out.insert(out.end(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldStart), m_held.end());
    m_held.clear();
    m_heldStart = 0;
    return out;
}

asio::awaitable<bool> Tls13Stream::receiveHeld(error_code& ec)
{
    tls13::RecordView record;
    std::span<const std::uint8_t> held(m_held.data() + m_heldStart, m_held.size() - m_heldStart);
    if (tls13::frameRecord(held, record) != tls13::FrameStatus::NeedMore) {
        // A whole record (or an oversized one, which the handshake refuses): opened alone.
        std::size_t size = record.body.empty() && record.header.empty() ? held.size() : record.size();
        bool ok = m_tls.receive(held.first(size));
        m_heldStart += size;
        if (!m_tls.output().empty()) {
            error_code flushError;
            co_await flush(flushError);
        }
        if (!ok)
            ec = makeError(Tls13Error::Protocol);
        co_return ok;
    }
    if (m_heldStart > 0) {
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldStart));
        m_heldStart = 0;
    }
    std::size_t used = m_held.size();
    m_held.resize(used + kReadSize);
    std::size_t count = co_await m_carrier->readSome(asio::buffer(m_held.data() + used, kReadSize), ec);
    m_held.resize(used + count);
    if (count == 0) {
        if (!ec)
            ec = asio::error::eof;
        co_return false;
    }
    co_return true;
}

asio::awaitable<bool> Tls13Stream::receive(error_code& ec)
{
    if (m_hold)
        co_return co_await receiveHeld(ec);
    std::span<std::uint8_t> room = m_tls.inputSpace(kReadSize);
    std::size_t count = co_await m_carrier->readSome(asio::buffer(room.data(), room.size()), ec);
    if (count == 0) {
        m_tls.commitInput(0);
        if (!ec)
            ec = asio::error::eof;
        co_return false;
    }
    bool ok = m_tls.commitInput(count);
    // Answers to the server (KeyUpdate, an alert) go out at once.
    if (!m_tls.output().empty()) {
        error_code flushError;
        co_await flush(flushError);
    }
    if (!ok)
        ec = makeError(Tls13Error::Protocol);
    co_return ok;
}

asio::awaitable<void> Tls13Stream::flush(error_code& ec)
{
    std::vector<std::uint8_t>& pending = m_tls.output();
    m_queue.insert(m_queue.end(), pending.begin(), pending.end());
    pending.clear();
    // One sender at a time: a flush that finds another under way leaves its bytes to it, in order.
    if (m_flushing) {
        ec = m_writeError;
        co_return;
    }
    m_flushing = true;
    while (!m_queue.empty() && !m_writeError) {
        m_sending.swap(m_queue);
        co_await m_carrier->write(asio::buffer(m_sending), m_writeError);
        m_sending.clear();
    }
    m_flushing = false;
    m_flushed.cancel();
    ec = m_writeError;
}

asio::awaitable<std::size_t> Tls13Stream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    auto* out = static_cast<std::uint8_t*>(buffer.data());
    for (;;) {
        if (m_tls.pendingPlaintext() > 0) {
            ec = {};
            co_return m_tls.readPlaintext({out, buffer.size()});
        }
        if (m_tls.closed()) {
            ec = asio::error::eof;
            co_return 0;
        }
        if (m_tls.failed()) {
            ec = makeError(Tls13Error::Protocol);
            co_return 0;
        }
        error_code readError;
        if (!co_await receive(readError)) {
            // Data that came before the failure is still handed over first.
            if (m_tls.pendingPlaintext() > 0)
                continue;
            ec = readError;
            co_return 0;
        }
    }
}

asio::awaitable<void> Tls13Stream::write(asio::const_buffer buffer, error_code& ec)
{
    // The handshake's own records (a KeyUpdate answer) go first: they are sealed under the key before ours.
    std::vector<std::uint8_t>& pending = m_tls.output();
    m_queue.insert(m_queue.end(), pending.begin(), pending.end());
    pending.clear();
    if (!m_tls.seal({static_cast<const std::uint8_t*>(buffer.data()), buffer.size()}, m_queue)) {
        ec = makeError(Tls13Error::Protocol);
        co_return;
    }
    // A flush under way (a KeyUpdate answer from the read side) sends these bytes too; wait for it to end.
    while (m_flushing) {
        m_flushed.expires_at(asio::steady_timer::time_point::max());
        co_await m_flushed.async_wait(kAwait);
    }
    co_await flush(ec);
}

} // namespace kelmora::engine
