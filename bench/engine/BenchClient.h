#pragma once

#include <cstdint>
#include <string>

namespace kelmora::engine::bench {

// Blocking loopback helpers for the benchmark: a source that sends a fixed amount to every connection, an echo
// server, and a SOCKS5 client.
class ByteSource {
public:
    explicit ByteSource(std::uint64_t bytes, bool echo = false);
    ~ByteSource();
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
};

// Connects to 127.0.0.1:proxyPort and asks for 127.0.0.1:targetPort with SOCKS5; -1 on failure.
int socksConnect(std::uint16_t proxyPort, std::uint16_t targetPort);
int directConnect(std::uint16_t port);
// The resident set size of this process in KiB.
long residentKib();

} // namespace kelmora::engine::bench
