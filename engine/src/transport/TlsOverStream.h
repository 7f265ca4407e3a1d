#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

using SSL = struct ssl_st;
using BIO = struct bio_st;

namespace kelmora::engine {

// A client TLS session carried by any Stream, for instance one opened through a proxy outbound. OpenSSL works on a
// memory BIO pair; each record it produces is written to the carrier and each read from the carrier is fed back to
// it. The carrier's own TLS (TlsStream) reads the socket directly instead, which a proxied stream has no socket for.
class TlsOverStream final : public Stream {
public:
    // Runs the handshake for `server` (its name or address checked against the certificate, as TlsStream does) and
    // returns the stream, or null with ec set.
    static asio::awaitable<std::unique_ptr<TlsOverStream>>
    connect(std::unique_ptr<Stream> carrier, asio::ssl::context& context, const std::string& server, error_code& ec);
    ~TlsOverStream() override;
    TlsOverStream(const TlsOverStream&) = delete;
    TlsOverStream& operator=(const TlsOverStream&) = delete;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    void close() override { m_carrier->close(); }

private:
    TlsOverStream(std::unique_ptr<Stream> carrier, SSL* ssl, BIO* network)
        : m_carrier(std::move(carrier)), m_ssl(ssl), m_network(network)
    {
    }
    // Sends what OpenSSL has written to the network side.
    asio::awaitable<void> flush(error_code& ec);
    // After a call that returned `result`: sends pending records and, when OpenSSL wants input, reads the carrier
    // once. False with ec set when the call failed for good.
    asio::awaitable<bool> proceed(int result, error_code& ec);

    std::unique_ptr<Stream> m_carrier;
    SSL* m_ssl;
    BIO* m_network;
};

} // namespace kelmora::engine
