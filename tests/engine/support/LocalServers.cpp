#include "support/LocalServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kelmora::engine::test {

namespace {

int bindLoopback(int type, unsigned short& port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool waitReadable(int fd, int wake)
{
    pollfd descriptors[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(descriptors, 2, -1) <= 0)
        return false;
    return !(descriptors[1].revents & POLLIN) && (descriptors[0].revents & POLLIN);
}

void sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t count = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
}

} // namespace

HttpTestServer::HttpTestServer()
{
    m_listener = bindLoopback(SOCK_STREAM, m_port);
    listen(m_listener, 128);
    if (pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] {
        while (waitReadable(m_listener, m_wake[0])) {
            int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_workers.emplace_back([this, client] { serve(client); });
        }
    });
}

HttpTestServer::~HttpTestServer()
{
    [[maybe_unused]] ssize_t woken = write(m_wake[1], "x", 1);
    m_thread.join();
    for (auto& worker : m_workers)
        worker.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

void HttpTestServer::serve(int client)
{
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd descriptor{client, POLLIN, 0};
        if (poll(&descriptor, 1, 10000) <= 0)
            break;
        ssize_t count = recv(client, chunk, sizeof chunk, 0);
        if (count <= 0)
            break;
        head.append(chunk, static_cast<std::size_t>(count));
    }
    ++m_requests;
    answer(client, std::move(head));
    // Let the peer read everything before the close, but never wait on it for long.
    shutdown(client, SHUT_WR);
    for (int round = 0; round < 20; ++round) {
        pollfd descriptor{client, POLLIN, 0};
        if (poll(&descriptor, 1, 100) <= 0 || recv(client, chunk, sizeof chunk, 0) <= 0)
            break;
    }
    close(client);
}

