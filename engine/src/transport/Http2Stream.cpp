#include "transport/Http2Stream.h"

#include "common/Log.h"
#include "proto/GunFrame.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kelmora::engine {

namespace {

using Clock = std::chrono::steady_clock;

error_code protocolError()
{
    return make_error_code(boost::system::errc::protocol_error);
}

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Headers that HTTP/2 forbids or that the request's pseudo-headers already carry.
bool connectionSpecific(const std::string& name)
{
    return name == "host" || name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
           name == "transfer-encoding" || name == "upgrade" || name == "te" || name == "content-length";
}

} // namespace

// The connection and its one stream. Everything runs on the connection's strand: a reader coroutine feeds what
// the server sends into nghttp2 (so that WINDOW_UPDATE, SETTINGS and PING are answered whether or not anyone
// reads), the keep-alive coroutine pings an idle server, and readSome and write wait on timers used as events.
class Http2Stream::Session : public std::enable_shared_from_this<Http2Stream::Session> {
public:
    Session(std::unique_ptr<Stream> inner, Request request, const asio::any_io_executor& executor)
        : m_inner(std::move(inner)), m_request(std::move(request)), m_readable(executor), m_writable(executor),
          m_keepAliveTimer(executor)
    {
    }
    ~Session()
    {
        if (m_h2)
            nghttp2_session_del(m_h2);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool start(error_code& ec);
    void run();
    asio::awaitable<std::size_t> read(asio::mutable_buffer buffer, error_code& ec);
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec);
    asio::awaitable<bool> end();
    asio::awaitable<void> flush(error_code& ec);
    void close();

private:
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameSize,
                        const std::uint8_t* value, std::size_t valueSize, std::uint8_t, void* user);
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int onData(nghttp2_session*, std::uint8_t, std::int32_t streamId, const std::uint8_t* data, std::size_t size,
                      void* user);
    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode, void* user);
    static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size, std::uint32_t* flags,
                            nghttp2_data_source*, void* user);

    asio::awaitable<void> pump(std::shared_ptr<Session> self);
    asio::awaitable<void> keepAlive(std::shared_ptr<Session> self);
    asio::awaitable<void> waitOn(asio::steady_timer& event);
    void wake();
    void fail(error_code ec, const std::string& reason);
    void responseHeaders();
    void remoteEnd();
    [[nodiscard]] bool writable() const { return !m_closed && !m_failure && !m_streamClosed; }

    std::unique_ptr<Stream> m_inner;
    Request m_request;
    nghttp2_session* m_h2 = nullptr;
    std::int32_t m_streamId = -1;

    // Request body: what write() queued and nghttp2 has not yet taken into DATA frames.
    std::vector<std::uint8_t> m_sendQueue;
    std::size_t m_sendOffset = 0;
    bool m_endRequested = false;
    bool m_endSent = false;
    bool m_sending = false;
    std::vector<std::uint8_t> m_out; // frames gathered for one write to the carrier

    // Response body, decoded; the bytes before m_receivedOffset have been read.
    std::vector<std::uint8_t> m_received;
    std::size_t m_receivedOffset = 0;
    // While read() waits with nothing received: its buffer, which the response body fills first (what does not
    // fit goes to m_received), so a download is not copied once more on its way to the reader.
    class ReaderOutput final : public gun::Decoder::Output {
    public:
        explicit ReaderOutput(Session& session) : m_session(session) {}
        void put(const std::uint8_t* data, std::size_t size) override;

    private:
        Session& m_session;
    };
    ReaderOutput m_output{*this};
    asio::mutable_buffer m_reader;
    std::size_t m_readerFilled = 0;
    std::size_t m_unconsumed = 0; // DATA bytes not yet given back to the server's flow-control window
    gun::Decoder m_decoder;

    std::string m_status;
    std::string m_contentType;
    std::string m_grpcStatus;
    std::string m_grpcMessage;
    bool m_remoteEnded = false;
    bool m_streamClosed = false;
    bool m_closed = false;
    bool m_pingOutstanding = false;
    error_code m_failure;
    Clock::time_point m_lastReceived = Clock::now();

    asio::steady_timer m_readable;
    asio::steady_timer m_writable;
    asio::steady_timer m_keepAliveTimer;
};

