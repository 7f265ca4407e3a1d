/*
 * Runs the client side of TLS 1.3 as a state machine fed with bytes, not a socket. start() queues
 * the ClientHello; received bytes go through receive(), or inputSpace() and commitInput(), to
 * processRecords(), which frames and decrypts records, joins handshake messages and passes them to
 * the handler for the current state. Handlers append replies to m_output, extend the transcript
 * that signatures, binders and keys depend on, and change the keys of m_read and m_write at fixed
 * points. Errors end in fail(), which is final. Once connected, readPlaintext() and seal() carry
 * the application data.
 */
#include "proto/TlsClientHandshake.h"

#include "proto/CertificateCompression.h"
#include "proto/TlsKeyShare.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine::tls13 {

namespace {

namespace message {
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint8_t kNewSessionTicket = 4;
constexpr std::uint8_t kEncryptedExtensions = 8;
constexpr std::uint8_t kCertificate = 11;
constexpr std::uint8_t kCertificateRequest = 13;
constexpr std::uint8_t kCertificateVerify = 15;
constexpr std::uint8_t kFinished = 20;
constexpr std::uint8_t kKeyUpdate = 24;
constexpr std::uint8_t kCompressedCertificate = 25;
} // namespace message

namespace extension = tls_extension;

// A TLS 1.3 hello still carries kTls12 in its legacy version field; the real choice, kTls13,
// travels in the supported_versions extension. onServerHello checks both.
constexpr std::uint16_t kTls13 = 0x0304;
constexpr std::uint16_t kTls12 = 0x0303;

// SHA-256 of "HelloRetryRequest": the random of a HelloRetryRequest (RFC 8446 4.1.3).
constexpr std::uint8_t kRetryRandom[32] = {0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                           0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                           0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};
// The last eight bytes of a TLS 1.3 server's random when it answers as TLS 1.2 or 1.1 (RFC 8446 4.1.3).
constexpr std::uint8_t kDowngradeTls12[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x01};
constexpr std::uint8_t kDowngradeTls11[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x00};

// Part of the signed content, so that a signature made for another purpose cannot pass as a
// server's CertificateVerify. onCertificateVerify copies the characters without a terminator and
// adds the zero byte itself.
constexpr std::string_view kServerSignatureContext = "TLS 1.3, server CertificateVerify";

// Bounds-checked reading of TLS's big-endian integers and length-prefixed vectors.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}
    [[nodiscard]] bool empty() const { return m_data.empty(); }
    // Hands out a view into the input, not a copy, so the underlying buffer must outlive it. On
    // short input nothing is consumed and `out` keeps its old value.
    bool bytes(std::size_t count, std::span<const std::uint8_t>& out)
    {
        if (m_data.size() < count)
            return false;
        out = m_data.first(count);
        m_data = m_data.subspan(count);
        return true;
    }
    // Reads big-endian: the bytes 01 02 give (1 << 8) | 2 = 258. The width may be at most 4, since
    // a fifth byte would push the first out of the 32-bit result.
    bool number(std::size_t width, std::uint32_t& out)
    {
        std::span<const std::uint8_t> raw;
        if (!bytes(width, raw))
            return false;
        out = 0;
        for (std::uint8_t byte : raw)
            out = (out << 8) | byte;
        return true;
    }
    bool u8(std::uint8_t& out)
    {
        std::uint32_t value = 0;
        bool ok = number(1, value);
        // When the input is too short, `value` is still 0, so `out` becomes 0 and only the return
        // value tells this from a real zero.
        out = static_cast<std::uint8_t>(value);
        return ok;
    }
    bool u16(std::uint16_t& out)
    {
        std::uint32_t value = 0;
        bool ok = number(2, value);
        out = static_cast<std::uint16_t>(value);
        return ok;
    }
    // A vector with a `width`-byte length prefix.
    bool vector(std::size_t width, std::span<const std::uint8_t>& out)
    {
        std::uint32_t length = 0;
        return number(width, length) && bytes(length, out);
    }

private:
    std::span<const std::uint8_t> m_data;
};

