#include "outbound/TrojanOutbound.h"
#include "outbound/VlessOutbound.h"
#include "proto/DnsMessage.h"
#include "proto/ShadowsocksDecoder.h"
#include "proto/ShadowsocksEncoder.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/Shake128.h"
#include "proto/Uuid.h"
#include "proto/VmessBodyCodec.h"
#include "proto/VmessRequest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace kelmora::engine {
namespace {

std::vector<std::uint8_t> sample(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

TEST(Shake128, StreamsTheSameBytesAsOpenSsl)
{
    for (std::size_t inputSize : {0u, 16u, 200u}) {
        auto input = sample(inputSize);
        std::vector<std::uint8_t> expected(1000);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
        EVP_DigestUpdate(ctx, input.data(), input.size());
        EVP_DigestFinalXOF(ctx, expected.data(), expected.size());
        EVP_MD_CTX_free(ctx);
        Shake128 shake(input);
        std::vector<std::uint8_t> actual(1000);
        // Uneven reads cross the 168-byte block boundary in different places.
        std::size_t offset = 0;
        for (std::size_t step = 1; offset < actual.size(); step = step * 3 % 200 + 1) {
            std::size_t count = std::min(step, actual.size() - offset);
            shake.read(std::span(actual).subspan(offset, count));
            offset += count;
        }
        EXPECT_EQ(actual, expected) << inputSize;
    }
}

TEST(Shadowsocks, MasterKeyFollowsEvpBytesToKey)
{
    // MD5("foobar") = 3858f62230ac3c915f300c664312c63f, then MD5(that || "foobar") starts the second block.
    auto key = ShadowsocksKeys::masterKey("foobar", 32);
    EXPECT_EQ(key[0], 0x38);
    EXPECT_EQ(key[15], 0x3f);
    auto shortKey = ShadowsocksKeys::masterKey("foobar", 16);
    EXPECT_TRUE(std::equal(shortKey.begin(), shortKey.end(), key.begin()));
}

TEST(Shadowsocks, RoundTripSplitsLongPayloadsAndSurvivesAnyFragmentation)
{
    for (auto kind : {AeadCipher::Kind::Aes128Gcm, AeadCipher::Kind::Aes256Gcm, AeadCipher::Kind::Chacha20Poly1305}) {
        auto master = ShadowsocksKeys::masterKey("secret", AeadCipher::keySize(kind));
        ShadowsocksEncoder encoder(kind, master);
        auto payload = sample(40000);
        std::vector<std::uint8_t> wire;
        encoder.encode(payload, wire);
        encoder.encode(sample(5), wire);
        // Salt, three chunks for 40000 bytes (0x3FFF at most each), one for 5 bytes.
        EXPECT_EQ(wire.size(), master.size() + 4 * 34 + 40005);

        ShadowsocksDecoder decoder(kind, master);
        std::vector<std::uint8_t> plain;
        std::vector<std::uint8_t> pending;
        for (std::size_t i = 0; i < wire.size(); i += 997) {
            pending.insert(pending.end(), wire.begin() + static_cast<long>(i),
                           wire.begin() + static_cast<long>(std::min(wire.size(), i + 997)));
            std::size_t consumed = 0;
            ASSERT_TRUE(decoder.decode(pending, consumed, plain));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
        }
        EXPECT_TRUE(pending.empty());
        payload.insert(payload.end(), {7, 38, 69, 100, 131});
        EXPECT_EQ(plain, payload);

        auto tampered = wire;
        tampered[master.size() + 40] ^= 1;
        ShadowsocksDecoder strict(kind, master);
        std::size_t consumed = 0;
        std::vector<std::uint8_t> ignored;
        EXPECT_FALSE(strict.decode(tampered, consumed, ignored));
    }
}

TEST(VmessBody, RoundTripForEveryCipherAndOption)
{
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    key.fill(3);
    iv.fill(9);
    struct Mode {
        std::uint8_t security;
        std::uint8_t options;
    };
    const std::uint8_t aead = VmessRequest::ChunkStream | VmessRequest::ChunkMasking | VmessRequest::GlobalPadding;
    for (Mode mode : {Mode{VmessRequest::Aes128Gcm, aead}, Mode{VmessRequest::Chacha20Poly1305, aead},
                      Mode{VmessRequest::None, VmessRequest::ChunkStream | VmessRequest::ChunkMasking},
                      Mode{VmessRequest::None, 0}, Mode{VmessRequest::Aes128Gcm, VmessRequest::ChunkStream}}) {
        SCOPED_TRACE(int(mode.security) * 100 + mode.options);
        VmessBodyCodec encoder(mode.security, mode.options, key, iv, true);
        VmessBodyCodec decoder(mode.security, mode.options, key, iv, false);
        auto payload = sample(50000);
        std::vector<std::uint8_t> wire;
        encoder.encode(payload, wire);
        encoder.encodeEnd(wire);
        std::vector<std::uint8_t> plain;
        std::size_t consumed = 0;
        bool ended = false;
        std::string error;
        ASSERT_TRUE(decoder.decode(std::span(wire).first(wire.size() / 2), consumed, plain, ended, error)) << error;
        std::size_t first = consumed;
        ASSERT_TRUE(decoder.decode(std::span(wire).subspan(first), consumed, plain, ended, error)) << error;
        EXPECT_EQ(plain, payload);
        EXPECT_EQ(ended, mode.options != 0);
    }
}

TEST(VmessBody, TamperedChunkIsRejected)
{
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    const std::uint8_t options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking | VmessRequest::GlobalPadding;
    VmessBodyCodec encoder(VmessRequest::Aes128Gcm, options, key, iv, true);
    std::vector<std::uint8_t> wire;
    encoder.encode(sample(100), wire);
    wire[5] ^= 0x80;
    VmessBodyCodec decoder(VmessRequest::Aes128Gcm, options, key, iv, false);
    std::vector<std::uint8_t> plain;
    std::size_t consumed = 0;
    bool ended = false;
    std::string error;
    EXPECT_FALSE(decoder.decode(wire, consumed, plain, ended, error));
    EXPECT_FALSE(error.empty());
}

TEST(VmessRequest, HeaderLayoutAndResponseChecks)
{
    VmessRequest::Header header;
    header.responseCheck = 0x42;
    header.options = VmessRequest::ChunkStream;
    header.destination = Destination::fromHost("example.com", 443);
    std::vector<std::uint8_t> padding{1, 2, 3};
    auto plain = VmessRequest::encodeHeader(header, padding);
    // version, IV, key, V, options, P|Sec, reserved, command, port, type 2, length, name, padding, FNV-1a.
    ASSERT_EQ(plain.size(), 1 + 16 + 16 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 11 + 3 + 4);
    EXPECT_EQ(plain[35], 0x33);
    EXPECT_EQ(plain[38], 0x01);
    EXPECT_EQ(plain[40], 2);
    EXPECT_EQ(plain[41], 11);
    std::array<std::uint8_t, 16> secret{};
    EXPECT_TRUE(VmessRequest::openResponse(sample(64), VmessRequest::responseSecret(secret),
                                           VmessRequest::responseSecret(secret), 0x42)
                    .isError());
    EXPECT_EQ(VmessRequest::openResponse(sample(10), secret, secret, 0x42).status,
              ParseResult<std::size_t>::Status::NeedMore);
}

TEST(ProtocolHeaders, TrojanAndVless)
{
    auto destination = Destination::fromHost("10.1.2.3", 8080);
    auto trojan = TrojanOutbound::requestHeader(TrojanOutbound::passwordHash("password"), destination);
    std::string text(trojan.begin(), trojan.end());
    EXPECT_EQ(text.substr(0, 56), "d63dc919e201d7bc4c825630d2cf25fdc93d4b2f0d46706d29038d01");
    EXPECT_EQ(text.substr(56, 3), std::string("\r\n\x01", 3));
    EXPECT_EQ(trojan.size(), 56 + 2 + 1 + 7 + 2u);

    auto uuid = Uuid::parse("b831381d-6324-4d53-ad4f-8cda48b30811");
    ASSERT_TRUE(uuid);
    EXPECT_FALSE(Uuid::parse("b831381d-6324-4d53-ad4f-8cda48b3081"));
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
    auto vless = VlessOutbound::requestHeader(*uuid, Destination::fromHost("::1", 443));
    EXPECT_EQ(vless[0], 0);
    EXPECT_EQ(vless[1], 0xb8);
    EXPECT_EQ(vless[18], 1);
    EXPECT_EQ(vless[21], 3); // IPv6 is type 3 in VLESS
    EXPECT_EQ(vless.size(), 1 + 16 + 1 + 1 + 2 + 1 + 16u);
}

} // namespace
} // namespace kelmora::engine

