/*
 * Runs the engine's TLS 1.3 client against real servers on loopback: an OpenSSL echo server living
 * in this process and a Go peer from the test support. Many tests start a server, hand its port
 * and a TlsOptions to echoThrough() and judge the Outcome it returns. Others go through a
 * ServerConnector, which has to outlive a single connection for a session to be resumed. Client
 * coroutines run on an io_context with a time limit, so a stalled connection ends in a failed
 * expectation instead of a hang. The key share test needs no network at all.
 */
#include "dns/DnsResolver.h"
#include "support/GoPeers.h"
#include "support/PatternBody.h"
#include "transport/ServerConnector.h"
#include "support/Process.h"
#include "transport/TcpStream.h"
#include "transport/Tls13Stream.h"
#include "transport/TlsStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace kelmora::engine::test {
namespace {

// A TLS server of OpenSSL's on 127.0.0.1 that echoes what it reads; with `keyUpdates` it asks for a KeyUpdate
// (update_requested) after every 64 KiB it echoes.
class OpenSslEchoServer {
public:
    // Tests fill this by position, as in {certificate, key, suites, groups}, so reordering the
    // members would silently change what they ask for.
    struct Options {
        std::string certificate;
        std::string key;
        std::string suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
        std::string groups = "X25519:P-256";
        int maxVersion = TLS1_3_VERSION;
        bool keyUpdates = false;
    };
    // While set, the server takes no ticket: every handshake is a full one (and gives a new ticket).
    std::atomic<bool> refuseTickets{false};

