// The REALITY client's authentication against the real server library (tests/peers/reality-server) with a Go
// crypto/tls camouflage site behind it: a minimal TLS 1.3 hello of the test's own, sealed by RealityAuth, is
// answered by the REALITY server's temporary certificate exactly when the server accepts it, and by the site's
// own certificate otherwise.
#include "proto/RealityAuth.h"
#include "support/GoPeers.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::engine::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value in network byte order, so 36 becomes 00 24. Higher bits are dropped, so
// lengths passed here must stay below 65536.
void put16(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putExtension(Bytes& out, std::uint16_t type, const Bytes& body)
{
    put16(out, type);
    put16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// Owns a freshly generated key pair. Copying is deleted because two objects would free the same
// EVP_PKEY.
struct X25519Key {
    EVP_PKEY* key = nullptr;
    X25519Key() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")) {}
    ~X25519Key() { EVP_PKEY_free(key); }
    X25519Key(const X25519Key&) = delete;
    X25519Key& operator=(const X25519Key&) = delete;

    std::array<std::uint8_t, 32> publicKey() const
    {
        std::array<std::uint8_t, 32> out{};
        std::size_t length = out.size();
        EVP_PKEY_get_raw_public_key(key, out.data(), &length);
        return out;
    }
    // Serves two separate exchanges with the same ephemeral key: with the REALITY server's
    // long-term public key for the authentication secret, and with the share in its ServerHello
    // for the TLS handshake secret.
    std::array<std::uint8_t, 32> agree(std::span<const std::uint8_t, 32> peer) const
    {
        std::array<std::uint8_t, 32> out{};
        EVP_PKEY* peerKey = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        std::size_t length = out.size();
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peerKey);
        EVP_PKEY_derive(ctx, out.data(), &length);
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peerKey);
        return out;
    }
};

// A TLS 1.3 ClientHello message with one X25519 share, TLS_AES_128_GCM_SHA256 only and the session ID zeroed.
Bytes clientHello(const std::string& serverName, const std::array<std::uint8_t, 32>& share)
{
    // TLS 1.3 keeps 0x0303 here as a legacy version; the real offer, 0x0304, is in the
    // supported_versions extension (0x002b) below.
    Bytes body{0x03, 0x03};
    Bytes random(32);
    RAND_bytes(random.data(), 32);
    body.insert(body.end(), random.begin(), random.end());
    // With the four header bytes added at the end, this length byte lands at offset 38 and the
    // session ID at 39 to 70, where sealing writes its result.
    body.push_back(32);
    body.insert(body.end(), 32, 0);
    body.insert(body.end(), {0x00, 0x02, 0x13, 0x01, 0x01, 0x00});
    Bytes extensions;
    // List length (2 bytes, filled in below) and name type 0. For "camouflage.test", 15 bytes, the
    // body is 20 bytes and the list length 18. Just the low length byte is set, so a name may have
    // at most 252 bytes.
    Bytes sni{0, 0, 0};
    put16(sni, serverName.size());
    sni.insert(sni.end(), serverName.begin(), serverName.end());
    sni[1] = static_cast<std::uint8_t>(sni.size() - 2);
    putExtension(extensions, 0x0000, sni);
    putExtension(extensions, 0x000a, {0x00, 0x02, 0x00, 0x1d});
    // Offers Ed25519 (0x0807) for the temporary certificate, RSA-PSS (0x0804) for the site's RSA
    // one, and ECDSA on P-256 (0x0403).
    putExtension(extensions, 0x000d, {0x00, 0x06, 0x08, 0x07, 0x08, 0x04, 0x04, 0x03});
    putExtension(extensions, 0x002b, {0x02, 0x03, 0x04});
    // The list length 0x24 = 36 covers the group (2), the key length (2) and the 32-byte key.
    Bytes keyShare{0x00, 0x24, 0x00, 0x1d, 0x00, 0x20};
    keyShare.insert(keyShare.end(), share.begin(), share.end());
    putExtension(extensions, 0x0033, keyShare);
    put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    // The message length has three bytes. The first is fixed at zero here and put16 adds the other
    // two, once the body is complete.
    Bytes message{0x01, 0x00};
    put16(message, body.size());
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// One HKDF-SHA256 step, chosen by mode: extract mixes salt and key into a 32-byte secret, so
// length must be 32 there; expand takes such a secret as key and stretches it to length bytes
// under info. Empty salt or info is left unset.
Bytes hkdf(int mode, const Bytes& salt, const Bytes& key, const Bytes& info, std::size_t length)
{
    Bytes out(length);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_hkdf_mode(ctx, mode);
    if (!salt.empty())
        EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size()));
    EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), static_cast<int>(key.size()));
    if (!info.empty())
        EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size()));
    EVP_PKEY_derive(ctx, out.data(), &length);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// HKDF-Expand-Label of TLS 1.3: output length, then label and context, each behind a one-byte
