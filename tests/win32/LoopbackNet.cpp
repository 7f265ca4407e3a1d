/*
 * Runs a small HTTP origin on loopback and plays the client that reaches it through a proxy, with
 * blocking sockets on both sides. A fetch connects to the proxy, does the handshake its kind
 * needs, sends one GET and reads until the peer closes. The server gives each connection its own
 * thread and closes after one response, which is what ends that read. Winsock must already be
 * started in the process. A failed fetch comes back as text, while failing to get a port or a
 * listener throws.
 */
#include "LoopbackNet.h"

#include <stdexcept>

namespace {

// The limit holds for one recv, not for a whole transfer: a peer that keeps sending small pieces
// can hold a read loop longer than 20 seconds.
constexpr DWORD kReceiveTimeoutMs = 20000;

// Takes the port in host order. Port 0 lets bind choose a free one, which getsockname then
// reports.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Closes the socket with the object.
class Socket {
public:
    // Takes ownership of the handle. INVALID_SOCKET is accepted, so the result of a failed connect
    // can be wrapped before it is checked.
    explicit Socket(SOCKET socket) : m_socket(socket) {}
    ~Socket() {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    // A copy would close the same handle twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] SOCKET get() const { return m_socket; }

private:
    SOCKET m_socket;
};

// The caller owns the returned socket; on failure nothing is left open.
SOCKET connectTo(std::uint16_t port) {
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET)
        return socket;
    // Winsock reads this option as a DWORD of milliseconds, not as a timeval.
    DWORD timeout = kReceiveTimeoutMs;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address = loopback(port);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

// One send may take only part of the data, so the loop goes on from what was accepted. An empty
// string succeeds without a call.
bool sendAll(SOCKET socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        int count = send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// On false, out still has the full size with zeros where nothing arrived, so its content counts
// only after true.
bool receiveExactly(SOCKET socket, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        int count = recv(socket, out.data() + got, static_cast<int>(size - got), 0);
        if (count <= 0)
            return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

// Reads up to the blank line that ends an HTTP head; nothing of what follows.
bool receiveHead(SOCKET socket, std::string& head) {
    head.clear();
    char byte = 0;
    // Reading one byte at a time leaves the tunnelled bytes after a CONNECT answer in the socket
    // for the next reader. A head that reaches 16384 bytes without its blank line fails.
    while (head.size() < 16384 && recv(socket, &byte, 1, 0) == 1) {
        head += byte;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return true;
    }
    return false;
}

// A close, an error and a timeout all end the read with whatever came before, so the caller has to
// judge whether the data is complete.
std::string receiveToEnd(SOCKET socket) {
    std::string data;
    char chunk[16384];
    for (;;) {
        int count = recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0)
            return data;
        data.append(chunk, static_cast<std::size_t>(count));
    }
}

std::string originRequest(std::uint16_t originPort, std::size_t size, bool absolute) {
    std::string authority = "127.0.0.1:" + std::to_string(originPort);
    std::string target = (absolute ? "http://" + authority : std::string()) + "/bytes/" + std::to_string(size);
    return "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
}

bool socks5Connect(SOCKET socket, std::uint16_t originPort) {
    std::string reply;
    // Offers version 5 with one method, no authentication. The explicit length keeps the zero
    // byte, at which a plain literal would end.
    if (!sendAll(socket, std::string("\x05\x01\x00", 3)) || !receiveExactly(socket, 2, reply) || reply[1] != 0)
        return false;
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes high byte first: 8080 is sent as 31, then 144.
    request += static_cast<char>(originPort >> 8);
    request += static_cast<char>(originPort & 0xff);
    // The answer for an IPv4 bound address is ten bytes.
    return sendAll(socket, request) && receiveExactly(socket, 10, reply) && reply[0] == 5 && reply[1] == 0;
}

bool httpConnect(SOCKET socket, std::uint16_t originPort) {
    std::string authority = "127.0.0.1:" + std::to_string(originPort);
    std::string head;
    return sendAll(socket, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n") &&
           receiveHead(socket, head) && head.find(" 200") != std::string::npos;
}

} // namespace

// The socket is bound but never listens, and it closes on return, so the port is free for the
// caller but not reserved.
std::uint16_t freePort() {
    Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

// The probe is a real connection that closes at once; LoopbackHttpServer does not count it, since
// no request head arrives.
bool portOpen(std::uint16_t port) {
    Socket socket(connectTo(port));
    return socket.get() != INVALID_SOCKET;
}

LoopbackHttpServer::LoopbackHttpServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = loopback(0);
    int length = sizeof address;
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    m_port = ntohs(address.sin_port);
    // The thread starts last because it uses the listener, which must be listening by then.
    m_thread = std::thread([this] {
        for (;;) {
            SOCKET client = accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            // Only the accept thread adds workers, and the destructor walks the list after joining
            // that thread, so no lock is needed.
            m_workers.emplace_back([this, client] { serve(client); });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Closing the listener ends the blocked accept.
    closesocket(m_listener);
    m_thread.join();
    for (std::thread& worker : m_workers)
        worker.join();
}

void LoopbackHttpServer::serve(SOCKET client) {
    Socket socket(client);
    DWORD timeout = kReceiveTimeoutMs;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string head;
    if (!receiveHead(client, head))
        return;
    // Counts complete heads, including those answered with 404.
    ++m_requests;
    std::string status = "200 OK";
    std::string body;
    // In "GET /bytes/5 HTTP/1.1" the path starts at 4 and the next space is at 12, which gives
    // "/bytes/5"; dropping 7 characters leaves "5". A full URL as target gets 404, so the proxy
    // must have reduced it to the path.
    std::size_t pathStart = head.find(' ') + 1;
    std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    if (path.rfind("/bytes/", 0) == 0)
        body = patternBody(std::stoul(path.substr(7)));
    else
        status = "404 Not Found";
    sendAll(client, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
    // Half-closing ends the response for the client while this side can still read.
    shutdown(client, SD_SEND);
    // Let the client read everything before the socket goes away.
    receiveToEnd(client);
}

const char* name(ProxyRequest kind) {
    switch (kind) {
    case ProxyRequest::Socks5:
        return "SOCKS5";
    case ProxyRequest::HttpConnect:
        return "HTTP CONNECT";
    case ProxyRequest::PlainHttp:
        return "plain HTTP";
    }
    return "?";
}

std::string fetchThroughProxy(ProxyRequest kind, std::uint16_t proxyPort, std::uint16_t originPort, std::size_t size) {
    Socket socket(connectTo(proxyPort));
    if (socket.get() == INVALID_SOCKET)
        return "error: cannot connect to the proxy";
    // Plain HTTP needs no handshake; the other kinds must finish theirs before the GET, which then
    // travels through the tunnel.
    if (kind == ProxyRequest::Socks5 && !socks5Connect(socket.get(), originPort))
        return "error: SOCKS5 handshake failed";
    if (kind == ProxyRequest::HttpConnect && !httpConnect(socket.get(), originPort))
        return "error: CONNECT refused";
    if (!sendAll(socket.get(), originRequest(originPort, size, kind == ProxyRequest::PlainHttp)))
        return "error: cannot send the request";
    std::string response = receiveToEnd(socket.get());
    std::size_t headEnd = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200 ", 0) != 0 || headEnd == std::string::npos)
        return "error: no 200 answer: " + response.substr(0, 200);
    return response.substr(headEnd + 4);
}