void HttpTestServer::answer(int client, std::string head)
{
    // Counted from the whole request to the answer's first byte: a time within the client's own wait for it.
    int now = ++m_atOnce;
    for (int most = m_mostAtOnce.load(); now > most && !m_mostAtOnce.compare_exchange_weak(most, now);) {
    }
    std::string body;
    std::string status = "200 OK";
    auto space = head.find(' ');
    std::string path = space == std::string::npos ? "" : head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    if (path.rfind("/bytes/", 0) == 0) {
        body = patternBody(std::stoul(path.substr(7)));
    } else if (path == "/host") {
        auto host = head.find("\r\nHost: ");
        body = host == std::string::npos ? "" : head.substr(host + 8, head.find("\r\n", host + 2) - host - 8);
    } else if (path.rfind("/drip/", 0) == 0) {
        // N pattern bytes in 64 KiB pieces, 20 ms apart: a transfer that is still under way for a while.
        std::string all = patternBody(std::stoul(path.substr(6)));
        --m_atOnce;
        sendAll(client,
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(all.size()) + "\r\nConnection: close\r\n\r\n");
        for (std::size_t sent = 0; sent < all.size(); sent += 65536) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sendAll(client, all.substr(sent, 65536));
        }
        return;
    } else if (path == "/generate_204") {
        status = "204 No Content";
    } else if (path.rfind("/slow/", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(path.substr(6))));
        status = "204 No Content";
    } else if (path.rfind("/sink/", 0) == 0) {
        std::size_t wanted = std::stoul(path.substr(6));
        std::size_t received = head.size() - std::min(head.size(), head.find("\r\n\r\n") + 4);
        char chunk[65536];
        while (received < wanted) {
            pollfd descriptor{client, POLLIN, 0};
            if (poll(&descriptor, 1, 10000) <= 0)
                break;
            ssize_t count = recv(client, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            received += static_cast<std::size_t>(count);
        }
        status = received == wanted ? "204 No Content" : "400 Bad Request";
    } else {
        status = "404 Not Found";
    }
    --m_atOnce;
    sendAll(client, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
}

FakeDnsServer::FakeDnsServer()
{
    m_socket = bindLoopback(SOCK_DGRAM, m_port);
    if (pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] {
        while (waitReadable(m_socket, m_wake[0])) {
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t count = recvfrom(m_socket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (count < 12)
                continue;
            ++m_queries;
            std::string answer(reinterpret_cast<char*>(query), static_cast<std::size_t>(count));
            answer[2] = static_cast<char>(0x81);
            answer[3] = static_cast<char>(0x80);
            std::size_t end = 12;
            while (end < answer.size() && answer[end] != 0)
                end += 1 + static_cast<unsigned char>(answer[end]);
            bool isA = end + 2 < answer.size() && answer[end + 2] == 1;
            if (isA) {
                answer[7] = 1;
                answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
            }
            sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
}

FakeDnsServer::~FakeDnsServer()
{
    [[maybe_unused]] ssize_t woken = write(m_wake[1], "x", 1);
    m_thread.join();
    close(m_socket);
    close(m_wake[0]);
    close(m_wake[1]);
}

TransportBridge::TransportBridge(Mode mode, std::string path, unsigned short target, std::string reply)
    : m_mode(mode), m_path(std::move(path)), m_target(target), m_reply(std::move(reply))
{
    m_listener = bindLoopback(SOCK_STREAM, m_port);
    listen(m_listener, 128);
    if (pipe(m_wake) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] {
        while (waitReadable(m_listener, m_wake[0])) {
            int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_accepted;
            m_workers.emplace_back([this, client] { serve(client); });
        }
    });
}

TransportBridge::~TransportBridge()
{
    [[maybe_unused]] ssize_t woken = write(m_wake[1], "x", 1);
    m_thread.join();
    for (auto& worker : m_workers)
        worker.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::vector<std::string> TransportBridge::heads() const
{
    std::lock_guard lock(m_mutex);
    return m_heads;
}

void TransportBridge::serve(int client)
{
    char chunk[16384];
    if (m_mode == Mode::FixedReply) {
        pollfd descriptor{client, POLLIN, 0};
        if (poll(&descriptor, 1, 5000) > 0)
            recv(client, chunk, sizeof chunk, 0);
        sendAll(client, m_reply);
        close(client);
        return;
    }
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd descriptor{client, POLLIN, 0};
        if (poll(&descriptor, 1, 10000) <= 0)
            break;
        ssize_t count = recv(client, chunk, sizeof chunk, 0);
        if (count <= 0)
            break;
        head.append(chunk, static_cast<std::size_t>(count));
    }
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
        close(client);
        return;
    }
    std::string rest = head.substr(end + 4);
    head.resize(end);
    {
        std::lock_guard lock(m_mutex);
        m_heads.push_back(head);
    }
    bool upgrade = m_mode == Mode::HttpUpgrade;
    std::string expected = (upgrade ? "GET " : "PUT ") + m_path + " HTTP/1.1";
    bool ok = head.rfind(expected, 0) == 0 && (!upgrade || head.find("\r\nUpgrade: websocket") != std::string::npos);
    if (!ok) {
        sendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        close(client);
        return;
    }
    sendAll(client, upgrade ? "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
                            : "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_target);
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(upstream);
        close(client);
        return;
    }
    sendAll(upstream, rest);
    pollfd descriptors[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    for (;;) {
        if (poll(descriptors, 2, 10000) <= 0)
            break;
        bool done = false;
        for (int i = 0; i < 2; ++i) {
            if (!(descriptors[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t count = recv(descriptors[i].fd, chunk, sizeof chunk, 0);
            if (count <= 0) {
                done = true;
                break;
            }
            sendAll(descriptors[1 - i].fd, std::string(chunk, static_cast<std::size_t>(count)));
        }
        if (done)
            break;
    }
    close(upstream);
    close(client);
}

SilentListener::SilentListener()
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 256);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    close(m_fd);
}

} // namespace kelmora::engine::test