// The writing counterpart of Reader::number. Width 3 and value 258 append 00 01 02; higher bytes
// of a value too large for the width are silently cut, so callers keep their sizes within the
// field.
void putNumber(std::vector<std::uint8_t>& out, std::size_t width, std::size_t value)
{
    for (std::size_t i = width; i > 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
}

// `data` points into the message that was split. The message must stay alive and unmoved for as
// long as the entry is used.
struct Extension {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> data;
};

// Splits an extensions block; false when malformed or when a type repeats.
bool splitExtensions(std::span<const std::uint8_t> block, std::vector<Extension>& out)
{
    Reader reader(block);
    while (!reader.empty()) {
        Extension entry;
        if (!reader.u16(entry.type) || !reader.vector(2, entry.data))
            return false;
        // Repeats are refused because later code keeps one entry per type; with two, the checks
        // and the use could look at different ones. An empty block is valid and yields no entries.
        for (const Extension& seen : out) {
            if (seen.type == entry.type)
                return false;
        }
        out.push_back(entry);
    }
    return true;
}

// The list must fill `data` exactly. With prefix 2, the bytes 00 04 00 1d 00 17 append 0x001d and
// 0x0017; an odd list length or a trailing byte makes it fail before anything is appended.
bool readU16List(std::span<const std::uint8_t> data, std::size_t prefix, std::vector<std::uint16_t>& out)
{
    Reader reader(data);
    std::span<const std::uint8_t> list;
    if (!reader.vector(prefix, list) || !reader.empty() || list.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < list.size(); i += 2)
        out.push_back(static_cast<std::uint16_t>((list[i] << 8) | list[i + 1]));
    return true;
}

bool contains(const std::vector<std::uint16_t>& list, std::uint16_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The parts of a ClientHello message: everything up to the extensions, and the extensions.
struct HelloParts {
    std::span<const std::uint8_t> head; // legacy_version through compression methods
    std::vector<Extension> extensions;
    std::span<const std::uint8_t> sessionId;
    std::span<const std::uint8_t> suites;
};

// Takes a whole handshake message, including its 4-byte header, and fills `parts` with views into
// it. The length in that header is not compared here; sendHello does that.
bool splitHello(std::span<const std::uint8_t> hello, HelloParts& parts)
{
    if (hello.size() < 4 || hello[0] != message::kClientHello)
        return false;
    std::span<const std::uint8_t> body = hello.subspan(4);
    Reader reader(body);
    std::span<const std::uint8_t> skip;
    std::span<const std::uint8_t> block;
    if (!reader.bytes(2 + 32, skip) || !reader.vector(1, parts.sessionId) || !reader.vector(2, parts.suites) ||
        !reader.vector(1, skip))
        return false;
    // Rebuilt from the parts just read, counting the length prefixes. A 32-byte session ID, 32
    // bytes of suites and one compression method give 2 + 32 + 1 + 32 + 2 + 32 + 1 + 1 = 103. The
    // retry hello copies these bytes unchanged.
    std::size_t headSize = 2 + 32 + 1 + parts.sessionId.size() + 2 + parts.suites.size() + 1 + skip.size();
    parts.head = body.first(headSize);
    // The extensions must end exactly where the message does, so a hello without an extensions
    // block is refused too.
    return reader.vector(2, block) && reader.empty() && splitExtensions(block, parts.extensions);
}

// A share of TlsKeyShare.
class ShareExchange final : public KeyExchange {
public:
    explicit ShareExchange(std::unique_ptr<TlsKeyShare> share) : m_share(std::move(share)) {}
    [[nodiscard]] std::uint16_t group() const override { return m_share->group(); }
    [[nodiscard]] const std::vector<std::uint8_t>& publicShare() const override { return m_share->publicShare(); }
    bool sharedSecret(std::span<const std::uint8_t> serverShare, Secret& out) override
    {
        std::vector<std::uint8_t> secret;
        bool ok = m_share->sharedSecret(serverShare, secret);
        // The secret moves from a plain vector into a Secret, and the vector is wiped because its
        // destructor would free the memory with the bytes still in it. An empty result counts as
        // failure even if the share reported success.
        out = Secret(secret.size());
        std::copy(secret.begin(), secret.end(), out.bytes().begin());
        OPENSSL_cleanse(secret.data(), secret.size());
        return ok && !out.empty();
    }
    bool x25519Agree(std::span<const std::uint8_t, 32> peer, std::array<std::uint8_t, 32>& out) const override
    {
        return m_share->x25519Agree(peer, out);
    }
    [[nodiscard]] const TlsKeyShare& share() const { return *m_share; }

private:
    std::unique_ptr<TlsKeyShare> m_share;
};

} // namespace

// Returns one share per group, in the order of `groups`, or an empty vector if any of them fails.
// start() compares the counts, so a failure here cannot lead to a hello with fewer shares than
// configured.
std::vector<std::unique_ptr<KeyExchange>> makeKeyExchanges(const std::vector<std::uint16_t>& groups, bool oneX25519Key)
{
    bool both = contains(groups, tls_group::kX25519) && contains(groups, tls_group::kX25519MlKem768);
    // With one X25519 key, the X25519 share is made first and the hybrid built on it, whatever their order.
    std::unique_ptr<TlsKeyShare> x25519;
    if (oneX25519Key && both) {
        x25519 = TlsKeyShare::generate(tls_group::kX25519);
        if (!x25519)
            return {};
    }
    std::vector<std::unique_ptr<KeyExchange>> out;
    std::unique_ptr<TlsKeyShare> hybrid;
    // The hybrid is built while x25519 still owns its key: the loop below moves that pointer out
    // when it reaches the X25519 group, which may come before the hybrid in the list.
    if (x25519) {
        hybrid = TlsKeyShare::generateWithX25519From(*x25519);
        if (!hybrid)
            return {};
    }
    for (std::uint16_t group : groups) {
        std::unique_ptr<TlsKeyShare> share;
        // A moved-from pointer is null, so a share made in advance is used once; a repeat of the
        // group falls through to a freshly generated one.
        if (x25519 && group == tls_group::kX25519)
            share = std::move(x25519);
        else if (hybrid && group == tls_group::kX25519MlKem768)
            share = std::move(hybrid);
        else
            share = TlsKeyShare::generate(group);
        if (!share)
            return {};
        out.push_back(std::make_unique<ShareExchange>(std::move(share)));
    }
    return out;
}

// A ready-made decompressor of the form onCompressedCertificate calls. `certificate` is
// overwritten even on failure, so its contents count only when the result is true.
bool decompressWithLibraries(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& certificate)
{
    DecompressedCertificate result = decompressCertificate(body);
    certificate = std::move(result.certificate);
    return result.ok();
}

// What the client's hello offered, kept for the whole handshake. ServerHello, EncryptedExtensions,
// CompressedCertificate and CertificateVerify are checked against it, because a server may answer
// only what was offered.
struct TlsClientHandshake::Offer {
    std::vector<std::uint16_t> suites;
    std::vector<std::uint16_t> extensions;
    std::vector<std::uint16_t> groups;
    std::vector<std::uint16_t> signatureSchemes;
    std::vector<std::uint16_t> compression;
    std::vector<std::string> alpn;

    // Reads what the client's own hello offers: the server's answers are checked against it.
    bool read(std::span<const std::uint8_t> hello)
    {
        HelloParts parts;
        if (!splitHello(hello, parts) || parts.suites.size() % 2 != 0)
            return false;
        for (std::size_t i = 0; i < parts.suites.size(); i += 2)
            suites.push_back(static_cast<std::uint16_t>((parts.suites[i] << 8) | parts.suites[i + 1]));
        // The type of each extension is recorded even when its contents are not parsed, since the
        // later checks ask first whether a type was sent at all. The lists are appended to, so
        // read() is meant for a fresh Offer.
        for (const Extension& entry : parts.extensions) {
            extensions.push_back(entry.type);
            bool ok = true;
            if (entry.type == extension::kSupportedGroups)
                ok = readU16List(entry.data, 2, groups);
            else if (entry.type == extension::kSignatureAlgorithms)
                ok = readU16List(entry.data, 2, signatureSchemes);
            else if (entry.type == extension::kCompressCertificate)
                ok = readU16List(entry.data, 1, compression);
            else if (entry.type == extension::kAlpn)
                ok = readAlpn(entry.data);
            if (!ok)
                return false;
        }
        return true;
    }

    // The names sit in one list with a 2-byte length, each with its own 1-byte length: 00 03 02 68
    // 32 holds the single name "h2".
    bool readAlpn(std::span<const std::uint8_t> data)
    {
        Reader reader(data);
        std::span<const std::uint8_t> list;
        if (!reader.vector(2, list) || !reader.empty())
            return false;
        Reader names(list);
        while (!names.empty()) {
            std::span<const std::uint8_t> name;
            if (!names.vector(1, name))
                return false;
            alpn.emplace_back(name.begin(), name.end());
        }
        return true;
    }
};

TlsClientHandshake::TlsClientHandshake(TlsClientSettings settings) : m_settings(std::move(settings)) {}

// Wipes decrypted application data that was never taken by readPlaintext.
TlsClientHandshake::~TlsClientHandshake()
{
    if (!m_plain.empty())
        OPENSSL_cleanse(m_plain.data(), m_plain.size());
}

// Always returns false, so callers can return its result directly. A negative alertDescription
// means nothing is sent to the server, as when the server itself ended the exchange or the fault
// came before a hello went out.
bool TlsClientHandshake::fail(int alertDescription, std::string reason)
{
    // The first failure is kept: a later one is usually a consequence of it and would hide the
    // cause.
    if (m_state == State::Failed)
        return false;
    m_failure = {alertDescription, std::move(reason)};
    if (alertDescription >= 0) {
        // The 2 is the alert level "fatal"; the second byte is the description.
        const std::uint8_t alertBody[2] = {2, static_cast<std::uint8_t>(alertDescription)};
        // The alert goes under the keys the server expects from us by now.
        if (!m_write.active() || !m_write.seal(ContentType::Alert, alertBody, 0, m_output))
            appendPlainRecord(ContentType::Alert, alertBody, m_output);
    }
    // The secrets are dropped only after the alert has been written. No path leads out of Failed:
    // start() needs Idle, and the record loop stops in this state.
    m_state = State::Failed;
    m_shares.clear();
    m_schedule.reset();
    m_readSecret.wipe();
    m_writeSecret.wipe();
    return false;
}

// Runs once, from Idle. The order matters: the shares must exist before the hello is built around
// them, and the hello must be parsed into m_offer before any answer can be checked.
bool TlsClientHandshake::start()
{
    if (m_state != State::Idle || !m_settings.buildHello || !m_settings.authenticator)
        return fail(-1, "tls: the client is not set up");
    ClientHelloInput input;
    input.serverName = m_settings.serverName;
    input.alpn = m_settings.alpn;
    // The session ID is random rather than empty because TLS 1.3 gives it no meaning of its own; a
    // non-empty one makes the server echo it and turns on the ChangeCipherSpec records.
    if (RAND_bytes(input.random.data(), static_cast<int>(input.random.size())) != 1 ||
        RAND_bytes(input.sessionId.data(), static_cast<int>(input.sessionId.size())) != 1)
        return fail(-1, "tls: no random bytes");
    if (m_settings.makeKeyExchange)
        m_shares = m_settings.makeKeyExchange(m_settings.keyShareGroups);
    // Catches a failed generation, and also a missing makeKeyExchange hook when groups are
    // configured. With no groups and no hook both sizes are 0 and the hello goes out without
    // shares.
    if (m_shares.size() != m_settings.keyShareGroups.size())
        return fail(-1, "tls: the key shares could not be made");
    for (const auto& share : m_shares)
        input.keyShares.emplace_back(share->group(), share->publicShare());
    if (m_settings.resumption) {
        const TlsTicket& ticket = *m_settings.resumption;
        const CipherSuite* suite = findCipherSuite(ticket.suite);
        const auto now = std::chrono::steady_clock::now();
        // A ticket that is unknown, expired or incomplete is not an error: input.psk stays unset
        // and the handshake goes on in full.
        if (suite != nullptr && now < ticket.expires && !ticket.identity.empty() && !ticket.psk.empty()) {
            // The ticket age is sent in milliseconds plus the server's ageAdd, modulo 2^32, which
            // hides it from observers. An age of 5000 with ageAdd 4294967000 wraps to 4704; the
            // unsigned addition does this by itself.
            auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - ticket.received).count();
            input.psk = ClientHelloInput::Psk{ticket.identity, static_cast<std::uint32_t>(age) + ticket.ageAdd,
                                              suite->hashSize};
        }
    }
    std::vector<std::uint8_t> hello = m_settings.buildHello(input);
    // Parsed once, from the hello as built. A HelloRetryRequest does not refresh it, so the second
    // hello's answers are checked against the same offer.
    m_offer = std::make_unique<Offer>();
    if (!m_offer->read(hello))
        return fail(-1, "tls: the ClientHello does not parse");
    // Set before sending, so that a failure inside sendHello leaves Failed as the final state
    // instead of being overwritten.
    m_state = State::WaitServerHello;
    return sendHello(std::move(hello));
}

