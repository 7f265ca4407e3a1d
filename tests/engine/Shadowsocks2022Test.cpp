/*
 * Checks the cryptographic primitives against known answers and the Shadowsocks 2022 client code
 * against a small server model kept in the tests. The TCP and UDP models take a cipher kind and a
 * key, open what the client sealed, and seal answers that it must accept or refuse, with
 * parameters for wrong salts, times and session IDs. Clocks are passed in as functions, so age
 * limits are tested without waiting. Deterministic sample bytes serve as keys, salts and payloads.
 * The last test covers the replay window by itself.
 */
#include "proto/Blake3.h"
#include "proto/Shadowsocks2022.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/SocksAddress.h"
#include "proto/XChaCha20Poly1305.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fstream>

namespace kelmora::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts two digits at a time; a lone digit at the end is dropped, and a pair that does not
// start with a hex digit makes stoi throw.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Byte i is i * 31 + seed modulo 256, so sample(3) is 7, 38, 69, and the pattern repeats after 256
// bytes. Different seeds keep keys, salts and payloads apart within a test.
Bytes sample(std::size_t size, std::uint8_t seed = 7)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return data;
}

// Appends the lowest `bytes` bytes of the value, most significant first: 443 in two bytes is 0x01
// 0xBB. Higher bits that do not fit are dropped silently, so the caller must choose a sufficient
// width.
void putBe(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The shift binds tighter than the or, so a step moves the earlier bytes up and adds the next one:
// 0x01 0xBB gives 256 + 187 = 443. The length is not checked; the caller must supply that many
// bytes, at most 8.
std::uint64_t getBe(const std::uint8_t* data, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | data[i];
    return value;
}

TEST(Blake3, MatchesTheOfficialTestVectors)
{
    std::ifstream file(KELMORA_TEST_DATA "/blake3/test_vectors.json");
    ASSERT_TRUE(file) << "test vectors missing";
    auto vectors = nlohmann::json::parse(file);
    std::string keyText = vectors["key"];
    Bytes key(keyText.begin(), keyText.end());
    std::string context = vectors["context_string"];
    for (const auto& c : vectors["cases"]) {
        std::size_t length = c["input_len"];
        SCOPED_TRACE(length);
        Bytes input(length);
        // The test takes just the input length from the vector file; the content is the repeating
        // sequence 0 to 250.
        for (std::size_t i = 0; i < length; ++i)
            input[i] = static_cast<std::uint8_t>(i % 251);
        Bytes hash = fromHex(c["hash"]);
        EXPECT_EQ(Blake3::hash(input, hash.size()), hash);
        // A shorter output is a prefix of the longer one.
        EXPECT_EQ(Blake3::hash(input), Bytes(hash.begin(), hash.begin() + 32));
        Bytes keyed = fromHex(c["keyed_hash"]);
        EXPECT_EQ(Blake3::keyedHash(std::span<const std::uint8_t, 32>(key.data(), 32), input, keyed.size()), keyed);
        Bytes derived = fromHex(c["derive_key"]);
        EXPECT_EQ(Blake3::deriveKey(context, input, derived.size()), derived);
    }
}

TEST(XChaCha20Poly1305, KnownAnswers)
{
    // HChaCha20: the test vector of the XChaCha20 draft (draft-irtf-cfrg-xchacha, 2.2.1).
    Bytes key(32);
    for (std::size_t i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    Bytes nonce16 = fromHex("000000090000004a0000000031415927");
    auto subkey = XChaCha20Poly1305::hchacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                                               std::span<const std::uint8_t, 16>(nonce16.data(), 16));
    EXPECT_EQ(Bytes(subkey.begin(), subkey.end()),
              fromHex("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));

    // The whole AEAD, sealed by libsodium's crypto_aead_xchacha20poly1305_ietf_encrypt (no associated data).
    Bytes aeadKey(32), nonce(24);
    for (std::size_t i = 0; i < 32; ++i)
        aeadKey[i] = static_cast<std::uint8_t>(0x80 + i);
    for (std::size_t i = 0; i < 24; ++i)
        nonce[i] = static_cast<std::uint8_t>(0x40 + i);
    const std::string message = "Shadowsocks 2022 over XChaCha20-Poly1305";
    const Bytes expected = fromHex("a264129034878735987904f3c49eaf671228040b7764c4afa2dbb66423673de550537c041a5eaf4"
                                   "80dfece52d4cca23516c069a1a6d812e6");
    XChaCha20Poly1305 aead(aeadKey);
    std::span<const std::uint8_t, 24> n(nonce.data(), 24);
    // The ciphertext is followed by a 16-byte tag, so the 40-byte message needs 56 bytes.
    Bytes sealed(message.size() + 16);
    aead.seal(n, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, sealed.data());
    EXPECT_EQ(sealed, expected);
    Bytes opened(message.size());
    ASSERT_TRUE(aead.open(n, sealed, opened.data()));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), message);
    sealed[5] ^= 1;
    EXPECT_FALSE(aead.open(n, sealed, opened.data()));
}

// A row yields either a key of the method's size or an empty key with a reason in `error`. The
// decoded length must match exactly: the 16-byte key is refused for aes-256 and the 32-byte key
// for aes-128. Two keys joined by a colon get a message of their own.
TEST(Shadowsocks2022, KeyIsTheBase64OfTheMethodsKeySize)
{
    struct Case {
        const char* method;
        const char* password;
        std::size_t size; // 0: refused
        const char* reason;
    };
    const std::string key16 = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string multi = key16 + ":" + key16;
    for (const Case& c : {
             Case{"2022-blake3-aes-128-gcm", key16.c_str(), 16, ""},
             Case{"2022-blake3-aes-128-gcm", "AAECAwQFBgcICQoLDA0ODw", 16, ""}, // padding may be left out
             Case{"2022-blake3-aes-256-gcm", key32.c_str(), 32, ""},
             Case{"2022-blake3-chacha20-poly1305", key32.c_str(), 32, ""},
             Case{"2022-blake3-aes-256-gcm", key16.c_str(), 0, "16-byte key; it must be the base64 of a 32-byte"},
             Case{"2022-blake3-aes-128-gcm", key32.c_str(), 0, "32-byte key"},
             Case{"2022-blake3-aes-128-gcm", "plain password", 0, "\"password\" is not base64"},
             Case{"2022-blake3-aes-128-gcm", "", 0, "0-byte key"},
             Case{"2022-blake3-aes-128-gcm", multi.c_str(), 0, "identity keys of a multi-user server"},
         }) {
        SCOPED_TRACE(std::string(c.method) + " " + c.password);
        std::string error;
        auto key = Shadowsocks2022::key(c.method, c.password, error);
        EXPECT_EQ(key.size(), c.size);
        if (c.size == 0) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

// The server's side of the TCP exchange, written here from the protocol description to check our client against.
struct TestServer {
    AeadCipher::Kind kind;
    // Has to be as long as the cipher's key size, because the salt length is taken from it both
    // when reading and when responding.
    Bytes key;

    struct Request {
        Bytes salt;
        std::uint8_t type = 0xff;
        std::uint64_t timestamp = 0;
        Destination destination;
        std::size_t padding = 0;
        Bytes payload; // the first payload and every chunk after it
    };

    // Opens a whole request: the salt in the clear, a sealed fixed header, a sealed variable
    // header, then pairs of a sealed length and a sealed chunk. The wire must hold complete
    // chunks. The checks inside are EXPECT, so a failed one is recorded and parsing goes on.
    [[nodiscard]] Request read(const Bytes& wire) const
    {
        Request request;
        const std::size_t saltSize = key.size();
        request.salt.assign(wire.begin(), wire.begin() + static_cast<long>(saltSize));
        AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, request.salt), false);
        std::array<std::uint8_t, 12> nonce{};
        std::size_t offset = saltSize;
        // Opens the next `size` bytes with their 16-byte tag and moves both the offset and the
        // nonce forward. The nonce starts at zero and counts sealed pieces, so the calls must
        // follow the order in which the client sealed them.
        auto open = [&](std::size_t size) {
            Bytes plain(size);
            EXPECT_TRUE(cipher.open(nonce, {}, std::span(wire).subspan(offset, size + 16), plain.data()));
            ShadowsocksKeys::increment(nonce);
            offset += size + 16;
            return plain;
        };
        // The 11 bytes are the type (1), the timestamp (8) and the length of the variable header
        // (2).
        Bytes fixed = open(11);
        request.type = fixed[0];
        request.timestamp = getBe(fixed.data() + 1, 8);
        Bytes variable = open(getBe(fixed.data() + 9, 2));
        auto address = SocksAddress::parse(variable);
        EXPECT_TRUE(address.isDone());
        request.destination = address.value;
        request.padding = getBe(variable.data() + address.consumed, 2);
        // The payload begins after the address, the two-byte padding length and the padding. For
        // an IPv4 destination without padding that is 7 + 2 + 0 = 9 bytes in.
        request.payload.assign(variable.begin() + static_cast<long>(address.consumed + 2 + request.padding),
                               variable.end());
        while (offset < wire.size()) {
            Bytes length = open(2);
            Bytes chunk = open(getBe(length.data(), 2));
            request.payload.insert(request.payload.end(), chunk.begin(), chunk.end());
        }
        return request;
    }

    // A response stream: salt, fixed header, then `payload` in chunks of at most `chunk` bytes.
    [[nodiscard]] Bytes respond(const Bytes& requestSalt, std::uint64_t timestamp, const Bytes& payload,
                                std::size_t chunk = 0xffff, std::uint8_t type = 1, Bytes salt = {}) const
    {
        // Without a given salt, repeated calls use the same one, which the replay check further
        // down depends on. `chunk` must be from 1 to 0xffff: zero would keep the loop below from
        // advancing, and more would not fit the two-byte length.
        if (salt.empty())
            salt = sample(key.size(), 99);
        Bytes wire = salt;
        AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, salt), true);
        std::array<std::uint8_t, 12> nonce{};
        // The start is kept as an offset because resize may move the buffer. The 16 extra bytes
        // make room for the tag.
        auto seal = [&](const Bytes& plain) {
            std::size_t start = wire.size();
            wire.resize(start + plain.size() + 16);
            cipher.seal(nonce, {}, plain, wire.data() + start);
            ShadowsocksKeys::increment(nonce);
        };
        std::size_t first = std::min(chunk, payload.size());
        // The fixed header also carries the request salt, which ties the answer to one request,
        // and the size of the first chunk. With a 16-byte key it is 1 + 8 + 16 + 2 = 27 bytes
        // before the tag.
        Bytes fixed{type};
        putBe(fixed, timestamp, 8);
        fixed.insert(fixed.end(), requestSalt.begin(), requestSalt.end());
        putBe(fixed, first, 2);
        seal(fixed);
        seal(Bytes(payload.begin(), payload.begin() + static_cast<long>(first)));
        // The first chunk was announced in the header, so just the later ones get a sealed length
        // of their own. A payload of 150000 bytes is split into 65535, 65535 and 18930.
        for (std::size_t offset = first; offset < payload.size(); offset += chunk) {
            std::size_t size = std::min(chunk, payload.size() - offset);
            Bytes length;
            putBe(length, size, 2);
            seal(length);
            seal(
                Bytes(payload.begin() + static_cast<long>(offset), payload.begin() + static_cast<long>(offset + size)));
        }
        return wire;
    }
};