    // Sets up the context, then the listener, then the thread. A certificate that fails to load
    // does not throw; it only leaves ready() false.
    explicit OpenSslEchoServer(Options options) : m_options(std::move(options))
    {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(m_context, m_options.maxVersion);
        // This list governs TLS 1.3 only; when maxVersion caps the server at TLS 1.2, OpenSSL's
        // default ciphers apply.
        SSL_CTX_set_ciphersuites(m_context, m_options.suites.c_str());
        SSL_CTX_set1_groups_list(m_context, m_options.groups.c_str());
        SSL_CTX_set_session_ticket_cb(
            m_context, nullptr,
            [](SSL*, SSL_SESSION*, const unsigned char*, size_t, SSL_TICKET_STATUS status, void* self) {
                // Runs on a worker thread during a handshake while the test may flip the flag from
                // its own thread, hence the atomic.
                if (static_cast<OpenSslEchoServer*>(self)->refuseTickets.load())
                    return SSL_TICKET_RETURN_IGNORE_RENEW;
                if (status == SSL_TICKET_SUCCESS)
                    return SSL_TICKET_RETURN_USE;
                if (status == SSL_TICKET_SUCCESS_RENEW)
                    return SSL_TICKET_RETURN_USE_RENEW;
                // Whatever did not decrypt ends here: the handshake is a full one and the client
                // gets a new ticket.
                return SSL_TICKET_RETURN_IGNORE_RENEW;
            },
            this);
        m_ready = SSL_CTX_use_certificate_chain_file(m_context, m_options.certificate.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(m_context, m_options.key.c_str(), SSL_FILETYPE_PEM) == 1;
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the kernel picks a free one and getsockname below reads it back;
        // servers of parallel runs cannot collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        if (::pipe(m_wake) != 0)
            throw std::runtime_error("pipe failed");
        // Started last: the loop uses the context, the listener and the pipe without a lock, so
        // they must be complete before it runs.
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~OpenSslEchoServer()
    {
        // Wakes the accept loop; it ends on any readable byte.
        [[maybe_unused]] const ssize_t woken = ::write(m_wake[1], "x", 1);
        // The accept thread is joined first, because it alone appends to m_workers; after that the
        // list cannot grow while it is walked. The context is freed last, since a worker that has
        // just started still calls SSL_new on it.
        m_thread.join();
        for (std::thread& worker : m_workers)
            worker.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        SSL_CTX_free(m_context);
    }
    // The threads hold this object's address and it owns raw descriptors, so a copy would close
    // them twice.
    OpenSslEchoServer(const OpenSslEchoServer&) = delete;
    OpenSslEchoServer& operator=(const OpenSslEchoServer&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] int keyUpdatesSent() const { return m_keyUpdates.load(); }
    // Handshakes that resumed a session, as the server saw them.
    [[nodiscard]] int resumedHandshakes() const { return m_resumed.load(); }

private:
    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            // The pipe is checked before the listener, so a waiting connection cannot put off the
            // stop.
            if (fds[1].revents != 0)
                return;
            int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0)
                m_workers.emplace_back([this, client] { serve(client); });
        }
    }
    // Handles one connection on a thread of its own, with blocking calls, until the client closes,
    // an error occurs or a read times out.
    void serve(int client)
    {
        // A read waits ten seconds at most; otherwise a silent client would keep this worker alive
        // and the destructor's join would never return.
        timeval limit{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            // Counted before anything is echoed, so a test that has received its echo already sees
            // the right number.
            if (SSL_session_reused(ssl) == 1)
                ++m_resumed;
            // 16 KiB is the most plaintext one TLS record carries, so a read never leaves part of
            // a record behind.
            std::vector<char> buffer(16 * 1024);
            std::size_t echoed = 0;
            for (;;) {
                int count = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (count <= 0 || SSL_write(ssl, buffer.data(), count) != count)
                    break;
                // Compares the number of whole 64 KiB blocks before and after. With 60000 bytes
                // echoed and 16384 more, it goes from 0 to 1 and an update is due. A read is at
                // most 16 KiB, so it crosses no more than one boundary.
                std::size_t before = echoed / (64 * 1024);
                echoed += static_cast<std::size_t>(count);
                // SSL_key_update only schedules the message; SSL_do_handshake is what sends it.
                // The count rises only when both succeed.
                if (m_options.keyUpdates && echoed / (64 * 1024) != before &&
                    SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1)
                    ++m_keyUpdates;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }

    Options m_options;
    SSL_CTX* m_context = nullptr;
    bool m_ready = false;
    int m_listener = -1;
    // The accept loop polls the read end [0]; the destructor writes to [1].
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    // Workers add to these counters while the test thread reads them.
    std::atomic<int> m_keyUpdates{0};
    std::atomic<int> m_resumed{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// A self-signed certificate for "localhost" and 127.0.0.1 with a key of the given kind.
struct KeyedCertificate {
    // Both strings are paths of PEM files, not their contents.
    std::string certificate;
    std::string key;
    bool ok = false;
};

// The name becomes the file name, so two certificates in one directory need different names or the
// second overwrites the first. A failed openssl run shows only in `ok`.
KeyedCertificate makeCertificate(const TempDir& dir, const std::string& name, std::vector<std::string> keyOptions)
{
    KeyedCertificate made{dir.file(name + ".crt"), dir.file(name + ".key")};
    std::vector<std::string> arguments = {"openssl", "req", "-x509"};
    arguments.insert(arguments.end(), keyOptions.begin(), keyOptions.end());
    for (const char* option : {"-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                               "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout"})
        arguments.emplace_back(option);
    // "-keyout" closes the list above, so its path has to be the very next argument.
    arguments.push_back(made.key);
    arguments.emplace_back("-out");
    arguments.push_back(made.certificate);
    made.ok = runProcess(arguments).exitCode == 0;
    return made;
}

// `connected` says only that the handshake succeeded. A later read or write error leaves it true
// and goes into `reason`, so a test of the data must compare `echoed` too.
struct Outcome {
    bool connected = false;
    std::string reason;
    error_code ec;
    std::string echoed;
    std::uint16_t suite = 0;
    bool retried = false;
};

// Connects with the engine's TLS 1.3 client and sends `payload` in 64 KiB pieces, reading each piece back; an
// empty payload only runs the handshake and waits for the server's first records after it.
Outcome echoThrough(unsigned short port, const TlsOptions& options, const std::string& payload,
                    TlsFingerprint fingerprint = TlsFingerprint::Chrome)
{
    Outcome outcome;
    asio::io_context io;
    auto context = TlsStream::makeContext(options);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::ip::tcp::socket socket(io);
            // The error comes back as a value, so a refused connection is reported in the outcome
            // instead of thrown.
            auto [connectError] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, kAwait);
            if (connectError) {
                outcome.reason = connectError.message();
                co_return;
            }
            // The address is passed beside the options: with an empty server name, the certificate
            // is checked against 127.0.0.1. On failure the call fills in the outcome's error and
            // reason itself.
            auto stream = co_await Tls13Stream::connect(
                std::make_unique<TcpStream>(std::move(socket)),
                Tls13Stream::settingsFor(options, "127.0.0.1", *context, fingerprint), outcome.ec, outcome.reason);
            if (!stream)
                co_return;
            outcome.connected = true;
            outcome.suite = stream->cipherSuite();
            outcome.retried = stream->retried();
            std::vector<char> buffer(64 * 1024);
            if (payload.empty()) {
                // The server's session tickets, read and dropped, end in a time limit or its close.
                asio::steady_timer timer(io, std::chrono::milliseconds(300));
                Tls13Stream* open = stream.get();
                // Closing the stream is what ends the pending read. When the server closes first,
                // the timer is destroyed on return and its handler runs with an error, so the
                // check keeps it from using a stream that is gone.
                timer.async_wait([open](error_code ec) {
                    if (!ec)
                        open->close();
                });
                // A separate error that is dropped: the time limit always ends this read, and the
                // outcome must keep what the handshake reported.
                error_code ec;
                co_await stream->readSome(asio::buffer(buffer), ec);
                co_return;
            }
            // Writing a piece and reading it back before the next keeps both sides from blocking
            // on full socket buffers, as the server does not read while it writes. A payload of
            // 100000 bytes goes as 65536 and then 34464.
            for (std::size_t done = 0; done < payload.size();) {
                std::size_t piece = std::min<std::size_t>(64 * 1024, payload.size() - done);
                error_code ec;
                co_await stream->write(asio::buffer(payload.data() + done, piece), ec);
                done += piece;
                // The server echoes at most 16 KiB at a time, so one piece comes back over several
                // reads.
                while (!ec && outcome.echoed.size() < done) {
                    std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                    outcome.echoed.append(buffer.data(), count);
                }
                if (ec) {
                    outcome.reason = ec.message();
                    co_return;
                }
            }
        },
        asio::detached);
    // Returns as soon as the coroutine is done, since no work is left then. If the limit is
    // reached, the outcome holds what was gathered so far.
    io.run_for(std::chrono::seconds(30));
    return outcome;
}

// Making a certificate starts an openssl process, so the suite makes one and its tests share it.
// The directory is a pointer so that TearDownTestSuite decides when it goes, and not the end of
// the program.
class Tls13StreamTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_ec = makeCertificate(*s_dir, "ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    }
    static void TearDownTestSuite() { delete s_dir; }
    // Options that trust this one certificate. The name is what the certificate is checked
    // against; an empty one makes the client fall back to the address.
    static TlsOptions pinned(const KeyedCertificate& certificate, const std::string& name = "localhost")
    {
        TlsOptions options;
        options.enabled = true;
        options.serverName = name;
        options.certificatePem = readFile(certificate.certificate);
        return options;
    }
    static TempDir* s_dir;
    static KeyedCertificate s_ec;
};

TempDir* Tls13StreamTest::s_dir = nullptr;
KeyedCertificate Tls13StreamTest::s_ec;

TEST_F(Tls13StreamTest, EverySuiteCarriesBytesIntact)
{
    ASSERT_TRUE(s_ec.ok);
    // 1048593 bytes are sixteen pieces of 64 KiB and a last one of 17 bytes, so full records and a
    // very short one are both covered.
    const std::string payload = patternBody(1024 * 1024 + 17);
    for (const auto& [suite, id] :
         std::vector<std::pair<std::string, std::uint16_t>>{{"TLS_AES_128_GCM_SHA256", 0x1301},
                                                            {"TLS_AES_256_GCM_SHA384", 0x1302},
                                                            {"TLS_CHACHA20_POLY1305_SHA256", 0x1303}}) {
        SCOPED_TRACE(suite);
        // The server offers a single suite, so the negotiated one is known in advance. Its groups
        // stay at the default with X25519, which is why no retry is expected.
        OpenSslEchoServer server({s_ec.certificate, s_ec.key, suite});
        ASSERT_TRUE(server.ready());
        Outcome outcome = echoThrough(server.port(), pinned(s_ec), payload);
        ASSERT_TRUE(outcome.connected) << outcome.reason;
        EXPECT_EQ(outcome.suite, id);
        EXPECT_FALSE(outcome.retried);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a
        // failure.
        EXPECT_TRUE(outcome.echoed == payload) << outcome.echoed.size() << " bytes, " << outcome.reason;
    }
}

// The kinds a browser's hello lets a server sign with: RSA-PSS (rsae) and ECDSA. The other schemes are checked
// in TlsProtocolTest.
TEST_F(Tls13StreamTest, EverySignatureKindIsChecked)
{
    // ECDSA with P-256 is exercised by the suite's shared certificate, so only the other kinds are
    // made here.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"rsa", {"-newkey", "rsa:2048"}},
        {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp384r1"}},
    };
    for (const auto& [name, options] : kinds) {
        SCOPED_TRACE(name);
        KeyedCertificate certificate = makeCertificate(*s_dir, name, options);
        ASSERT_TRUE(certificate.ok);
        OpenSslEchoServer server({certificate.certificate, certificate.key});
        Outcome outcome = echoThrough(server.port(), pinned(certificate), "ping");
        ASSERT_TRUE(outcome.connected) << outcome.reason;
        EXPECT_EQ(outcome.echoed, "ping");
    }
}

TEST_F(Tls13StreamTest, HelloRetryRequestForAnotherGroup)
{
    // The server takes only P-256, for which Chrome's hello carries no share.
    OpenSslEchoServer server({s_ec.certificate, s_ec.key, "TLS_AES_128_GCM_SHA256", "P-256"});
    const std::string payload = patternBody(100000);
    Outcome outcome = echoThrough(server.port(), pinned(s_ec), payload);
    ASSERT_TRUE(outcome.connected) << outcome.reason;
    // Without this check the test would also pass if the server had accepted the first hello, and
    // the retry would go untested.
    EXPECT_TRUE(outcome.retried);
    EXPECT_TRUE(outcome.echoed == payload);
}

TEST_F(Tls13StreamTest, KeyUpdatesFromTheServerAreFollowed)
{
    OpenSslEchoServer::Options options{s_ec.certificate, s_ec.key};
    options.keyUpdates = true;
    OpenSslEchoServer server(options);
    const std::string payload = patternBody(512 * 1024);
    Outcome outcome = echoThrough(server.port(), pinned(s_ec), payload);
    ASSERT_TRUE(outcome.connected) << outcome.reason;
    EXPECT_TRUE(outcome.echoed == payload) << outcome.echoed.size() << " bytes, " << outcome.reason;
    // 512 KiB cross eight 64 KiB boundaries. The eighth falls after the last echo, when the client
    // may already have closed, so only seven are certain. Matching bytes show that both directions
    // followed, because update_requested obliges the client to change its sending keys as well.
    EXPECT_GE(server.keyUpdatesSent(), 7);
}

TEST_F(Tls13StreamTest, ServerAuthentication)
{
    KeyedCertificate other =
        makeCertificate(*s_dir, "other", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    OpenSslEchoServer server({s_ec.certificate, s_ec.key});
    struct Case {
        const char* name;
        TlsOptions options;
        bool accepted;
    };
    TlsOptions system; // the system store knows no self-signed test certificate
    system.enabled = true;
    system.serverName = "localhost";
    // Copied from the options that get refused, so the `insecure` flag alone accounts for the
    // different result.
    TlsOptions insecure = system;
    insecure.insecure = true;
    TlsOptions insecureWrongName = insecure;
    insecureWrongName.serverName = "other.example";
    TlsOptions byAddress = pinned(s_ec, "");
    const std::vector<Case> cases = {
        {"pinned", pinned(s_ec), true},
        {"pinned, checked by address", byAddress, true},
        {"untrusted", system, false},
        {"another pinned certificate", pinned(other), false},
        {"wrong name", pinned(s_ec, "other.example"), false},
        {"insecure", insecure, true},
        {"insecure with a wrong name", insecureWrongName, true},
    };
    // The cases share one server, so it also has to survive the handshakes that clients break off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = echoThrough(server.port(), c.options, "ping");
        EXPECT_EQ(outcome.connected, c.accepted) << outcome.reason;
        if (!c.accepted) {
            // A refusal counts only if the certificate caused it; a connection that failed for
            // another reason would otherwise pass as a correct rejection.
            EXPECT_EQ(outcome.ec, makeError(Tls13Error::HandshakeFailed));
            EXPECT_NE(outcome.reason.find("certificate"), std::string::npos) << outcome.reason;
        }
    }
}

TEST_F(Tls13StreamTest, Tls12ServerIsReportedForTheFallback)
{
    OpenSslEchoServer::Options options{s_ec.certificate, s_ec.key};
    options.maxVersion = TLS1_2_VERSION;
    OpenSslEchoServer server(options);
    Outcome outcome = echoThrough(server.port(), pinned(s_ec), "ping");
    EXPECT_FALSE(outcome.connected);
    // The code differs from HandshakeFailed, so a caller can tell an older server from one whose
    // certificate was refused.
    EXPECT_EQ(outcome.ec, makeError(Tls13Error::Tls12Only)) << outcome.reason;
}

// Go's crypto/tls (which prefers X25519MLKEM768) as the server: each browser's hello completes the handshake
// with the key exchange the server chose, the JA4 it received is the one the engine's README gives for that
// name, and its certificate is checked like any other.
TEST(Tls13AgainstGo, EveryBrowserHelloCompletesWithItsJa4)
{
    KELMORA_REQUIRE_GO_PEERS();
    TempDir dir;
    TlsPeer::Options peerOptions;
    peerOptions.record = true;
    TlsPeer peer(dir, "go", peerOptions);
    ASSERT_TRUE(peer.ready()) << peer.output();
    TlsOptions options;
    options.enabled = true;
    options.serverName = "localhost";
    options.certificatePem = readFile(peer.certificatePath());
    // The order matters: connections are made one after another and the peer's records are matched
    // to this list by index.
    const std::vector<std::pair<TlsFingerprint, std::string>> names = {
        {TlsFingerprint::Chrome, "t13d1517h2_8daaf6152771_cb7bf5808d99"},
        {TlsFingerprint::Edge, "t13d1516h2_8daaf6152771_806a8c22fdea"},
        {TlsFingerprint::Firefox, "t13d1517h2_8daaf6152771_3cbfd9057e0d"},
        {TlsFingerprint::Safari, "t13d2013h2_a09f3c656075_7f0f34a4126d"},
        {TlsFingerprint::Qihoo360, "t13d1616h2_46e7e9700bed_4551aecd7b38"},
        {TlsFingerprint::QQ, "t13d1516h2_8daaf6152771_e5627efa2ab1"},
        {TlsFingerprint::Ios, "t13d2613h2_2802a3db6c62_845d286b0d67"},
    };
    for (const auto& [fingerprint, ja4] : names) {
        SCOPED_TRACE(ja4);
        Outcome outcome = echoThrough(peer.port(), options, "", fingerprint);
        EXPECT_TRUE(outcome.connected) << outcome.reason;
    }
    std::ifstream records(peer.recordPath());
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(records, line);)
        lines.push_back(nlohmann::json::parse(line));
    // Stops the test here when a record is lacking, since the loop below indexes `lines` by the
    // size of `names`.
    ASSERT_EQ(lines.size(), names.size()) << peer.output();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].second);
        EXPECT_EQ(lines[i]["handshake"], "ok");
        EXPECT_EQ(lines[i]["ja4"], names[i].second);
    }
    // Chrome sends an X25519MLKEM768 share, which Go takes.
    EXPECT_EQ(lines[0]["group"], "11ec");

    TlsOptions untrusted = options;
    // With no pinned certificate the system store decides, and it does not know the peer's.
    untrusted.certificatePem.clear();
    TlsOptions wrongName = options;
    wrongName.serverName = "other.example";
    TlsOptions insecure = untrusted;
    insecure.insecure = true;
    // These connections come after the records were read, so they do not disturb the count above.
    EXPECT_FALSE(echoThrough(peer.port(), untrusted, "").connected);
    EXPECT_FALSE(echoThrough(peer.port(), wrongName, "").connected);
    EXPECT_TRUE(echoThrough(peer.port(), insecure, "").connected);
}