// Shared by the first hello and the one after a HelloRetryRequest. The steps build on each other:
// the hook may change the bytes, the binder signs the result, and only the finished bytes may
// enter the transcript and the output, which must match exactly.
bool TlsClientHandshake::sendHello(std::vector<std::uint8_t> hello)
{
    if (m_settings.finishHello && !m_settings.finishHello(hello, m_shares))
        return fail(-1, "tls: the ClientHello could not be finished");
    // Compares the 3-byte length in the header with the real size. A hook that changed the size
    // without updating the header would otherwise put a wrong length on the wire and into the
    // binder.
    if (hello.size() < 4 || hello.size() - 4 != ((std::size_t{hello[1]} << 16) | (hello[2] << 8) | hello[3]))
        return fail(-1, "tls: the ClientHello is malformed");
    HelloParts parts;
    if (!splitHello(hello, parts))
        return fail(-1, "tls: the ClientHello does not parse");
    // The pre_shared_key extension must be the last one (RFC 8446 4.2.11), because the binder
    // covers everything in front of its own list. m_offeredPsk follows what is really in this
    // hello, so onServerHello can refuse an answer to a ticket that was not sent.
    if (!parts.extensions.empty() && parts.extensions.back().type == extension::kPreSharedKey) {
        if (!bindPsk(hello))
            return fail(-1, "tls: the ticket's binder could not be made");
    } else {
        m_offeredPsk = false;
    }
    // The session ID is echoed by the server; the last hook may have rewritten it.
    m_sessionId.assign(parts.sessionId.begin(), parts.sessionId.end());
    // The first hello is kept whole because onHelloRetryRequest derives the second from it.
    if (!m_retried)
        m_firstHello = hello;
    // At the first hello the hash is not known yet, as it comes from the suite the server picks.
    // onServerHello or onHelloRetryRequest starts the hash with begin() later.
    m_transcript.add(hello);
    appendPlainRecord(ContentType::Handshake, hello, m_output);
    return true;
}

// Replaces the placeholder binder at the end of the hello with the real one. It relies on the
// hello ending in a binders list with exactly one entry of the ticket's hash size.
bool TlsClientHandshake::bindPsk(std::vector<std::uint8_t>& hello)
{
    if (!m_settings.resumption)
        return false;
    const CipherSuite* suite = findCipherSuite(m_settings.resumption->suite);
    if (suite == nullptr || hello.size() < 4 + 3 + suite->hashSize)
        return false;
    // The binder covers the hello up to the binders list, lengths and all as they will be sent (RFC 8446
    // 4.2.11.2); after a HelloRetryRequest, with the transcript before it.
    const std::size_t binderList = 2 + 1 + suite->hashSize;
    std::span<const std::uint8_t> truncated(hello.data(), hello.size() - binderList);
    std::vector<std::uint8_t> hash;
    // The transcript hash can stand in only if it uses the ticket's hash function; otherwise the
    // binder would be made over a digest the server does not compute.
    if (m_retried) {
        if (m_suite == nullptr || m_suite->hash() != suite->hash())
            return false;
        hash = m_transcript.currentWith(truncated);
    } else {
        hash.resize(suite->hashSize);
        unsigned int size = 0;
        if (EVP_Digest(truncated.data(), truncated.size(), hash.data(), &size, suite->hash(), nullptr) != 1)
            return false;
    }
    std::vector<std::uint8_t> binder = pskBinder(*suite, m_settings.resumption->psk.bytes(), hash);
    if (binder.size() != suite->hashSize)
        return false;
    std::copy(binder.begin(), binder.end(), hello.end() - static_cast<std::ptrdiff_t>(binder.size()));
    m_offeredPsk = true;
    return true;
}

// Gives the caller room to write received bytes straight into the buffer. An earlier room that was
// never committed is discarded first. The returned span is valid until m_input changes again, so
// each call is paired with one commitInput().
std::span<std::uint8_t> TlsClientHandshake::inputSpace(std::size_t size)
{
    m_input.resize(m_input.size() - m_reserved);
    m_reserved = 0;
    // Processed bytes are dropped once they make up most of the buffer, so it never grows beyond a few records.
    if (m_inputStart > 0 && (m_inputStart == m_input.size() || m_inputStart >= m_input.size() / 2)) {
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(m_inputStart));
        m_inputStart = 0;
    }
    std::size_t used = m_input.size();
    m_input.resize(used + size);
    m_reserved = size;
    return {m_input.data() + used, size};
}

// If 4096 bytes were given and 100 written, the buffer shrinks by 3996. A size larger than the
// room counts as the whole room.
bool TlsClientHandshake::commitInput(std::size_t size)
{
    // inputSpace() grew the buffer by the room it gave; keep only what was written.
    std::size_t written = std::min(size, m_reserved);
    m_input.resize(m_input.size() - m_reserved + written);
    m_reserved = 0;
    return processRecords();
}

bool TlsClientHandshake::receive(std::span<const std::uint8_t> data)
{
    std::span<std::uint8_t> room = inputSpace(data.size());
    std::copy(data.begin(), data.end(), room.begin());
    return commitInput(data.size());
}

// Handles as many complete records as the buffer holds and leaves a partial one for the next call.
// Returns true after an orderly close as well; bytes behind the server's close_notify stay unread.
bool TlsClientHandshake::processRecords()
{
    while (m_state != State::Failed && m_state != State::Closed) {
        RecordView record;
        std::span<const std::uint8_t> data(m_input.data() + m_inputStart, m_input.size() - m_inputStart);
        FrameStatus status = frameRecord(data, record);
        if (status == FrameStatus::NeedMore)
            break;
        if (status == FrameStatus::Overflow)
            return fail(alert::kRecordOverflow, "tls: the server sent an oversized record");
        // The record is processed in place: nothing is appended to m_input meanwhile.
        if (!processRecord(record))
            return false;
        // Moves on only after the record is done with, because `record` is a view into these
        // bytes. inputSpace() reclaims them later.
        m_inputStart += record.size();
    }
    return m_state != State::Failed;
}