constexpr std::int64_t kNow = 1767225600; // a fixed clock for every test

const std::vector<AeadCipher::Kind> kKinds = {AeadCipher::Kind::Aes128Gcm, AeadCipher::Kind::Aes256Gcm,
                                              AeadCipher::Kind::Chacha20Poly1305};

TEST(Shadowsocks2022Tcp, RequestCarriesTypeTimestampDestinationPaddingAndPayload)
{
    for (auto kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        TestServer server{kind, sample(AeadCipher::keySize(kind), 1)};
        Destination destination = Destination::fromHost("example.com", 443);
        // The header alone (as the outbound sends it at once): random padding stands in for the missing payload.
        Shadowsocks2022Encoder headerOnly(kind, server.key, destination, {}, -1, [] { return kNow; });
        Bytes wire;
        headerOnly.encode({}, wire);
        auto request = server.read(wire);
        EXPECT_EQ(request.salt, headerOnly.salt());
        EXPECT_EQ(request.type, 0);
        EXPECT_EQ(request.timestamp, static_cast<std::uint64_t>(kNow));
        EXPECT_EQ(request.destination.toString(), "example.com:443");
        EXPECT_GE(request.padding, 1u);
        EXPECT_LE(request.padding, 900u);
        EXPECT_TRUE(request.payload.empty());

        // A first payload too big for the variable header goes on in chunks of at most 0xFFFF bytes.
        Shadowsocks2022Encoder withPayload(kind, server.key, Destination::fromHost("10.0.0.1", 80), {}, 0,
                                           [] { return kNow; });
        // The variable header holds at most 65535 bytes, of which the IPv4 address and the padding
        // length take 9, leaving 65526 for payload. The other 134474 go out as 65535 + 65535 +
        // 3404, and the second encode call adds a fourth length and chunk without repeating the
        // headers.
        Bytes big = sample(200000);
        wire.clear();
        withPayload.encode(big, wire);
        withPayload.encode(sample(3), wire);
        request = server.read(wire);
        EXPECT_EQ(request.padding, 0u);
        EXPECT_EQ(request.destination.toString(), "10.0.0.1:80");
        Bytes expected = big;
        expected.insert(expected.end(), {7, 38, 69});
        EXPECT_TRUE(request.payload == expected);
        // salt, two header chunks, then 200000 - (65535 - 9) = 134474 bytes in three chunks and the last three bytes
        EXPECT_EQ(wire.size(), server.key.size() + (11 + 16) + (65535 + 16) + 4 * (2 + 16) + 4 * 16 + 134474 + 3);
    }
}