// Go's crypto/tls sends its tickets with its first flight: the second connection of each client resumes one, as
// the server records it, and the page still arrives whole.
TEST(Tls13AgainstGo, SecondConnectionResumesGosTicket)
{
    KELMORA_REQUIRE_GO_PEERS();
    TempDir dir;
    TlsPeer::Options peerOptions;
    peerOptions.record = true;
    TlsPeer peer(dir, "go", peerOptions);
    ASSERT_TRUE(peer.ready()) << peer.output();
    const std::vector<std::string> fingerprints = {"", "chrome", "safari"};
    // The empty name selects OpenSSL's own handshake; the others select the engine's client.
    for (const std::string& fingerprint : fingerprints) {
        SCOPED_TRACE(fingerprint);
        OutboundOptions options;
        options.type = "trojan";
        options.tag = "main";
        options.server = "127.0.0.1";
        options.serverPort = peer.port();
        options.tls.enabled = true;
        options.tls.serverName = "localhost";
        options.tls.certificatePem = readFile(peer.certificatePath());
        options.tls.alpn = {"http/1.1"};
        options.tls.utlsFingerprint = fingerprint;
        DnsResolver resolver({});
        // Made outside the rounds because it carries the session from the first connection to the
        // second. Only the io_context is new in each round.
        ServerConnector connector(options, resolver);
        for (int round = 0; round < 2; ++round) {
            asio::io_context io;
            std::string page;
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    error_code ec;
                    auto stream = co_await connector.connect(ec);
                    if (!stream)
                        co_return;
                    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
                    co_await stream->write(asio::buffer(request), ec);
                    char buffer[4096];
                    // The request asks for "Connection: close", so the server's close sets the
                    // error that ends this loop; the page is complete by then.
                    while (!ec) {
                        std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                        page.append(buffer, count);
                    }
                },
                asio::detached);
            io.run_for(std::chrono::seconds(20));
            EXPECT_NE(page.find("\r\n\r\nkelmora test site\n"), std::string::npos) << page;
        }
    }
    auto records = peer.records();
    ASSERT_EQ(records.size(), 2 * fingerprints.size()) << peer.output();
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]["handshake"], "ok");
        // Two rounds for each of three fingerprints give six records: 0, 2 and 4 are first
        // connections, and 1, 3 and 5 must have resumed.
        EXPECT_EQ(records[i]["resumed"], i % 2 == 1);
    }
}

