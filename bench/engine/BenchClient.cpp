#include "BenchClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace kelmora::engine::bench {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool sendAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t count = send(fd, bytes, size, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool recvAll(int fd, void* data, std::size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t count = recv(fd, bytes, size, 0);
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

ByteSource::ByteSource(std::uint64_t bytes, bool echo)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(0);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listener, 4096);
    std::thread([listener = m_listener, bytes, echo] {
        for (;;) {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::thread([client, bytes, echo] {
                std::vector<char> buffer(256 * 1024, 'k');
                if (echo) {
                    for (;;) {
                        ssize_t count = recv(client, buffer.data(), buffer.size(), 0);
                        if (count <= 0 || !sendAll(client, buffer.data(), static_cast<std::size_t>(count)))
                            break;
                    }
                } else {
                    std::uint64_t left = bytes;
                    while (left > 0) {
                        std::size_t chunk = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
                        if (!sendAll(client, buffer.data(), chunk))
                            break;
                        left -= chunk;
                    }
                }
                close(client);
            }).detach();
        }
    }).detach();
}

ByteSource::~ByteSource()
{
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
}

int directConnect(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int socksConnect(std::uint16_t proxyPort, std::uint16_t targetPort)
{
    int fd = directConnect(proxyPort);
    if (fd < 0)
        return -1;
    const unsigned char greeting[] = {5, 1, 0};
    unsigned char reply[10];
    unsigned char request[] = {5,
                               1,
                               0,
                               1,
                               127,
                               0,
                               0,
                               1,
                               static_cast<unsigned char>(targetPort >> 8),
                               static_cast<unsigned char>(targetPort & 0xff)};
    if (!sendAll(fd, greeting, sizeof greeting) || !recvAll(fd, reply, 2) || reply[1] != 0 ||
        !sendAll(fd, request, sizeof request) || !recvAll(fd, reply, 10) || reply[1] != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long residentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

} // namespace kelmora::engine::bench
