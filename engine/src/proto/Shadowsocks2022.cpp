/*
 * Client side of Shadowsocks 2022 for streams and for UDP. A base64 password becomes a key, and
 * each stream or UDP session gets its own subkey from that key plus a salt or session ID. The
 * stream encoder sends salt, fixed header and variable header, then length and payload chunks; the
 * decoder walks the reply through a state machine and ties it to the request by its echoed salt.
 * Both count a nonce up chunk by chunk, so chunks must be handled in stream order. The UDP session
 * seals and opens whole datagrams and uses a replay window per server session.
 */
#include "proto/Shadowsocks2022.h"

#include "proto/Blake3.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/SocksAddress.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kelmora::engine {

namespace {

// The context string is an input to the key derivation, so changing one character yields other
// subkeys and the peer can no longer open anything.
constexpr std::string_view kSubkeyContext = "shadowsocks 2022 session subkey";
// Session ID (8 bytes) and packet ID (8 bytes), which together fill exactly one AES block.
constexpr std::size_t kSeparateHeader = 16;

// Appends the low `bytes` bytes of value, most significant first; higher bits are dropped. For
// example, 300 in 2 bytes gives 1, 44.
void putBe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the first `bytes` bytes as a big-endian number. The caller must have checked that data
// holds that many, and more than 8 would push the first ones out of the result.
std::uint64_t getBe(std::span<const std::uint8_t> data, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = value << 8 | data[i];
    return value;
}

std::uint64_t randomU64()
{
    std::uint8_t bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    return getBe(bytes, 8);
}

// Standard base64 with or without its padding; nothing else is accepted.
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text)
{
    std::string body = text;
    while (!body.empty() && body.back() == '=')
        body.pop_back();
    // At most two '=' can end base64 text. A remainder of one character carries only 6 bits, which
    // cannot make a byte. A 16-byte key has 22 characters without padding, and 22 % 4 = 2 passes.
    if (text.size() - body.size() > 2 || body.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : body) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        // A byte is ready once 8 bits are waiting. count is at most 6 after each round, so 12 is
        // the most it reaches; older bits stay in `bits` but the cast to 8 bits cuts them off.
        // Bits left at the end are dropped: 22 characters give 132 bits, so 16 bytes and 4 spare
        // bits.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// Skips padding, then reads the address; the rest is payload.
bool readPaddingAndAddress(std::span<const std::uint8_t>& rest, Destination& address, std::string& error)
{
    if (rest.size() < 2) {
        error = "packet ends before its padding length";
        return false;
    }
    std::size_t padding = getBe(rest, 2);
    // The sender chooses the padding length (up to 65535), so it is compared with what really
    // arrived before subspan uses it.
    if (rest.size() < 2 + padding) {
        error = "packet ends inside its padding";
        return false;
    }
    rest = rest.subspan(2 + padding);
    auto parsed = SocksAddress::parse(rest);
    // A datagram has no continuation, so an address that merely needs more bytes is an error here
    // as well, with a text of its own because the parser reports none for that case.
    if (!parsed.isDone()) {
        error = parsed.isError() ? parsed.error : "packet ends inside its address";
        return false;
    }
    address = std::move(parsed.value);
    rest = rest.subspan(parsed.consumed);
    return true;
}

// Returns an empty string when the time is acceptable, otherwise the reason. A skew of exactly
// kMaxClockSkew still passes, in either direction.
std::string checkTimestamp(std::uint64_t timestamp, std::int64_t now)
{
    // Unsigned on both sides: the server's field may hold any 64-bit value.
    const auto clock = static_cast<std::uint64_t>(now);
    // The smaller value is taken from the larger, since an unsigned difference the other way round
    // would wrap to a huge number.
    const std::uint64_t skew = timestamp > clock ? timestamp - clock : clock - timestamp;
    if (skew > static_cast<std::uint64_t>(Shadowsocks2022::kMaxClockSkew))
        return "timestamp " + std::to_string(timestamp) + " is more than 30 s from the local clock";
    return {};
}

// Makes a context for single header blocks; the caller owns it and must free it. A 16-byte key
// selects AES-128, any other size AES-256, so the key length has to be checked beforehand.
evp_cipher_ctx_st* ecbContext(std::span<const std::uint8_t> key, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    // Padding is switched off so that 16 bytes in give 16 bytes out. With it on, OpenSSL would
    // hold back the last block when decrypting and wait for a final call.
    if (!ctx || EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        throw std::runtime_error("AES set-up failed");
    }
    return ctx;
}

// Handles exactly one 16-byte block. ECB carries nothing over from one block to the next, so the
// same context serves every datagram of a session without a new set-up.
void ecbBlock(evp_cipher_ctx_st* ctx, const std::uint8_t* in, std::uint8_t* out)
{
    int length = 0;
    EVP_CipherUpdate(ctx, out, &length, in, static_cast<int>(kSeparateHeader));
}

} // namespace

