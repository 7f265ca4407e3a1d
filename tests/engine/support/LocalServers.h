#pragma once

#include "support/PatternBody.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::engine::test {

// A small HTTP/1.1 origin server on 127.0.0.1: "GET /bytes/N" answers N pattern bytes, "/host" answers the Host
// header it saw, "/generate_204" answers 204, "/slow/N" answers 204 after N ms, "/sink/N" reads an N-byte body and
// answers 204, "/drip/N" sends N pattern bytes in 64 KiB pieces 20 ms apart; every answer closes the connection.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] int requests() const { return m_requests.load(); }
    // The most requests that were being answered at one moment (from the whole request to the answer's first byte).
    [[nodiscard]] int mostAtOnce() const { return m_mostAtOnce.load(); }

private:
    void serve(int client);
    void answer(int client, std::string head);

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_atOnce{0};
    std::atomic<int> m_mostAtOnce{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// A TCP port on 127.0.0.1 that completes connections (the kernel's backlog) but never reads or answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A DNS server on 127.0.0.1 (UDP) that answers every A question with 127.0.0.1 and AAAA with nothing.
class FakeDnsServer {
public:
    FakeDnsServer();
    ~FakeDnsServer();
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] int queries() const { return m_queries.load(); }

private:
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

// A server of our own for the transports v2ray 4.34 lacks: it answers an HTTP upgrade (101) or an HTTP/1.1
// transport request (200) after checking the method and path, then relays the raw stream to 127.0.0.1:target.
// With a fixed reply instead, it answers every connection with those bytes and closes (a hostile server).
class TransportBridge {
public:
    enum class Mode { HttpUpgrade, Http, FixedReply };

    TransportBridge(Mode mode, std::string path, unsigned short target, std::string reply = {});
    ~TransportBridge();
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] int accepted() const { return m_accepted.load(); }
    // The request heads seen so far, for checks on what the client sent.
    [[nodiscard]] std::vector<std::string> heads() const;

private:
    void serve(int client);

    Mode m_mode;
    std::string m_path;
    unsigned short m_target;
    std::string m_reply;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

} // namespace kelmora::engine::test