// A spare made ahead is handed out once: every hello gets shares no other hello had, whether they were made
// ahead or on the spot, and a spare made for other groups is not used.
TEST(KeyShareSpare, EverySpareServesOneHello)
{
    KeyShareSpare spare;
    const std::vector<std::uint16_t> groups = {tls_group::kX25519MlKem768, tls_group::kX25519};
    // Holds every public share handed out so far; insert() reports false for one that is already
    // there.
    std::set<std::vector<std::uint8_t>> seen;
    // Also checks that one share comes back per group asked for, in the order asked, whether or
    // not a spare was used.
    auto take = [&](const std::vector<std::uint16_t>& asked) {
        auto shares = spare.take(asked, false);
        EXPECT_EQ(shares.size(), asked.size());
        for (std::size_t i = 0; i < shares.size(); ++i) {
            EXPECT_EQ(shares[i]->group(), asked[i]);
            EXPECT_TRUE(seen.insert(shares[i]->publicShare()).second) << "a key share was handed out twice";
        }
    };
    spare.refill(); // nothing asked yet: nothing to make
    // No spare exists yet, so these shares are made on the spot; the refill after it has groups to
    // go by.
    take(groups);
    spare.refill();
    take(groups);
    take(groups); // the spare went with the last hello
    spare.refill();
    take({tls_group::kX25519}); // made for other groups
    spare.refill();
    spare.refill(); // one spare, not two
    take({tls_group::kX25519});
    take({tls_group::kX25519});
    // Three takes of two groups give six shares and three takes of one group give three, nine in
    // all. A repeated share would leave the set smaller.
    EXPECT_EQ(seen.size(), 2U * 3U + 3U);
}