// Leaves `kind` untouched when it returns false, so callers must test the result before using it.
bool Shadowsocks2022::kindOf(const std::string& method, AeadCipher::Kind& kind)
{
    if (method == "2022-blake3-aes-128-gcm")
        kind = AeadCipher::Kind::Aes128Gcm;
    else if (method == "2022-blake3-aes-256-gcm")
        kind = AeadCipher::Kind::Aes256Gcm;
    else if (method == "2022-blake3-chacha20-poly1305")
        kind = AeadCipher::Kind::Chacha20Poly1305;
    else
        return false;
    return true;
}

// Returns the key, or an empty vector with `error` set. The decoded length must match the method
// exactly, because the key is used as it is and not stretched from a passphrase.
std::vector<std::uint8_t> Shadowsocks2022::key(const std::string& method, const std::string& password,
                                               std::string& error)
{
    AeadCipher::Kind kind;
    if (!kindOf(method, kind)) {
        error = "method \"" + method + "\" is not a Shadowsocks 2022 method";
        return {};
    }
    std::size_t size = AeadCipher::keySize(kind);
    std::string expected = "the base64 of a " + std::to_string(size) + "-byte key for " + method;
    // Checked before decoding: ':' is not a base64 character, so such a password would otherwise
    // be reported as bad base64, which hides the real reason.
    if (password.find(':') != std::string::npos) {
        error = "\"password\" holds several keys (the identity keys of a multi-user server), which are not "
                "supported; give " +
                expected;
        return {};
    }
    auto decoded = decodeBase64(password);
    if (!decoded) {
        error = "\"password\" is not base64; it must be " + expected;
        return {};
    }
    if (decoded->size() != size) {
        error = "\"password\" holds a " + std::to_string(decoded->size()) + "-byte key; it must be " + expected;
        return {};
    }
    return *decoded;
}

// Hashes key followed by salt into a subkey as long as the key. Streams pass their salt, UDP
// sessions the 8 bytes of their session ID.
std::vector<std::uint8_t> Shadowsocks2022::sessionSubkey(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> salt)
{
    std::vector<std::uint8_t> material(key.begin(), key.end());
    material.insert(material.end(), salt.begin(), salt.end());
    return Blake3::deriveKey(kSubkeyContext, material, key.size());
}

std::int64_t Shadowsocks2022::systemClock()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns an empty string when the header fits, otherwise the reason, to which the decoder adds
// its prefix. `length` is written only on success.
std::string Shadowsocks2022::checkResponseHeader(std::span<const std::uint8_t> header,
                                                 std::span<const std::uint8_t> requestSalt, std::int64_t now,
                                                 std::size_t& length)
{
    // Type (1), time (8), echoed request salt, payload length (2). With a 32-byte salt that is 43
    // bytes: the salt starts at 9 and the length at 41. The exact size check keeps all later
    // offsets in range.
    if (header.size() != 1 + 8 + requestSalt.size() + 2)
        return "response header of " + std::to_string(header.size()) + " bytes";
    if (header[0] != kServerType)
        return "response header of type " + std::to_string(header[0]);
    if (std::string error = checkTimestamp(getBe(header.subspan(1), 8), now); !error.empty())
        return "response " + error;
    // The server repeats the salt of the request it answers, so a reply recorded from another
    // connection is refused here even if its time is recent.
    if (!std::equal(requestSalt.begin(), requestSalt.end(), header.begin() + 9))
        return "response answers another request (its request salt differs)";
    length = getBe(header.subspan(9 + requestSalt.size()), 2);
    return {};
}

