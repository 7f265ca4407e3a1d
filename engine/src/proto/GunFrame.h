#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::engine::gun {

// The messages of the gRPC tunnel ("gun"): each is a gRPC length prefix (flag byte 0, u32be length) and a protobuf
// message whose field 1 (length-delimited) holds the bytes.

// Largest message we accept from a server: grpc's own default limit for received messages.
inline constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;

// The gRPC prefix and the protobuf key and length that go before `payloadSize` bytes: at most 11 bytes.
std::size_t encodeHeader(std::size_t payloadSize, std::uint8_t* out);
inline constexpr std::size_t kMaxHeader = 5 + 1 + 5;

// Reads the server's DATA bytes in pieces of any size and appends the payload of each whole message to `out`.
// Fields other than 1 are skipped; several field-1 values in one message are joined, as protobuf merges them.
class Decoder {
public:
    // False on malformed data (a compressed message, a length past kMaxMessage, a bad protobuf field); error()
    // then says what. Every later call fails too.
    bool feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    [[nodiscard]] const std::string& error() const { return m_error; }
    // True between messages: a stream that ends here ends cleanly.
    [[nodiscard]] bool atBoundary() const { return m_state == State::Prefix && m_prefixSize == 0; }

private:
    bool fail(std::string reason);
    bool parseMessage(std::vector<std::uint8_t>& out);

    enum class State { Prefix, Message, Failed };
    State m_state = State::Prefix;
    std::uint8_t m_prefix[5]{};
    std::size_t m_prefixSize = 0;
    std::size_t m_messageSize = 0;
    std::vector<std::uint8_t> m_message;
    std::string m_error;
};

} // namespace kelmora::engine::gun
