// libFuzzer target: arbitrary server data for a Shadowsocks 2022 client. The input is the plaintext of what a
// server sends (the response's fixed header, then length and payload chunks; or the body of a UDP packet), sealed
// here with the right keys so that the parsers behind the authentication see it, then fed to the decoder in pieces
// of varying size. Build and run notes: README.md in this folder.

#include "proto/Shadowsocks2022.h"
#include "proto/ShadowsocksKeys.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace kelmora::engine;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kNow = 1767225600;

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : m_data(data) {}
    [[nodiscard]] bool empty() const { return m_data.empty(); }
    std::uint8_t byte() { return take(1).empty() ? 0 : m_last[0]; }
    Bytes take(std::size_t size)
    {
        size = std::min(size, m_data.size());
        m_last.assign(m_data.begin(), m_data.begin() + static_cast<long>(size));
        m_data = m_data.subspan(size);
        return m_last;
    }

private:
    std::span<const std::uint8_t> m_data;
    Bytes m_last;
};

void putBe(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void fuzzStream(AeadCipher::Kind kind, const Bytes& key, Input& input)
{
    const Bytes requestSalt(key.size(), 0x5a);
    const Bytes responseSalt(key.size(), 0xa5);
    AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, responseSalt), true);
    std::array<std::uint8_t, 12> nonce{};
    Bytes wire = responseSalt;
    auto seal = [&](const Bytes& plain) {
        std::size_t start = wire.size();
        wire.resize(start + plain.size() + AeadCipher::kTagSize);
        cipher.seal(nonce, {}, plain, wire.data() + start);
        ShadowsocksKeys::increment(nonce);
    };
    // The fixed header: as the input gives it, or mostly right (only its length from the input) so that the
    // chunks after it are reached.
    const bool plausible = input.byte() & 1;
    Bytes header = input.take(1 + 8 + key.size() + 2);
    header.resize(1 + 8 + key.size() + 2);
    if (plausible) {
        Bytes fixed{Shadowsocks2022::kServerType};
        putBe(fixed, kNow, 8);
        fixed.insert(fixed.end(), requestSalt.begin(), requestSalt.end());
        std::copy(fixed.begin(), fixed.end(), header.begin());
    }
    seal(header);
    while (!input.empty()) {
        std::size_t size = (input.byte() << 8 | input.byte()) % 2048;
        seal(input.take(size));
    }

    Shadowsocks2022Decoder decoder(kind, key, requestSalt, nullptr, [] { return kNow; });
    Bytes pending, plain;
    std::size_t step = 1;
    for (std::size_t offset = 0; offset < wire.size(); offset += step, step = step * 7 % 509 + 1) {
        std::size_t end = std::min(wire.size(), offset + step);
        pending.insert(pending.end(), wire.begin() + static_cast<long>(offset), wire.begin() + static_cast<long>(end));
        std::size_t consumed = 0;
        std::string error;
        if (!decoder.decode(pending, consumed, plain, error))
            return;
        if (consumed > pending.size() || plain.size() > wire.size())
            std::abort();
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
    }
}

void fuzzPacket(AeadCipher::Kind kind, const Bytes& key, Input& input)
{
    Shadowsocks2022PacketSession session(kind, key, [] { return kNow; });
    // Raw datagrams first: they must be refused without harm.
    std::string error;
    const bool sealed = input.byte() & 1;
    Bytes ids = input.take(16);
    ids.resize(16);
    Bytes body = input.take(4096);
    if (!sealed) {
        ids.insert(ids.end(), body.begin(), body.end());
        (void)session.open(ids, error);
        return;
    }
    // A body sealed as the server would, naming our session so that the parser behind it is reached.
    if (body.size() >= 17) {
        body[0] = Shadowsocks2022::kServerType;
        Bytes fields;
        putBe(fields, kNow, 8);
        putBe(fields, session.sessionId(), 8);
        std::copy(fields.begin(), fields.end(), body.begin() + 1);
    }
    Bytes datagram;
    if (kind == AeadCipher::Kind::Chacha20Poly1305) {
        Bytes plain = ids;
        plain.insert(plain.end(), body.begin(), body.end());
        datagram.assign(24, 0x33);
        datagram.resize(24 + plain.size() + AeadCipher::kTagSize);
        XChaCha20Poly1305(key).seal(std::span<const std::uint8_t, 24>(datagram.data(), 24), plain,
                                    datagram.data() + 24);
    } else {
        datagram.resize(16 + body.size() + AeadCipher::kTagSize);
        AeadCipher cipher(kind, Shadowsocks2022::sessionSubkey(key, std::span(ids).first(8)), true);
        cipher.seal(std::span(ids).subspan(4, 12), {}, body, datagram.data() + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int length = 0;
        EVP_EncryptUpdate(ctx, datagram.data(), &length, ids.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
    }
    auto opened = session.open(datagram, error);
    // The same packet again is a replay.
    if (opened && session.open(datagram, error))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input({data, size});
    const std::uint8_t choice = input.byte();
    const AeadCipher::Kind kinds[] = {AeadCipher::Kind::Aes128Gcm, AeadCipher::Kind::Aes256Gcm,
                                      AeadCipher::Kind::Chacha20Poly1305};
    const AeadCipher::Kind kind = kinds[choice % 3];
    const Bytes key(AeadCipher::keySize(kind), 0x42);
    if (choice & 0x80)
        fuzzPacket(kind, key, input);
    else
        fuzzStream(kind, key, input);
    return 0;
}