TEST(Shadowsocks2022Tcp, ResponseIsDecodedWhateverTheFragmentation)
{
    for (auto kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        TestServer server{kind, sample(AeadCipher::keySize(kind), 2)};
        Bytes requestSalt = sample(server.key.size(), 50);
        Bytes payload = sample(150000);
        Bytes wire = server.respond(requestSalt, kNow, payload);
        Shadowsocks2022Decoder decoder(kind, server.key, requestSalt, nullptr, [] { return kNow; });
        Bytes plain, pending;
        // Feeds the stream in 997-byte pieces, so a full sealed chunk of 65551 bytes is spread
        // over many calls. The decoder must return true while a chunk is incomplete and report how
        // much it used; the rest stays in `pending` and is offered again with the next piece.
        for (std::size_t i = 0; i < wire.size(); i += 997) {
            pending.insert(pending.end(), wire.begin() + static_cast<long>(i),
                           wire.begin() + static_cast<long>(std::min(wire.size(), i + 997)));
            std::size_t consumed = 0;
            std::string error;
            ASSERT_TRUE(decoder.decode(pending, consumed, plain, error)) << error;
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
        }
        EXPECT_TRUE(pending.empty());
        EXPECT_TRUE(plain == payload);
    }
}

TEST(Shadowsocks2022Tcp, ResponseThatDoesNotAnswerThisRequestIsRefused)
{
    const auto kind = AeadCipher::Kind::Aes128Gcm;
    TestServer server{kind, sample(16, 3)};
    const Bytes requestSalt = sample(16, 50);
    Bytes otherSalt = requestSalt;
    otherSalt[15] ^= 0x80;
    struct Case {
        const char* name;
        Bytes wire;
        const char* error; // empty: accepted
    };
    Bytes tampered = server.respond(requestSalt, kNow, sample(10));
    // Byte 20 lies behind the 16-byte salt, inside the sealed fixed header, so it is the header's
    // tag that must fail.
    tampered[20] ^= 1;
    // The cases are decoded without a salt pool, so the response salt they share does not count as
    // a replay. The time limit is inclusive in both directions: 30 seconds off is accepted and 31
    // is refused.
    std::vector<Case> cases = {
        {"on time", server.respond(requestSalt, kNow, sample(10)), ""},
        {"30 s behind", server.respond(requestSalt, kNow - 30, sample(10)), ""},
        {"30 s ahead", server.respond(requestSalt, kNow + 30, sample(10)), ""},
        {"31 s behind", server.respond(requestSalt, kNow - 31, sample(10)), "more than 30 s from the local clock"},
        {"31 s ahead", server.respond(requestSalt, kNow + 31, sample(10)), "more than 30 s from the local clock"},
        // Past the signed range: compared without overflow.
        {"2^63", server.respond(requestSalt, std::uint64_t(1) << 63, sample(10)),
         "more than 30 s from the local clock"},
        {"other request salt", server.respond(otherSalt, kNow, sample(10)), "request salt differs"},
        {"client type", server.respond(requestSalt, kNow, sample(10), 0xffff, 0), "header of type 0"},
        {"tampered header", tampered, "header fails authentication"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shadowsocks2022Decoder decoder(kind, server.key, requestSalt, nullptr, [] { return kNow; });
        Bytes plain;
        std::size_t consumed = 0;
        std::string error;
        bool ok = decoder.decode(c.wire, consumed, plain, error);
        EXPECT_EQ(ok, *c.error == 0) << error;
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(plain, sample(10));
        }
    }

    // The same response salt twice within a minute is a replay; after it, the salt is free again.
    Shadowsocks2022SaltPool salts;
    std::int64_t now = kNow;
    // A call builds a new decoder and a response stamped with the current `now`, while the pool
    // and the response salt stay the same. The refusal can therefore not come from the timestamp,
    // just from the remembered salt.
    auto decodeWith = [&] {
        Shadowsocks2022Decoder decoder(kind, server.key, requestSalt, &salts, [&] { return now; });
        Bytes plain;
        std::size_t consumed = 0;
        std::string error;
        Bytes wire = server.respond(requestSalt, now, sample(10));
        return decoder.decode(wire, consumed, plain, error) ? std::string() : error;
    };
    EXPECT_EQ(decodeWith(), "");
    now += 59;
    EXPECT_NE(decodeWith().find("replay"), std::string::npos);
    now += 60;
    EXPECT_EQ(decodeWith(), "");
}

