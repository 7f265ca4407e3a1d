#include "transport/TlsStream.h"

#include "config/ConfigReader.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kelmora::engine {

std::shared_ptr<asio::ssl::context> TlsStream::makeContext(const TlsOptions& options)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    if (options.insecure) {
        context->set_verify_mode(asio::ssl::verify_none);
    } else {
        context->set_verify_mode(asio::ssl::verify_peer);
        if (options.certificatePem.empty()) {
            context->set_default_verify_paths();
        } else {
            error_code ec;
            context->add_certificate_authority(asio::buffer(options.certificatePem), ec);
            if (ec)
                throw ConfigError("tls: unusable certificate: " + ec.message());
        }
    }
    if (!options.alpn.empty()) {
        std::vector<unsigned char> wire;
        for (const std::string& protocol : options.alpn) {
            if (protocol.empty() || protocol.size() > 255)
                throw ConfigError("tls: bad ALPN value");
            wire.push_back(static_cast<unsigned char>(protocol.size()));
            wire.insert(wire.end(), protocol.begin(), protocol.end());
        }
        SSL_CTX_set_alpn_protos(native, wire.data(), static_cast<unsigned>(wire.size()));
    }
    return context;
}

asio::awaitable<void> TlsStream::handshake(TlsSocket& socket, const TlsOptions& options, const std::string& server,
                                           error_code& ec)
{
    const std::string& name = options.serverName.empty() ? server : options.serverName;
    SSL* ssl = socket.native_handle();
    // Asio asks OpenSSL to free its record buffers whenever they drain, which costs an allocation per record on a
    // busy stream; keep them for the life of the connection instead.
    SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    error_code parseError;
    asio::ip::make_address(name, parseError);
    bool isAddress = !parseError;
    if (!isAddress)
        SSL_set_tlsext_host_name(ssl, name.c_str());
    if (!options.insecure) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
    auto [error] = co_await socket.async_handshake(asio::ssl::stream_base::client, kAwait);
    ec = error;
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    auto [error, count] = co_await m_socket.async_read_some(buffer, kAwait);
    // A peer that closes TCP without close_notify ends the stream like an orderly close.
    ec = error == asio::ssl::error::stream_truncated ? error_code(asio::error::eof) : error;
    co_return count;
}

asio::awaitable<void> TlsStream::write(asio::const_buffer buffer, error_code& ec)
{
    auto [error, count] = co_await asio::async_write(m_socket, buffer, kAwait);
    (void)count;
    ec = error;
}

void TlsStream::close()
{
    error_code ec;
    m_socket.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.lowest_layer().close(ec);
}

} // namespace kelmora::engine