// Records a salt and returns true if it was not yet held, false for a repeat. The lock lets
// several connections share one pool.
bool Shadowsocks2022SaltPool::add(std::span<const std::uint8_t> salt, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    // Expired salts are swept only when the clock value has changed, so a burst of connections
    // within one second walks the whole table once.
    if (now != m_lastPurge) {
        std::erase_if(m_seen,
                      [now](const auto& entry) { return now - entry.second >= Shadowsocks2022::kSaltLifetime; });
        m_lastPurge = now;
    }
    if (m_seen.empty())
        m_pool.release(); // what a burst took goes back once its salts have expired
    // The first byte holds the length, which keeps a 16-byte salt apart from a 32-byte one that
    // continues it with zeros.
    Key key{};
    key[0] = static_cast<std::uint8_t>(salt.size());
    std::copy_n(salt.begin(), std::min(salt.size(), key.size() - 1), key.begin() + 1);
    // emplace does not overwrite, so a repeated salt keeps its first time and its lifetime is not
    // extended.
    return m_seen.emplace(key, now).second;
}

Shadowsocks2022Encoder::Shadowsocks2022Encoder(AeadCipher::Kind kind, std::span<const std::uint8_t> key,
                                               Destination destination, std::span<const std::uint8_t> salt,
                                               int paddingSize, Shadowsocks2022::Clock clock)
    : m_salt(salt.begin(), salt.end()), m_destination(std::move(destination)), m_paddingSize(paddingSize),
      m_clock(std::move(clock))
{
    // An empty salt asks for a random one as long as the key. A salt passed in must be fresh,
    // because the same key and salt give the same subkey again. It has to be settled before the
    // cipher is built from it.
    if (m_salt.empty()) {
        m_salt.resize(key.size());
        RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size()));
    }
    m_cipher = std::make_unique<AeadCipher>(kind, Shadowsocks2022::sessionSubkey(key, m_salt), true);
}

// Appends the sealed chunk and its tag to out, then moves the nonce on, so each chunk uses one
// nonce. plaintext must not point into out, since the resize may move that memory.
void Shadowsocks2022Encoder::sealChunk(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out)
{
    std::size_t start = out.size();
    out.resize(start + plaintext.size() + AeadCipher::kTagSize);
    m_cipher->seal(m_nonce, {}, plaintext, out.data() + start);
    ShadowsocksKeys::increment(m_nonce);
}

void Shadowsocks2022Encoder::encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out)
{
    // The first call sends the header even when plaintext is empty; later calls with nothing to
    // send add nothing.
    if (!m_headerSent) {
        m_headerSent = true;
        std::vector<std::uint8_t> variable;
        SocksAddress::write(m_destination, variable);
        std::size_t padding = 0;
        // A padding size of zero or more is taken as given. A negative one means automatic: 1 to
        // kMaxPadding random bytes when the first payload is shorter than kMaxPadding, none
        // otherwise.
        if (m_paddingSize >= 0) {
            padding = static_cast<std::size_t>(m_paddingSize);
        } else if (plaintext.size() < Shadowsocks2022::kMaxPadding) {
            std::uint8_t random[2];
            RAND_bytes(random, sizeof random);
            padding = 1 + (random[0] << 8 | random[1]) % Shadowsocks2022::kMaxPadding;
        }
        putBe(variable, padding, 2);
        variable.resize(variable.size() + padding);
        // The first payload shares its chunk with address and padding, so it gets only the room
        // they leave under kMaxChunk. The remainder goes through the loop below.
        std::size_t first = std::min(plaintext.size(), Shadowsocks2022::kMaxChunk - variable.size());
        variable.insert(variable.end(), plaintext.begin(), plaintext.begin() + static_cast<long>(first));
        plaintext = plaintext.subspan(first);

        // Built after the variable header because it carries that header's final length, but
        // sealed before it, as the receiver needs the length first. It has 1 + 8 + 2 = 11 bytes
        // before its tag.
        std::vector<std::uint8_t> fixed{Shadowsocks2022::kClientType};
        putBe(fixed, static_cast<std::uint64_t>(m_clock()), 8);
        putBe(fixed, variable.size(), 2);
        // Salt and both headers leave in one write.
        out.insert(out.end(), m_salt.begin(), m_salt.end());
        sealChunk(fixed, out);
        sealChunk(variable, out);
    }
    while (!plaintext.empty()) {
        // Each piece becomes two sealed chunks, its length and its data, and so takes two nonces.
        // The length has 16 bits, which is why pieces are capped at kMaxChunk.
        std::size_t size = std::min(plaintext.size(), Shadowsocks2022::kMaxChunk);
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
        sealChunk(length, out);
        sealChunk(plaintext.first(size), out);
        plaintext = plaintext.subspan(size);
    }
}