// The server's side of the UDP exchange.
struct TestUdpServer {
    AeadCipher::Kind kind;
    Bytes key;

    [[nodiscard]] bool isChacha() const { return kind == AeadCipher::Kind::Chacha20Poly1305; }

    // Runs one 16-byte block through AES under the main key, with the variant chosen by key
    // length. The AES methods use it for the packet header that holds the two IDs.
    void ecb(const std::uint8_t* in, std::uint8_t* out, bool encrypt) const
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key.data(), nullptr,
                          encrypt ? 1 : 0);
        // With padding on, decryption would hold the block back until a final call, which is not
        // made here.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int length = 0;
        EVP_CipherUpdate(ctx, out, &length, in, 16);
        EVP_CIPHER_CTX_free(ctx);
    }

    // Opens a client packet: session ID, packet ID and the body after them.
    [[nodiscard]] std::tuple<std::uint64_t, std::uint64_t, Bytes> open(const Bytes& packet) const
    {
        Bytes plain;
        // The ChaCha method sends a 24-byte nonce in the clear and seals the IDs together with the
        // body under the main key itself. The AES methods below encrypt the IDs as one block and
        // seal the body under a subkey derived from the session ID.
        if (isChacha()) {
            XChaCha20Poly1305 aead(key);
            plain.resize(packet.size() - 24 - 16);
            EXPECT_TRUE(aead.open(std::span<const std::uint8_t, 24>(packet.data(), 24), std::span(packet).subspan(24),
                                  plain.data()));
            return {getBe(plain.data(), 8), getBe(plain.data() + 8, 8), Bytes(plain.begin() + 16, plain.end())};
        }
        std::uint8_t header[16];
        ecb(packet.data(), header, false);
        AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, std::span(header, 8)), false);
        plain.resize(packet.size() - 16 - 16);
        // The nonce is bytes 4 to 15 of the decrypted header: the low half of the session ID and
        // the whole packet ID, so it changes with the packet number.
        EXPECT_TRUE(cipher.open(std::span(header + 4, 12), {}, std::span(packet).subspan(16), plain.data()));
        return {getBe(header, 8), getBe(header + 8, 8), plain};
    }

    [[nodiscard]] Bytes seal(std::uint64_t serverSession, std::uint64_t packetId, std::uint64_t clientSession,
                             std::int64_t timestamp, const Bytes& payload) const
    {
        Bytes ids;
        putBe(ids, serverSession, 8);
        putBe(ids, packetId, 8);
        Bytes body{Shadowsocks2022::kServerType};
        putBe(body, static_cast<std::uint64_t>(timestamp), 8);
        putBe(body, clientSession, 8);
        putBe(body, 3, 2);
        body.insert(body.end(), {0, 0, 0});
        SocksAddress::write(Destination::fromHost("192.0.2.7", 53), body);
        body.insert(body.end(), payload.begin(), payload.end());
        if (isChacha()) {
            Bytes plain = ids;
            plain.insert(plain.end(), body.begin(), body.end());
            Bytes out = sample(24, static_cast<std::uint8_t>(packetId));
            out.resize(24 + plain.size() + 16);
            XChaCha20Poly1305(key).seal(std::span<const std::uint8_t, 24>(out.data(), 24), plain, out.data() + 24);
            return out;
        }
        Bytes out(16 + body.size() + 16);
        AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, std::span(ids).first(8)), true);
        cipher.seal(std::span(ids).subspan(4, 12), {}, body, out.data() + 16);
        ecb(ids.data(), out.data(), true);
        return out;
    }
};