// length. For "key" with 16 bytes and no context, info is 00 10, 09, "tls13 key", 00.
Bytes expandLabel(const Bytes& secret, const std::string& label, const Bytes& context, std::size_t length)
{
    Bytes info;
    put16(info, length);
    std::string full = "tls13 " + label;
    info.push_back(static_cast<std::uint8_t>(full.size()));
    info.insert(info.end(), full.begin(), full.end());
    info.push_back(static_cast<std::uint8_t>(context.size()));
    info.insert(info.end(), context.begin(), context.end());
    return hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, {}, secret, info, length);
}

Bytes sha256(const Bytes& data)
{
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

// A blocking loopback connection read record by record. The constructor does not report a failed
// connect; it shows as send() returning false.
class Connection {
public:
    explicit Connection(std::uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // Each recv gives up after 20 seconds, so a silent server ends in an empty result instead
        // of a hanging test.
        timeval timeout{20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const Bytes& data)
    {
        return m_connected && ::send(m_fd, data.data(), data.size(), 0) == ssize_t(data.size());
    }
    // One TLS record (header included); empty at the end of the stream.
    Bytes record()
    {
        Bytes header = read(5);
        if (header.size() != 5)
            return {};
        // Bytes 3 and 4 hold the body length. If the stream ends inside the body, just the five
        // header bytes are returned, and callers need their size checks to notice.
        Bytes body = read(std::size_t{header[3]} << 8 | header[4]);
        header.insert(header.end(), body.begin(), body.end());
        return header;
    }

private:
    // All or nothing: on end of stream, error or timeout the bytes already read are discarded and
    // the result is empty.
    Bytes read(std::size_t count)
    {
        Bytes out(count);
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = recv(m_fd, out.data() + done, count - done, 0);
            if (n <= 0)
                return {};
            done += static_cast<std::size_t>(n);
        }
        return out;
    }
    int m_fd = -1;
    bool m_connected = false;
};

// Sends the sealed hello and returns the server's certificate (the first entry of its Certificate message),
// decrypted with the handshake keys of TLS 1.3; empty when the server's flight is not a TLS 1.3 one.
Bytes serverCertificate(Connection& connection, const Bytes& hello, const X25519Key& ephemeral)
{
    Bytes record{0x16, 0x03, 0x01};
    put16(record, hello.size());
    record.insert(record.end(), hello.begin(), hello.end());
    if (!connection.send(record))
        return {};
    Bytes serverHello = connection.record();
    // The minimum is 44 bytes: record header 5, message header 4, version 2, random 32 and session
    // ID length 1. An alert, for example, fails the type check.
    if (serverHello.size() < 5 + 4 + 2 + 32 + 1 || serverHello[0] != 0x16 || serverHello[5] != 0x02)
        return {};
    // Record headers are not part of the transcript hash, so this one has to go before the message
    // is appended to it.
    serverHello.erase(serverHello.begin(), serverHello.begin() + 5);
    // The key share is the last extension a Go server writes; find it by its type and length.
    std::array<std::uint8_t, 32> serverShare{};
    bool found = false;
    // Looks for type 00 33, two length bytes, group 00 1d and a key length ending in 32; the key
    // follows at i + 8. The loop bound keeps all 40 bytes inside the message, and a later match
    // replaces an earlier one.
    for (std::size_t i = 0; i + 8 + 32 <= serverHello.size(); ++i) {
        if (serverHello[i] == 0x00 && serverHello[i + 1] == 0x33 && serverHello[i + 4] == 0x00 &&
            serverHello[i + 5] == 0x1d && serverHello[i + 7] == 32) {
            std::copy_n(serverHello.begin() + static_cast<long>(i) + 8, 32, serverShare.begin());
            found = true;
        }
    }
    if (!found)
        return {};
    // TLS 1.3 key schedule without a pre-shared key: the early secret comes from zeros alone, and
    // its "derived" secret is the salt that brings in the X25519 result. Each step feeds the next,
    // so the order is fixed.
    auto shared = ephemeral.agree(serverShare);
    Bytes zeros(32, 0);
    Bytes early = hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, zeros, zeros, {}, 32);
    Bytes derived = expandLabel(early, "derived", sha256({}), 32);
    Bytes handshakeSecret =
        hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, derived, Bytes(shared.begin(), shared.end()), {}, 32);
    // The hello must be the exact bytes sent, sealed session ID included. The server hashes what
    // it received, and any difference would give other keys and fail the first decryption.
    Bytes transcript = hello;
    transcript.insert(transcript.end(), serverHello.begin(), serverHello.end());
    Bytes trafficSecret = expandLabel(handshakeSecret, "s hs traffic", sha256(transcript), 32);
    // 16 bytes for the AES-128 key and 12 for the GCM nonce, matching the one cipher suite the
    // hello offers.
    Bytes key = expandLabel(trafficSecret, "key", {}, 16);
    Bytes iv = expandLabel(trafficSecret, "iv", {}, 12);

    Bytes messages;
    // The sequence number advances for encrypted records alone; a ChangeCipherSpec is plaintext
    // and must not count. The loop gives up once 4096 bytes hold no complete certificate.
    for (std::uint64_t sequence = 0; messages.size() < 4096;) {
        Bytes encrypted = connection.record();
        if (encrypted.empty())
            return {};
        if (encrypted[0] == 0x14)
            continue; // ChangeCipherSpec
        // At least 17 bytes after the header: a 16-byte tag and one byte of inner content type.
        if (encrypted[0] != 0x17 || encrypted.size() < 5 + 17)
            return {};
        // The nonce is the IV with the big-endian sequence number XORed into its last eight bytes.
        // Record 0 uses the IV unchanged, and record 1 flips the lowest bit of nonce[11].
        Bytes nonce = iv;
        for (int i = 0; i < 8; ++i)
            nonce[11 - i] ^= static_cast<std::uint8_t>(sequence >> (8 * i));
        ++sequence;
        Bytes plain(encrypted.size() - 5 - 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int length = 0;
        // The five header bytes go in first as additional data. The tag has to be set before the
        // final call, because that is where GCM verifies it.
        bool ok =
            EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &length, encrypted.data(), 5) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &length, encrypted.data() + 5, static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, encrypted.data() + encrypted.size() - 16) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + length, &length) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok)
            return {};
        // Inside the encryption a record is content, one type byte, then optional zero padding.
        // Stripping the zeros leaves the type last; anything but handshake data (0x16) ends the
        // search.
        while (!plain.empty() && plain.back() == 0)
            plain.pop_back();
        if (plain.empty() || plain.back() != 0x16)
            return {};
        plain.pop_back();
        // A message may span records or share one with others, so the bytes are collected and
        // parsed again from the start after each record.
        messages.insert(messages.end(), plain.begin(), plain.end());
        // EncryptedExtensions, then Certificate: request context, list length, first entry's length.
        if (messages.size() >= 4) {
            std::size_t eeLength = std::size_t{messages[1]} << 16 | std::size_t{messages[2]} << 8 | messages[3];
            // Skips the first message and its four header bytes. With an empty extension list
            // eeLength is 2, so Certificate starts at 6. Its type, length, empty request context
            // and list length take eight bytes, the entry's length three more, and the certificate
            // begins at 17.
            std::size_t at = 4 + eeLength;
            if (messages.size() >= at + 11 && messages[at] == 0x0b) {
                std::size_t certLength =
                    std::size_t{messages[at + 8]} << 16 | std::size_t{messages[at + 9]} << 8 | messages[at + 10];
                if (messages.size() >= at + 11 + certLength)
                    return Bytes(messages.begin() + static_cast<long>(at + 11),
                                 messages.begin() + static_cast<long>(at + 11 + certLength));
            }
        }
    }
    return {};
}

