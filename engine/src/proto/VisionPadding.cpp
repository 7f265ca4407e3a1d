#include "proto/VisionPadding.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine::vision {

namespace {

constexpr std::uint8_t kApplicationDataStart[3] = {0x17, 0x03, 0x03};
constexpr std::uint8_t kTls13SupportedVersions[6] = {0x00, 0x2b, 0x00, 0x02, 0x03, 0x04};

bool startsWithApplicationData(std::span<const std::uint8_t> piece)
{
    return piece.size() >= 6 &&
           std::equal(std::begin(kApplicationDataStart), std::end(kApplicationDataStart), piece.begin());
}

std::uint32_t systemRandom(std::uint32_t bound)
{
    // Rejection sampling keeps the draw uniform.
    std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
        if (value < limit)
            return value % bound;
    }
}

// Cuts the data of one write into the pieces the server's buffers would hold, and splits a piece that leaves no
// room for a frame header (at its last TLS application-data record, or in half).
std::vector<std::span<const std::uint8_t>> pieces(std::span<const std::uint8_t> data)
{
    std::vector<std::span<const std::uint8_t>> out;
    constexpr std::size_t kRoom = kBufferSize - 21;
    for (std::size_t offset = 0; offset < data.size();) {
        std::size_t size = std::min(kBufferSize, data.size() - offset);
        std::span<const std::uint8_t> piece = data.subspan(offset, size);
        offset += size;
        if (piece.size() < kRoom) {
            out.push_back(piece);
            continue;
        }
        std::size_t cut = kBufferSize / 2;
        for (std::size_t i = piece.size() - 2; i-- > 0;) {
            if (std::memcmp(piece.data() + i, kApplicationDataStart, 3) == 0) {
                if (i >= 21 && i <= kRoom)
                    cut = i;
                break;
            }
        }
        out.push_back(piece.first(cut));
        out.push_back(piece.subspan(cut));
    }
    return out;
}

} // namespace

void filterTls(std::span<const std::uint8_t> packet, TrafficState& state)
{
    if (state.packetsToFilter <= 0 || packet.empty())
        return;
    --state.packetsToFilter;
    if (packet.size() >= 6) {
        if (packet[0] == 0x16 && packet[1] == 0x03 && packet[2] == 0x03 && packet[5] == 0x02) {
            state.remainingServerHello = ((packet[3] << 8) | packet[4]) + 5;
            state.isTls12OrAbove = true;
            state.isTls = true;
            if (packet.size() >= 79 && state.remainingServerHello >= 79) {
                std::size_t sessionIdLength = packet[43];
                std::size_t at = 43 + sessionIdLength + 1;
                if (at + 2 <= packet.size())
                    state.cipher = static_cast<std::uint16_t>((packet[at] << 8) | packet[at + 1]);
            }
        } else if (packet[0] == 0x16 && packet[1] == 0x03 && packet[5] == 0x01) {
            state.isTls = true;
        }
    }
    if (state.remainingServerHello > 0) {
        std::size_t end = std::min(static_cast<std::size_t>(state.remainingServerHello), packet.size());
        state.remainingServerHello -= static_cast<int>(std::min<std::size_t>(packet.size(), 1 << 20));
        auto head = packet.first(end);
        bool tls13 = std::search(head.begin(), head.end(), std::begin(kTls13SupportedVersions),
                                 std::end(kTls13SupportedVersions)) != head.end();
        if (tls13) {
            // TLS_AES_128_GCM_SHA256 through TLS_AES_128_CCM_SHA256; not TLS_AES_128_CCM_8_SHA256.
            state.enableDirect = state.cipher >= 0x1301 && state.cipher <= 0x1304;
            state.packetsToFilter = 0;
        } else if (state.remainingServerHello <= 0) {
            state.packetsToFilter = 0; // TLS 1.2: no direct copy
        }
    }
}

void Padder::frame(std::span<const std::uint8_t> content, std::uint8_t command, bool longPadding,
                   std::vector<std::uint8_t>& out)
{
    const Random& random = m_random ? m_random : Random(systemRandom);
    long contentLength = static_cast<long>(content.size());
    long paddingLength = 0;
    if (contentLength < 900 && longPadding)
        paddingLength = static_cast<long>(random(500)) + 900 - contentLength;
    else
        paddingLength = static_cast<long>(random(256));
    paddingLength = std::max(0L, std::min(paddingLength, static_cast<long>(kBufferSize) - 21 - contentLength));
    if (!m_uuidSent) {
        out.insert(out.end(), m_uuid.begin(), m_uuid.end());
        m_uuidSent = true;
    }
    out.push_back(command);
    out.push_back(static_cast<std::uint8_t>(contentLength >> 8));
    out.push_back(static_cast<std::uint8_t>(contentLength));
    out.push_back(static_cast<std::uint8_t>(paddingLength >> 8));
    out.push_back(static_cast<std::uint8_t>(paddingLength));
    out.insert(out.end(), content.begin(), content.end());
    out.resize(out.size() + static_cast<std::size_t>(paddingLength), 0);
}

