#pragma once

#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine::test {

// The Go peers of tests/peers, which the build makes when scripts/install-go-peers.sh has unpacked Go.

// Empty when the peers were built; otherwise why not, in one line.
std::string missingGoPeers();
// Where the build put the peer `name`, for tests that start it themselves (in a network namespace).
std::string goPeerPath(const std::string& name);
// The ready file a peer writes once it listens ({"port": N, ...}); null when it did not come within 20 s.
nlohmann::json waitForGoPeer(const std::string& readyPath);
bool runningUnderCi();

// A test that needs the Go peers (a GoogleTest body) skips with one line where they are missing, and fails under CI.
#define KELMORA_REQUIRE_GO_PEERS()                                                                                     \
    do {                                                                                                               \
        if (std::string missing = ::kelmora::engine::test::missingGoPeers(); !missing.empty()) {                       \
            if (::kelmora::engine::test::runningUnderCi())                                                             \
                FAIL() << missing;                                                                                     \
            GTEST_SKIP() << missing;                                                                                   \
        }                                                                                                              \
    } while (false)

// tls-peer: a concurrent Go crypto/tls server on 127.0.0.1 with a fresh RSA-2048 certificate for `names`.
class TlsPeer {
public:
    struct Options {
        std::string names = "localhost"; // comma-separated DNS names of the certificate
        // The groups accepted, e.g. "x25519" (X25519 alone) or "x25519mlkem768,x25519"; Go 1.24 prefers
        // X25519MLKEM768 among them whatever the order; empty: all of Go's.
        std::string groups;
        std::string body = "kelmora test site"; // the page served over HTTP/1.1 and HTTP/2
        std::string upstream; // host:port: forward the decrypted stream there instead of serving the page
        bool tls12Only = false;
        bool record = false; // one JSON line per connection in recordPath()
    };
    TlsPeer(const TempDir& dir, const std::string& name, const Options& options);

    [[nodiscard]] bool ready() const { return m_port != 0; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // The certificate, PEM: a client that trusts it checks the peer as a real site.
    [[nodiscard]] const std::string& certificatePath() const { return m_certificatePath; }
    // {"ja4", "hellos" (hex), "group" (4 hex digits), "hello_retry", "key_shares", "server_name", "handshake",
    // "session_id_length", "resumed"} per connection, after its handshake.
    [[nodiscard]] const std::string& recordPath() const { return m_recordPath; }
    [[nodiscard]] std::vector<nlohmann::json> records() const;
    [[nodiscard]] std::string output() const { return readFile(m_logPath); }

private:
    std::string m_certificatePath;
    std::string m_recordPath;
    std::string m_logPath;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

// reality-server: github.com/xtls/reality in front of `upstream`, with `dest` as the camouflage site.
class RealityServer {
public:
    struct Options {
        std::string dest;            // host:port of the camouflage site
        std::string destCertificate; // its certificate, so the library's probes of the site succeed
        std::string upstream;        // host:port where authenticated connections go
        std::vector<std::string> serverNames{"camouflage.test"};
        std::vector<std::string> shortIds{"0123456789abcdef"};
        std::string maxTimeDiff;                  // a Go duration such as "1m"; empty: the clock is not checked
        std::string minClientVersion = "26.3.27"; // an Xray-core 26 server's default; empty: none
    };
    RealityServer(const TempDir& dir, const Options& options);

    [[nodiscard]] bool ready() const { return m_port != 0; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] const std::string& publicKey() const { return m_publicKey; } // base64url
    // One line per connection: "accepted ADDRESS", or the library's reason for passing it through.
    [[nodiscard]] std::string output() const { return readFile(m_logPath); }

private:
    std::string m_logPath;
    std::string m_publicKey;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

// vision-server: VLESS with the xtls-rprx-vision flow behind Go's TLS or behind REALITY, forwarding to loopback
// targets (TCP, and UDP as XUDP) and reporting per connection whether each direction switched to the raw copy.
class VisionServer {
public:
    struct Options {
        std::string uuid;
        bool reality = false;
        // REALITY only: the camouflage site and its certificate (see RealityServer).
        std::string dest;
        std::string destCertificate;
        bool allowPlain = false; // also carry VLESS requests without flow (a reference path)
        bool tls12Only = false;  // Go's TLS at TLS 1.2 at most (not with REALITY)
    };
    VisionServer(const TempDir& dir, const Options& options);

    [[nodiscard]] bool ready() const { return m_port != 0; }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] const std::string& publicKey() const { return m_publicKey; } // REALITY's, base64url
    // One JSON object per finished connection ("target", "uplink", "downlink", "records_read_after_direct",
    // "raw_up", ...; for XUDP, target "v1.mux.cool", "global_ids", "udp_targets", "datagrams_up", "datagrams_down").
    [[nodiscard]] std::vector<nlohmann::json> reports() const;
    [[nodiscard]] std::string output() const { return readFile(m_logPath); }

private:
    std::string m_logPath;
    std::string m_reportPath;
    std::string m_publicKey;
    std::uint16_t m_port = 0;
    std::unique_ptr<BackgroundProcess> m_process;
};

} // namespace kelmora::engine::test