// GoogleTest builds a new fixture for each test, so each has its own servers. Members are
// destroyed in reverse order, which puts the server objects before the folder their files are in.
class RealityPeer : public testing::Test {
protected:
    void SetUp() override
    {
        KELMORA_REQUIRE_GO_PEERS();
        v2ray = std::make_unique<V2rayServer>(
            dir, std::map<std::string, nlohmann::ordered_json>{{"vless", V2rayServer::vlessTcpInbound()}});
        TlsPeer::Options site;
        site.names = "camouflage.test";
        site.groups = "x25519";
        site.body = "the camouflage site";
        dest = std::make_unique<TlsPeer>(dir, "dest", site);
        // Both have to be up first, because the REALITY server's options need their ports and the
        // site's certificate.
        ASSERT_TRUE(v2ray->ready() && dest->ready()) << v2ray->output() << dest->output();
        RealityServer::Options options;
        options.dest = "127.0.0.1:" + std::to_string(dest->port());
        options.destCertificate = dest->certificatePath();
        options.upstream = "127.0.0.1:" + std::to_string(v2ray->port("vless"));
        options.maxTimeDiff = "1m";
        server = std::make_unique<RealityServer>(dir, options);
        ASSERT_TRUE(server->ready()) << server->output();
    }

    TempDir dir;
    std::unique_ptr<V2rayServer> v2ray;
    std::unique_ptr<TlsPeer> dest;
    std::unique_ptr<RealityServer> server;
};

