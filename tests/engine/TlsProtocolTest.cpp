/*
 * Replays a recorded TLS 1.3 handshake, first through the key schedule and record protection
 * alone, then through the whole client. The constants in trace supply both sides: traceClient()
 * puts in the recorded hello and private key, so the client reaches the recorded secrets and its
 * output can be compared with fixed bytes. Record protection counts the records under a key, so
 * the tests must open records in the order they were sealed. The failure tests edit the server's
 * bytes and check the resulting alert; the signature test at the end makes its own keys and does
 * not use the trace.
 */
#include "proto/TlsClientHandshake.h"
#include "proto/TlsKeySchedule.h"
#include "proto/TlsRecordLayer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace kelmora::engine::tls13 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the hex digits of the text and turns each pair into a byte, so "01 0a" gives {0x01,
// 0x0a}. Separators are skipped, and empty text gives an empty vector.
Bytes hex(std::string_view text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    }
    // The bound i + 1 keeps substr on full pairs: with three digits only the first two make a byte
    // and the odd one is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The trace of RFC 8448 section 3 (a simple 1-RTT handshake, TLS_AES_128_GCM_SHA256, X25519, an RSA certificate).
namespace trace {
const Bytes clientPrivate = hex("49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005");
// The hello offers the suites 0x1301, 0x1303 and 0x1302 and an empty session ID; the refusal cases
// further down depend on both.
const Bytes clientHello = hex(
    "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece7000006130113031302010000910000000b00"
    "09000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400230000003300260024001d002099381d"
    "e560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b0003020304000d0020001e040305030603020308040805080604"
    "010501060102010402050206020202002d00020101001c00024001");
// 90 bytes: a 4-byte header and a body of 0x56 = 86. As the session ID is empty, its length sits
// at index 38, the suite at 39 and 40, and the length of the extensions at 42 and 43. The edits in
// RefusesBadServerData use these offsets, so they hold only for this message.
const Bytes serverHello =
    hex("020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2692800130100002e0033"
        "0024001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f002b00020304");
const Bytes sharedSecret = hex("8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8");
// One protected record: the header's length 0x02a2 = 674 covers 657 bytes of handshake messages,
// one content type byte and a 16-byte tag.
const Bytes serverFlight = hex(
    "17030302a2d1ff334a56f5bff6594a07cc87b580233f500f45e489e7f33af35edf7869fcf40aa40aa2b8ea73f848a7ca07612ef9f945cb96"
    "0b4068905123ea78b111b429ba9191cd05d2a389280f526134aadc7fc78c4b729df828b5ecf7b13bd9aefb0e57f271585b8ea9bb355c7c79"
    "020716cfb9b1183ef3ab20e37d57a6b9d7477609aee6e122a4cf51427325250c7d0e509289444c9b3a648f1d71035d2ed65b0e3cdd0cbae8"
    "bf2d0b227812cbb360987255cc744110c453baa4fcd610928d809810e4b7ed1a8fd991f06aa6248204797e36a6a73b70a2559c09ead68694"
    "5ba246ab66e5edd8044b4c6de3fcf2a89441ac66272fd8fb330ef8190579b3684596c960bd596eea520a56a8d650f563aad27409960dca63"
    "d3e688611ea5e22f4415cf9538d51a200c27034272968a264ed6540c84838d89f72c24461aad6d26f59ecaba9acbbb317b66d902f4f292a3"
    "6ac1b639c637ce343117b659622245317b49eeda0c6258f100d7d961ffb138647e92ea330faeea6dfa31c7a84dc3bd7e1b7a6c7178af3687"
    "9018e3f252107f243d243dc7339d5684c8b0378bf30244da8c87c843f5e56eb4c5e8280a2b48052cf93b16499a66db7cca71e4599426f7d4"
    "61e66f99882bd89fc50800becca62d6c74116dbd2972fda1fa80f85df881edbe5a37668936b335583b599186dc5c6918a396fa48a181d6b6"
    "fa4f9d62d513afbb992f2b992f67f8afe67f76913fa388cb5630c8ca01e0c65d11c66a1e2ac4c85977b7c7a6999bbf10dc35ae69f5515614"
    "636c0b9b68c19ed2e31c0b3b66763038ebba42f3b38edc0399f3a9f23faa63978c317fc9fa66a73f60f0504de93b5b845e275592c12335ee"
    "340bbc4fddd502784016e4b3be7ef04dda49f4b440a30cb5d2af939828fd4ae3794e44f94df5a631ede42c1719bfdabf0253fe5175be898e"
    "750edc53370d2b");
const Bytes clientFinished = hex("14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");
const Bytes clientFinishedRecord =
    hex("170303003575ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac"
        "98fc46deb384bd1caeacab6867d726c40546");
const Bytes ticketRecord = hex(
    "17030300de3a6b8f90414a97d6959c3487680de5134a2b240e6cffac116e95d41d6af8f6b580dcf3d11d63c758db289a015940252f55713e"
    "061dc13e078891a38efbcf5753ad8ef170ad3c7353d16d9da773b9ca7f2b9fa1b6c0d4a3d03f75e09c30ba1e62972ac46f75f7b981be6343"
    "9b2999ce13064615139891d5e4c5b406f16e3fc181a77ca475840025db2f0a77f81b5ab05b94c01346755f69232c86519d86cbeeac87aac3"
    "47d143f9605d64f650db4d023e70e952ca49fe5137121c74bc2697687e248746d6df353005f3bce18696129c8153556b3b6c6779b37bf159"
    "85684f");
const Bytes clientDataRecord =
    hex("1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd5"
        "4a9a20441e2b62974e1f5a6292a2977014bd1e3deae63aeebb21694915e4");
const Bytes serverDataRecord =
    hex("17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc60"
        "2dcb501a59a8fcc49c4bf2e5f0a21c0047c2abf332540dd032e167c2955d");
const Bytes clientAlertRecord = hex("1703030013c9872760655666b74d7ff1153efd6db6d0b0e3");
const Bytes serverAlertRecord = hex("1703030013b58fd67166ebf599d24720cfbe7efa7a8864a9");
const Bytes clientHandshakeSecret = hex("b3e83ff79522caccdb8f33867a4584613fe335495d39359278f4854fe3703351");
const Bytes serverHandshakeSecret = hex("b6718aec4baa835f692d371ec253a095c1ca29ddc245f6ae7c9eab0384ac8ddc");
const Bytes clientApplicationSecret = hex("9e483d6c12804618f260ff1598b413014cb64d46584db2f69ae3bebf4d5a6f4d");
const Bytes serverApplicationSecret = hex("a11a8c58b1a4e3ef52dd0f7929dd4c7e59f7b8b516b75c7b33317a029206bbb5");
const Bytes serverFinishedVerify = hex("9b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718");
const Bytes clientFinishedVerify = hex("a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");
// The data both application records carry: the octets 0x00..0x31.
Bytes applicationData()
{
    Bytes out(50);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i);
    return out;
}
} // namespace trace

