/*
 * Binds a TCP listening socket and turns accepted connections into running sessions spread over
 * several io_contexts. listen() must succeed before startAccepting(), because the accept loop
 * reads the bound address at its start. The loop and the posted close both run on the acceptor's
 * strand, so they need no lock. Both use the server by plain pointer, so it has to outlive them,
 * and the context list must not be empty.
 */
#include "session/MixedServer.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "session/InboundSession.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace kelmora::engine {

MixedServer::MixedServer(const std::vector<asio::io_context*>& contexts, const SessionContext& context)
    : m_contexts(contexts), m_context(context), m_strand(asio::make_strand(*contexts.front())), m_acceptor(m_strand)
{
}

void MixedServer::listen(const std::string& address, std::uint16_t port)
{
    // One error code runs through the whole chain: a step is skipped once an earlier one failed,
    // so the message thrown at the end belongs to the first failure.
    error_code ec;
    auto ip = asio::ip::make_address(address.empty() ? "127.0.0.1" : address, ec);
    if (ec)
        throw ConfigError("inbound: bad listen address \"" + address + "\"");
    asio::ip::tcp::endpoint endpoint(ip, port);
    std::string where =
        "listen tcp " + (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(port);
    m_acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let another program bind the port while we listen and take its connections;
    // the port is taken exclusively instead (a restart is not held up by old connections there).
    using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!ec)
        m_acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
    if (!ec)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw ConfigError(where + ": " + ec.message());
    // Read back from the socket because port 0 lets the system choose one.
    m_port = m_acceptor.local_endpoint().port();
}

void MixedServer::startAccepting()
{
    asio::co_spawn(m_strand, acceptLoop(), asio::detached);
}

void MixedServer::close()
{
    asio::post(m_strand, [this] {
        error_code ec;
        m_acceptor.close(ec);
    });
}

asio::awaitable<void> MixedServer::acceptLoop()
{
    std::string tag = "inbound/mixed[" + m_context.inbound.tag + "]";
    logInfo(tag, "tcp server started at " + m_acceptor.local_endpoint().address().to_string() + ":" +
                     std::to_string(m_port));
    bool failing = false;
    for (;;) {
        // With three contexts the turns go 0, 1, 2, 0. The turn is taken before the accept, so a
        // failed accept uses one up too.
        asio::io_context& target = *m_contexts[m_next++ % m_contexts.size()];
        auto [ec, socket] = co_await m_acceptor.async_accept(asio::make_strand(target), kAwait);
        // Closing cancels a pending accept; the is_open() test also catches a close that came
        // during the pause below.
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open())
            break;
        if (ec) {
            // Out of descriptors or a similar passing fault: wait a moment instead of spinning, and say
            // so once, not for every waiting client.
            if (!failing)
                logError(tag, "accept: " + ec.message() + "; retrying every 100 ms until it succeeds");
            failing = true;
            asio::steady_timer pause(m_strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(kAwait);
            continue;
        }
        if (failing)
            logInfo(tag, "accept succeeds again");
        failing = false;
        error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        // The loop drops its pointer after this iteration, so from start() on the session's life
        // depends on other owners.
        auto session = std::make_shared<InboundSession>(std::move(socket), m_context, m_nextId++);
        session->start();
    }
}

} // namespace kelmora::engine
