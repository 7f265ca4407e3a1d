#include "transport/TlsOverStream.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>

namespace kelmora::engine {

namespace {

constexpr std::size_t kChunk = 16 * 1024;

error_code sslFailure(int sslError)
{
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return asio::error::eof;
    unsigned long queued = ERR_get_error();
    if (queued == 0)
        return asio::error::connection_aborted;
    return {static_cast<int>(queued), asio::error::get_ssl_category()};
}

} // namespace

asio::awaitable<std::unique_ptr<TlsOverStream>> TlsOverStream::connect(std::unique_ptr<Stream> carrier,
                                                                       asio::ssl::context& context,
                                                                       const std::string& server, error_code& ec)
{
    ERR_clear_error();
    SSL* ssl = SSL_new(context.native_handle());
    BIO* inner = nullptr;
    BIO* network = nullptr;
    if (ssl == nullptr || BIO_new_bio_pair(&inner, 0, &network, 0) != 1) {
        SSL_free(ssl);
        ec = sslFailure(SSL_ERROR_SSL);
        co_return nullptr;
    }
    SSL_set_bio(ssl, inner, inner);
    std::unique_ptr<TlsOverStream> stream(new TlsOverStream(std::move(carrier), ssl, network));
    error_code parseError;
    asio::ip::make_address(server, parseError);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (parseError) {
        SSL_set_tlsext_host_name(ssl, server.c_str());
        X509_VERIFY_PARAM_set1_host(param, server.c_str(), server.size());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, server.c_str());
    }
    SSL_set_connect_state(ssl);
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl);
        if (result == 1) {
            co_await stream->flush(ec);
            co_return ec ? nullptr : std::move(stream);
        }
        if (!co_await stream->proceed(result, ec))
            co_return nullptr;
    }
}

TlsOverStream::~TlsOverStream()
{
    m_carrier->close();
    SSL_free(m_ssl); // frees the inner BIO with it
    BIO_free(m_network);
}

asio::awaitable<void> TlsOverStream::flush(error_code& ec)
{
    std::array<char, kChunk> chunk;
    for (;;) {
        int count = BIO_read(m_network, chunk.data(), static_cast<int>(chunk.size()));
        if (count <= 0)
            co_return;
        co_await m_carrier->write(asio::buffer(chunk.data(), static_cast<std::size_t>(count)), ec);
        if (ec)
            co_return;
    }
}

asio::awaitable<bool> TlsOverStream::proceed(int result, error_code& ec)
{
    int sslError = SSL_get_error(m_ssl, result);
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
        ec = sslFailure(sslError);
        co_return false;
    }
    co_await flush(ec);
    if (ec)
        co_return false;
    if (sslError == SSL_ERROR_WANT_READ) {
        // Never read more than the pair can take: what OpenSSL has not consumed yet stays in its buffer.
        std::array<char, kChunk> chunk;
        std::size_t room = std::min(chunk.size(), BIO_ctrl_get_write_guarantee(m_network));
        if (room == 0) {
            ec = asio::error::no_buffer_space;
            co_return false;
        }
        std::size_t count = co_await m_carrier->readSome(asio::buffer(chunk.data(), room), ec);
        if (count == 0) {
            if (!ec)
                ec = asio::error::eof;
            co_return false;
        }
        BIO_write(m_network, chunk.data(), static_cast<int>(count));
    }
    co_return true;
}

asio::awaitable<std::size_t> TlsOverStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    for (;;) {
        ERR_clear_error();
        std::size_t count = 0;
        int result = SSL_read_ex(m_ssl, buffer.data(), buffer.size(), &count);
        if (result == 1) {
            ec = {};
            co_return count;
        }
        if (!co_await proceed(result, ec)) {
            if (ec == asio::ssl::error::stream_truncated)
                ec = asio::error::eof;
            co_return 0;
        }
    }
}

asio::awaitable<void> TlsOverStream::write(asio::const_buffer buffer, error_code& ec)
{
    const auto* data = static_cast<const unsigned char*>(buffer.data());
    std::size_t done = 0;
    while (done < buffer.size()) {
        ERR_clear_error();
        std::size_t count = 0;
        int result = SSL_write_ex(m_ssl, data + done, buffer.size() - done, &count);
        if (result == 1) {
            done += count;
            co_await flush(ec);
            if (ec)
                co_return;
            continue;
        }
        if (!co_await proceed(result, ec))
            co_return;
    }
    ec = {};
}

} // namespace kelmora::engine