bool Http2Stream::Session::start(error_code& ec)
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* option = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        ec = make_error_code(boost::system::errc::not_enough_memory);
        return false;
    }
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    // The window is given back as the application reads, so that the server never sends more than we hold.
    nghttp2_option_set_no_auto_window_update(option, 1);
    int rv = nghttp2_session_client_new2(&m_h2, callbacks, this, option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_option_del(option);
    if (rv != 0) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
        return false;
    }
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
    nghttp2_submit_settings(m_h2, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(m_h2, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);

    std::vector<std::pair<std::string, std::string>> fields{{":method", m_request.method},
                                                            {":scheme", m_request.tls ? "https" : "http"},
                                                            {":path", m_request.path},
                                                            {":authority", m_request.authority}};
    if (m_request.gun) {
        fields.emplace_back("content-type", "application/grpc");
        fields.emplace_back("te", "trailers");
    }
    bool userAgent = false;
    for (auto [name, value] : m_request.headers) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (connectionSpecific(name) || name.empty() || name.front() == ':')
            continue;
        userAgent = userAgent || name == "user-agent";
        fields.emplace_back(std::move(name), value);
    }
    if (!userAgent && !m_request.gun)
        fields.emplace_back("user-agent", "Go-http-client/2.0");
    std::vector<nghttp2_nv> nv;
    for (auto& [name, value] : fields) {
        nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                      name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider body{};
    body.read_callback = readBody;
    m_streamId = nghttp2_submit_request(m_h2, nullptr, nv.data(), nv.size(), &body, this);
    if (m_streamId < 0) {
        ec = protocolError();
        return false;
    }
    return true;
}

void Http2Stream::Session::run()
{
    auto executor = m_readable.get_executor();
    asio::co_spawn(executor, pump(shared_from_this()), asio::detached);
    if (m_request.idleTimeout.count() > 0)
        asio::co_spawn(executor, keepAlive(shared_from_this()), asio::detached);
}

void Http2Stream::Session::wake()
{
    m_readable.cancel();
    m_writable.cancel();
}

asio::awaitable<void> Http2Stream::Session::waitOn(asio::steady_timer& event)
{
    event.expires_at(asio::steady_timer::time_point::max());
    co_await event.async_wait(kAwait);
}

void Http2Stream::Session::fail(error_code ec, const std::string& reason)
{
    if (!m_failure && !m_closed && !reason.empty())
        logWarn(m_request.logTag, reason);
    if (!m_failure)
        m_failure = ec;
    wake();
}

void Http2Stream::Session::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_inner->close();
    m_keepAliveTimer.cancel();
    wake();
}

asio::awaitable<void> Http2Stream::Session::flush(error_code& ec)
{
    // One sender at a time: a second caller's frames are already in nghttp2's queue, and the sender takes them.
    if (m_sending)
        co_return;
    m_sending = true;
    while (!m_closed) {
        m_out.clear();
        while (m_out.size() < 64 * 1024) {
            const std::uint8_t* data = nullptr;
            ssize_t size = nghttp2_session_mem_send(m_h2, &data);
            if (size < 0) {
                fail(protocolError(), std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(size)));
                break;
            }
            if (size == 0)
                break;
            m_out.insert(m_out.end(), data, data + size);
        }
        if (m_out.empty())
            break;
        co_await m_inner->write(asio::buffer(m_out), ec);
        if (ec) {
            fail(ec, {});
            break;
        }
        m_writable.cancel();
    }
    m_sending = false;
    if (!ec && m_closed)
        ec = asio::error::operation_aborted;
}

