#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kelmora::engine::vision {

// The VLESS flow "xtls-rprx-vision": the first packets of a connection travel in padded frames, and once both ends
// see an inner TLS 1.3 stream each direction drops the outer TLS and copies the inner records over the raw TCP
// connection. A frame is command (1), content length (u16be), padding length (u16be), content, padding; the first
// frame of each direction starts with the user's UUID.
inline constexpr std::uint8_t kContinue = 0; // more padded frames follow
inline constexpr std::uint8_t kEnd = 1;      // padding ends: plain data through the outer TLS follows
inline constexpr std::uint8_t kDirect = 2;   // padding ends: raw data beneath the outer TLS follows
inline constexpr std::string_view kFlow = "xtls-rprx-vision";
// Pieces are at most the size of the server's buffers, as that server cuts its own data.
inline constexpr std::size_t kBufferSize = 8192;
inline constexpr std::size_t kFrameHeader = 5;
// Packets of each connection looked at for the inner TLS handshake, both directions together.
inline constexpr int kPacketsToFilter = 8;

// What both directions of one connection learn about its inner stream.
struct TrafficState {
    int packetsToFilter = kPacketsToFilter;
    bool isTls = false;          // a TLS hello was seen
    bool isTls12OrAbove = false; // a TLS ServerHello was seen
    bool enableDirect = false;   // the ServerHello is TLS 1.3 with a suite other than TLS_AES_128_CCM_8_SHA256
    std::uint16_t cipher = 0;
    int remainingServerHello = -1;
};

// Looks at one packet of either direction for the inner ClientHello and ServerHello (while packets are left to
// filter).
void filterTls(std::span<const std::uint8_t> packet, TrafficState& state);

// The sending side of one direction.
class Padder {
public:
    explicit Padder(const std::array<std::uint8_t, 16>& uuid) : m_uuid(uuid) {}
    // Uniform random numbers below `bound`; the system's CSPRNG unless replaced (tests).
    using Random = std::function<std::uint32_t(std::uint32_t bound)>;
    void setRandom(Random random) { m_random = std::move(random); }

    // Frames the data of one write (filtered first) while padding lasts, appending what goes through the outer
    // TLS to `out`. Returns true when the frames end with kDirect: what follows goes raw.
    bool pad(std::span<const std::uint8_t> data, TrafficState& state, std::vector<std::uint8_t>& out);
    // One empty frame with long padding, which hides the request header when the first data is late.
    void padEmpty(std::vector<std::uint8_t>& out);
    [[nodiscard]] bool padding() const { return m_padding; }

    // One frame: the UUID if it has not gone yet, the header, the content and random padding. Long padding brings
    // content under 900 bytes to 900 to 1399 bytes; otherwise 0 to 255 bytes; never past kBufferSize - 21 in all.
    void frame(std::span<const std::uint8_t> content, std::uint8_t command, bool longPadding,
               std::vector<std::uint8_t>& out);

private:
    std::array<std::uint8_t, 16> m_uuid;
    bool m_uuidSent = false;
    bool m_padding = true;
    Random m_random;
};

// The receiving side of one direction: takes the padded frames apart, in whatever pieces they arrive.
class Unpadder {
public:
    enum class Phase { Start, Frames, Plain, Direct };
    explicit Unpadder(const std::array<std::uint8_t, 16>& uuid) : m_uuid(uuid) {}

    // Appends the content found in `data` to `out`. The first 16 bytes decide: the UUID means frames follow,
    // anything else means the peer does not pad (everything passes through). Fewer than 16 bytes wait for more.
    // Once the frame with kEnd or kDirect ends, phase() says which and the rest passes through unchanged.
    void feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
    [[nodiscard]] Phase phase() const { return m_phase; }
    // Frames still being read (padding has not ended).
    [[nodiscard]] bool within() const { return m_phase == Phase::Start || m_phase == Phase::Frames; }

private:
    std::array<std::uint8_t, 16> m_uuid;
    Phase m_phase = Phase::Start;
    std::vector<std::uint8_t> m_start; // bytes before the first 16
    int m_headerLeft = kFrameHeader;
    std::uint8_t m_command = 0;
    std::uint32_t m_contentLeft = 0;
    std::uint32_t m_paddingLeft = 0;
};

// The VLESS request addons naming the flow: protobuf field 1 (Flow), a string.
std::vector<std::uint8_t> flowAddons();

} // namespace kelmora::engine::vision
