#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;
struct evp_md_st;
struct evp_cipher_st;

namespace kelmora::engine::tls13 {

// The TLS 1.3 record layer of the engine's own client, without I/O: framing of records and their AEAD protection
// (RFC 8446 section 5).

enum class ContentType : std::uint8_t { ChangeCipherSpec = 20, Alert = 21, Handshake = 22, ApplicationData = 23 };

inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::size_t kMaxPlaintext = 1 << 14;
// A protected record's body: the plaintext, its content type and at most 255 bytes of padding and tag together.
inline constexpr std::size_t kMaxCiphertext = kMaxPlaintext + 256;
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadIvSize = 12;

struct CipherSuite {
    std::uint16_t id;
    std::size_t keySize;
    std::size_t hashSize;
    const evp_md_st* (*hash)();
    const evp_cipher_st* (*cipher)();
};

// TLS_AES_128_GCM_SHA256 (0x1301), TLS_AES_256_GCM_SHA384 (0x1302), TLS_CHACHA20_POLY1305_SHA256 (0x1303); null
// for any other.
const CipherSuite* findCipherSuite(std::uint16_t id);

// One whole record at the start of a buffer.
struct RecordView {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> body;
    [[nodiscard]] std::size_t size() const { return header.size() + body.size(); }
};

enum class FrameStatus { NeedMore, Done, Overflow };

// Splits off the first record of `data`. Overflow when its length exceeds what any record may carry; the caller
// checks the type.
FrameStatus frameRecord(std::span<const std::uint8_t> data, RecordView& record);

// Appends a record without protection (the first ClientHello, alerts before keys exist, ChangeCipherSpec).
void appendPlainRecord(ContentType type, std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out);

// The protection of one direction: an AEAD key and IV with the record sequence number. The per-record nonce is the
// IV with the sequence number XORed into its last eight bytes. The key material is wiped when replaced or destroyed.
class RecordProtection {
public:
    RecordProtection() = default;
    ~RecordProtection();
    RecordProtection(const RecordProtection&) = delete;
    RecordProtection& operator=(const RecordProtection&) = delete;

    // Derives the key and IV from a traffic secret and restarts the sequence at zero.
    bool setSecret(const CipherSuite& suite, std::span<const std::uint8_t> secret);
    [[nodiscard]] bool active() const { return m_ctx != nullptr; }
    [[nodiscard]] std::uint64_t sequence() const { return m_sequence; }

    // Appends one protected record: header, then content || type || `padding` zeros sealed, then the tag.
    // content.size() + padding must not exceed kMaxPlaintext.
    bool seal(ContentType type, std::span<const std::uint8_t> content, std::size_t padding,
              std::vector<std::uint8_t>& out);
    // Opens a protected record (type application_data) into `plain` (room for body.size() bytes), strips the
    // padding and gives the inner type and content length. False when the record fails authentication, carries
    // no content type or exceeds the plaintext limit, or the sequence number is spent.
    enum class OpenError { None, BadMac, NoContentType, Overflow, SequenceExhausted };
    OpenError open(const RecordView& record, std::uint8_t* plain, ContentType& type, std::size_t& length);

private:
    void nonce(std::array<std::uint8_t, kAeadIvSize>& out) const;
    void clear();

    evp_cipher_ctx_st* m_ctx = nullptr;
    std::array<std::uint8_t, kAeadIvSize> m_iv{};
    std::uint64_t m_sequence = 0;
};

} // namespace kelmora::engine::tls13