// Wraps the body in an unprotected record, as hellos travel before there are keys.
Bytes record(ContentType type, const Bytes& body)
{
    Bytes out;
    appendPlainRecord(type, body, out);
    return out;
}

// Copies a span into a vector, since a span has no operator== to compare it with the trace's
// constants.
Bytes bytesOf(std::span<const std::uint8_t> span)
{
    return {span.begin(), span.end()};
}

TEST(TlsKeySchedule, Rfc8448SecretsAndFinished)
{
    const CipherSuite& suite = *findCipherSuite(0x1301);
    Transcript transcript;
    // The ClientHello goes in before begin() names the hash, because a client learns the suite
    // only from the ServerHello. The transcript must keep these early bytes and hash them later,
    // or every secret below would differ.
    transcript.add(trace::clientHello);
    ASSERT_TRUE(transcript.begin(suite.hash()));
    transcript.add(trace::serverHello);
    KeySchedule schedule(suite);
    // The handshake secrets depend on the transcript up to and including the ServerHello, so this
    // must run before any later message is added.
    ASSERT_TRUE(schedule.deriveHandshake(trace::sharedSecret, transcript.current()));
    EXPECT_EQ(bytesOf(schedule.clientHandshake().bytes()), trace::clientHandshakeSecret);
    EXPECT_EQ(bytesOf(schedule.serverHandshake().bytes()), trace::serverHandshakeSecret);

    // Open the server's flight to reach its messages for the transcript.
    RecordProtection server;
    ASSERT_TRUE(server.setSecret(suite, schedule.serverHandshake().bytes()));
    RecordView view;
    ASSERT_EQ(frameRecord(trace::serverFlight, view), FrameStatus::Done);
    // The body also holds the content type and the tag, so it is larger than the plaintext; the
    // resize to length below cuts 674 bytes to 657.
    Bytes plain(view.body.size());
    ContentType type{};
    std::size_t length = 0;
    ASSERT_EQ(server.open(view, plain.data(), type, length), RecordProtection::OpenError::None);
    ASSERT_EQ(type, ContentType::Handshake);
    plain.resize(length);
    // The flight ends with the server's Finished (4 + 32 bytes).
    Bytes beforeFinished(plain.begin(), plain.end() - 36);
    // The server's Finished covers the messages before it but not itself, so the flight is added
    // in two parts with the check between them.
    transcript.add(beforeFinished);
    EXPECT_EQ(schedule.finished(schedule.serverHandshake(), transcript.current()), trace::serverFinishedVerify);
    // With the server's Finished included, the same transcript state serves the client's Finished
    // and the application secrets. Adding the client's Finished before deriveApplication() would
    // give other secrets.
    transcript.add(Bytes(plain.end() - 36, plain.end()));
    EXPECT_EQ(schedule.finished(schedule.clientHandshake(), transcript.current()), trace::clientFinishedVerify);
    ASSERT_TRUE(schedule.deriveApplication(transcript.current()));
    EXPECT_EQ(bytesOf(schedule.clientApplication().bytes()), trace::clientApplicationSecret);
    EXPECT_EQ(bytesOf(schedule.serverApplication().bytes()), trace::serverApplicationSecret);

    // The client's Finished record, byte for byte.
    RecordProtection client;
    ASSERT_TRUE(client.setSecret(suite, schedule.clientHandshake().bytes()));
    Bytes sealed;
    // The first record under this key and no padding: 36 bytes of message, 1 of type and 16 of tag
    // give the length 53 = 0x35 in the trace's header.
    ASSERT_TRUE(client.seal(ContentType::Handshake, trace::clientFinished, 0, sealed));
    EXPECT_EQ(sealed, trace::clientFinishedRecord);
}