// Before ServerHello records are plain; once m_read has a key they must arrive as ApplicationData,
// with the true type inside. Application data stays in m_plain, handshake bytes go to
// processHandshakeBytes, and alerts end or close the connection.
bool TlsClientHandshake::processRecord(const RecordView& record)
{
    auto type = static_cast<ContentType>(record.type);
    if (m_state == State::Idle)
        return fail(alert::kUnexpectedMessage, "tls: the server spoke first");
    // The middlebox-compatibility ChangeCipherSpec: one byte 1, unprotected, only while the handshake runs.
    if (type == ContentType::ChangeCipherSpec) {
        if (m_state == State::Connected)
            return fail(alert::kUnexpectedMessage, "tls: the server sent ChangeCipherSpec after the handshake");
        if (record.body.size() != 1 || record.body[0] != 1)
            return fail(alert::kUnexpectedMessage, "tls: the server sent a malformed ChangeCipherSpec");
        return true;
    }
    // m_read gets its first key in onServerHello, so this branch covers the time up to that
    // message, a HelloRetryRequest included.
    if (!m_read.active()) {
        if (type == ContentType::Handshake) {
            if (record.body.empty())
                return fail(alert::kUnexpectedMessage, "tls: the server sent an empty handshake record");
            return processHandshakeBytes(record.body);
        }
        // An alert is not answered with another, hence the -1. Its contents are unauthenticated
        // here, but the handshake cannot continue either way.
        if (type == ContentType::Alert) {
            if (record.body.size() != 2)
                return fail(alert::kDecodeError, "tls: the server sent a malformed alert");
            return fail(-1, "tls: the server refused the handshake (alert " + std::to_string(record.body[1]) + ")");
        }
        return fail(alert::kUnexpectedMessage, "tls: the server sent an unexpected record before the handshake");
    }
    if (type != ContentType::ApplicationData)
        return fail(alert::kUnexpectedMessage, "tls: the server sent an unprotected record after ServerHello");

    // Where this record's plaintext will start; application data the caller has not read yet may
    // lie in front of it and must not be touched.
    std::size_t start = m_plain.size();
    // Taken data is dropped before more arrives, so the buffer holds only what the reader has not taken.
    if (m_plainStart == start) {
        m_plain.clear();
        m_plainStart = 0;
        start = 0;
    }
    // The protected body is longer than the plaintext it carries, so its size is room enough. Each
    // path below cuts the buffer back, to `start` or to `start + length`.
    m_plain.resize(start + record.body.size());
    ContentType inner{};
    std::size_t length = 0;
    auto opened = m_read.open(record, m_plain.data() + start, inner, length);
    // The buffer is cut back to `start` before anything else, so output of a failed decryption can
    // never be read as application data.
    if (opened != RecordProtection::OpenError::None) {
        m_plain.resize(start);
        if (opened == RecordProtection::OpenError::BadMac)
            return fail(alert::kBadRecordMac, "tls: a record from the server failed authentication");
        if (opened == RecordProtection::OpenError::Overflow)
            return fail(alert::kRecordOverflow, "tls: the server sent an oversized record");
        if (opened == RecordProtection::OpenError::SequenceExhausted)
            return fail(alert::kInternalError, "tls: the record sequence is exhausted");
        return fail(alert::kUnexpectedMessage, "tls: the server sent a record without a content type");
    }
    if (inner == ContentType::ApplicationData) {
        if (m_state != State::Connected) {
            // Nothing may reach the reader before the server's Finished has been verified, since
            // until then the peer is not fully authenticated.
            m_plain.resize(start);
            return fail(alert::kUnexpectedMessage, "tls: the server sent data before the handshake ended");
        }
        // Empty records are allowed and carry nothing.
        m_plain.resize(start + length);
        return true;
    }
    // Handshake and alert contents are copied out, so the plaintext buffer keeps only application data.
    std::vector<std::uint8_t> content(m_plain.begin() + static_cast<std::ptrdiff_t>(start),
                                      m_plain.begin() + static_cast<std::ptrdiff_t>(start + length));
    // Wiped over the whole room rather than just `length`, because resize() alone would leave
    // handshake plaintext in the vector's spare capacity.
    OPENSSL_cleanse(m_plain.data() + start, m_plain.size() - start);
    m_plain.resize(start);
    if (inner == ContentType::Handshake) {
        if (content.empty())
            return fail(alert::kUnexpectedMessage, "tls: the server sent an empty handshake record");
        return processHandshakeBytes(content);
    }
    if (inner == ContentType::Alert) {
        if (content.size() != 2)
            return fail(alert::kDecodeError, "tls: the server sent a malformed alert");
        // An orderly close counts only once connected. Earlier, the same alert means the server
        // gave up, and the caller must not mistake that for an empty connection.
        if (content[1] == alert::kCloseNotify) {
            if (m_state != State::Connected)
                return fail(-1, "tls: the server closed the connection during the handshake");
            m_state = State::Closed;
            return true;
        }
        // user_canceled is a warning that a close_notify follows (RFC 8446 6.1).
        if (content[1] == alert::kUserCanceled)
            return true;
        return fail(-1, "tls: the server sent alert " + std::to_string(content[1]));
    }
    return fail(alert::kUnexpectedMessage, "tls: the server sent a record of unknown type");
}

// Handshake messages and records do not line up: one record may hold several messages and one
// message may span several records. Bytes are therefore collected until a message is complete.
bool TlsClientHandshake::processHandshakeBytes(std::span<const std::uint8_t> bytes)
{
    m_handshakeBuffer.insert(m_handshakeBuffer.end(), bytes.begin(), bytes.end());
    std::size_t offset = 0;
    // The header is a type byte and a 3-byte length. A length of 00 01 02 is 258, so 262 bytes
    // must be present before the message is handled.
    while (m_state != State::Failed && m_handshakeBuffer.size() - offset >= 4) {
        const std::uint8_t* head = m_handshakeBuffer.data() + offset;
        std::size_t length = (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3];
        // Checked as soon as the header is there, so a server cannot make the buffer grow toward
        // the 16 MB that the length field allows.
        if (length > kMaxHandshakeMessage)
            return fail(alert::kDecodeError, "tls: the server sent an oversized handshake message");
        if (m_handshakeBuffer.size() - offset < 4 + length)
            break;
        std::vector<std::uint8_t> whole(head, head + 4 + length);
        offset += 4 + length;
        // Cleared for each message and set by the handlers that install a new read key, so the
        // test below concerns this message alone.
        m_readKeysChanged = false;
        if (!processMessage(whole[0], whole))
            return false;
        // A message after which the server's keys change must end its record (RFC 8446 5.1).
        if (m_readKeysChanged && offset != m_handshakeBuffer.size())
            return fail(alert::kUnexpectedMessage, "tls: a handshake message crosses a change of keys");
    }
    // What remains is the start of an unfinished message, which later records complete.
    m_handshakeBuffer.erase(m_handshakeBuffer.begin(), m_handshakeBuffer.begin() + static_cast<std::ptrdiff_t>(offset));
    return m_state != State::Failed;
}

// Admits in each state only the messages that may come next, so none can be skipped or reordered.
// The transcript is extended here or in the handler: those that need the hash up to, but not
// including, their own message receive it whole and add it themselves. Messages after the
// handshake are not added.
bool TlsClientHandshake::processMessage(std::uint8_t type, std::span<const std::uint8_t> message)
{
    std::span<const std::uint8_t> body = message.subspan(4);
    switch (m_state) {
    case State::WaitServerHello:
        if (type != message::kServerHello)
            return fail(alert::kUnexpectedMessage, "tls: the server did not answer with ServerHello");
        return onServerHello(message);
    case State::WaitEncryptedExtensions:
        if (type != message::kEncryptedExtensions)
            return fail(alert::kUnexpectedMessage, "tls: EncryptedExtensions expected");
        m_transcript.add(message);
        return onEncryptedExtensions(body);
    case State::WaitCertificate:
        // Optional and accepted once, before the certificate; a second one falls through to the
        // error. The state stays the same, and the reply waits until onFinished, which needs the
        // context kept here.
        if (type == message::kCertificateRequest && !m_certificateRequested) {
            Reader reader(body);
            std::span<const std::uint8_t> context;
            std::span<const std::uint8_t> extensions;
            if (!reader.vector(1, context) || !reader.vector(2, extensions) || !reader.empty())
                return fail(alert::kDecodeError, "tls: the server sent a malformed CertificateRequest");
            m_certificateRequested = true;
            m_certificateRequestContext.assign(context.begin(), context.end());
            m_transcript.add(message);
            return true;
        }
        if (type == message::kCertificate) {
            m_transcript.add(message);
            return onCertificate(body);
        }
        if (type == message::kCompressedCertificate) {
            // The message enters the transcript in its compressed form, as it was sent.
            // onCertificate adds nothing itself, so the decompressed form is not hashed on top.
            m_transcript.add(message);
            return onCompressedCertificate(body);
        }
        return fail(alert::kUnexpectedMessage, "tls: Certificate expected");
    case State::WaitCertificateVerify:
        if (type != message::kCertificateVerify)
            return fail(alert::kUnexpectedMessage, "tls: CertificateVerify expected");
        return onCertificateVerify(message, body);
    case State::WaitFinished:
        if (type != message::kFinished)
            return fail(alert::kUnexpectedMessage, "tls: Finished expected");
        return onFinished(message, body);
    case State::Connected:
        if (type == message::kNewSessionTicket)
            return onNewSessionTicket(body);
        if (type == message::kKeyUpdate)
            return onKeyUpdate(body);
        return fail(alert::kUnexpectedMessage, "tls: unexpected handshake message after the handshake");
    default:
        return fail(alert::kUnexpectedMessage, "tls: unexpected handshake message");
    }
}

