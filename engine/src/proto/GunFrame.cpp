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

bool Decoder::varintByte(std::uint8_t byte)
{
    if (m_varintShift >= 64)
        return fail("gun: a protobuf varint of more than ten bytes");
    m_varint |= static_cast<std::uint64_t>(byte & 0x7F) << m_varintShift;
    m_varintShift += 7;
    if (!(byte & 0x80))
        return true;
    if (m_messageLeft == 0)
        return fail("gun: a truncated protobuf varint");
    return false;
}

void Decoder::nextField()
{
    m_state = m_messageLeft == 0 ? State::Prefix : State::Key;
    m_varint = 0;
    m_varintShift = 0;
}

bool Decoder::startField()
{
    m_key = m_varint;
    m_varint = 0;
    m_varintShift = 0;
    if ((m_key >> 3) == 0)
        return fail("gun: a protobuf field numbered 0");
    std::size_t size = 0;
    switch (m_key & 7) {
    case 0: // varint
        if (m_messageLeft == 0)
            return fail("gun: a truncated protobuf varint");
        m_state = State::Varint;
        return true;
    case 1: // 64-bit
        size = 8;
        break;
    case 2: // length-delimited
        if (m_messageLeft == 0)
            return fail("gun: a protobuf field runs past its message");
        m_state = State::Length;
        return true;
    case 5: // 32-bit
        size = 4;
        break;
    default:
        return fail("gun: a protobuf field of wire type " + std::to_string(m_key & 7));
    }
    if (size > m_messageLeft)
        return fail("gun: a truncated protobuf field");
    m_fieldLeft = size;
    m_state = State::Skip;
    return true;
}

bool Decoder::feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    struct Append final : Output {
        explicit Append(std::vector<std::uint8_t>& target) : target(target) {}
        void put(const std::uint8_t* bytes, std::size_t count) override
        {
            target.insert(target.end(), bytes, bytes + count);
        }
        std::vector<std::uint8_t>& target;
    } append(out);
    return feed(data, size, append);
}

bool Decoder::feed(const std::uint8_t* data, std::size_t size, Output& out)
{
    const std::uint8_t* pos = data;
    const std::uint8_t* end = data + size;
    while (pos < end) {
        switch (m_state) {
        case State::Failed:
            return false;
        case State::Prefix: {
            std::size_t take = std::min<std::size_t>(5 - m_prefixSize, static_cast<std::size_t>(end - pos));
            std::copy(pos, pos + take, m_prefix + m_prefixSize);
            m_prefixSize += take;
            pos += take;
            if (m_prefixSize < 5)
                break;
            m_prefixSize = 0;
            if (m_prefix[0] != 0)
                return fail("gun: a compressed message (none was asked for)");
            m_messageLeft = (std::size_t{m_prefix[1]} << 24) | (std::size_t{m_prefix[2]} << 16) |
                            (std::size_t{m_prefix[3]} << 8) | m_prefix[4];
            if (m_messageLeft > kMaxMessage)
                return fail("gun: a message of " + std::to_string(m_messageLeft) + " bytes");
            nextField();
            break;
        }
        case State::Key:
        case State::Length:
        case State::Varint: {
            // Never at the message's end here: a varint cut there has already failed.
            --m_messageLeft;
            if (!varintByte(*pos++)) {
                if (m_state == State::Failed)
                    return false;
                break;
            }
            if (m_state == State::Key) {
                if (!startField())
                    return false;
            } else if (m_state == State::Length) {
                if (m_varint > m_messageLeft)
                    return fail("gun: a protobuf field runs past its message");
                m_fieldLeft = static_cast<std::size_t>(m_varint);
                m_state = (m_key >> 3) == 1 ? State::Payload : State::Skip;
                m_varint = 0;
                m_varintShift = 0;
                if (m_fieldLeft == 0)
                    nextField();
            } else {
                nextField();
            }
            break;
        }
        case State::Payload:
        case State::Skip: {
            std::size_t take = std::min(m_fieldLeft, static_cast<std::size_t>(end - pos));
            if (m_state == State::Payload && take > 0)
                out.put(pos, take);
            pos += take;
            m_fieldLeft -= take;
            m_messageLeft -= take;
            if (m_fieldLeft == 0)
                nextField();
            break;
        }
        }
    }
    return m_state != State::Failed;
}

} // namespace kelmora::engine::gun
