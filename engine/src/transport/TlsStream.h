#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

namespace kelmora::engine {

using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

// A client TLS session over TCP. The context checks the server's certificate chain and name unless the document
// says "insecure"; a pinned certificate replaces the system's trust store.
class TlsStream final : public Stream {
public:
    // Throws ConfigError for an unusable pinned certificate.
    static std::shared_ptr<asio::ssl::context> makeContext(const TlsOptions& options);
    // Runs the handshake on `socket`; on failure ec carries OpenSSL's reason.
    static asio::awaitable<void> handshake(TlsSocket& socket, const TlsOptions& options, const std::string& server,
                                           error_code& ec);

    explicit TlsStream(TlsSocket socket) : m_socket(std::move(socket)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    void close() override;

private:
    TlsSocket m_socket;
};

} // namespace kelmora::engine