TEST(TlsRecordLayer, PaddingEmptyRecordsAndDamage)
{
    // All three suites get the same 32-byte secret, even 0x1302, whose SHA-384 schedule has
    // 48-byte secrets. Sender and receiver only need to start from equal bytes.
    const Secret secret = expandLabel(EVP_sha256(), trace::clientApplicationSecret, "test", {}, 32);
    for (std::uint16_t id : {0x1301, 0x1302, 0x1303}) {
        SCOPED_TRACE(id);
        const CipherSuite& suite = *findCipherSuite(id);
        RecordProtection sender;
        RecordProtection receiver;
        ASSERT_TRUE(sender.setSecret(suite, secret.bytes()));
        ASSERT_TRUE(receiver.setSecret(suite, secret.bytes()));
        Bytes wire;
        // The seal calls append to wire, so it ends up holding three records back to back. This
        // one has a body of 3 + 1 + 100 + 16 = 120 bytes, yet must open to a length of 3.
        ASSERT_TRUE(sender.seal(ContentType::ApplicationData, Bytes{1, 2, 3}, 100, wire)); // padded
        ASSERT_TRUE(sender.seal(ContentType::ApplicationData, {}, 0, wire));               // empty
        ASSERT_TRUE(sender.seal(ContentType::Alert, Bytes{1, 0}, 0, wire));
        // Padding counts towards the plaintext limit: full content plus one byte of padding is
        // refused. The count of three records below shows that nothing openable was added to wire.
        EXPECT_FALSE(sender.seal(ContentType::ApplicationData, Bytes(kMaxPlaintext), 1, wire));

        std::vector<std::pair<ContentType, Bytes>> opened;
        std::span<const std::uint8_t> rest(wire);
        RecordView view;
        // Walks wire record by record, moving on by the full record size including its header; the
        // loop ends when no complete record is left.
        while (frameRecord(rest, view) == FrameStatus::Done) {
            Bytes plain(view.body.size());
            ContentType type{};
            std::size_t length = 0;
            ASSERT_EQ(receiver.open(view, plain.data(), type, length), RecordProtection::OpenError::None);
            opened.emplace_back(type, Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length)));
            rest = rest.subspan(view.size());
        }
        ASSERT_EQ(opened.size(), 3U);
        EXPECT_EQ(opened[0].second, (Bytes{1, 2, 3}));
        EXPECT_TRUE(opened[1].second.empty());
        // The type comes from inside the encrypted content; the outer header of a protected record
        // says application data for an alert too.
        EXPECT_EQ(opened[2].first, ContentType::Alert);

        // A flipped bit fails authentication; a record replayed out of sequence too.
        Bytes damaged;
        ASSERT_TRUE(sender.seal(ContentType::ApplicationData, Bytes{9}, 0, damaged));
        Bytes replay = damaged;
        // Index 7 is the third body byte after the 5-byte header. With one byte of content and one
        // of type before it, the flip lands on the first byte of the tag.
        damaged[7] ^= 1;
        ASSERT_EQ(frameRecord(damaged, view), FrameStatus::Done);
        Bytes plain(view.body.size());
        ContentType type{};
        std::size_t length = 0;
        EXPECT_EQ(receiver.open(view, plain.data(), type, length), RecordProtection::OpenError::BadMac);
        // This reader holds the right secret but expects its first record, while the sender sealed
        // this one after three others. The sequence number goes into the nonce, so authentication
        // fails although the bytes are intact.
        RecordProtection late;
        ASSERT_TRUE(late.setSecret(suite, secret.bytes()));
        ASSERT_EQ(frameRecord(replay, view), FrameStatus::Done);
        EXPECT_EQ(late.open(view, plain.data(), type, length), RecordProtection::OpenError::BadMac);

        // Nothing but padding: no content type.
        RecordProtection padder;
        RecordProtection reader;
        ASSERT_TRUE(padder.setSecret(suite, secret.bytes()));
        ASSERT_TRUE(reader.setSecret(suite, secret.bytes()));
        Bytes zeros;
        // Type 0 and five bytes of padding make six zero bytes. A reader finds the type as the
        // last nonzero byte, so here the record authenticates but yields no type.
        ASSERT_TRUE(padder.seal(ContentType{0}, {}, 5, zeros));
        ASSERT_EQ(frameRecord(zeros, view), FrameStatus::Done);
        EXPECT_EQ(reader.open(view, plain.data(), type, length), RecordProtection::OpenError::NoContentType);
    }
    // Framing: a length beyond the largest protected record is refused before the body arrives.
    RecordView view;
    // 0x4101 is 16641, one more than the 2^14 + 256 = 16640 that TLS 1.3 allows; 0x4100 is still
    // accepted and waits for its body. Three bytes are too few to read a length at all.
    EXPECT_EQ(frameRecord(Bytes{23, 3, 3, 0x41, 0x01}, view), FrameStatus::Overflow);
    EXPECT_EQ(frameRecord(Bytes{23, 3, 3, 0x41, 0x00}, view), FrameStatus::NeedMore);
    EXPECT_EQ(frameRecord(Bytes{23, 3, 3}, view), FrameStatus::NeedMore);
}