// The key is kept because the subkey can only be derived once the server's salt has arrived.
// `salts` may be null, which turns the repeat check off; it is not owned and must outlive the
// decoder.
Shadowsocks2022Decoder::Shadowsocks2022Decoder(AeadCipher::Kind kind, std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t> requestSalt,
                                               Shadowsocks2022SaltPool* salts, Shadowsocks2022::Clock clock)
    : m_kind(kind), m_key(key.begin(), key.end()), m_requestSalt(requestSalt.begin(), requestSalt.end()),
      m_salts(salts), m_clock(std::move(clock))
{
}

// The nonce moves on only after a chunk has opened, in step with the encoder's one nonce per
// chunk. out needs room for the sealed size less the tag.
bool Shadowsocks2022Decoder::openChunk(std::span<const std::uint8_t> sealed, std::uint8_t* out)
{
    if (!m_cipher->open(m_nonce, {}, sealed, out))
        return false;
    ShadowsocksKeys::increment(m_nonce);
    return true;
}

bool Shadowsocks2022Decoder::decode(std::span<const std::uint8_t> input, std::size_t& consumed,
                                    std::vector<std::uint8_t>& out, std::string& error)
{
    // The plaintext is never longer than what carries it.
    std::size_t start = out.size();
    // Room for the whole input is added first and then cut to what was produced, on failure too,
    // so chunks opened before a bad one stay in out.
    std::size_t produced = 0;
    out.resize(start + input.size());
    bool ok = decode(input, consumed, std::span(out).subspan(start), produced, error);
    out.resize(start + produced);
    return ok;
}

