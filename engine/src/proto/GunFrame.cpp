#include "proto/GunFrame.h"

#include <algorithm>

namespace kelmora::engine::gun {

namespace {

std::size_t putVarint(std::uint64_t value, std::uint8_t* out)
{
    std::size_t size = 0;
    while (value >= 0x80) {
        out[size++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[size++] = static_cast<std::uint8_t>(value);
    return size;
}

// A protobuf varint at `*pos`, at most ten bytes; false when it runs past `end` or is too long.
bool getVarint(const std::uint8_t*& pos, const std::uint8_t* end, std::uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64 && pos < end; shift += 7) {
        std::uint8_t byte = *pos++;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

std::size_t encodeHeader(std::size_t payloadSize, std::uint8_t* out)
{
    std::uint8_t field[6];
    field[0] = 0x0A; // field 1, length-delimited
    std::size_t fieldSize = 1 + putVarint(payloadSize, field + 1);
    std::uint64_t message = fieldSize + payloadSize;
    out[0] = 0; // not compressed
    out[1] = static_cast<std::uint8_t>(message >> 24);
    out[2] = static_cast<std::uint8_t>(message >> 16);
    out[3] = static_cast<std::uint8_t>(message >> 8);
    out[4] = static_cast<std::uint8_t>(message);
    std::copy(field, field + fieldSize, out + 5);
    return 5 + fieldSize;
}

bool Decoder::fail(std::string reason)
{
    m_state = State::Failed;
    m_error = std::move(reason);
    return false;
}

bool Decoder::feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    const std::uint8_t* pos = data;
    const std::uint8_t* end = data + size;
    while (pos < end) {
        if (m_state == State::Failed)
            return false;
        if (m_state == State::Prefix) {
            std::size_t take = std::min<std::size_t>(5 - m_prefixSize, static_cast<std::size_t>(end - pos));
            std::copy(pos, pos + take, m_prefix + m_prefixSize);
            m_prefixSize += take;
            pos += take;
            if (m_prefixSize < 5)
                break;
            m_prefixSize = 0;
            if (m_prefix[0] != 0)
                return fail("gun: a compressed message (none was asked for)");
            m_messageSize = (std::size_t{m_prefix[1]} << 24) | (std::size_t{m_prefix[2]} << 16) |
                            (std::size_t{m_prefix[3]} << 8) | m_prefix[4];
            if (m_messageSize > kMaxMessage)
                return fail("gun: a message of " + std::to_string(m_messageSize) + " bytes");
            m_message.clear();
            m_state = State::Message;
            // Most messages arrive whole: parse them in place, without the copy.
            if (static_cast<std::size_t>(end - pos) >= m_messageSize) {
                m_message.assign(pos, pos + m_messageSize);
                pos += m_messageSize;
                if (!parseMessage(out))
                    return false;
            }
            continue;
        }
        std::size_t take = std::min(m_messageSize - m_message.size(), static_cast<std::size_t>(end - pos));
        m_message.insert(m_message.end(), pos, pos + take);
        pos += take;
        if (m_message.size() == m_messageSize && !parseMessage(out))
            return false;
    }
    return true;
}

bool Decoder::parseMessage(std::vector<std::uint8_t>& out)
{
    const std::uint8_t* pos = m_message.data();
    const std::uint8_t* end = pos + m_message.size();
    while (pos < end) {
        std::uint64_t key = 0;
        if (!getVarint(pos, end, key))
            return fail("gun: a truncated protobuf key");
        std::uint64_t field = key >> 3;
        switch (key & 7) {
        case 0: { // varint
            std::uint64_t ignored = 0;
            if (!getVarint(pos, end, ignored))
                return fail("gun: a truncated protobuf varint");
            break;
        }
        case 1: // 64-bit
            if (end - pos < 8)
                return fail("gun: a truncated protobuf field");
            pos += 8;
            break;
        case 2: { // length-delimited
            std::uint64_t length = 0;
            if (!getVarint(pos, end, length) || length > static_cast<std::uint64_t>(end - pos))
                return fail("gun: a protobuf field runs past its message");
            if (field == 1)
                out.insert(out.end(), pos, pos + length);
            pos += length;
            break;
        }
        case 5: // 32-bit
            if (end - pos < 4)
                return fail("gun: a truncated protobuf field");
            pos += 4;
            break;
        default:
            return fail("gun: a protobuf field of wire type " + std::to_string(key & 7));
        }
        if (field == 0)
            return fail("gun: a protobuf field numbered 0");
    }
    m_message.clear();
    m_messageSize = 0;
    m_state = State::Prefix;
    return true;
}

} // namespace kelmora::engine::gun