// Through the outbound's connector: a TLS 1.2 server gets OpenSSL's handshake on a second connection, and the
// bytes still arrive; a TLS 1.3 server gets the engine's own client. The name is stored as a share link may give
// it, in capitals: it is compared without regard to case.
TEST_F(Tls13StreamTest, ConnectorFallsBackToOpenSslForTls12)
{
    // The same client options meet both versions, so only the server decides which handshake is
    // used.
    for (int maxVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(maxVersion);
        OpenSslEchoServer::Options serverOptions{s_ec.certificate, s_ec.key};
        serverOptions.maxVersion = maxVersion;
        OpenSslEchoServer server(serverOptions);
        OutboundOptions options;
        options.type = "trojan";
        options.tag = "main";
        options.server = "127.0.0.1";
        options.serverPort = server.port();
        options.tls = pinned(s_ec);
        options.tls.utlsFingerprint = "Chrome";
        DnsResolver resolver({});
        ServerConnector connector(options, resolver);
        asio::io_context io;
        std::string echoed;
        bool ownClient = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                error_code ec;
                auto stream = co_await connector.connect(ec);
                if (!stream)
                    co_return;
                // The type of the stream tells which client made it: the engine's own or, after
                // the fallback, OpenSSL's.
                ownClient = dynamic_cast<Tls13Stream*>(stream.get()) != nullptr;
                // The temporary string lives until the whole co_await expression is done, so the
                // buffer stays valid during the write.
                co_await stream->write(asio::buffer(std::string("hello")), ec);
                char buffer[16];
                std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                echoed.assign(buffer, count);
            },
            asio::detached);
        io.run_for(std::chrono::seconds(20));
        EXPECT_EQ(echoed, "hello");
        // Checked in both directions: the engine's client must not be given up when the server
        // does speak TLS 1.3.
        EXPECT_EQ(ownClient, maxVersion == TLS1_3_VERSION);
    }
}

