#include "transport/TlsStream.h"

#include "config/ConfigReader.h"
#ifdef _WIN32
#include "system/WindowsRootStore.h"
#endif

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

namespace kelmora::engine {

namespace {

// OpenSSL's read buffer with read-ahead: room for several full records per receive.
constexpr std::size_t kReadAhead = 64 * 1024;

// OpenSSL 3.0's built-in order of groups.
constexpr const char* kGroups = "X25519:secp256r1:X448:secp521r1:secp384r1";

// Names the server and, unless the document says "insecure", the name or address its certificate must carry.
void prepare(SSL* ssl, const TlsOptions& options, const std::string& server)
{
    const std::string& name = options.serverName.empty() ? server : options.serverName;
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
}

// The sessions that the servers of one context offered (TLS 1.3 tickets, TLS 1.2 tickets or IDs), by server and
// name, for resuming the next connection there. Each is used once, as browsers do: a ticket used twice links two
// connections for an observer, and a server may refuse a second use anyway.
class SessionCache {
public:
    static constexpr std::size_t kPerServer = 4;

    ~SessionCache()
    {
        for (auto& [key, sessions] : m_sessions)
            for (SSL_SESSION* session : sessions)
                SSL_SESSION_free(session);
    }
    void put(const std::string& key, SSL_SESSION* session)
    {
        std::lock_guard lock(m_mutex);
        auto& sessions = m_sessions[key];
        sessions.push_back(session);
        if (sessions.size() > kPerServer) {
            SSL_SESSION_free(sessions.front());
            sessions.pop_front();
        }
    }
    // The newest session still usable, owned by the caller; null when there is none.
    SSL_SESSION* take(const std::string& key)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sessions.find(key);
        if (found == m_sessions.end())
            return nullptr;
        auto& sessions = found->second;
        while (!sessions.empty()) {
            SSL_SESSION* session = sessions.back();
            sessions.pop_back();
            if (SSL_SESSION_is_resumable(session) == 1)
                return session;
            SSL_SESSION_free(session);
        }
        return nullptr;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::deque<SSL_SESSION*>> m_sessions;
};

int contextCacheIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void*, void* cache, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<SessionCache*>(cache); });
    return index;
}

// The cache key of a connection, owned by its TlsStream.
int connectionKeyIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int onNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* cache = static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextCacheIndex()));
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, connectionKeyIndex()));
    if (cache == nullptr || key == nullptr)
        return 0;
    cache->put(*key, session);
    return 1; // the cache holds the reference now
}

// Empties the thread's error queue before a call whose failure SSL_get_error must read. The queue is almost
// always empty already, and looking costs a tenth of clearing it (about 140 ns a call), which a bulk transfer pays
// once or twice per record.
void clearErrors()
{
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

// The error code for a failed OpenSSL call, in the categories Asio's own TLS stream uses.
error_code sslFailure(int sslError)
{
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return asio::error::eof;
    unsigned long queued = ERR_get_error();
    if (sslError == SSL_ERROR_SYSCALL && queued == 0) {
#ifdef _WIN32
        int system = WSAGetLastError();
#else
        int system = errno;
#endif
        return system != 0 ? error_code(system, asio::error::get_system_category()) : error_code(asio::error::eof);
    }
    if (queued == 0)
        return asio::error::connection_aborted;
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return asio::ssl::error::stream_truncated;
    return {static_cast<int>(queued), asio::error::get_ssl_category()};
}

} // namespace

std::shared_ptr<asio::ssl::context> TlsStream::makeContext(const TlsOptions& options)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // A server's request to renegotiate is refused: reads and writes of one stream never wait on each other.
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    // The key exchange groups in OpenSSL's own default order, whatever the system's OpenSSL configuration says: a
    // system list that puts P-384 first makes every handshake send a P-384 share, which OpenSSL 3.0 computes with
    // its generic big-number code at about 1.5 ms a share on each side.
    SSL_CTX_set1_groups_list(native, kGroups);
    if (options.insecure) {
        context->set_verify_mode(asio::ssl::verify_none);
    } else {
        context->set_verify_mode(asio::ssl::verify_peer);
        if (options.certificatePem.empty()) {
#ifdef _WIN32
            addWindowsRootCertificates(native);
#else
            context->set_default_verify_paths();
#endif
        } else {
            error_code ec;
            context->add_certificate_authority(asio::buffer(options.certificatePem), ec);
            if (ec)
                throw ConfigError("tls: unusable certificate: " + ec.message());
        }
    }
    // Sessions are kept by the engine (onNewSession) and offered again by TlsStream::connect.
    SSL_CTX_set_ex_data(native, contextCacheIndex(), new SessionCache);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(native, onNewSession);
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