// The client's X25519 key of the trace.
class FixedX25519 final : public KeyExchange {
public:
    // Loads the recorded private key and computes its public share from it, so the share matches
    // the one in the recorded hello.
    FixedX25519()
        : m_key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, trace::clientPrivate.data(), 32)), m_share(32)
    {
        // On input size is the room in the buffer, on return the bytes written; an X25519 public
        // key takes all 32.
        std::size_t size = 32;
        EVP_PKEY_get_raw_public_key(m_key, m_share.data(), &size);
    }
    ~FixedX25519() override { EVP_PKEY_free(m_key); }
    // The object owns m_key as a raw pointer; a copy would free the same key twice.
    FixedX25519(const FixedX25519&) = delete;
    FixedX25519& operator=(const FixedX25519&) = delete;
    [[nodiscard]] std::uint16_t group() const override { return tls_group::kX25519; }
    [[nodiscard]] const Bytes& publicShare() const override { return m_share; }
    // Fails when the peer's share cannot be made into a key, for example because its length is not
    // 32. out is replaced by a new 32-byte Secret before the derivation, so its content counts
    // only when this returns true.
    bool sharedSecret(std::span<const std::uint8_t> serverShare, Secret& out) override
    {
        EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, serverShare.data(), serverShare.size());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
        std::size_t size = 32;
        out = Secret(32);
        // The checks run left to right and stop at the first failure, so a null peer does not
        // reach the derivation. Both free calls below accept null, which lets one exit path serve
        // success and failure.
        bool ok = peer != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, out.bytes().data(), &size) == 1;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        return ok;
    }