TEST_F(RealityPeer, OnlyAnAuthenticatedHelloGetsTheTemporaryCertificate)
{
    auto publicKey = reality::decodePublicKey(server->publicKey());
    ASSERT_TRUE(publicKey);
    // A valid key pair the server does not hold, for the wrong public key case.
    X25519Key stranger;
    // Read once for all cases. The accepted case comes first, while this time is surely fresh
    // within the server's one-minute window.
    auto now = static_cast<std::uint32_t>(std::time(nullptr));
    struct Case {
        const char* name;
        const char* serverName;
        const char* shortId;
        std::uint32_t time;
        std::array<std::uint8_t, 3> version;
        bool wrongKey;
        bool accepted;
    };
    // Each rejected case differs from the accepted one in a single field, so the server has one
    // reason to refuse it.
    for (const Case& c : {
             Case{"accepted", "camouflage.test", "0123456789abcdef", now, reality::kClientVersion, false, true},
             Case{"wrong short ID", "camouflage.test", "0123456789abcdee", now, reality::kClientVersion, false, false},
             Case{"wrong public key", "camouflage.test", "0123456789abcdef", now, reality::kClientVersion, true, false},
             Case{"clock outside the window", "camouflage.test", "0123456789abcdef", now - 3600,
                  reality::kClientVersion, false, false},
             Case{"version below the default minimum",
                  "camouflage.test",
                  "0123456789abcdef",
                  now,
                  {1, 8, 2},
                  false,
                  false},
             Case{"server name outside the list", "other.test", "0123456789abcdef", now, reality::kClientVersion, false,
                  false},
         }) {
        SCOPED_TRACE(c.name);
        X25519Key ephemeral;
        Bytes hello = clientHello(c.serverName, ephemeral.publicKey());
        // With the stranger's key the server arrives at another secret and cannot open the session
        // ID, though the TLS key share in the hello is still good.
        auto shared = c.wrongKey ? ephemeral.agree(stranger.publicKey()) : ephemeral.agree(*publicKey);
        reality::AuthKey authKey(shared, std::span<const std::uint8_t, 32>(hello.data() + 6, 32));
        // Sealing rewrites the session ID inside hello, so it has to come before the hello is sent
        // and hashed into the transcript.
        ASSERT_TRUE(authKey.sealSessionId(hello, *reality::decodeShortId(c.shortId), c.time, c.version));

        Connection connection(server->port());
        Bytes certificate = serverCertificate(connection, hello, ephemeral);
        // Rejection is not a failed handshake: the site answers the same hello, and the same
        // ephemeral key decrypts its flight. An empty result is therefore an error in every case.
        ASSERT_FALSE(certificate.empty()) << server->output();
        EXPECT_EQ(authKey.temporaryCertificateKey(certificate).has_value(), c.accepted) << server->output();
        if (!c.accepted) {
            EXPECT_GT(certificate.size(), 178u) << "the camouflage site's own RSA certificate";
        }
    }
}

