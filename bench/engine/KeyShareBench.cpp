// The client's key exchange of a TLS 1.3 handshake, X25519MLKEM768 beside X25519 alone: generating the share and
// deriving the secret from a server share, in alternating rounds. A random ciphertext serves as the server's:
// decapsulation does the same work for any ciphertext. Prints microseconds per exchange and the ratio.

#include "proto/TlsKeyShare.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace kelmora::engine;

double exchangeMicroseconds(std::uint16_t group, const std::vector<std::uint8_t>& serverShare, int count)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> secret;
    for (int i = 0; i < count; ++i) {
        auto share = TlsKeyShare::generate(group);
        if (!share || !share->sharedSecret(serverShare, secret)) {
            std::fprintf(stderr, "key exchange of group 0x%04x failed\n", group);
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    constexpr int kRounds = 5;
    auto server = TlsKeyShare::generate(0x001d);
    std::vector<std::uint8_t> x25519Share = server->publicShare();
    std::vector<std::uint8_t> hybridShare(1088);
    RAND_bytes(hybridShare.data(), static_cast<int>(hybridShare.size()));
    hybridShare.insert(hybridShare.end(), x25519Share.begin(), x25519Share.end());

    std::vector<double> x25519, hybrid;
    for (int round = 0; round < kRounds; ++round) {
        x25519.push_back(exchangeMicroseconds(0x001d, x25519Share, count));
        hybrid.push_back(exchangeMicroseconds(0x11ec, hybridShare, count));
    }
    double base = median(x25519), joined = median(hybrid);
    std::printf("key exchange (generate + secret), median of %d rounds of %d\n", kRounds, count);
    std::printf("  X25519          %8.1f us\n  X25519MLKEM768  %8.1f us\n  ratio           %8.2f\n", base, joined,
                joined / base);
    return 0;
}