private:
    EVP_PKEY* m_key;
    Bytes m_share;
};

// A client that sends the trace's hello; the trace's certificate has expired, so only its signature is checked.
std::unique_ptr<TlsClientHandshake> traceClient(const Bytes& hello = trace::clientHello)
{
    TlsClientSettings settings;
    settings.keyShareGroups = {tls_group::kX25519};
    // Ignores the generated input and sends the fixed bytes. The lambda holds its own copy of
    // hello, because the client can call it after the parameter is gone.
    settings.buildHello = [hello](const ClientHelloInput&) { return hello; };
    settings.authenticator = std::make_unique<X509Authenticator>(nullptr, "server");
    // The requested groups are ignored: one recorded key is handed over, matching the single share
    // in the recorded hello. With a random key the client would derive other secrets and could not
    // open the server's flight.
    settings.makeKeyExchange = [](const std::vector<std::uint16_t>&) {
        std::vector<std::unique_ptr<KeyExchange>> shares;
        shares.push_back(std::make_unique<FixedX25519>());
        return shares;
    };
    return std::make_unique<TlsClientHandshake>(std::move(settings));
}

TEST(TlsClientHandshake, Rfc8448TraceEndToEnd)
{
    auto client = traceClient();
    ASSERT_TRUE(client->start());
    EXPECT_EQ(client->output(), record(ContentType::Handshake, trace::clientHello));
    // The caller empties the output once it has taken the bytes; otherwise the hello would still
    // precede the Finished in the comparison below.
    client->output().clear();

    // The server's bytes arrive in awkward pieces: one byte, then the rest.
    Bytes server = concat(record(ContentType::Handshake, trace::serverHello), trace::serverFlight);
    ASSERT_TRUE(client->receive(std::span(server).first(1)));
    // The ServerHello record is 95 bytes long. This piece ends at byte 100, so it completes that
    // record and brings the header and one body byte of the encrypted flight, which must be kept
    // until the rest arrives.
    ASSERT_TRUE(client->receive(std::span(server).subspan(1, 100)));
    ASSERT_TRUE(client->receive(std::span(server).subspan(101)));
    ASSERT_TRUE(client->connected()) << client->failure().reason;
    // No session ID in this hello: no ChangeCipherSpec, just the Finished.
    EXPECT_EQ(client->output(), trace::clientFinishedRecord);
    EXPECT_EQ(client->cipherSuite(), 0x1301);

    Bytes sealed;
    // The nonce follows from the secret and the record's number, so the first application record
    // can be matched exactly with the trace.
    ASSERT_TRUE(client->seal(trace::applicationData(), sealed));
    EXPECT_EQ(sealed, trace::clientDataRecord);

    // The session ticket is read and dropped; the data record opens.
    ASSERT_TRUE(client->receive(concat(trace::ticketRecord, trace::serverDataRecord)));
    // The buffer is larger than the 50 bytes expected, so surplus plaintext would show up; the
    // returned count then trims it.
    Bytes got(100);
    got.resize(client->readPlaintext(got));
    EXPECT_EQ(got, trace::applicationData());

    Bytes alert;
    // Must follow the data record: the recorded alert is the client's second record under this
    // key.
    client->closeNotify(alert);
    EXPECT_EQ(alert, trace::clientAlertRecord);
    ASSERT_TRUE(client->receive(trace::serverAlertRecord));
    EXPECT_TRUE(client->closed());
}

// The server's half of the trace after the handshake, to send records under its application keys.
struct TraceServer {
    // Starts at the first record of the server's application key. It therefore takes the place of
    // the recorded ticket and data, and cannot be mixed with them on one client.
    RecordProtection write;
    Secret secret{trace::serverApplicationSecret.size()};
    // Default member initializers run before the constructor body, so secret has its size and
    // suite is bound when the body uses them.
    const CipherSuite& suite = *findCipherSuite(0x1301);
    TraceServer()
    {
        std::copy(trace::serverApplicationSecret.begin(), trace::serverApplicationSecret.end(), secret.bytes().begin());
        write.setSecret(suite, secret.bytes());
    }
    // Each call uses up one record number, so the client must receive the results in the order of
    // the calls.
    Bytes send(ContentType type, const Bytes& content)
    {
        Bytes out;
        write.seal(type, content, 0, out);
        return out;
    }
};

