#include "transport/WebSocketStream.h"

#include "transport/HttpResponseHead.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kelmora::engine {

namespace {

namespace opcode {
constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xa;
} // namespace opcode

// The GUID that Sec-WebSocket-Accept hashes with the key (RFC 6455 1.3).
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool isHost(const std::string& name)
{
    return name.size() == 4 && std::equal(name.begin(), name.end(), "host", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string base64(const unsigned char* data, std::size_t size)
{
    std::string out(4 * ((size + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string expectedAccept(const std::string& key)
{
    std::string material = key + std::string(kAcceptGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(material.data(), material.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        return {};
    return base64(digest, size);
}

// The value of a header field of a response head, found without regard to case; empty when it is absent.
std::string fieldValue(const std::string& head, std::string_view name)
{
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        std::size_t lineEnd = head.find("\r\n", lineStart);
        std::string_view line(head.data() + lineStart,
                              (lineEnd == std::string::npos ? head.size() : lineEnd) - lineStart);
        std::size_t colon = line.find(':');
        if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
        lineStart = lineEnd;
    }
    return {};
}

error_code protocolError()
{
    return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
}

// XORs `size` bytes with the masking key, its bytes in memory order (RFC 6455 5.3).
void applyMask(std::uint8_t* data, std::size_t size, std::uint32_t mask)
{
    std::uint8_t key[8];
    std::memcpy(key, &mask, 4);
    std::memcpy(key + 4, &mask, 4);
    std::uint64_t wide = 0;
    std::memcpy(&wide, key, 8);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] ^= key[i % 4];
}

} // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<Stream> next, const asio::any_io_executor& executor)
    : m_next(std::move(next)), m_sent(executor)
{
}

WebSocketStream::~WebSocketStream()
{
    m_next->close();
}

asio::awaitable<std::unique_ptr<Stream>> WebSocketStream::open(std::unique_ptr<Stream> next,
                                                               const TransportOptions& options,
                                                               const std::string& defaultHost, error_code& ec)
{
    std::string host = defaultHost;
    for (const auto& [name, value] : options.headers) {
        if (isHost(name))
            host = value;
    }
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        ec = protocolError();
        co_return nullptr;
    }
    const std::string key = base64(nonce, sizeof nonce);
    const std::string path = options.path.empty() ? "/" : options.path;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Go-http-client/1.1\r\n";
    for (const auto& [name, value] : options.headers) {
        if (!isHost(name))
            request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    co_await next->write(asio::buffer(request), ec);
    if (ec)
        co_return nullptr;
    auto executor = co_await asio::this_coro::executor;
    std::unique_ptr<WebSocketStream> stream(new WebSocketStream(std::move(next), executor));
    std::string head;
    std::vector<std::uint8_t> rest;
    if (!co_await HttpResponseHead::read(*stream->m_next, 101, rest, ec, &head))
        co_return nullptr;
    stream->hold(rest.data(), rest.size());
    if (fieldValue(head, "Sec-WebSocket-Accept") != expectedAccept(key)) {
        ec = protocolError();
        co_return nullptr;
    }
    co_return stream;
}

std::uint32_t WebSocketStream::nextMask()
{
    // Masking keys come from OpenSSL's generator, 64 at a time.
    if (m_maskOffset + 4 > m_masks.size()) {
        RAND_bytes(m_masks.data(), static_cast<int>(m_masks.size()));
        m_maskOffset = 0;
    }
    std::uint32_t mask = 0;
    std::memcpy(&mask, m_masks.data() + m_maskOffset, 4);
    m_maskOffset += 4;
    return mask;
}

void WebSocketStream::appendFrame(std::uint8_t code, const std::uint8_t* payload, std::size_t size,
                                  std::vector<std::uint8_t>& out)
{
    out.push_back(static_cast<std::uint8_t>(0x80 | code)); // FIN
    if (size < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | size));
    } else if (size <= 0xffff) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> shift));
    }
    const std::uint32_t mask = nextMask();
    const auto* maskBytes = reinterpret_cast<const std::uint8_t*>(&mask);
    out.insert(out.end(), maskBytes, maskBytes + 4);
    std::size_t start = out.size();
    out.insert(out.end(), payload, payload + size);
    applyMask(out.data() + start, size, mask);
}

WebSocketStream::Parse WebSocketStream::parseFrame(const std::uint8_t* data, std::size_t available,
                                                   std::size_t& consumed)
{
    if (available < 2)
        return Parse::NeedMore;
    const std::uint8_t code = data[0] & 0x0f;
    const bool fin = (data[0] & 0x80) != 0;
    // No extension is negotiated, so the reserved bits stay clear; a server never masks (RFC 6455 5.1, 5.2).
    if ((data[0] & 0x70) != 0 || (data[1] & 0x80) != 0)
        return Parse::Failed;
    std::uint64_t length = data[1] & 0x7f;
    std::size_t headerSize = 2;
    if (length == 126) {
        if (available < 4)
            return Parse::NeedMore;
        length = (std::uint64_t{data[2]} << 8) | data[3];
        headerSize = 4;
    } else if (length == 127) {
        if (available < 10)
            return Parse::NeedMore;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | data[i];
        if ((length >> 63) != 0)
            return Parse::Failed;
        headerSize = 10;
    }
    if (code >= opcode::kClose) {
        if (!fin || length > kMaxControlPayload ||
            (code != opcode::kClose && code != opcode::kPing && code != opcode::kPong))
            return Parse::Failed;
        if (available < headerSize + length)
            return Parse::NeedMore;
        const std::uint8_t* payload = data + headerSize;
        if (code == opcode::kPing) {
            appendFrame(opcode::kPong, payload, static_cast<std::size_t>(length), m_control);
        } else if (code == opcode::kClose) {
            // The close is answered with the status it carried, and the stream ends.
            if (length == 1)
                return Parse::Failed;
            appendFrame(opcode::kClose, payload, length >= 2 ? 2 : 0, m_control);
            m_closed = true;
        }
        consumed = headerSize + static_cast<std::size_t>(length);
        return Parse::Control;
    }
    if (code != opcode::kContinuation && code != opcode::kText && code != opcode::kBinary)
        return Parse::Failed;
    consumed = headerSize;
    m_payloadLeft = length;
    return Parse::Data;
}

void WebSocketStream::makeRoom(std::size_t size)
{
    const std::size_t kept = held();
    if (m_inputStart > 0) {
        if (kept > 0)
            std::memmove(m_input.get(), m_input.get() + m_inputStart, kept);
        m_inputStart = 0;
        m_inputEnd = kept;
    }
    if (m_inputCapacity - m_inputEnd < size) {
        const std::size_t capacity = std::max(kept + size, kReadSize);
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (kept > 0)
            std::memcpy(grown.get(), m_input.get(), kept);
        m_input = std::move(grown);
        m_inputCapacity = capacity;
    }
}

void WebSocketStream::hold(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    makeRoom(size);
    std::memcpy(m_input.get() + m_inputEnd, data, size);
    m_inputEnd += size;
}

std::size_t WebSocketStream::unframe(std::uint8_t* data, std::size_t size)
{
    std::size_t read = 0;
    std::size_t written = 0;
    while (read < size && !m_closed && !m_failed) {
        if (m_payloadLeft > 0) {
            std::size_t take = std::min<std::uint64_t>(m_payloadLeft, size - read);
            if (written != read)
                std::memmove(data + written, data + read, take);
            read += take;
            written += take;
            m_payloadLeft -= take;
            continue;
        }
        std::size_t consumed = 0;
        Parse parsed = parseFrame(data + read, size - read, consumed);
        if (parsed == Parse::NeedMore) {
            hold(data + read, size - read);
            break;
        }
        if (parsed == Parse::Failed)
            m_failed = true;
        else
            read += consumed;
    }
    return written;
}

asio::awaitable<std::size_t> WebSocketStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    auto* out = static_cast<std::uint8_t*>(buffer.data());
    const std::size_t room = buffer.size();
    std::size_t total = 0;
    for (;;) {
        // The payload of every frame already here, as far as the reader's buffer goes.
        while (total < room && !m_closed && !m_failed && held() > 0) {
            if (m_payloadLeft > 0) {
                std::size_t take = std::min<std::uint64_t>({m_payloadLeft, held(), room - total});
                std::memcpy(out + total, m_input.get() + m_inputStart, take);
                m_inputStart += take;
                m_payloadLeft -= take;
                total += take;
                continue;
            }
            std::size_t consumed = 0;
            Parse parsed = parseFrame(m_input.get() + m_inputStart, held(), consumed);
            if (parsed == Parse::NeedMore)
                break;
            if (parsed == Parse::Failed)
                m_failed = true;
            else
                m_inputStart += consumed;
        }
        if (!m_control.empty() && !m_sending) {
            std::vector<std::uint8_t> none;
            error_code sendError;
            co_await send(none, sendError);
        }
        if (total > 0) {
            ec = {};
            co_return total;
        }
        if (m_failed) {
            ec = protocolError();
            co_return 0;
        }
        if (m_closed) {
            ec = asio::error::eof;
            co_return 0;
        }
        // All that is left here is an incomplete header, if anything.
        std::size_t count = 0;
        if (room >= kReadSize) {
            // The header goes to the front of the reader's buffer, the carrier's bytes after it, and the frames
            // are taken apart there.
            const std::size_t kept = held();
            if (kept > 0)
                std::memcpy(out, m_input.get() + m_inputStart, kept);
            m_inputStart = m_inputEnd = 0;
            count = co_await m_next->readSome(asio::buffer(out + kept, room - kept), ec);
            if (count > 0) {
                total = unframe(out, kept + count);
                continue;
            }
        } else {
            makeRoom(kReadSize);
            count =
                co_await m_next->readSome(asio::buffer(m_input.get() + m_inputEnd, m_inputCapacity - m_inputEnd), ec);
            m_inputEnd += count;
        }
        if (count == 0) {
            if (!ec)
                ec = asio::error::eof;
            co_return 0;
        }
    }
}

asio::awaitable<void> WebSocketStream::send(std::vector<std::uint8_t>& frame, error_code& ec)
{
    while (m_sending) {
        m_sent.expires_at(asio::steady_timer::time_point::max());
        co_await m_sent.async_wait(kAwait);
    }
    m_sending = true;
    if (!m_control.empty()) {
        // Control frames go first; they never split a data frame.
        std::vector<std::uint8_t> control;
        control.swap(m_control);
        frame.insert(frame.begin(), control.begin(), control.end());
    }
    if (!frame.empty())
        co_await m_next->write(asio::buffer(frame), ec);
    m_sending = false;
    m_sent.cancel();
}

asio::awaitable<void> WebSocketStream::write(asio::const_buffer buffer, error_code& ec)
{
    m_frame.clear();
    m_frame.reserve(buffer.size() + 14);
    appendFrame(opcode::kBinary, static_cast<const std::uint8_t*>(buffer.data()), buffer.size(), m_frame);
    co_await send(m_frame, ec);
}

} // namespace kelmora::engine