// Validates the answer, then splits off a HelloRetryRequest, which has the same message type, and
// otherwise derives the handshake keys. Everything checked before that split applies to both kinds
// of answer.
bool TlsClientHandshake::onServerHello(std::span<const std::uint8_t> message)
{
    Reader reader(message.subspan(4));
    std::uint16_t version = 0;
    std::span<const std::uint8_t> random;
    std::span<const std::uint8_t> sessionId;
    std::uint16_t suite = 0;
    std::uint8_t compression = 0;
    std::span<const std::uint8_t> block;
    if (!reader.u16(version) || !reader.bytes(32, random) || !reader.vector(1, sessionId) || sessionId.size() > 32 ||
        !reader.u16(suite) || !reader.u8(compression))
        return fail(alert::kDecodeError, "tls: the server sent a malformed ServerHello");
    // A TLS 1.2 hello may end without extensions.
    std::vector<Extension> extensions;
    if (!reader.empty() && (!reader.vector(2, block) || !reader.empty() || !splitExtensions(block, extensions)))
        return fail(alert::kDecodeError, "tls: the server sent a malformed ServerHello");
    // These point into `extensions`, which must not grow after the loop.
    const Extension* versions = nullptr;
    const Extension* keyShare = nullptr;
    const Extension* cookie = nullptr;
    const Extension* pskAnswer = nullptr;
    // A cookie passes here although the client may not have sent one, because the message may
    // still be a HelloRetryRequest, where it is legal. A ticket answer is tested with m_offeredPsk
    // rather than the offer, since a retry may have dropped the ticket.
    for (const Extension& entry : extensions) {
        if (entry.type == extension::kSupportedVersions)
            versions = &entry;
        else if (entry.type == extension::kPreSharedKey && !m_offeredPsk)
            return fail(alert::kUnsupportedExtension, "tls: the server answered a ticket the client never offered");
        else if (entry.type == extension::kPreSharedKey)
            pskAnswer = &entry;
        else if (entry.type == extension::kKeyShare)
            keyShare = &entry;
        else if (entry.type == extension::kCookie)
            cookie = &entry;
        else if (!contains(m_offer->extensions, entry.type))
            return fail(alert::kUnsupportedExtension, "tls: the server answered an extension the client never sent");
    }
    // Without supported_versions the server speaks TLS 1.2 or older. The marker in the random is
    // looked at first: it means the server could do TLS 1.3, so something on the way changed the
    // hello, and that must not be reported as a plain older server.
    if (versions == nullptr) {
        const std::uint8_t* tail = random.data() + 24;
        if (std::equal(tail, tail + 8, kDowngradeTls12) || std::equal(tail, tail + 8, kDowngradeTls11))
            return fail(alert::kIllegalParameter, "tls: the server's hello shows a downgrade to an older TLS");
        m_tls12 = version <= kTls12 && !m_retried;
        return fail(alert::kProtocolVersion, m_tls12 ? "tls: the server speaks only TLS 1.2 or older"
                                                     : "tls: the server dropped TLS 1.3 after HelloRetryRequest");
    }
    Reader versionReader(versions->data);
    std::uint16_t selected = 0;
    if (!versionReader.u16(selected) || !versionReader.empty() || selected != kTls13 || version != kTls12)
        return fail(alert::kIllegalParameter, "tls: the server chose a TLS version the client did not offer");
    if (sessionId.size() != m_sessionId.size() || !std::equal(sessionId.begin(), sessionId.end(), m_sessionId.begin()))
        return fail(alert::kIllegalParameter, "tls: the server did not echo the session ID");
    // Also guarantees that findCipherSuite() returns non-null for this suite, which the code below
    // and onHelloRetryRequest rely on when they dereference it.
    if (compression != 0 || !contains(m_offer->suites, suite) || findCipherSuite(suite) == nullptr)
        return fail(alert::kIllegalParameter, "tls: the server chose a cipher suite the client did not offer");
    if (std::equal(random.begin(), random.end(), kRetryRandom))
        return onHelloRetryRequest(message, suite, block);
    if (cookie != nullptr)
        return fail(alert::kUnsupportedExtension, "tls: the server's hello carries a cookie");
    if (m_retried && suite != m_retrySuite)
        return fail(alert::kIllegalParameter, "tls: the server changed its cipher suite after HelloRetryRequest");
    if (keyShare == nullptr)
        return fail(alert::kMissingExtension, "tls: the server's hello has no key share");

    Reader shareReader(keyShare->data);
    std::uint16_t group = 0;
    std::span<const std::uint8_t> serverShare;
    if (!shareReader.u16(group) || !shareReader.vector(2, serverShare) || !shareReader.empty() || serverShare.empty())
        return fail(alert::kDecodeError, "tls: the server sent a malformed key share");
    // Only a share that is in m_shares has its private half here; a group merely listed as
    // supported is not enough.
    auto mine =
        std::find_if(m_shares.begin(), m_shares.end(), [group](const auto& share) { return share->group() == group; });
    if (mine == m_shares.end())
        return fail(alert::kIllegalParameter, "tls: the server's key share is for a group the client did not send");
    Secret shared;
    if (!(*mine)->sharedSecret(serverShare, shared))
        return fail(alert::kIllegalParameter, "tls: the server's key share is unusable");
    // The private keys have done their work and are dropped as soon as the shared secret exists.
    m_shares.clear();
    std::span<const std::uint8_t> psk;
    // If the server ignored the offered ticket, psk stays empty and m_resumed false, and the
    // handshake goes on with a certificate.
    if (pskAnswer != nullptr) {
        Reader pskReader(pskAnswer->data);
        std::uint16_t selected = 0;
        if (!pskReader.u16(selected) || !pskReader.empty())
            return fail(alert::kDecodeError, "tls: the server sent a malformed pre_shared_key answer");
        const CipherSuite* ticketSuite = findCipherSuite(m_settings.resumption->suite);
        // One identity was offered, and its PSK is bound to its suite's hash (RFC 8446 4.2.11).
        if (selected != 0 || ticketSuite == nullptr || ticketSuite->hash() != findCipherSuite(suite)->hash())
            return fail(alert::kIllegalParameter, "tls: the server chose a ticket the client cannot use");
        psk = m_settings.resumption->psk.bytes();
        m_resumed = true;
    }

    m_suite = findCipherSuite(suite);
    // After a HelloRetryRequest the hash is already running and holds the earlier messages;
    // starting it again would lose them.
    if (!m_retried && !m_transcript.begin(m_suite->hash()))
        return fail(alert::kInternalError, "tls: no transcript hash");
    // The handshake keys depend on the hash over both hellos, so ServerHello goes in before
    // current() is taken.
    m_transcript.add(message);
    m_schedule = std::make_unique<KeySchedule>(*m_suite);
    std::vector<std::uint8_t> helloHash = m_transcript.current();
    if (helloHash.empty() || !m_schedule->deriveHandshake(shared.bytes(), helloHash, psk) ||
        !m_read.setSecret(*m_suite, m_schedule->serverHandshake().bytes()) ||
        !m_write.setSecret(*m_suite, m_schedule->clientHandshake().bytes()))
        return fail(alert::kInternalError, "tls: the handshake keys could not be derived");
    m_firstHello.clear();
    // What follows ServerHello is encrypted, so processHandshakeBytes refuses any bytes left
    // behind it in the same plain record.
    m_readKeysChanged = true;
    m_state = State::WaitEncryptedExtensions;
    return true;
}