// Runs the recorded handshake and discards the client's Finished, so that a test sees only later
// output. The results are not checked here; callers assert connected().
std::unique_ptr<TlsClientHandshake> connectedTraceClient()
{
    auto client = traceClient();
    client->start();
    client->receive(concat(record(ContentType::Handshake, trace::serverHello), trace::serverFlight));
    client->output().clear();
    return client;
}

TEST(TlsClientHandshake, KeyUpdateBothWays)
{
    auto client = connectedTraceClient();
    ASSERT_TRUE(client->connected());
    TraceServer server;
    // Used only for nextTrafficSecret(), which works from the secret passed in, so no handshake is
    // derived on this schedule.
    KeySchedule schedule(server.suite);

    // update_requested: the client answers under its old key, then both sides move on.
    ASSERT_TRUE(client->receive(server.send(ContentType::Handshake, Bytes{24, 0, 0, 1, 1})));
    ASSERT_FALSE(client->output().empty());
    Secret clientSecret(trace::clientApplicationSecret.size());
    std::copy(trace::clientApplicationSecret.begin(), trace::clientApplicationSecret.end(),
              clientSecret.bytes().begin());
    RecordProtection clientOld;
    clientOld.setSecret(server.suite, clientSecret.bytes());
    RecordView view;
    ASSERT_EQ(frameRecord(client->output(), view), FrameStatus::Done);
    Bytes plain(view.body.size());
    ContentType type{};
    std::size_t length = 0;
    ASSERT_EQ(clientOld.open(view, plain.data(), type, length), RecordProtection::OpenError::None);
    // The answer carries 0, update not requested; answering with 1 would make the two sides ask
    // each other without end.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length)), (Bytes{24, 0, 0, 1, 0}));

    Secret next = schedule.nextTrafficSecret(clientSecret);
    RecordProtection clientNew;
    // A new key starts again at record zero, so a fresh RecordProtection can open the first record
    // the client seals after its update.
    clientNew.setSecret(server.suite, next.bytes());
    Bytes sealed;
    ASSERT_TRUE(client->seal(Bytes{7, 7}, sealed));
    ASSERT_EQ(frameRecord(sealed, view), FrameStatus::Done);
    EXPECT_EQ(clientNew.open(view, plain.data(), type, length), RecordProtection::OpenError::None);

    // The server's next key opens what follows.
    server.secret = schedule.nextTrafficSecret(server.secret);
    server.write.setSecret(server.suite, server.secret.bytes());
    ASSERT_TRUE(client->receive(server.send(ContentType::ApplicationData, Bytes{5})));
    EXPECT_EQ(client->pendingPlaintext(), 1U);

    // A malformed KeyUpdate is refused.
    EXPECT_FALSE(client->receive(server.send(ContentType::Handshake, Bytes{24, 0, 0, 1, 2})));
    EXPECT_EQ(client->failure().alert, 47);
}

