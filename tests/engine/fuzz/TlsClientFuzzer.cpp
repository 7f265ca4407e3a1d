// Server data for the engine's TLS 1.3 client: records, ServerHello and HelloRetryRequest, and, sealed under the
// handshake key the client derives, EncryptedExtensions, Certificate, CompressedCertificate, CertificateVerify,
// Finished and the messages after the handshake.
//
// The client is the one of the handshake trace of RFC 8448 section 3 (its X25519 key, its hello with
// compress_certificate with zlib and brotli added), so a fixed ServerHello gives keys this target derives too. Signatures are checked
// but their result ignored, so the messages after CertificateVerify are reached. The first input byte picks the mode:
//   even: the rest is raw bytes from the server, fed in pieces of (byte 1 % 64 + 1) bytes;
//   odd:  the ServerHello of the trace goes first; the rest is split into records of (byte 1 + 1) bytes, each
//         sealed under the server's handshake key with inner type byte 2 (22 when byte 2 is even), padded by
//         byte 3 % 8 bytes.

#include "proto/TlsClientHandshake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace kelmora::engine;
using namespace kelmora::engine::tls13;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text)
{
    Bytes out;
    auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

const Bytes& clientHello()
{
    static const Bytes hello = hex(
        "010000c90303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece70000061301130313020100009a0000000b"
        "0009000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400230000003300260024001d002099"
        "381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b0003020304000d0020001e04030503060302030804"
        "0805080604010501060102010402050206020202002d00020101001c00024001001b00050400010002");
    return hello;
}

const Bytes& serverHelloRecord()
{
    static const Bytes record = hex("160303005a020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2"
                                    "692800130100002e00330024001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1"
                                    "dd69b1b04e751f0f002b00020304");
    return record;
}

class TraceKey final : public KeyExchange {
public:
    TraceKey() : m_share(hex("99381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c")) {}
    [[nodiscard]] std::uint16_t group() const override { return tls_group::kX25519; }
    [[nodiscard]] const Bytes& publicShare() const override { return m_share; }
    bool sharedSecret(std::span<const std::uint8_t> serverShare, Secret& out) override
    {
        Bytes privateKey = hex("49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005");
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size());
        EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, serverShare.data(), serverShare.size());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        std::size_t size = 32;
        out = Secret(32);
        bool ok = peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out.bytes().data(), &size) == 1;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(key);
        return ok;
    }

private:
    Bytes m_share;
};

// The chain is parsed as for ordinary TLS; the signature is checked, and passes whatever the result.
class FuzzAuthenticator final : public ServerAuthenticator {
public:
    bool checkChain(const std::vector<std::vector<std::uint8_t>>& chain, TlsFailure& failure) override
    {
        m_inner.checkChain(chain, failure);
        return true;
    }
    bool checkSignature(std::uint16_t scheme, std::span<const std::uint8_t> signature,
                        std::span<const std::uint8_t> content, TlsFailure& failure) override
    {
        m_inner.checkSignature(scheme, signature, content, failure);
        return true;
    }

private:
    X509Authenticator m_inner{nullptr, "server"};
};

// The server's handshake traffic secret for this hello and the trace's ServerHello.
const Secret& serverHandshakeSecret()
{
    static const Secret secret = [] {
        const CipherSuite& suite = *findCipherSuite(0x1301);
        Transcript transcript;
        transcript.add(clientHello());
        transcript.begin(suite.hash());
        transcript.add(std::span(serverHelloRecord()).subspan(5));
        KeySchedule schedule(suite);
        schedule.deriveHandshake(hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"),
                                 transcript.current());
        return schedule.serverHandshake();
    }();
    return secret;
}

std::unique_ptr<TlsClientHandshake> makeClient()
{
    TlsClientSettings settings;
    settings.keyShareGroups = {tls_group::kX25519};
    settings.buildHello = [](const ClientHelloInput&) { return clientHello(); };
    settings.authenticator = std::make_unique<FuzzAuthenticator>();
    settings.makeKeyExchange = [](const std::vector<std::uint16_t>&) {
        std::vector<std::unique_ptr<KeyExchange>> shares;
        shares.push_back(std::make_unique<TraceKey>());
        return shares;
    };
    return std::make_unique<TlsClientHandshake>(std::move(settings));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    auto client = makeClient();
    if (!client->start())
        return 0;
    std::span<const std::uint8_t> rest(data + 4, size - 4);
    if ((data[0] & 1) == 0) {
        std::size_t piece = data[1] % 64 + 1;
        while (!rest.empty() && !client->failed()) {
            std::size_t take = std::min(piece, rest.size());
            client->receive(rest.first(take));
            rest = rest.subspan(take);
        }
    } else {
        if (!client->receive(serverHelloRecord()))
            return 0;
        RecordProtection server;
        server.setSecret(*findCipherSuite(0x1301), serverHandshakeSecret().bytes());
        auto type = static_cast<ContentType>((data[2] & 1) == 0 ? 22 : data[2]);
        std::size_t piece = std::size_t{data[1]} + 1;
        while (!rest.empty() && !client->failed()) {
            std::size_t take = std::min(piece, rest.size());
            Bytes record;
            server.seal(type, rest.first(take), data[3] % 8, record);
            client->receive(record);
            rest = rest.subspan(take);
        }
    }
    std::vector<std::uint8_t> out(256);
    client->readPlaintext(out);
    return 0;
}