void Padder::padEmpty(std::vector<std::uint8_t>& out)
{
    frame({}, kContinue, true, out);
}

bool Padder::pad(std::span<const std::uint8_t> data, TrafficState& state, std::vector<std::uint8_t>& out)
{
    auto parts = pieces(data);
    if (state.packetsToFilter > 0) {
        for (auto part : parts)
            filterTls(part, state);
    }
    if (!m_padding) {
        out.insert(out.end(), data.begin(), data.end());
        return false;
    }
    bool longPadding = state.isTls;
    bool direct = false;
    auto last = [&](std::size_t i) { return i + 1 == parts.size(); };
    auto ending = [&] { return state.enableDirect ? kDirect : kEnd; };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = parts[i];
        if (state.isTls && startsWithApplicationData(part)) {
            // The inner handshake is over: padding ends with this write, and with TLS 1.3 the raw copy begins.
            direct = state.enableDirect;
            frame(part, last(i) ? ending() : kContinue, true, out);
            m_padding = false;
            longPadding = false;
            continue;
        }
        if (!state.isTls12OrAbove && state.packetsToFilter <= 1) {
            // No TLS inside: padding ends with the packets to filter (one early, as older receivers expect); the
            // rest of this write goes unpadded.
            m_padding = false;
            frame(part, kEnd, longPadding, out);
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                out.insert(out.end(), parts[j].begin(), parts[j].end());
            return false;
        }
        frame(part, last(i) && !m_padding ? ending() : kContinue, longPadding, out);
    }
    return direct;
}

void Unpadder::feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out)
{
    std::size_t i = 0;
    if (m_phase == Phase::Start) {
        std::size_t take = std::min(data.size(), m_uuid.size() - m_start.size());
        m_start.insert(m_start.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        i = take;
        if (m_start.size() < m_uuid.size())
            return;
        if (std::equal(m_start.begin(), m_start.end(), m_uuid.begin())) {
            m_phase = Phase::Frames;
            m_headerLeft = kFrameHeader;
        } else {
            m_phase = Phase::Plain;
            out.insert(out.end(), m_start.begin(), m_start.end());
        }
        m_start.clear();
    }
    while (i < data.size() && m_phase == Phase::Frames) {
        if (m_headerLeft > 0) {
            std::uint8_t byte = data[i++];
            switch (m_headerLeft) {
            case 5:
                m_command = byte;
                break;
            case 4:
                m_contentLeft = static_cast<std::uint32_t>(byte) << 8;
                break;
            case 3:
                m_contentLeft |= byte;
                break;
            case 2:
                m_paddingLeft = static_cast<std::uint32_t>(byte) << 8;
                break;
            default:
                m_paddingLeft |= byte;
                break;
            }
            --m_headerLeft;
        } else if (m_contentLeft > 0) {
            std::size_t take = std::min<std::size_t>(m_contentLeft, data.size() - i);
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + take));
            i += take;
            m_contentLeft -= static_cast<std::uint32_t>(take);
        } else {
            std::size_t skip = std::min<std::size_t>(m_paddingLeft, data.size() - i);
            i += skip;
            m_paddingLeft -= static_cast<std::uint32_t>(skip);
        }
        if (m_headerLeft == 0 && m_contentLeft == 0 && m_paddingLeft == 0) {
            if (m_command == kContinue)
                m_headerLeft = kFrameHeader;
            else // kEnd, and commands this side does not know, end the padding as kEnd does
                m_phase = m_command == kDirect ? Phase::Direct : Phase::Plain;
        }
    }
    if (i < data.size())
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
}

std::vector<std::uint8_t> flowAddons()
{
    std::vector<std::uint8_t> addons;
    addons.reserve(2 + kFlow.size());
    addons.push_back(0x0a);
    addons.push_back(static_cast<std::uint8_t>(kFlow.size()));
    for (char c : kFlow)
        addons.push_back(static_cast<std::uint8_t>(c));
    return addons;
}

} // namespace kelmora::engine::vision