TEST(TlsClientHandshake, RefusesBadServerData)
{
    struct Case {
        const char* name;
        std::function<Bytes()> server;
        // The TLS alert number the client must send: 10 unexpected_message, 20 bad_record_mac, 22
        // record_overflow, 47 illegal_parameter, 50 decode_error, 110 unsupported_extension.
        int alert;
    };
    const Bytes serverHelloRecord = record(ContentType::Handshake, trace::serverHello);
    // Applies one edit to a copy of the recorded ServerHello. An edit that changes the size must
    // also correct the lengths inside, or the client would fail on those instead of the point
    // under test.
    auto withHello = [&](std::function<void(Bytes&)> edit) {
        Bytes hello = trace::serverHello;
        edit(hello);
        return record(ContentType::Handshake, hello);
    };
    const std::vector<Case> cases = {
        {"damaged encrypted flight",
         [&] {
             Bytes flight = trace::serverFlight;
             flight[100] ^= 0x40;
             return concat(serverHelloRecord, flight);
         },
         20},
        {"suite not offered", [&] { return withHello([](Bytes& h) { h[4 + 2 + 32 + 1 + 1] = 0x04; }); }, 47},
        {"session ID not echoed",
         [&] {
             Bytes hello = trace::serverHello;
             // A one-byte session ID where the client sent none.
             hello.insert(hello.begin() + 4 + 2 + 32 + 1, 0x55);
             // The session ID length becomes 1 and the message length goes from 86 to 87, so the
             // message still parses and only the missing echo is wrong.
             hello[4 + 2 + 32] = 1;
             hello[3] = static_cast<std::uint8_t>(hello[3] + 1);
             return record(ContentType::Handshake, hello);
         },
         47},
        {"truncated ServerHello",
         [&] {
             Bytes hello(trace::serverHello.begin(), trace::serverHello.begin() + 40);
             hello[1] = 0;
             hello[2] = 0;
             // 40 bytes less the 4-byte header leave 36, so the message counts as complete, but
             // its body stops after the first byte of the suite. The error therefore arises in
             // parsing, not in waiting for more data.
             hello[3] = 36;
             return record(ContentType::Handshake, hello);
         },
         50},
        {"ticket accepted that was never offered",
         [&] {
             return withHello([](Bytes& h) {
                 const std::uint8_t psk[] = {0x00, 0x29, 0x00, 0x02, 0x00, 0x00};
                 h.insert(h.end(), std::begin(psk), std::end(psk));
                 // The added extension is 6 bytes long, so the extensions grow from 46 to 52 bytes
                 // and, below, the body from 86 to 92. All three length fields stay consistent.
                 const std::size_t extensions = ((std::size_t{h[42]} << 8) | h[43]) + sizeof psk;
                 h[42] = static_cast<std::uint8_t>(extensions >> 8);
                 h[43] = static_cast<std::uint8_t>(extensions);
                 const std::size_t body = h.size() - 4;
                 h[1] = static_cast<std::uint8_t>(body >> 16);
                 h[2] = static_cast<std::uint8_t>(body >> 8);
                 h[3] = static_cast<std::uint8_t>(body);
             });
         },
         110},
        {"oversized record",
         [&] {
             // The header announces 0x4801 = 18433 bytes. It is enough for a refusal: no body
             // follows.
             return Bytes{22, 3, 3, 0x48, 0x01};
         },
         22},
        {"empty handshake record",
         [&] {
             // TLS 1.3 forbids handshake records without content.
             return Bytes{22, 3, 3, 0, 0};
         },
         10},
        {"application data before keys", [&] { return Bytes{23, 3, 3, 0, 1, 0}; }, 10},
        {"ServerHello split across the key change",
         [&] {
             // The flight's first byte travels in the ServerHello's record: a message crosses the change of keys.
             Bytes both = trace::serverHello;
             // 0x08 is the type of EncryptedExtensions, the message that should begin only under
             // the handshake keys.
             both.push_back(0x08);
             return concat(record(ContentType::Handshake, both), trace::serverFlight);
         },
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, since the one before has failed and sent its alert.
        auto client = traceClient();
        ASSERT_TRUE(client->start());
        // Without this the hello would still be in the output, and the last check would pass even
        // if no alert was written.
        client->output().clear();
        EXPECT_FALSE(client->receive(c.server()));
        EXPECT_TRUE(client->failed());
        EXPECT_EQ(client->failure().alert, c.alert) << client->failure().reason;
        // The alert went out.
        EXPECT_FALSE(client->output().empty());
    }
}

TEST(TlsClientHandshake, TellsTls12FromADowngrade)
{
    // A TLS 1.2 ServerHello: no supported_versions, version 0x0303.
    auto tls12 = [](bool sentinel) {
        Bytes body = {0x03, 0x03};
        Bytes random(32, 0x11);
        if (sentinel) {
            const Bytes marker = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x01};
            // RFC 8446 has a server that supports TLS 1.3 put this marker in the last 8 bytes of
            // its random when it settles on TLS 1.2.
            std::copy(marker.begin(), marker.end(), random.end() - 8);
        }
        body.insert(body.end(), random.begin(), random.end());
        // An empty session ID, the suite 0xc02f and no compression end the body without
        // extensions. It comes to 2 + 32 + 4 = 38 bytes, so one length byte is enough below.
        body.insert(body.end(), {0x00, 0xc0, 0x2f, 0x00});
        Bytes message = {2, 0, 0, static_cast<std::uint8_t>(body.size())};
        message.insert(message.end(), body.begin(), body.end());
        return record(ContentType::Handshake, message);
    };
    auto plain = traceClient();
    plain->start();
    // The handshake fails with or without the marker; serverIsTls12() is what tells a caller that
    // the server merely speaks the older version.
    EXPECT_FALSE(plain->receive(tls12(false)));
    EXPECT_TRUE(plain->serverIsTls12());
    auto downgraded = traceClient();
    downgraded->start();
    EXPECT_FALSE(downgraded->receive(tls12(true)));
    EXPECT_FALSE(downgraded->serverIsTls12());
    EXPECT_EQ(downgraded->failure().alert, 47);
}