asio::awaitable<void> Http2Stream::Session::pump(std::shared_ptr<Session> /*keepsAlive*/)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (!m_closed && !m_failure) {
        error_code ec;
        std::size_t size = co_await m_inner->readSome(asio::buffer(buffer), ec);
        if (ec) {
            // After the whole response the server may close the connection; that is no failure of the stream.
            if (!m_remoteEnded)
                fail(ec == asio::error::eof ? make_error_code(asio::error::connection_reset) : ec,
                     m_closed ? std::string{} : "the server closed the HTTP/2 connection");
            break;
        }
        m_lastReceived = Clock::now();
        if (m_pingOutstanding) {
            // Any frame shows the connection alive: the keep-alive check need not wait any longer.
            m_pingOutstanding = false;
            m_keepAliveTimer.cancel();
        }
        ssize_t used = nghttp2_session_mem_recv(m_h2, buffer.data(), size);
        if (used < 0) {
            fail(protocolError(), std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used)));
            break;
        }
        wake();
        // Acknowledgements and window updates go out at once.
        co_await flush(ec);
    }
    wake();
}

asio::awaitable<void> Http2Stream::Session::keepAlive(std::shared_ptr<Session> /*keepsAlive*/)
{
    while (!m_closed && !m_failure) {
        Clock::time_point due = m_lastReceived + m_request.idleTimeout;
        if (Clock::now() < due) {
            m_keepAliveTimer.expires_at(due);
            co_await m_keepAliveTimer.async_wait(kAwait);
            continue;
        }
        // The answer may come while the ping is still being written: the time and the flag are set first.
        Clock::time_point pinged = Clock::now();
        m_pingOutstanding = true;
        nghttp2_submit_ping(m_h2, NGHTTP2_FLAG_NONE, nullptr);
        error_code ec;
        co_await flush(ec);
        if (ec)
            break;
        if (m_lastReceived < pinged) {
            m_keepAliveTimer.expires_after(m_request.pingTimeout);
            co_await m_keepAliveTimer.async_wait(kAwait);
        }
        if (m_closed || m_failure)
            break;
        m_pingOutstanding = false;
        if (m_lastReceived < pinged) {
            fail(make_error_code(asio::error::timed_out), "the server did not answer a keep-alive ping within " +
                                                              std::to_string(m_request.pingTimeout.count()) + " ms");
            m_inner->close();
            break;
        }
    }
}

asio::awaitable<std::size_t> Http2Stream::Session::read(asio::mutable_buffer buffer, error_code& ec)
{
    while (true) {
        std::size_t size = 0;
        if (m_receivedOffset < m_received.size()) {
            size = std::min(buffer.size(), m_received.size() - m_receivedOffset);
            std::memcpy(buffer.data(), m_received.data() + m_receivedOffset, size);
            m_receivedOffset += size;
        } else if (m_remoteEnded) {
            ec = asio::error::eof;
            co_return 0;
        } else if (m_failure || m_closed) {
            ec = m_closed ? make_error_code(asio::error::operation_aborted) : m_failure;
            co_return 0;
        } else {
            m_reader = buffer;
            m_readerFilled = 0;
            co_await waitOn(m_readable);
            size = m_readerFilled;
            m_reader = {};
            m_readerFilled = 0;
            if (size == 0)
                continue;
        }
        // The server may send as much again as was read (framing included once the buffer is empty).
        std::size_t consumed = m_receivedOffset == m_received.size() ? m_unconsumed : std::min(size, m_unconsumed);
        if (m_receivedOffset == m_received.size()) {
            m_received.clear();
            m_receivedOffset = 0;
        } else if (m_receivedOffset >= 64 * 1024 && 2 * m_receivedOffset >= m_received.size()) {
            m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(m_receivedOffset));
            m_receivedOffset = 0;
        }
        if (consumed > 0 && !m_closed) {
            m_unconsumed -= consumed;
            nghttp2_session_consume(m_h2, m_streamId, consumed);
            if (nghttp2_session_want_write(m_h2)) {
                error_code ignored;
                co_await flush(ignored);
            }
        }
        ec = {};
        co_return size;
    }
}