// Returns true when it needs more input or more room, false on an error. The caller drops
// `consumed` bytes and passes the remainder again with new data in front of it. No state changes
// for a partial chunk, so input may be split anywhere.
bool Shadowsocks2022Decoder::decode(std::span<const std::uint8_t> input, std::size_t& consumed,
                                    std::span<std::uint8_t> out, std::size_t& produced, std::string& error)
{
    consumed = 0;
    produced = 0;
    const std::size_t saltSize = m_key.size();
    for (;;) {
        std::span<const std::uint8_t> rest = input.subspan(consumed);
        switch (m_state) {
        case State::Salt: {
            if (rest.size() < saltSize)
                return true;
            auto salt = rest.first(saltSize);
            // Runs only when the full salt is there, and the state moves on right after. Otherwise
            // a second call with more data would add the same salt again and take it for a repeat.
            if (m_salts && !m_salts->add(salt, m_clock())) {
                error = "Shadowsocks 2022 response salt repeats a recent one (a replay)";
                return false;
            }
            m_cipher = std::make_unique<AeadCipher>(m_kind, Shadowsocks2022::sessionSubkey(m_key, salt), false);
            consumed += saltSize;
            m_state = State::Header;
            break;
        }
        case State::Header: {
            const std::size_t size = 1 + 8 + saltSize + 2;
            if (rest.size() < size + AeadCipher::kTagSize)
                return true;
            std::vector<std::uint8_t> header(size);
            if (!openChunk(rest.first(size + AeadCipher::kTagSize), header.data())) {
                error = "Shadowsocks 2022 response header fails authentication";
                return false;
            }
            // This also sets m_pendingPayload: the header carries the first payload's length, so
            // the next state is Payload and not Length.
            if (std::string why =
                    Shadowsocks2022::checkResponseHeader(header, m_requestSalt, m_clock(), m_pendingPayload);
                !why.empty()) {
                error = "Shadowsocks 2022 " + why;
                return false;
            }
            consumed += size + AeadCipher::kTagSize;
            m_state = State::Payload;
            break;
        }
        case State::Length: {
            if (rest.size() < 2 + AeadCipher::kTagSize)
                return true;
            std::uint8_t length[2];
            if (!openChunk(rest.first(2 + AeadCipher::kTagSize), length)) {
                error = "Shadowsocks 2022 chunk fails authentication";
                return false;
            }
            m_pendingPayload = static_cast<std::size_t>(length[0] << 8 | length[1]);
            consumed += 2 + AeadCipher::kTagSize;
            m_state = State::Payload;
            break;
        }
        case State::Payload: {
            // Waits for the complete chunk and for room to hold it, since it is opened straight
            // into the caller's buffer. A buffer smaller than the pending payload makes no
            // progress. An empty payload still has a tag to read and uses a nonce.
            if (rest.size() < m_pendingPayload + AeadCipher::kTagSize || out.size() - produced < m_pendingPayload)
                return true;
            if (!openChunk(rest.first(m_pendingPayload + AeadCipher::kTagSize), out.data() + produced)) {
                error = "Shadowsocks 2022 chunk fails authentication";
                return false;
            }
            produced += m_pendingPayload;
            consumed += m_pendingPayload + AeadCipher::kTagSize;
            m_state = State::Length;
            break;
        }
        }
    }
}

// Tells whether a packet ID is new, without recording it. With highest = kSize + 5, ID 6 is the
// oldest that can pass; ID 5 is kSize behind and refused, as it shares its slot with the highest.
bool ReplayWindow::check(std::uint64_t id) const
{
    if (!m_any || id > m_highest)
        return true;
    if (m_highest - id >= kSize)
        return false;
    std::uint64_t slot = id % kSize;
    return (m_bits[slot / 64] >> (slot % 64) & 1) == 0;
}

// Records an ID that check() has accepted. An ID older than the window must not come here, because
// it would set the bit of a newer one.
void ReplayWindow::add(std::uint64_t id)
{
    if (!m_any || id > m_highest) {
        if (!m_any || id - m_highest >= kSize) {
            m_bits.fill(0);
        } else {
            // Slots are reused every kSize IDs, so those passed over may hold old bits that would
            // make late packets look like repeats. Going from 10 to 13 clears the slots of 11 and
            // 12, then sets that of 13. A jump of kSize or more clears everything instead.
            for (std::uint64_t skipped = m_highest + 1; skipped < id; ++skipped) {
                std::uint64_t slot = skipped % kSize;
                m_bits[slot / 64] &= ~(std::uint64_t(1) << (slot % 64));
            }
        }
        m_highest = id;
        m_any = true;
    }
    std::uint64_t slot = id % kSize;
    m_bits[slot / 64] |= std::uint64_t(1) << (slot % 64);
}

Shadowsocks2022PacketSession::Shadowsocks2022PacketSession(AeadCipher::Kind kind, std::span<const std::uint8_t> key,
                                                           Shadowsocks2022::Clock clock)
    : m_kind(kind), m_key(key.begin(), key.end()), m_clock(std::move(clock)), m_sessionId(randomU64())
{
    // The XChaCha20 method uses the key directly, with a random nonce for each datagram, so it
    // needs neither a subkey nor the separately encrypted header.
    if (kind == AeadCipher::Kind::Chacha20Poly1305) {
        m_xchacha = std::make_unique<XChaCha20Poly1305>(key);
        return;
    }
    std::vector<std::uint8_t> id;
    putBe(id, m_sessionId, 8);
    m_cipher = std::make_unique<AeadCipher>(kind, Shadowsocks2022::sessionSubkey(key, id), true);
    // The header block is encrypted under the main key, not the subkey, because the receiver must
    // read the session ID from it before it can derive the subkey.
    m_headerEncrypt = ecbContext(key, true);
    m_headerDecrypt = ecbContext(key, false);
}