namespace kelmora::engine {
namespace {

TEST(DnsMessage, QueryAndCompressedAnswer)
{
    std::vector<std::uint8_t> query;
    ASSERT_TRUE(DnsMessage::buildQuery(0x1234, "www.example.com.", DnsMessage::kTypeA, query));
    EXPECT_EQ(query.size(), 12u + 17 + 4);
    EXPECT_FALSE(DnsMessage::buildQuery(1, "a..b", DnsMessage::kTypeA, query));
    EXPECT_FALSE(DnsMessage::buildQuery(1, std::string(64, 'a') + ".com", DnsMessage::kTypeA, query));

    ASSERT_TRUE(DnsMessage::buildQuery(0x1234, "example.com", DnsMessage::kTypeA, query));
    std::vector<std::uint8_t> answer = query;
    answer[2] = 0x81;
    answer[3] = 0x80;
    answer[7] = 2;
    // A CNAME that points back at the question's name, then an A record of 30 seconds.
    for (std::uint8_t byte : {0xc0, 0x0c, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0xc0, 0x0c, 0xc0,
                              0x0c, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x04, 93,   184,  216,  34})
        answer.push_back(byte);
    std::vector<boost::asio::ip::address> addresses;
    int rcode = -1;
    std::uint32_t ttl = 0;
    ASSERT_TRUE(DnsMessage::parseAnswer(answer, 0x1234, addresses, rcode, ttl));
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].to_string(), "93.184.216.34");
    EXPECT_EQ(rcode, 0);
    EXPECT_EQ(ttl, 30u);
    EXPECT_FALSE(DnsMessage::parseAnswer(answer, 0x4321, addresses, rcode, ttl));
    answer.resize(answer.size() - 3);
    EXPECT_FALSE(DnsMessage::parseAnswer(answer, 0x1234, addresses, rcode, ttl));
}

} // namespace
} // namespace kelmora::engine
