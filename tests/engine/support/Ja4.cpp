#include "support/Ja4.h"

#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>
#include <set>

namespace kelmora::engine::test {

namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}

    bool ok() const { return m_ok; }
    bool done() const { return m_ok && m_data.empty(); }

    std::uint32_t number(std::size_t width)
    {
        if (m_data.size() < width) {
            m_ok = false;
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | m_data[i];
        m_data = m_data.subspan(width);
        return value;
    }
    std::span<const std::uint8_t> bytes(std::size_t length)
    {
        if (m_data.size() < length) {
            m_ok = false;
            return {};
        }
        auto out = m_data.first(length);
        m_data = m_data.subspan(length);
        return out;
    }
    // A vector with a length prefix of `width` bytes.
    Reader field(std::size_t width)
    {
        auto data = bytes(number(width));
        return Reader(data, m_ok);
    }

private:
    Reader(std::span<const std::uint8_t> data, bool ok) : m_data(data), m_ok(ok) {}

    std::span<const std::uint8_t> m_data;
    bool m_ok = true;
};

std::vector<std::uint16_t> list16(const std::vector<std::uint8_t>* body, std::size_t prefix)
{
    std::vector<std::uint16_t> values;
    if (!body)
        return values;
    Reader outer(*body);
    Reader list = outer.field(prefix);
    while (list.ok() && !list.done())
        values.push_back(static_cast<std::uint16_t>(list.number(2)));
    return values;
}

std::string hex4(std::uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string joined(const std::vector<std::uint16_t>& values)
{
    std::string out;
    for (std::uint16_t value : values) {
        if (!out.empty())
            out += ',';
        out += hex4(value);
    }
    return out;
}

std::string hash12(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (int i = 0; i < 6; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

std::vector<std::uint16_t> withoutGrease(std::vector<std::uint16_t> values)
{
    std::erase_if(values, isGrease);
    return values;
}

std::string versionCode(std::uint16_t version)
{
    switch (version) {
    case 0x0304:
        return "13";
    case 0x0303:
        return "12";
    case 0x0302:
        return "11";
    case 0x0301:
        return "10";
    case 0x0300:
        return "s3";
    default:
        return "00";
    }
}

bool alphanumeric(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string alpnCode(const std::vector<std::string>& protocols)
{
    if (protocols.empty() || protocols.front().empty())
        return "00";
    const std::string& first = protocols.front();
    auto head = static_cast<std::uint8_t>(first.front());
    auto tail = static_cast<std::uint8_t>(first.back());
    if (alphanumeric(head) && alphanumeric(tail))
        return std::string{first.front(), first.back()};
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string{kHex[head >> 4], kHex[tail & 0x0f]};
}

std::string twoDigits(std::size_t count)
{
    count = std::min<std::size_t>(count, 99);
    return std::string{static_cast<char>('0' + count / 10), static_cast<char>('0' + count % 10)};
}

} // namespace

bool isGrease(std::uint16_t value)
{
    return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

const std::vector<std::uint8_t>* ParsedClientHello::extension(std::uint16_t type) const
{
    for (const auto& [id, body] : extensions)
        if (id == type)
            return &body;
    return nullptr;
}

std::vector<std::uint16_t> ParsedClientHello::extensionTypes() const
{
    std::vector<std::uint16_t> types;
    for (const auto& entry : extensions)
        types.push_back(entry.first);
    return types;
}

std::vector<std::uint16_t> ParsedClientHello::signatureAlgorithms() const
{
    return list16(extension(0x000d), 2);
}

std::vector<std::uint16_t> ParsedClientHello::supportedVersions() const
{
    return list16(extension(0x002b), 1);
}

std::vector<std::string> ParsedClientHello::alpn() const
{
    std::vector<std::string> protocols;
    const auto* body = extension(0x0010);
    if (!body)
        return protocols;
    Reader outer(*body);
    Reader list = outer.field(2);
    while (list.ok() && !list.done()) {
        auto name = list.bytes(list.number(1));
        protocols.emplace_back(name.begin(), name.end());
    }
    return protocols;
}

std::vector<std::pair<std::uint16_t, std::size_t>> ParsedClientHello::keyShares() const
{
    std::vector<std::pair<std::uint16_t, std::size_t>> shares;
    const auto* body = extension(0x0033);
    if (!body)
        return shares;
    Reader outer(*body);
    Reader list = outer.field(2);
    while (list.ok() && !list.done()) {
        auto group = static_cast<std::uint16_t>(list.number(2));
        shares.emplace_back(group, list.bytes(list.number(2)).size());
    }
    return shares;
}

std::optional<ParsedClientHello> parseClientHello(std::span<const std::uint8_t> message)
{
    Reader top(message);
    if (top.number(1) != 1)
        return std::nullopt;
    Reader body = top.field(3);
    if (!top.done())
        return std::nullopt;
    ParsedClientHello hello;
    hello.legacyVersion = static_cast<std::uint16_t>(body.number(2));
    body.bytes(32);
    auto sessionId = body.bytes(body.number(1));
    hello.sessionId.assign(sessionId.begin(), sessionId.end());
    Reader suites = body.field(2);
    while (suites.ok() && !suites.done())
        hello.suites.push_back(static_cast<std::uint16_t>(suites.number(2)));
    auto compression = body.bytes(body.number(1));
    hello.compression.assign(compression.begin(), compression.end());
    Reader extensions = body.field(2);
    std::set<std::uint16_t> seen;
    while (extensions.ok() && !extensions.done()) {
        auto type = static_cast<std::uint16_t>(extensions.number(2));
        auto data = extensions.bytes(extensions.number(2));
        if (!seen.insert(type).second)
            return std::nullopt;
        hello.extensions.emplace_back(type, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    if (!suites.done() || !extensions.done() || !body.done() || sessionId.size() > 32)
        return std::nullopt;
    return hello;
}

std::string ja4(const ParsedClientHello& hello)
{
    auto versions = withoutGrease(hello.supportedVersions());
    std::uint16_t version =
        versions.empty() ? hello.legacyVersion : *std::max_element(versions.begin(), versions.end());
    auto suites = withoutGrease(hello.suites);
    auto types = withoutGrease(hello.extensionTypes());
    bool sni = std::find(types.begin(), types.end(), 0x0000) != types.end();

    std::string a = "t" + versionCode(version) + (sni ? "d" : "i") + twoDigits(suites.size()) +
                    twoDigits(types.size()) + alpnCode(hello.alpn());

    std::sort(suites.begin(), suites.end());
    std::string b = suites.empty() ? "000000000000" : hash12(joined(suites));

    std::erase_if(types, [](std::uint16_t type) { return type == 0x0000 || type == 0x0010; });
    std::sort(types.begin(), types.end());
    std::string c = "000000000000";
    if (!types.empty()) {
        std::string text = joined(types);
        auto signatures = withoutGrease(hello.signatureAlgorithms());
        if (!signatures.empty())
            text += "_" + joined(signatures);
        c = hash12(text);
    }
    return a + "_" + b + "_" + c;
}

} // namespace kelmora::engine::test
