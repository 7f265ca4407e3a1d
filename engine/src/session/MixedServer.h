#pragma once

#include "session/SessionContext.h"
#include "transport/Stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <vector>

namespace kelmora::engine {

// The listener of the mixed inbound: accepts connections and deals them out to the contexts in turn, each
// connection with its own strand and session.
class MixedServer {
public:
    // The listener lives on the first context.
    MixedServer(const std::vector<asio::io_context*>& contexts, const SessionContext& context);

    // Binds and listens; throws ConfigError with the reason when the port cannot be taken.
    void listen(const std::string& address, std::uint16_t port);
    void startAccepting();
    // Runs on any thread: the acceptor is closed on its own strand.
    void close();
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    asio::awaitable<void> acceptLoop();

    std::vector<asio::io_context*> m_contexts;
    std::size_t m_next = 0;
    const SessionContext& m_context;
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_port = 0;
    std::atomic<std::uint64_t> m_nextId{1};
};

} // namespace kelmora::engine