void Http2Stream::Session::ReaderOutput::put(const std::uint8_t* data, std::size_t size)
{
    Session& session = m_session;
    // Only while the reader waits with nothing held back, so that the order stays: its buffer, then m_received.
    if (session.m_reader.size() > session.m_readerFilled && session.m_receivedOffset == session.m_received.size()) {
        const std::size_t direct = std::min(size, session.m_reader.size() - session.m_readerFilled);
        std::memcpy(static_cast<std::uint8_t*>(session.m_reader.data()) + session.m_readerFilled, data, direct);
        session.m_readerFilled += direct;
        data += direct;
        size -= direct;
    }
    session.m_received.insert(session.m_received.end(), data, data + size);
}

asio::awaitable<void> Http2Stream::Session::write(asio::const_buffer buffer, error_code& ec)
{
    if (!writable() || m_endRequested) {
        ec = m_failure ? m_failure : make_error_code(asio::error::broken_pipe);
        co_return;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer.data());
    std::size_t size = buffer.size();
    if (size == 0) {
        ec = {};
        co_return;
    }
    if (m_request.gun) {
        // One message per write, within what a server takes in one message.
        for (std::size_t offset = 0; offset < size;) {
            std::size_t piece = std::min(size - offset, gun::kMaxMessage - gun::kMaxHeader);
            std::uint8_t header[gun::kMaxHeader];
            std::size_t headerSize = gun::encodeHeader(piece, header);
            m_sendQueue.insert(m_sendQueue.end(), header, header + headerSize);
            m_sendQueue.insert(m_sendQueue.end(), data + offset, data + offset + piece);
            offset += piece;
        }
    } else {
        m_sendQueue.insert(m_sendQueue.end(), data, data + size);
    }
    nghttp2_session_resume_data(m_h2, m_streamId);
    while (true) {
        co_await flush(ec);
        if (ec)
            co_return;
        if (m_sendOffset == m_sendQueue.size() && !m_sending)
            break;
        if (!writable()) {
            ec = m_failure ? m_failure : make_error_code(asio::error::broken_pipe);
            co_return;
        }
        // The server's window is full, or another coroutine is sending: wait for either to change.
        co_await waitOn(m_writable);
    }
    ec = {};
}

asio::awaitable<bool> Http2Stream::Session::end()
{
    if (!writable())
        co_return false;
    m_endRequested = true;
    nghttp2_session_resume_data(m_h2, m_streamId);
    while (!m_endSent || m_sending) {
        error_code ec;
        co_await flush(ec);
        if (ec)
            co_return false;
        if (m_endSent && !m_sending)
            break;
        if (!writable())
            co_return false;
        co_await waitOn(m_writable);
    }
    co_return true;
}

ssize_t Http2Stream::Session::readBody(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t size,
                                       std::uint32_t* flags, nghttp2_data_source*, void* user)
{
    auto* self = static_cast<Session*>(user);
    std::size_t available = self->m_sendQueue.size() - self->m_sendOffset;
    if (available == 0) {
        if (!self->m_endRequested)
            return NGHTTP2_ERR_DEFERRED;
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        self->m_endSent = true;
        return 0;
    }
    std::size_t count = std::min(size, available);
    std::memcpy(out, self->m_sendQueue.data() + self->m_sendOffset, count);
    self->m_sendOffset += count;
    if (self->m_sendOffset == self->m_sendQueue.size()) {
        self->m_sendQueue.clear();
        self->m_sendOffset = 0;
    }
    return static_cast<ssize_t>(count);
}