asio::awaitable<std::unique_ptr<TlsStream>> TlsStream::connect(asio::ip::tcp::socket socket,
                                                               asio::ssl::context& context, const TlsOptions& options,
                                                               const std::string& server, error_code& ec)
{
    ERR_clear_error();
    SSL* ssl = SSL_new(context.native_handle());
    if (ssl == nullptr) {
        ec = sslFailure(SSL_ERROR_SSL);
        co_return nullptr;
    }
    std::unique_ptr<TlsStream> stream(new TlsStream(std::move(socket), ssl));
    prepare(ssl, options, server);
    // A session the same server gave before: the handshake resumes it, or falls back to a full one when the
    // server no longer takes it.
    stream->m_cacheKey = server + "|" + (options.serverName.empty() ? server : options.serverName);
    SSL_set_ex_data(ssl, connectionKeyIndex(), &stream->m_cacheKey);
    if (auto* cache = static_cast<SessionCache*>(SSL_CTX_get_ex_data(context.native_handle(), contextCacheIndex()))) {
        if (SSL_SESSION* session = cache->take(stream->m_cacheKey)) {
            SSL_set_session(ssl, session);
            SSL_SESSION_free(session);
        }
    }
    SSL_set_read_ahead(ssl, 1);
    SSL_set_default_read_buffer_len(ssl, kReadAhead);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
    stream->m_socket.non_blocking(true, ec);
    if (ec)
        co_return nullptr;
    if (SSL_set_fd(ssl, static_cast<int>(stream->m_socket.native_handle())) != 1) {
        ec = sslFailure(SSL_ERROR_SSL);
        co_return nullptr;
    }
    SSL_set_connect_state(ssl);
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl);
        if (result == 1)
            co_return stream;
        bool again = co_await stream->await(result, ec);
        if (!again)
            co_return nullptr;
    }
}

bool TlsStream::resumed() const
{
    return SSL_session_reused(m_ssl) == 1;
}

TlsStream::~TlsStream()
{
    close();
    // Closing without close_notify is the engine's own choice (the relay ended); OpenSSL would otherwise take the
    // session, and the ticket it came with, out of use.
    SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(m_ssl);
}

asio::awaitable<bool> TlsStream::await(int result, error_code& ec)
{
    int sslError = SSL_get_error(m_ssl, result);
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
        ec = sslFailure(sslError);
        co_return false;
    }
    auto direction = sslError == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    auto [error] = co_await m_socket.async_wait(direction, kAwait);
    // The descriptor is closed once close() ran; OpenSSL must not touch that number again.
    ec = error ? error : (m_socket.is_open() ? error_code() : error_code(asio::error::operation_aborted));
    co_return !ec;
}

asio::awaitable<std::size_t> TlsStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    auto* data = static_cast<unsigned char*>(buffer.data());
    std::size_t total = 0;
    while (total < buffer.size()) {
        if (!m_socket.is_open()) {
            ec = asio::error::operation_aborted;
            break;
        }
        clearErrors();
        std::size_t count = 0;
        int result = SSL_read_ex(m_ssl, data + total, buffer.size() - total, &count);
        if (result == 1) {
            total += count;
            // Hand over what is decrypted once nothing more is buffered, rather than asking the socket again.
            if (SSL_has_pending(m_ssl) == 0)
                break;
            continue;
        }
        // Bytes already decrypted go out first; a failure shows again on the next call.
        if (total > 0)
            break;
        bool again = co_await await(result, ec);
        if (!again)
            break;
    }
    if (total > 0)
        ec = {};
    // A peer that closes TCP without close_notify ends the stream like an orderly close.
    else if (ec == asio::ssl::error::stream_truncated)
        ec = asio::error::eof;
    co_return total;
}

asio::awaitable<void> TlsStream::write(asio::const_buffer buffer, error_code& ec)
{
    const auto* data = static_cast<const unsigned char*>(buffer.data());
    std::size_t done = 0;
    while (done < buffer.size()) {
        if (!m_socket.is_open()) {
            ec = asio::error::operation_aborted;
            co_return;
        }
        clearErrors();
        std::size_t count = 0;
        int result = SSL_write_ex(m_ssl, data + done, buffer.size() - done, &count);
        if (result == 1) {
            done += count;
            continue;
        }
        bool again = co_await await(result, ec);
        if (!again)
            co_return;
    }
    ec = {};
}

void TlsStream::close()
{
    error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}

} // namespace kelmora::engine