TEST_F(RealityPeer, AnyOtherClientReachesTheCamouflageSite)
{
    std::string url = "https://camouflage.test:" + std::to_string(server->port()) + "/";
    // --resolve sends the name to loopback while curl still uses it as server name. Since curl
    // trusts the site's certificate alone, exit code 0 shows that the handshake reached the real
    // site.
    auto result = runProcess({"curl", "-s", "--max-time", "20", "--cacert", dest->certificatePath(), "--resolve",
                              "camouflage.test:" + std::to_string(server->port()) + ":127.0.0.1", url});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("the camouflage site"), std::string::npos) << result.output;
    // The server writes its line when the passed-through connection has ended on both sides.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 seconds; the check below reads the output again and fails if the line
    // never came.
    while (server->output().find("authentication failed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(server->output().find("authentication failed"), std::string::npos) << server->output();
}

// The recording origin, as the fingerprint tests read it: this machine's curl (OpenSSL, preferring P-384) against
// a server that takes X25519 alone goes through a HelloRetryRequest, and both hellos are kept.
TEST(TlsPeer, RecordsEveryHelloOfAConnection)
{
    KELMORA_REQUIRE_GO_PEERS();
    TempDir dir;
    TlsPeer::Options options;
    options.groups = "x25519";
    options.record = true;
    TlsPeer origin(dir, "origin", options);
    ASSERT_TRUE(origin.ready()) << origin.output();
    // A host name, not an address, so that curl sends a server name; the "d" in the JA4 below
    // depends on it.
    std::string url = "https://localhost:" + std::to_string(origin.port()) + "/";
    auto result =
        runProcess({"curl", "-s", "--max-time", "20", "--http1.1", "--cacert", origin.certificatePath(), url});
    EXPECT_NE(result.output.find("kelmora test site"), std::string::npos) << result.output;
    auto records = origin.records();
    // One record per connection, although the retry makes it carry two hellos.
    ASSERT_EQ(records.size(), 1u) << readFile(origin.recordPath());
    const nlohmann::json& record = records[0];
    EXPECT_EQ(record["handshake"], "ok");
    EXPECT_EQ(record["group"], "001d");
    EXPECT_EQ(record["hello_retry"], true);
    EXPECT_EQ(record["hellos"].size(), 2u);
    // JA4 starts with t for TCP, 13 for TLS 1.3 and d for a server name. Two digits each of cipher
    // and extension counts follow, so the ALPN mark is at position 8: "h1", from --http1.1.
    EXPECT_EQ(record["ja4"].get<std::string>().substr(0, 4), "t13d") << record.dump();
    EXPECT_EQ(record["ja4"].get<std::string>().substr(8, 2), "h1") << record.dump();
}

} // namespace
} // namespace kelmora::engine::test