int Http2Stream::Session::onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                                   std::size_t nameSize, const std::uint8_t* value, std::size_t valueSize, std::uint8_t,
                                   void* user)
{
    auto* self = static_cast<Session*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != self->m_streamId)
        return 0;
    std::string_view key(reinterpret_cast<const char*>(name), nameSize);
    std::string text(reinterpret_cast<const char*>(value), valueSize);
    if (key == ":status")
        self->m_status = text;
    else if (key == "content-type")
        self->m_contentType = text;
    else if (key == "grpc-status")
        self->m_grpcStatus = text;
    else if (key == "grpc-message")
        self->m_grpcMessage = text.substr(0, 200);
    return 0;
}

void Http2Stream::Session::responseHeaders()
{
    if (m_status != "200") {
        fail(protocolError(), "the server answered the HTTP/2 request with status " + m_status);
    } else if (m_request.gun && !startsWith(m_contentType, "application/grpc")) {
        fail(protocolError(), "the server answered the gRPC call with content-type \"" + m_contentType + "\"");
    } else {
        return;
    }
    nghttp2_submit_rst_stream(m_h2, NGHTTP2_FLAG_NONE, m_streamId, NGHTTP2_CANCEL);
}

void Http2Stream::Session::remoteEnd()
{
    if (m_request.gun && !m_grpcStatus.empty() && m_grpcStatus != "0") {
        fail(protocolError(), "the server ended the gRPC call with status " + m_grpcStatus +
                                  (m_grpcMessage.empty() ? "" : " (" + m_grpcMessage + ")"));
        return;
    }
    if (m_request.gun && !m_decoder.atBoundary()) {
        fail(protocolError(), "gun: the server ended the call inside a message");
        return;
    }
    m_remoteEnded = true;
}

int Http2Stream::Session::onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (frame->hd.stream_id != self->m_streamId)
        return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_RESPONSE)
        self->responseHeaders();
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && !self->m_failure)
        self->remoteEnd();
    self->wake();
    return 0;
}

int Http2Stream::Session::onData(nghttp2_session* session, std::uint8_t, std::int32_t streamId,
                                 const std::uint8_t* data, std::size_t size, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (streamId != self->m_streamId || self->m_failure) {
        nghttp2_session_consume(session, streamId, size);
        return 0;
    }
    self->m_unconsumed += size;
    if (!self->m_request.gun) {
        self->m_output.put(data, size);
    } else if (!self->m_decoder.feed(data, size, self->m_output)) {
        self->fail(protocolError(), self->m_decoder.error());
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, streamId, NGHTTP2_PROTOCOL_ERROR);
    }
    return 0;
}

int Http2Stream::Session::onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode, void* user)
{
    auto* self = static_cast<Session*>(user);
    if (streamId != self->m_streamId)
        return 0;
    self->m_streamClosed = true;
    if (!self->m_remoteEnded)
        self->fail(make_error_code(asio::error::connection_reset),
                   "the server reset the HTTP/2 stream (" + std::string(nghttp2_http2_strerror(errorCode)) + ")");
    self->wake();
    return 0;
}

asio::awaitable<std::unique_ptr<Stream>> Http2Stream::open(std::unique_ptr<Stream> inner, Request request,
                                                           error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    auto session = std::make_shared<Session>(std::move(inner), std::move(request), executor);
    if (!session->start(ec))
        co_return nullptr;
    session->run();
    co_await session->flush(ec);
    if (ec) {
        session->close();
        co_return nullptr;
    }
    co_return std::unique_ptr<Stream>(new Http2Stream(std::move(session)));
}

Http2Stream::~Http2Stream()
{
    m_session->close();
}

asio::awaitable<std::size_t> Http2Stream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    co_return co_await m_session->read(buffer, ec);
}

asio::awaitable<void> Http2Stream::write(asio::const_buffer buffer, error_code& ec)
{
    co_await m_session->write(buffer, ec);
}

asio::awaitable<bool> Http2Stream::shutdownWrite()
{
    co_return co_await m_session->end();
}

void Http2Stream::close()
{
    m_session->close();
}

} // namespace kelmora::engine