// Answers a request for another key share or a returned cookie with a second hello. The state
// remains WaitServerHello, so the next ServerHello takes the same path, with m_retried marking
// that it is the second.
bool TlsClientHandshake::onHelloRetryRequest(std::span<const std::uint8_t> message, std::uint16_t suite,
                                             std::span<const std::uint8_t> extensions)
{
    if (m_retried)
        return fail(alert::kUnexpectedMessage, "tls: the server sent a second HelloRetryRequest");
    std::vector<Extension> entries;
    // The result needs no check: onServerHello has already split this same block successfully.
    splitExtensions(extensions, entries);
    std::uint16_t group = 0;
    std::span<const std::uint8_t> cookie;
    for (const Extension& entry : entries) {
        if (entry.type == extension::kKeyShare) {
            Reader reader(entry.data);
            if (!reader.u16(group) || !reader.empty())
                return fail(alert::kDecodeError, "tls: the server sent a malformed HelloRetryRequest");
        } else if (entry.type == extension::kCookie) {
            Reader reader(entry.data);
            if (!reader.vector(2, cookie) || !reader.empty() || cookie.empty())
                return fail(alert::kDecodeError, "tls: the server sent a malformed cookie");
        } else if (entry.type != extension::kSupportedVersions) {
            return fail(alert::kUnsupportedExtension, "tls: the server's HelloRetryRequest has an unknown extension");
        }
    }
    bool alreadySent =
        std::any_of(m_shares.begin(), m_shares.end(), [group](const auto& share) { return share->group() == group; });
    // The server may name only a group the client listed but sent no share for. Asking for one it
    // already has would change nothing.
    if (group != 0 && (!contains(m_offer->groups, group) || alreadySent))
        return fail(alert::kIllegalParameter, "tls: the server asked for a group the client cannot use");
    if (group == 0 && cookie.empty())
        return fail(alert::kIllegalParameter, "tls: the server's HelloRetryRequest asks for nothing");

    m_retried = true;
    m_retrySuite = suite;
    m_retryGroup = group;
    m_suite = findCipherSuite(suite);
    // RFC 8446 4.4.1 has the first hello replaced by a message holding its hash. This must happen
    // before the HelloRetryRequest is added, while the first hello is all the transcript contains.
    if (!m_transcript.begin(m_suite->hash()) || !m_transcript.replaceWithMessageHash())
        return fail(alert::kInternalError, "tls: no transcript hash");
    m_transcript.add(message);

    // With only a cookie requested, group is 0, and the shares already sent stay in use; their
    // private halves must then be kept.
    if (group != 0) {
        m_shares.clear();
        if (m_settings.makeKeyExchange)
            m_shares = m_settings.makeKeyExchange({group});
        if (m_shares.size() != 1)
            return fail(alert::kIllegalParameter, "tls: the server asked for a group the client cannot use");
    }

    // The second hello is the first with the key share replaced, early data dropped and the cookie added after
    // the key share (RFC 8446 4.1.2).
    HelloParts parts;
    // `parts` points into m_firstHello, so that buffer is cleared only after the new hello has
    // been put together.
    if (!splitHello(m_firstHello, parts))
        return fail(alert::kInternalError, "tls: the ClientHello does not parse");
    std::vector<std::uint8_t> block;
    // A ticket offered with a suite of another hash than the one the server now asks for goes (RFC 8446 4.1.2);
    // otherwise sendHello binds it again, over the transcript with the HelloRetryRequest.
    const CipherSuite* ticketSuite = m_offeredPsk ? findCipherSuite(m_settings.resumption->suite) : nullptr;
    const bool keepsPsk = ticketSuite != nullptr && ticketSuite->hash() == m_suite->hash();
    // The original order is kept, so pre_shared_key, if it stays, is still last as the binder
    // requires.
    for (const Extension& entry : parts.extensions) {
        if (entry.type == extension::kEarlyData || entry.type == extension::kCookie ||
            (entry.type == extension::kPreSharedKey && !keepsPsk))
            continue;
        putNumber(block, 2, entry.type);
        if (entry.type == extension::kKeyShare && group != 0) {
            const std::vector<std::uint8_t>& key = m_shares.front()->publicShare();
            // The three lengths nest: the extension, the list of shares, the key. A 32-byte key
            // gives 2 + 2 + 2 + 32 = 38, then 2 + 2 + 32 = 36, then 32.
            putNumber(block, 2, 2 + 2 + 2 + key.size());
            putNumber(block, 2, 2 + 2 + key.size());
            putNumber(block, 2, group);
            putNumber(block, 2, key.size());
            block.insert(block.end(), key.begin(), key.end());
        } else {
            putNumber(block, 2, entry.data.size());
            block.insert(block.end(), entry.data.begin(), entry.data.end());
        }
        if (entry.type == extension::kKeyShare && !cookie.empty()) {
            putNumber(block, 2, extension::kCookie);
            putNumber(block, 2, 2 + cookie.size());
            putNumber(block, 2, cookie.size());
            block.insert(block.end(), cookie.begin(), cookie.end());
        }
    }
    std::vector<std::uint8_t> hello{message::kClientHello};
    std::size_t bodySize = parts.head.size() + 2 + block.size();
    // The header could hold three bytes of length, but the extensions block has a 2-byte length,
    // which this stricter bound keeps from being cut.
    if (bodySize > 0xffff)
        return fail(alert::kInternalError, "tls: the second ClientHello is too large");
    putNumber(hello, 3, bodySize);
    hello.insert(hello.end(), parts.head.begin(), parts.head.end());
    putNumber(hello, 2, block.size());
    hello.insert(hello.end(), block.begin(), block.end());
    m_firstHello.clear();
    // The ChangeCipherSpec goes before the second hello, as middlebox compatibility allows (RFC 8446 D.4).
    return sendChangeCipherSpecOnce() && sendHello(std::move(hello));
}

bool TlsClientHandshake::onEncryptedExtensions(std::span<const std::uint8_t> body)
{
    Reader reader(body);
    std::span<const std::uint8_t> block;
    std::vector<Extension> extensions;
    if (!reader.vector(2, block) || !reader.empty() || !splitExtensions(block, extensions))
        return fail(alert::kDecodeError, "tls: the server sent malformed EncryptedExtensions");
    // The types named outright belong in other messages or answer early data, so they are refused
    // here even though the client may have offered them; any other type must have been offered.
    for (const Extension& entry : extensions) {
        if (entry.type == extension::kKeyShare || entry.type == extension::kSupportedVersions ||
            entry.type == extension::kPreSharedKey || entry.type == extension::kCookie ||
            entry.type == extension::kEarlyData || !contains(m_offer->extensions, entry.type))
            return fail(alert::kUnsupportedExtension, "tls: the server sent an extension it may not send");
        if (entry.type == extension::kAlpn) {
            Reader alpn(entry.data);
            std::span<const std::uint8_t> list;
            std::span<const std::uint8_t> name;
            if (!alpn.vector(2, list) || !alpn.empty())
                return fail(alert::kDecodeError, "tls: the server sent a malformed ALPN answer");
            Reader names(list);
            // A server picks exactly one protocol, so the list must hold one non-empty name and
            // nothing more.
            if (!names.vector(1, name) || !names.empty() || name.empty())
                return fail(alert::kDecodeError, "tls: the server sent a malformed ALPN answer");
            m_alpn.assign(name.begin(), name.end());
            if (std::find(m_offer->alpn.begin(), m_offer->alpn.end(), m_alpn) == m_offer->alpn.end())
                return fail(alert::kIllegalParameter, "tls: the server chose a protocol the client did not offer");
        } else if (entry.type == extension::kRecordSizeLimit) {
            Reader limit(entry.data);
            std::uint16_t value = 0;
            if (!limit.u16(value) || !limit.empty() || value < 64)
                return fail(alert::kIllegalParameter, "tls: the server sent a bad record size limit");
            // The limit counts the inner content type (RFC 8449 4).
            m_writeLimit = std::min<std::size_t>(kMaxPlaintext, value - 1U);
        } else if (entry.type == extension::kServerName && !entry.data.empty()) {
            return fail(alert::kDecodeError, "tls: the server's server_name answer is not empty");
        } else if (entry.type == extension::kApplicationSettings || entry.type == extension::kApplicationSettingsNew) {
            // Two code points exist for this extension. The one the server used is remembered,
            // because onFinished must answer under the same number.
            m_applicationSettings = entry.type;
        }
    }
    // A resumed session was authenticated when its ticket was issued: no certificate follows.
    m_state = m_resumed ? State::WaitFinished : State::WaitCertificate;
    return true;
}

