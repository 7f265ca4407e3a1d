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

// Reads the server's DATA bytes in pieces of any size and appends the payload bytes to `out` as they come, so a
// message that spans several DATA frames is never gathered first. Fields other than 1 are skipped; several
// field-1 values in one message are joined, as protobuf merges them. Every length is checked against what is left
// of its message before any of its bytes are taken.
class Decoder {
public:
    // Where the payload bytes go.
    class Output {
    public:
        virtual void put(const std::uint8_t* data, std::size_t size) = 0;

    protected:
        ~Output() = default;
    };
    // False on malformed data (a compressed message, a length past kMaxMessage, a bad protobuf field); error()
    // then says what, and what the message gave before the fault stays in `out`. Every later call fails too.
    bool feed(const std::uint8_t* data, std::size_t size, Output& out);
    bool feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    [[nodiscard]] const std::string& error() const { return m_error; }
    // True between messages: a stream that ends here ends cleanly.
    [[nodiscard]] bool atBoundary() const { return m_state == State::Prefix && m_prefixSize == 0; }

private:
    bool fail(std::string reason);
    // Takes one byte of a varint; true once it is complete.
    bool varintByte(std::uint8_t byte);
    // What follows a field's key, by its wire type.
    bool startField();
    // The next field, or the next message once this one is used up.
    void nextField();

    // Prefix: the 5-byte gRPC prefix; Key, Length, Varint: a varint (a field's key, a length-delimited field's
    // length, a varint field's value); Payload: field 1's bytes; Skip: another field's bytes.
    enum class State { Prefix, Key, Length, Varint, Payload, Skip, Failed };
    State m_state = State::Prefix;
    std::uint8_t m_prefix[5]{};
    std::size_t m_prefixSize = 0;
    std::size_t m_messageLeft = 0; // bytes of the current message not yet read
    std::size_t m_fieldLeft = 0;   // Payload, Skip: bytes of the field not yet read
    std::uint64_t m_varint = 0;
    int m_varintShift = 0;
    std::uint64_t m_key = 0;
    std::string m_error;
};

} // namespace kelmora::engine::gun