TEST(Shadowsocks2022Udp, PacketsOfOneSessionBothWays)
{
    for (auto kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        TestUdpServer server{kind, sample(AeadCipher::keySize(kind), 4)};
        std::int64_t now = kNow;
        // The clock reads `now` by reference, so changing that variable later moves the session's
        // time.
        Shadowsocks2022PacketSession session(kind, server.key, [&] { return now; });

        for (std::uint64_t expectedId = 0; expectedId < 2; ++expectedId) {
            auto [sessionId, packetId, body] =
                server.open(session.seal(Destination::fromHost("10.1.2.3", 5000), sample(100)));
            EXPECT_EQ(sessionId, session.sessionId());
            EXPECT_EQ(packetId, expectedId);
            ASSERT_GE(body.size(), 11u);
            EXPECT_EQ(body[0], 0);
            EXPECT_EQ(getBe(body.data() + 1, 8), static_cast<std::uint64_t>(kNow));
            std::size_t padding = getBe(body.data() + 9, 2);
            EXPECT_EQ(padding, 0u);
            auto address = SocksAddress::parse(std::span(body).subspan(11));
            ASSERT_TRUE(address.isDone());
            EXPECT_EQ(address.value.toString(), "10.1.2.3:5000");
            EXPECT_EQ(Bytes(body.begin() + 11 + static_cast<long>(address.consumed), body.end()), sample(100));
        }
        // Short DNS queries are padded.
        auto [id, packet, dnsBody] = server.open(session.seal(Destination::fromHost("10.0.0.53", 53), sample(40)));
        EXPECT_GE(getBe(dnsBody.data() + 9, 2), 1u);

        std::string error;
        auto opened = session.open(server.seal(77, 0, session.sessionId(), now, sample(60)), error);
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(opened->source.toString(), "192.0.2.7:53");
        EXPECT_EQ(opened->payload, sample(60));
        EXPECT_TRUE(session.open(server.seal(77, 5, session.sessionId(), now, sample(1)), error));
        EXPECT_TRUE(session.open(server.seal(77, 3, session.sessionId(), now, sample(1)), error)) << error;

        struct Refused {
            const char* name;
            Bytes packet;
            const char* error;
        };
        Bytes tampered = server.seal(77, 9, session.sessionId(), now, sample(5));
        tampered.back() ^= 1;
        // The stale packet uses number 7, which the check after the loop sends again with a valid
        // time. That passes just if a refusal happens before the number is recorded as seen.
        for (const Refused& c : {
                 Refused{"replayed packet", server.seal(77, 5, session.sessionId(), now, sample(1)), "replay"},
                 Refused{"another client session", server.seal(77, 6, session.sessionId() + 1, now, sample(1)),
                         "another session"},
                 Refused{"stale", server.seal(77, 7, session.sessionId(), now - 31, sample(1)), "30 s"},
                 Refused{"tampered", tampered, "authentication"},
                 Refused{"truncated", Bytes(20, 0), "too short"},
             }) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(session.open(c.packet, error));
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // A refused packet leaves its number unused.
        EXPECT_TRUE(session.open(server.seal(77, 7, session.sessionId(), now, sample(1)), error)) << error;

        // A new server session takes over; a third one within a minute of the old one's last packet is refused.
        EXPECT_TRUE(session.open(server.seal(88, 0, session.sessionId(), now, sample(1)), error)) << error;
        // Session 77 stays usable next to its successor 88, so late packets of the old session
        // still get through.
        EXPECT_TRUE(session.open(server.seal(77, 8, session.sessionId(), now, sample(1)), error)) << error;
        now += 10;
        // Session 77 was last heard 10 seconds ago, so 99 may not take a place yet. After the next
        // step the gap is 70 seconds, and the same session and packet number are accepted.
        EXPECT_FALSE(session.open(server.seal(99, 0, session.sessionId(), now, sample(1)), error));
        now += 60;
        EXPECT_TRUE(session.open(server.seal(99, 0, session.sessionId(), now, sample(1)), error)) << error;
    }
}

TEST(ReplayWindow, AcceptsEachNumberOnceWithinTheWindow)
{
    ReplayWindow window;
    for (std::uint64_t id : {0u, 1u, 5u, 3u, 2000u, 1500u})
        EXPECT_TRUE(window.check(id)) << id;
    // Checking does not record a number; add does. 1500 was checked above but is left out here, so
    // it still passes at the end.
    for (std::uint64_t id : {0u, 1u, 5u, 3u, 2000u})
        window.add(id);
    // 976 was not added, but it lies 1024 below the highest number, 2000, and so is outside the
    // window. 977 is 1023 below and still inside: the window spans 1024 numbers, and 2001 passes
    // as a new highest.
    for (std::uint64_t id : {0u, 1u, 5u, 3u, 2000u, 976u})
        EXPECT_FALSE(window.check(id)) << id;
    for (std::uint64_t id : {977u, 1500u, 1999u, 2001u})
        EXPECT_TRUE(window.check(id)) << id;
}

} // namespace
} // namespace kelmora::engine