Shadowsocks2022PacketSession::~Shadowsocks2022PacketSession()
{
    // An XChaCha20 session creates neither context; EVP_CIPHER_CTX_free accepts null.
    EVP_CIPHER_CTX_free(m_headerEncrypt);
    EVP_CIPHER_CTX_free(m_headerDecrypt);
}

std::vector<std::uint8_t> Shadowsocks2022PacketSession::seal(const Destination& destination,
                                                             std::span<const std::uint8_t> payload)
{
    // Short DNS queries are padded, as other clients do, so that their size says less.
    std::size_t padding = 0;
    if (destination.port == 53 && payload.size() < Shadowsocks2022::kMaxPadding) {
        std::uint8_t random[2];
        RAND_bytes(random, sizeof random);
        // Payload and padding together stay within kMaxPadding. A payload one byte below it gives
        // a modulus of 1, so exactly one byte of padding.
        padding = 1 + (random[0] << 8 | random[1]) % (Shadowsocks2022::kMaxPadding - payload.size());
    }
    std::vector<std::uint8_t> ids;
    putBe(ids, m_sessionId, 8);
    // Each datagram takes the next packet ID. With AES it is part of the nonce, so a number must
    // not be used twice in a session.
    putBe(ids, m_packetId++, 8);
    std::vector<std::uint8_t> body;
    body.reserve(kSeparateHeader + 1 + 8 + 2 + padding + 260 + payload.size());
    // With XChaCha20 the IDs travel inside the sealed body; with AES they go in front as their own
    // encrypted block.
    if (m_xchacha)
        body = ids;
    body.push_back(Shadowsocks2022::kClientType);
    putBe(body, static_cast<std::uint64_t>(m_clock()), 8);
    putBe(body, padding, 2);
    body.resize(body.size() + padding);
    SocksAddress::write(destination, body);
    body.insert(body.end(), payload.begin(), payload.end());

    std::vector<std::uint8_t> out;
    if (m_xchacha) {
        out.resize(XChaCha20Poly1305::kNonceSize + body.size() + AeadCipher::kTagSize);
        RAND_bytes(out.data(), XChaCha20Poly1305::kNonceSize);
        m_xchacha->seal(std::span<const std::uint8_t, 24>(out.data(), 24), body,
                        out.data() + XChaCha20Poly1305::kNonceSize);
        return out;
    }
    out.resize(kSeparateHeader + body.size() + AeadCipher::kTagSize);
    // The nonce is the last 12 of the 16 ID bytes: the low 4 bytes of the session ID and the whole
    // packet ID. It is taken from the plain IDs, not from the encrypted block that is sent.
    m_cipher->seal(std::span(ids).subspan(4, 12), {}, body, out.data() + kSeparateHeader);
    ecbBlock(m_headerEncrypt, ids.data(), out.data());
    return out;
}