// Receives the message body, either straight from the record or after decompression. It checks the
// form and hands the chain to the authenticator; possession of the key is proved only by the
// CertificateVerify that follows.
bool TlsClientHandshake::onCertificate(std::span<const std::uint8_t> body)
{
    Reader reader(body);
    std::span<const std::uint8_t> context;
    std::span<const std::uint8_t> list;
    if (!reader.vector(1, context) || !reader.vector(3, list) || !reader.empty())
        return fail(alert::kDecodeError, "tls: the server sent a malformed Certificate");
    // A context belongs to certificates requested after the handshake; during it the server's must
    // be empty.
    if (!context.empty())
        return fail(alert::kIllegalParameter, "tls: the server's Certificate has a request context");
    std::vector<std::vector<std::uint8_t>> chain;
    Reader entries(list);
    while (!entries.empty()) {
        std::span<const std::uint8_t> der;
        std::span<const std::uint8_t> extensions;
        // Per-certificate extensions are split only to verify their form; their contents are not
        // used.
        std::vector<Extension> parsed;
        if (!entries.vector(3, der) || der.empty() || !entries.vector(2, extensions) ||
            !splitExtensions(extensions, parsed))
            return fail(alert::kDecodeError, "tls: the server sent a malformed Certificate");
        chain.emplace_back(der.begin(), der.end());
    }
    if (chain.empty())
        return fail(alert::kDecodeError, "tls: the server sent no certificate");
    // The authenticator chooses the alert and the text, so the reason it had for refusing a chain
    // reaches the server and m_failure unchanged.
    TlsFailure refused;
    if (!m_settings.authenticator->checkChain(chain, refused))
        return fail(refused.alert, std::move(refused.reason));
    m_state = State::WaitCertificateVerify;
    return true;
}

bool TlsClientHandshake::onCompressedCertificate(std::span<const std::uint8_t> body)
{
    Reader reader(body);
    std::uint16_t algorithm = 0;
    std::uint32_t length = 0;
    std::span<const std::uint8_t> compressed;
    if (!reader.u16(algorithm) || !reader.number(3, length) || !reader.vector(3, compressed) || !reader.empty() ||
        compressed.empty())
        return fail(alert::kDecodeError, "tls: the server sent a malformed CompressedCertificate");
    if (!contains(m_offer->compression, algorithm) || !m_settings.decompressCertificate)
        return fail(alert::kIllegalParameter,
                    "tls: the server compressed its certificate with an algorithm not offered");
    // The announced size is tested before decompression begins, so a tiny message cannot demand a
    // huge output.
    if (length == 0 || length > kMaxHandshakeMessage)
        return fail(alert::kBadCertificate, "tls: the server's compressed certificate has a bad length");
    std::vector<std::uint8_t> plain;
    // The hook gets the whole body, with algorithm and length in front. The result must have
    // exactly the announced size, or the message is refused as a bad certificate.
    if (!m_settings.decompressCertificate(body, plain) || plain.size() != length)
        return fail(alert::kBadCertificate, "tls: the server's compressed certificate does not decompress");
    return onCertificate(plain);
}

bool TlsClientHandshake::onCertificateVerify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> body)
{
    Reader reader(body);
    std::uint16_t scheme = 0;
    std::span<const std::uint8_t> signature;
    if (!reader.u16(scheme) || !reader.vector(2, signature) || !reader.empty())
        return fail(alert::kDecodeError, "tls: the server sent a malformed CertificateVerify");
    // Both lists count as offered: the one read from the hello and the extra one from the
    // settings. The scheme must also be one that can be verified here.
    bool offered = contains(m_offer->signatureSchemes, scheme) || contains(m_settings.extraSignatureSchemes, scheme);
    if (!offered || !isVerifiableScheme(scheme))
        return fail(alert::kIllegalParameter, "tls: the server signed with a scheme the client did not offer");
    // Taken before this message is added, since the signature covers the transcript only up to the
    // certificate.
    std::vector<std::uint8_t> hash = m_transcript.current();
    // 64 spaces, the context string, a zero byte, then the transcript hash (RFC 8446 4.4.3).
    std::vector<std::uint8_t> content(64 + kServerSignatureContext.size() + 1 + hash.size(), 0x20);
    std::copy(kServerSignatureContext.begin(), kServerSignatureContext.end(), content.begin() + 64);
    content[64 + kServerSignatureContext.size()] = 0;
    std::copy(hash.begin(), hash.end(), content.end() - static_cast<std::ptrdiff_t>(hash.size()));
    TlsFailure refused;
    if (!m_settings.authenticator->checkSignature(scheme, signature, content, refused))
        return fail(refused.alert, std::move(refused.reason));
    m_transcript.add(message);
    m_state = State::WaitFinished;
    return true;
}

// The server's last handshake message. Once it is verified, the client's whole final flight is
// written under the handshake keys, and only then do both directions move to the application keys.
bool TlsClientHandshake::onFinished(std::span<const std::uint8_t> message, std::span<const std::uint8_t> body)
{
    // The expected value covers the transcript up to the message before this one. It is compared
    // with CRYPTO_memcmp, whose duration does not show how many bytes matched.
    std::vector<std::uint8_t> expected = m_schedule->finished(m_schedule->serverHandshake(), m_transcript.current());
    if (expected.empty() || body.size() != expected.size() ||
        CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0)
        return fail(alert::kDecryptError, "tls: the server's Finished does not check out");
    m_transcript.add(message);
    // The application secrets are bound to the transcript ending with the server's Finished, so
    // they are derived before any of the client's replies is added.
    if (!m_schedule->deriveApplication(m_transcript.current()))
        return fail(alert::kInternalError, "tls: the application keys could not be derived");

    if (!sendChangeCipherSpecOnce())
        return false;
    if (m_applicationSettings != 0) {
        if (m_alpn.empty())
            return fail(alert::kIllegalParameter, "tls: the server sent application settings without a protocol");
        // A server that answers ALPS expects the client's settings in an EncryptedExtensions of its own, before the
        // client's Finished. The client has no settings to give: they are empty.
        std::vector<std::uint8_t> settings{message::kEncryptedExtensions, 0, 0, 6, 0, 4};
        putNumber(settings, 2, m_applicationSettings);
        putNumber(settings, 2, 0);
        m_transcript.add(settings);
        if (!sendHandshake(settings))
            return false;
    }
    if (m_certificateRequested) {
        // The client has no certificate: an empty one, in the request's context.
        std::vector<std::uint8_t> certificate{message::kCertificate};
        // The body is a 1-byte context length, the context and a 3-byte list length of 0. With an
        // empty context it is 4 bytes.
        putNumber(certificate, 3, 1 + m_certificateRequestContext.size() + 3);
        putNumber(certificate, 1, m_certificateRequestContext.size());
        certificate.insert(certificate.end(), m_certificateRequestContext.begin(), m_certificateRequestContext.end());
        putNumber(certificate, 3, 0);
        m_transcript.add(certificate);
        if (!sendHandshake(certificate))
            return false;
    }
    // Computed after the optional messages above were added, because the client's Finished must
    // cover them as well.
    std::vector<std::uint8_t> verifyData = m_schedule->finished(m_schedule->clientHandshake(), m_transcript.current());
    std::vector<std::uint8_t> finished{message::kFinished};
    putNumber(finished, 3, verifyData.size());
    finished.insert(finished.end(), verifyData.begin(), verifyData.end());
    OPENSSL_cleanse(verifyData.data(), verifyData.size());
    if (!sendHandshake(finished))
        return false;
    // The resumption secret needs the transcript including the client's own Finished. Without a
    // ticket hook it is never derived, and onNewSessionTicket ignores tickets.
    if (m_settings.onTicket) {
        m_transcript.add(finished);
        m_resumptionSecret = m_schedule->resumptionSecret(m_transcript.current());
    }

    // Copied out of the schedule because key updates replace each one separately. Setting the keys
    // any earlier would encrypt the client's Finished under a key the server does not yet expect.
    m_readSecret = m_schedule->serverApplication();
    m_writeSecret = m_schedule->clientApplication();
    if (!m_read.setSecret(*m_suite, m_readSecret.bytes()) || !m_write.setSecret(*m_suite, m_writeSecret.bytes()))
        return fail(alert::kInternalError, "tls: the application keys could not be set");
    m_schedule->forgetHandshake();
    // The server's next bytes use the application key, so nothing may follow its Finished within
    // the same record.
    m_readKeysChanged = true;
    m_state = State::Connected;
    return true;
}

