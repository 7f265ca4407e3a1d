#include "proto/Sniffer.h"

#include "common/Text.h"
#include "proto/MixedRequestParser.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelmora::engine {

namespace {

// A bounds-checked reader over the hello.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}
    bool u8(std::size_t& value)
    {
        if (m_offset + 1 > m_data.size())
            return false;
        value = m_data[m_offset++];
        return true;
    }
    bool u16(std::size_t& value)
    {
        if (m_offset + 2 > m_data.size())
            return false;
        value = static_cast<std::size_t>(m_data[m_offset] << 8 | m_data[m_offset + 1]);
        m_offset += 2;
        return true;
    }
    bool u24(std::size_t& value)
    {
        std::size_t high = 0;
        std::size_t low = 0;
        if (!u8(high) || !u16(low))
            return false;
        value = high << 16 | low;
        return true;
    }
    bool skip(std::size_t count)
    {
        if (m_offset + count > m_data.size())
            return false;
        m_offset += count;
        return true;
    }
    bool sub(std::size_t count, Reader& out)
    {
        if (m_offset + count > m_data.size())
            return false;
        out = Reader(m_data.subspan(m_offset, count));
        m_offset += count;
        return true;
    }
    [[nodiscard]] bool empty() const { return m_offset >= m_data.size(); }
    [[nodiscard]] std::span<const std::uint8_t> rest() const { return m_data.subspan(m_offset); }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_offset = 0;
};

} // namespace

ParseResult<SniffResult> Sniffer::sniffTls(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<SniffResult>;
    if (data.empty())
        return Result::needMore();
    if (data[0] != 0x16)
        return Result::failure("not TLS");
    if (data.size() < 5)
        return Result::needMore();
    if (data[1] != 3)
        return Result::failure("not TLS");
    std::size_t recordLength = static_cast<std::size_t>(data[3] << 8 | data[4]);
    if (data.size() < 5 + recordLength)
        return Result::needMore();
    Reader record(data.subspan(5, recordLength));
    std::size_t type = 0;
    std::size_t length = 0;
    Reader hello(data.subspan(0, 0));
    if (!record.u8(type) || type != 1 || !record.u24(length) || !record.sub(length, hello))
        return Result::failure("not a TLS ClientHello");
    std::size_t sessionLength = 0;
    std::size_t suitesLength = 0;
    std::size_t compressionLength = 0;
    std::size_t extensionsLength = 0;
    Reader extensions(data.subspan(0, 0));
    if (!hello.skip(2 + 32) || !hello.u8(sessionLength) || !hello.skip(sessionLength) || !hello.u16(suitesLength) ||
        !hello.skip(suitesLength) || !hello.u8(compressionLength) || !hello.skip(compressionLength))
        return Result::failure("truncated TLS ClientHello");
    SniffResult result{"tls", {}};
    if (hello.empty())
        return Result::done(result, data.size());
    if (!hello.u16(extensionsLength) || !hello.sub(extensionsLength, extensions))
        return Result::failure("truncated TLS extensions");
    while (!extensions.empty()) {
        std::size_t extensionType = 0;
        std::size_t extensionLength = 0;
        Reader body(data.subspan(0, 0));
        if (!extensions.u16(extensionType) || !extensions.u16(extensionLength) ||
            !extensions.sub(extensionLength, body))
            return Result::failure("truncated TLS extension");
        if (extensionType != 0)
            continue;
        std::size_t listLength = 0;
        Reader list(data.subspan(0, 0));
        if (!body.u16(listLength) || !body.sub(listLength, list))
            return Result::failure("bad server name extension");
        while (!list.empty()) {
            std::size_t nameType = 0;
            std::size_t nameLength = 0;
            Reader name(data.subspan(0, 0));
            if (!list.u8(nameType) || !list.u16(nameLength) || !list.sub(nameLength, name))
                return Result::failure("bad server name extension");
            if (nameType == 0) {
                auto bytes = name.rest();
                result.domain = asciiLower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                return Result::done(result, data.size());
            }
        }
    }
    return Result::done(result, data.size());
}

ParseResult<SniffResult> Sniffer::sniffHttp(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<SniffResult>;
    static constexpr std::array<std::string_view, 9> methods{"GET ",     "POST ",  "HEAD ",  "PUT ",    "DELETE ",
                                                             "OPTIONS ", "PATCH ", "TRACE ", "CONNECT "};
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    bool prefix = false;
    for (std::string_view method : methods) {
        std::size_t common = std::min(method.size(), text.size());
        if (text.substr(0, common) == method.substr(0, common)) {
            prefix = true;
            if (text.size() < method.size())
                return Result::needMore();
            break;
        }
    }
    if (!prefix)
        return Result::failure("not HTTP");
    auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return text.size() > MixedRequestParser::kMaxHttpHead ? Result::failure("HTTP head too large")
                                                              : Result::needMore();
    SniffResult result{"http", {}};
    std::string_view head = text.substr(0, end + 2);
    std::size_t position = head.find("\r\n");
    while (position != std::string_view::npos && position + 2 < head.size()) {
        std::size_t next = head.find("\r\n", position + 2);
        std::string_view line = head.substr(position + 2, next - position - 2);
        position = next;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || asciiLower(line.substr(0, colon)) != "host")
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        std::string host;
        std::uint16_t port = 0;
        if (MixedRequestParser::splitHostPort(std::string(value), host, port, 80))
            result.domain = asciiLower(host);
        break;
    }
    return Result::done(result, end + 4);
}

ParseResult<SniffResult> Sniffer::sniff(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<SniffResult>;
    if (data.empty())
        return Result::needMore();
    return data[0] == 0x16 ? sniffTls(data) : sniffHttp(data);
}

} // namespace kelmora::engine