// Through one outbound's connector, with OpenSSL's handshake and with the engine's own client: the second
// connection resumes the session of the first (the server sees it resumed), a ticket the server no longer takes
// gives a full handshake, and the bytes arrive intact every time. A server that takes only P-256 answers Chrome's
// hello with a HelloRetryRequest, so the ticket is bound a second time, over the retry.
TEST_F(Tls13StreamTest, ConnectorResumesSessionsTheServerOffers)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "X25519:P-256"}, {"chrome", "X25519:P-256"}, {"firefox", "X25519:P-256"}, {"chrome", "P-256"}};
    for (const auto& [fingerprint, groups] : cases) {
        SCOPED_TRACE(fingerprint + " " + groups);
        OpenSslEchoServer::Options serverOptions{s_ec.certificate, s_ec.key};
        serverOptions.groups = groups;
        OpenSslEchoServer server(serverOptions);
        OutboundOptions options;
        options.type = "trojan";
        options.tag = "main";
        options.server = "127.0.0.1";
        options.serverPort = server.port();
        options.tls = pinned(s_ec);
        options.tls.utlsFingerprint = fingerprint;
        DnsResolver resolver({});
        ServerConnector connector(options, resolver);
        // Makes one connection on a fresh io_context and returns whether the client saw it
        // resumed. The connector is shared between calls, so a ticket from one round can serve the
        // next.
        auto connectOnce = [&](int round) {
            asio::io_context io;
            std::string echoed;
            bool resumed = false;
            // The round number makes each payload different, so an echo from another round would
            // not match. It is 7 + 3000 = 3007 bytes long.
            const std::string payload = "round " + std::to_string(round) + std::string(3000, 'x');
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    error_code ec;
                    auto stream = co_await connector.connect(ec);
                    if (!stream)
                        co_return;
                    co_await stream->write(asio::buffer(payload), ec);
                    std::vector<char> buffer(8192);
                    // Reading the echo also brings in the session tickets, which OpenSSL sends
                    // right after the handshake and so ahead of the data. Without a read the next
                    // round would have nothing to resume.
                    while (!ec && echoed.size() < payload.size()) {
                        std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                        echoed.append(buffer.data(), count);
                    }
                    // The two stream types share no way to ask about resumption here, so each is
                    // tried in turn. Only the engine's client reports a retry, which is expected
                    // in every round when the server takes P-256 alone, resumed or not.
                    if (auto* own = dynamic_cast<Tls13Stream*>(stream.get())) {
                        resumed = own->resumed();
                        EXPECT_EQ(own->retried(), groups == "P-256");
                    } else if (auto* openssl = dynamic_cast<TlsStream*>(stream.get()))
                        resumed = openssl->resumed();
                },
                asio::detached);
            io.run_for(std::chrono::seconds(20));
            EXPECT_EQ(echoed, payload) << "round " << round;
            return resumed;
        };
        // The first connection has no ticket to offer. The server's own count is compared after
        // each step so that the client's word is not the only evidence.
        EXPECT_FALSE(connectOnce(1));
        EXPECT_TRUE(connectOnce(2));
        EXPECT_EQ(server.resumedHandshakes(), 1);
        // The client still offers a ticket in round 3, but the server ignores it, so the count
        // stays at 1 and the connection must work all the same.
        server.refuseTickets = true;
        EXPECT_FALSE(connectOnce(3));
        EXPECT_EQ(server.resumedHandshakes(), 1);
        server.refuseTickets = false;
        // Being refused once must not stop the connector from offering tickets: round 4 resumes
        // again and the count goes from 1 to 2.
        EXPECT_TRUE(connectOnce(4));
        EXPECT_EQ(server.resumedHandshakes(), 2);
    }
}

} // namespace
} // namespace kelmora::engine::test
