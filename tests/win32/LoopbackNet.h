#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/PatternBody.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Blocking Winsock helpers for the engine tests: a loopback origin server and the three ways a client asks the
// mixed inbound for a connection.

using kelmora::engine::test::patternBody;

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
std::uint16_t freePort();
// True when something accepts connections on 127.0.0.1:port.
bool portOpen(std::uint16_t port);

// An HTTP/1.1 origin server on 127.0.0.1: "GET /bytes/N" answers N pattern bytes and closes the connection.
class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] int requests() const { return m_requests.load(); }

private:
    void serve(SOCKET client);

    SOCKET m_listener = INVALID_SOCKET;
    std::uint16_t m_port = 0;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

enum class ProxyRequest { Socks5, HttpConnect, PlainHttp };
const char* name(ProxyRequest kind);

// Asks the proxy on 127.0.0.1:proxyPort for "GET /bytes/size" of the origin on 127.0.0.1:originPort and returns
// the response body; an error text beginning "error:" when any step fails.
std::string fetchThroughProxy(ProxyRequest kind, std::uint16_t proxyPort, std::uint16_t originPort, std::size_t size);