// Changes the key for the server's direction. The old read key is gone afterwards, which is why
// the message has to end its record.
bool TlsClientHandshake::onKeyUpdate(std::span<const std::uint8_t> body)
{
    if (body.size() != 1 || body[0] > 1)
        return fail(body.size() != 1 ? alert::kDecodeError : alert::kIllegalParameter,
                    "tls: the server sent a malformed KeyUpdate");
    m_readSecret = m_schedule->nextTrafficSecret(m_readSecret);
    if (m_readSecret.empty() || !m_read.setSecret(*m_suite, m_readSecret.bytes()))
        return fail(alert::kInternalError, "tls: the server's next key could not be derived");
    m_readKeysChanged = true;
    // update_requested: answer with a KeyUpdate of our own and move to the next key.
    return body[0] == 0 || rotateWriteKey();
}

// Turns a ticket into a TlsTicket for a later connection and hands it to the hook. A malformed
// ticket is fatal, but one that cannot be used is skipped, since the connection does not depend on
// it.
bool TlsClientHandshake::onNewSessionTicket(std::span<const std::uint8_t> body)
{
    Reader reader(body);
    std::uint32_t lifetime = 0;
    std::uint32_t ageAdd = 0;
    std::span<const std::uint8_t> nonce;
    std::span<const std::uint8_t> ticket;
    std::span<const std::uint8_t> extensions;
    if (!reader.number(4, lifetime) || !reader.number(4, ageAdd) || !reader.vector(1, nonce) ||
        !reader.vector(2, ticket) || !reader.vector(2, extensions) || !reader.empty() || ticket.empty())
        return fail(alert::kDecodeError, "tls: the server sent a malformed NewSessionTicket");
    // A lifetime of 0 means the ticket is to be discarded at once.
    if (!m_settings.onTicket || m_resumptionSecret.empty() || lifetime == 0)
        return true;
    // Seven days at most (RFC 8446 4.6.1).
    constexpr std::uint32_t kLongestLifetime = 7 * 24 * 3600;
    TlsTicket kept;
    kept.identity.assign(ticket.begin(), ticket.end());
    // The nonce differs between tickets of one connection, so each yields its own PSK from the
    // same resumption secret.
    kept.psk = expandLabel(m_suite->hash(), m_resumptionSecret.bytes(), "resumption", nonce, m_suite->hashSize);
    kept.suite = m_suite->id;
    kept.ageAdd = ageAdd;
    kept.received = std::chrono::steady_clock::now();
    // A lifetime of 1000000 seconds is cut to 604800. The steady clock makes the expiry immune to
    // changes of the system time, but its values have no meaning in another run of the machine.
    kept.expires = kept.received + std::chrono::seconds(std::min(lifetime, kLongestLifetime));
    if (kept.psk.empty())
        return true;
    m_settings.onTicket(std::move(kept));
    return true;
}

// Order is essential: the KeyUpdate is sealed under the old key and tells the server that the next
// record uses the new one. Switching first would make it unreadable.
bool TlsClientHandshake::rotateWriteKey()
{
    // The last byte 0 means the server is not asked to update in turn; a 1 could have both sides
    // answering each other endlessly.
    const std::uint8_t keyUpdate[5] = {message::kKeyUpdate, 0, 0, 1, 0};
    if (!sendHandshake(keyUpdate))
        return false;
    m_writeSecret = m_schedule->nextTrafficSecret(m_writeSecret);
    if (m_writeSecret.empty() || !m_write.setSecret(*m_suite, m_writeSecret.bytes()))
        return fail(alert::kInternalError, "tls: the client's next key could not be derived");
    return true;
}

// Seals into m_output under the current write key and splits a long message into records of at
// most m_writeLimit bytes. Adding the message to the transcript is left to the caller.
bool TlsClientHandshake::sendHandshake(std::span<const std::uint8_t> message)
{
    while (!message.empty()) {
        std::size_t piece = std::min(message.size(), m_writeLimit);
        if (!m_write.seal(ContentType::Handshake, message.first(piece), 0, m_output))
            return fail(alert::kInternalError, "tls: a handshake record could not be sealed");
        message = message.subspan(piece);
    }
    return true;
}

// Called before the second hello and again before the client's final flight, so a retried
// handshake sends it early and the flag stops a repeat. It is never encrypted, even when a write
// key is set.
bool TlsClientHandshake::sendChangeCipherSpecOnce()
{
    // A hello with a session ID asks for middlebox compatibility, which includes the client's ChangeCipherSpec
    // (RFC 8446 D.4).
    if (!m_sentChangeCipherSpec && !m_sessionId.empty()) {
        const std::uint8_t body[1] = {1};
        appendPlainRecord(ContentType::ChangeCipherSpec, body, m_output);
        m_sentChangeCipherSpec = true;
    }
    return true;
}

// Copies out at most what has been decrypted and returns 0 when nothing is waiting, which alone
// does not mean the connection is closed. A short `out` leaves the rest for the next call.
std::size_t TlsClientHandshake::readPlaintext(std::span<std::uint8_t> out)
{
    std::size_t count = std::min(out.size(), pendingPlaintext());
    if (count == 0)
        return 0;
    std::memcpy(out.data(), m_plain.data() + m_plainStart, count);
    m_plainStart += count;
    if (m_plainStart == m_plain.size()) {
        m_plain.clear();
        m_plainStart = 0;
    }
    return count;
}

bool TlsClientHandshake::seal(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out)
{
    // Writing stays possible after the server's close_notify, because in TLS 1.3 that ends only
    // the server's direction.
    if (m_state != State::Connected && m_state != State::Closed)
        return false;
    // Room for the header, the inner type byte and the tag of each record. With a limit of 1000,
    // 2500 bytes need 2500 / 1000 + 1 = 3 records; an exact multiple reserves one too many, which
    // is harmless.
    out.reserve(out.size() + data.size() + (data.size() / m_writeLimit + 1) * (kRecordHeaderSize + 1 + kAeadTagSize));
    while (!data.empty()) {
        // A key may protect only so many records, so it is replaced before the limit is passed.
        // The test runs for each record, as one large call can cross it midway.
        if (m_write.sequence() >= kRecordsPerKey) {
            // The KeyUpdate goes out ahead of the data in `out`.
            std::vector<std::uint8_t> saved;
            // rotateWriteKey writes to m_output, so what is pending there is set aside and put
            // back afterwards. On failure the alert from fail() ends up in `out` in the same way.
            saved.swap(m_output);
            bool rotated = rotateWriteKey();
            out.insert(out.end(), m_output.begin(), m_output.end());
            m_output.swap(saved);
            if (!rotated)
                return false;
        }
        std::size_t piece = std::min(data.size(), m_writeLimit);
        if (!m_write.seal(ContentType::ApplicationData, data.first(piece), 0, out))
            return fail(alert::kInternalError, "tls: a record could not be sealed");
        data = data.subspan(piece);
    }
    return true;
}

// Writes a close_notify at level 1, "warning", and leaves the state alone, so records from the
// server can still be read. Before the first write key exists nothing is written.
void TlsClientHandshake::closeNotify(std::vector<std::uint8_t>& out)
{
    const std::uint8_t body[2] = {1, alert::kCloseNotify};
    if (m_write.active())
        m_write.seal(ContentType::Alert, body, 0, out);
}

} // namespace kelmora::engine::tls13
