#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace kelmora::engine {

// A client TLS session over TCP. The context checks the server's certificate chain and name unless the document
// says "insecure"; a pinned certificate replaces the system's trust store.
//
// OpenSSL works on the socket itself rather than through Asio's memory BIO pair: records go from the kernel straight
// into OpenSSL's read buffer, several records per receive, and a read hands over as many decrypted bytes as are
// ready. That saves two copies per record and most of the wake-ups of a bulk transfer.
//
// Sessions the server offers are kept per context, server and name, and the next connection there resumes one.
class TlsStream final : public Stream {
public:
    // Throws ConfigError for an unusable pinned certificate.
    static std::shared_ptr<asio::ssl::context> makeContext(const TlsOptions& options);
    // Runs the handshake on `socket` and returns the stream, or null with ec set to OpenSSL's reason.
    static asio::awaitable<std::unique_ptr<TlsStream>> connect(asio::ip::tcp::socket socket,
                                                               asio::ssl::context& context, const TlsOptions& options,
                                                               const std::string& server, error_code& ec);

    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    void close() override;
    // The handshake resumed a session the server gave an earlier connection.
    [[nodiscard]] bool resumed() const;

private:
    TlsStream(asio::ip::tcp::socket socket, SSL* ssl) : m_socket(std::move(socket)), m_ssl(ssl) {}
    // Waits for what OpenSSL asked for after a call returned `result`; false with ec set when the call failed.
    asio::awaitable<bool> await(int result, error_code& ec);

    asio::ip::tcp::socket m_socket;
    SSL* m_ssl;
    std::string m_cacheKey; // server and name: where the sessions this connection receives are kept
};

} // namespace kelmora::engine