// Opens one datagram, or returns nullopt with `error` set. Session state changes only at the end,
// after the body has authenticated and passed its checks, so a rejected datagram leaves the
// sessions and windows as they were.
std::optional<Shadowsocks2022PacketSession::Opened>
Shadowsocks2022PacketSession::open(std::span<const std::uint8_t> datagram, std::string& error)
{
    const std::int64_t now = m_clock();
    std::array<std::uint8_t, kSeparateHeader> ids;
    std::vector<std::uint8_t> plain;
    std::unique_ptr<AeadCipher> newCipher;
    if (m_xchacha) {
        if (datagram.size() < XChaCha20Poly1305::kNonceSize + kSeparateHeader + AeadCipher::kTagSize) {
            error = "datagram too short";
            return std::nullopt;
        }
        auto nonce = datagram.first<XChaCha20Poly1305::kNonceSize>();
        auto sealed = datagram.subspan(XChaCha20Poly1305::kNonceSize);
        plain.resize(sealed.size() - AeadCipher::kTagSize);
        if (!m_xchacha->open(nonce, sealed, plain.data())) {
            error = "datagram fails authentication";
            return std::nullopt;
        }
        std::copy_n(plain.begin(), kSeparateHeader, ids.begin());
        plain.erase(plain.begin(), plain.begin() + kSeparateHeader);
    } else {
        if (datagram.size() < kSeparateHeader + AeadCipher::kTagSize) {
            error = "datagram too short";
            return std::nullopt;
        }
        // These IDs are not yet authenticated. They choose the subkey and nonce, so a changed
        // header block makes opening the body fail.
        ecbBlock(m_headerDecrypt, datagram.data(), ids.data());
    }
    const std::uint64_t serverId = getBe(ids, 8);
    const std::uint64_t packetId = getBe(std::span(ids).subspan(8), 8);
    // The previous server session stays usable beside the current one, so late datagrams still
    // open after the server has switched to a new session ID.
    ServerSession* known = m_current && m_current->id == serverId     ? &*m_current
                           : m_previous && m_previous->id == serverId ? &*m_previous
                                                                      : nullptr;
    if (known && !known->window.check(packetId)) {
        error = "datagram repeats packet " + std::to_string(packetId) + " (a replay)";
        return std::nullopt;
    }
    if (!m_xchacha) {
        AeadCipher* cipher = known ? known->cipher.get() : nullptr;
        if (!cipher) {
            // The cipher for an unknown session ID stays local until the datagram is accepted;
            // only then does it move into m_current.
            newCipher = std::make_unique<AeadCipher>(
                m_kind, Shadowsocks2022::sessionSubkey(m_key, std::span(ids).first(8)), false);
            cipher = newCipher.get();
        }
        auto sealed = datagram.subspan(kSeparateHeader);
        plain.resize(sealed.size() - AeadCipher::kTagSize);
        if (!cipher->open(std::span(ids).subspan(4, 12), {}, sealed, plain.data())) {
            error = "datagram fails authentication";
            return std::nullopt;
        }
    }
    auto opened = openBody(plain, error);
    if (!opened)
        return std::nullopt;
    if (!known) {
        if (m_current) {
            // Only two server sessions are held. A third must wait until the previous one has been
            // silent for 60 seconds: last seen 59 seconds ago refuses the datagram, 60 lets it be
            // replaced.
            if (m_previous && now - m_previous->lastSeen < 60) {
                error = "the server's UDP session changed twice within a minute";
                return std::nullopt;
            }
            m_previous = std::move(m_current);
        }
        // Moving from the optional leaves it holding a moved-from session, so emplace builds a new
        // one with an empty replay window.
        m_current.emplace();
        m_current->id = serverId;
        m_current->cipher = std::move(newCipher);
        known = &*m_current;
    }
    known->window.add(packetId);
    known->lastSeen = now;
    return opened;
}

std::optional<Shadowsocks2022PacketSession::Opened>
Shadowsocks2022PacketSession::openBody(std::span<const std::uint8_t> body, std::string& error) const
{
    // Covers the fixed part only: type (1), time (8) and the client's session ID (8). Padding and
    // address are measured by their own reader from offset 17 on.
    if (body.size() < 1 + 8 + 8) {
        error = "datagram ends inside its header";
        return std::nullopt;
    }
    if (body[0] != Shadowsocks2022::kServerType) {
        error = "datagram of type " + std::to_string(body[0]);
        return std::nullopt;
    }
    if (error = checkTimestamp(getBe(body.subspan(1), 8), m_clock()); !error.empty())
        return std::nullopt;
    // The server echoes the client's session ID, which does for UDP what the request salt does for
    // streams: it ties the answer to this session.
    if (getBe(body.subspan(9), 8) != m_sessionId) {
        error = "datagram answers another session";
        return std::nullopt;
    }
    auto rest = body.subspan(17);
    Opened opened;
    if (!readPaddingAndAddress(rest, opened.source, error))
        return std::nullopt;
    // What is left after the address is the payload, possibly empty. It is copied because body
    // points into a buffer local to open().
    opened.payload.assign(rest.begin(), rest.end());
    return opened;
}

} // namespace kelmora::engine
