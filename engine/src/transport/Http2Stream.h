#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine {

// One HTTP/2 request on a connection of its own (nghttp2), whose request and response bodies are the two
// directions of the stream: the HTTP transport over TLS, and the gRPC tunnel ("gun"), where each direction is a
// sequence of gRPC messages whose protobuf field 1 holds the bytes.
class Http2Stream final : public Stream {
public:
    struct Request {
        bool gun = false; // gRPC messages in both directions, content-type application/grpc, grpc-status checked
        bool tls = true;  // the :scheme, https or http (h2c)
        std::string method = "POST";
        std::string authority;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds idleTimeout{0};     // a PING after this long without a frame from the server; 0: none
        std::chrono::milliseconds pingTimeout{15000}; // how long the server has to answer it
        std::string logTag;
    };

    // Windows we advertise: what the server may send ahead of our reading it.
    static constexpr std::int32_t kStreamWindow = 1024 * 1024;
    static constexpr std::int32_t kConnectionWindow = 1024 * 1024;

    // Sends the connection preface, our SETTINGS and the request's HEADERS; does not wait for the response, since
    // a gRPC server may answer its headers only with its first message. A status other than 200 fails the reads.
    static asio::awaitable<std::unique_ptr<Stream>> open(std::unique_ptr<Stream> inner, Request request,
                                                         error_code& ec);
    ~Http2Stream() override;
    Http2Stream(const Http2Stream&) = delete;
    Http2Stream& operator=(const Http2Stream&) = delete;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    // Ends the request body (END_STREAM); the response goes on.
    asio::awaitable<bool> shutdownWrite() override;
    void close() override;

    class Session;

private:
    explicit Http2Stream(std::shared_ptr<Session> session) : m_session(std::move(session)) {}
    std::shared_ptr<Session> m_session;
};

} // namespace kelmora::engine