// Makes a key of the RSA-PSS type, which the schemes 0x0809 to 0x080b need, as opposed to a plain
// RSA key. Returns null on failure; the caller owns the key. No hash is fixed in its parameters,
// so one key can sign with all three.
EVP_PKEY* rsaPssKey()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1)
        EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

TEST(TlsServerAuthenticator, SignatureSchemesMatchTheirKeys)
{
    struct Key {
        const char* name;
        EVP_PKEY* key;
        std::vector<std::uint16_t> schemes; // those this key signs with
    };
    // EVP_PKEY_Q_keygen takes its last arguments as variadic and reads the RSA size as a size_t,
    // hence the explicit type; a plain int would not be converted.
    std::vector<Key> keys = {
        {"rsa", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}), {0x0804, 0x0805, 0x0806}},
        {"rsa-pss", rsaPssKey(), {0x0809, 0x080a, 0x080b}},
        {"p256", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), {0x0403}},
        {"p384", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), {0x0503}},
        {"ed25519", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), {0x0807}},
    };
    // The union of the schemes above. A scheme added to a key belongs here too, or the other keys
    // would not be tested against it.
    const std::vector<std::uint16_t> all = {0x0403, 0x0503, 0x0804, 0x0805, 0x0806, 0x0807, 0x0809, 0x080a, 0x080b};
    const Bytes content = hex("20202020544c5320312e33");
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        ASSERT_NE(key.key, nullptr);
        for (std::uint16_t scheme : key.schemes) {
            SCOPED_TRACE(scheme);
            // Ed25519 hashes internally and must be given no digest; the other schemes name
            // theirs.
            const EVP_MD* hash = scheme == 0x0807                                           ? nullptr
                                 : scheme == 0x0805 || scheme == 0x080a || scheme == 0x0503 ? EVP_sha384()
                                 : scheme == 0x0806 || scheme == 0x080b                     ? EVP_sha512()
                                                                                            : EVP_sha256();
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_PKEY_CTX* keyCtx = nullptr;
            ASSERT_EQ(EVP_DigestSignInit(ctx, &keyCtx, hash, nullptr, key.key), 1);
            // Picks out the RSA schemes: the two ECDSA ones lie below 0x0804 and 0x0807 is
            // Ed25519. TLS 1.3 requires PSS padding with a salt as long as the digest. keyCtx
            // belongs to ctx and is not freed on its own.
            if (scheme >= 0x0804 && scheme != 0x0807) {
                EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PSS_PADDING);
                EVP_PKEY_CTX_set_rsa_pss_saltlen(keyCtx, RSA_PSS_SALTLEN_DIGEST);
            }
            std::size_t size = 0;
            // The call without a buffer returns the largest possible size. ECDSA signatures vary
            // in length, so the vector is cut to the real size after signing.
            EVP_DigestSign(ctx, nullptr, &size, content.data(), content.size());
            Bytes signature(size);
            ASSERT_EQ(EVP_DigestSign(ctx, signature.data(), &size, content.data(), content.size()), 1);
            signature.resize(size);
            EVP_MD_CTX_free(ctx);

            EXPECT_TRUE(verifySignature(key.key, scheme, signature, content));
            Bytes damaged = signature;
            damaged[damaged.size() / 2] ^= 1;
            EXPECT_FALSE(verifySignature(key.key, scheme, damaged, content));
            // Any other scheme, with this key and signature, is refused.
            for (std::uint16_t other : all) {
                if (other != scheme) {
                    EXPECT_FALSE(verifySignature(key.key, other, signature, content)) << other;
                }
            }
        }
    }
    // PKCS#1 v1.5 is not a TLS 1.3 CertificateVerify scheme.
    EXPECT_FALSE(isVerifiableScheme(0x0401));
    for (Key& key : keys)
        EVP_PKEY_free(key.key);
}

} // namespace
} // namespace kelmora::engine::tls13
