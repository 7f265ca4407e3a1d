#include "transport/Tls13Stream.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace kelmora::engine {

namespace {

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

tls13::TlsClientSettings Tls13Stream::settingsFor(const TlsOptions& options, const std::string& server,
                                                 asio::ssl::context& context, TlsFingerprint fingerprint)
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
    settings.makeKeyExchange = [oneKey](const std::vector<std::uint16_t>& groups) {
        return tls13::makeKeyExchanges(groups, oneKey);
    };
    X509_STORE* store = options.insecure ? nullptr : SSL_CTX_get_cert_store(context.native_handle());
    settings.authenticator = std::make_unique<tls13::X509Authenticator>(store, name);
    return settings;
}

asio::awaitable<std::unique_ptr<Tls13Stream>> Tls13Stream::connect(std::unique_ptr<Stream> carrier,
                                                                   tls13::TlsClientSettings settings, error_code& ec,
                                                                   std::string& reason)
{
    std::unique_ptr<Tls13Stream> stream(new Tls13Stream(std::move(carrier), std::move(settings)));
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

asio::awaitable<bool> Tls13Stream::receive(error_code& ec)
{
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
    co_await flush(ec);
}

} // namespace kelmora::engine
