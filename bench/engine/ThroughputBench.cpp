// Engine benchmarks on loopback.
//
//   bench_engine_throughput [bytes [runs]]       transfers (median of 3 runs) per path: direct, v2ray as client, the engine, for
//                                                Shadowsocks aes-128-gcm, VLESS over TLS (OpenSSL's handshake, and
//                                                the engine's own TLS 1.3 client with Chrome's hello) and VMess
//                                                aes-128-gcm
//   bench_engine_throughput --ss2022 [bytes [runs]]
//                                                the engine's Shadowsocks 2022 methods (through our own 2022 server)
//                                                beside its aes-128-gcm Shadowsocks (through v2ray, ss-server and
//                                                the same Go server) and the original format of each cipher through
//                                                the Go server; median of 5
//   bench_engine_throughput --load <seconds> [connections]
//                                                that many connections through Shadowsocks exchanging small
//                                                messages until the time is up; resident memory every 10 s
//   bench_engine_throughput --reality [bytes [runs]]
//                                                VLESS over REALITY (the REALITY server library in front of v2ray)
//                                                beside the engine's VLESS over TLS and v2ray's VLESS over TLS client:
//                                                throughput, the process's CPU per GiB, and time to the first byte
//   bench_engine_throughput --vision [bytes [runs]]
//                                                VLESS over REALITY with the Vision flow beside VLESS over REALITY
//                                                without it, both to our own Vision server, from an HTTPS source (an
//                                                inner TLS 1.3 stream, so the Vision path copies it raw)
//   bench_engine_throughput --grpc [bytes [runs [path]]]
//                                                VLESS over gRPC with TLS (our gun server in front of v2ray) and over
//                                                HTTP/2 (v2ray's http transport) beside the engine's VLESS over TLS
//                                                (v2ray's TLS inbound, and Go's TLS in front of v2ray); median of 7,
//                                                the engine's CPU per GiB beside; `path` keeps the TLS paths and
//                                                those whose name contains it
//   bench_engine_throughput --connections [count]
//                                                the TLS paths (OpenSSL's handshake, Chrome's hello, REALITY) beside
//                                                v2ray's VLESS over TLS client: time to the first byte, and the time
//                                                to open `count` connections (default 1000) one after another
//   bench_engine_throughput --memory [connections]
//                                                resident memory before, while and after that many VLESS over TLS
//                                                connections (default 1000) are open; budget: after <= 1.5 x before
//
// The servers are the Debian v2ray (and ss-server for the load run) on 127.0.0.1, with certificates made here.

#include "BenchClient.h"
#include "Engine.h"
#include "config/ConfigReader.h"
#include "support/GoPeers.h"
#include "support/LocalServers.h"
#include "support/Peers.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <csignal>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kelmora::engine;
using namespace kelmora::engine::test;
using namespace kelmora::engine::bench;
using Json = nlohmann::ordered_json;

namespace {

struct Path {
    std::string name;
    Json serverInbound;  // v2ray server
    Json clientOutbound; // v2ray as client
    Json engineOutbound; // our document
};

double measure(std::uint16_t proxyPort, std::uint16_t sourcePort, std::uint64_t bytes, bool viaSocks = true)
{
    int fd = viaSocks ? socksConnect(proxyPort, sourcePort) : directConnect(sourcePort);
    if (fd < 0)
        return 0;
    // Done once every byte has arrived, not at the close: the REALITY peer forwards a close in one direction only.
    std::vector<char> buffer(256 * 1024);
    std::uint64_t received = 0;
    auto start = std::chrono::steady_clock::now();
    while (received < bytes) {
        ssize_t count = recv(fd, buffer.data(), buffer.size(), 0);
        if (count <= 0)
            break;
        received += static_cast<std::uint64_t>(count);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    if (received != bytes)
        return 0;
    return static_cast<double>(bytes) / seconds / (1024.0 * 1024.0);
}

// v2ray as a client with a SOCKS inbound on `socksPort` and this outbound; null when it does not come up.
std::unique_ptr<BackgroundProcess> startV2rayClient(const TempDir& dir, const Json& outbound, std::uint16_t socksPort)
{
    Json config = {{"log", {{"loglevel", "error"}}},
                   {"inbounds",
                    {{{"listen", "127.0.0.1"},
                      {"port", socksPort},
                      {"protocol", "socks"},
                      {"settings", {{"auth", "noauth"}, {"udp", false}}}}}},
                   {"outbounds", {outbound}}};
    std::string configPath = dir.file("client-" + std::to_string(socksPort) + ".json");
    std::ofstream(configPath) << config.dump(2);
    auto client = std::make_unique<BackgroundProcess>(std::vector<std::string>{"v2ray", "-config", configPath});
    return waitForPort(socksPort) ? std::move(client) : nullptr;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ids of this process's threads.
std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// User and system seconds that these threads of this process have run (clock ticks, /proc/self/task/ID/stat).
double threadCpuSeconds(const std::vector<pid_t>& ids)
{
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (pid_t id : ids) {
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the command name, which may hold spaces, closed by the last ')'.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int index = 3; fields >> field && index <= 15; ++index) {
            if (index >= 14)
                ticks += std::stod(field);
        }
        seconds += ticks / tick;
    }
    return seconds;
}

std::unique_ptr<Engine> startEngine(const Json& outbound, std::vector<pid_t>* threads = nullptr)
{
    const std::vector<pid_t> before = threads ? threadIds() : std::vector<pid_t>{};
    Json document = {
        {"log", {{"level", "error"}}},
        {"inbounds", {{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 0}}}},
        {"outbounds", {outbound}},
        {"route", {{"final", "main"}}}};
    auto engine = std::make_unique<Engine>();
    engine->start(ConfigReader::readText(document.dump()));
    if (threads) {
        // The engine's own threads: those that came with its start.
        const std::vector<pid_t> after = threadIds();
        threads->clear();
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(*threads));
    }
    return engine;
}

int throughput(std::uint64_t bytes, int runs, const std::string& only)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    const std::string uuid = V2rayServer::kUuid;
    const std::string password = V2rayServer::kPassword;
    Json pair = {{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}};
    const Json serverTls = {{"certificates", Json::array({pair})}};
    std::vector<Path> paths;
    {
        Path ss{"Shadowsocks aes-128-gcm", Json::object(), Json::object(), Json::object()};
        ss.serverInbound = {{"protocol", "shadowsocks"},
                            {"settings", {{"method", "aes-128-gcm"}, {"password", password}, {"network", "tcp"}}}};
        Json server = {{"address", "127.0.0.1"}, {"method", "aes-128-gcm"}, {"password", password}};
        ss.clientOutbound = {{"protocol", "shadowsocks"}, {"settings", {{"servers", Json::array({server})}}}};
        ss.engineOutbound = {
            {"type", "shadowsocks"}, {"tag", "main"}, {"method", "aes-128-gcm"}, {"password", password}};
        paths.push_back(ss);
    }
    {
        Path vless{"VLESS over TLS", Json::object(), Json::object(), Json::object()};
        Json client = {{"id", uuid}};
        vless.serverInbound = {{"protocol", "vless"},
                               {"settings", {{"clients", Json::array({client})}, {"decryption", "none"}}}};
        vless.serverInbound["streamSettings"] = {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", serverTls}};
        Json user = {{"id", uuid}, {"encryption", "none"}};
        Json endpoint = {{"address", "127.0.0.1"}, {"users", Json::array({user})}};
        vless.clientOutbound = {{"protocol", "vless"}, {"settings", {{"vnext", Json::array({endpoint})}}}};
        Json pin = {{"usage", "verify"}, {"certificateFile", certificate.certificatePath}};
        vless.clientOutbound["streamSettings"] = {
            {"network", "tcp"},
            {"security", "tls"},
            {"tlsSettings", {{"serverName", "localhost"}, {"certificates", Json::array({pin})}}}};
        vless.engineOutbound = {{"type", "vless"}, {"tag", "main"}, {"uuid", uuid}};
        vless.engineOutbound["tls"] = {{"enabled", true},
                                       {"server_name", "localhost"},
                                       {"insecure", false},
                                       {"certificate_path", certificate.certificatePath}};
        paths.push_back(vless);
        // The same server through the engine's own TLS 1.3 client (a browser's hello) instead of OpenSSL's.
        Path browser = vless;
        browser.name = "VLESS over TLS, Chrome's hello";
        browser.engineOutbound["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
        paths.push_back(browser);
        // WebSocket on the same TLS: v2ray's WebSocket inbound, the client's path /ws.
        Path ws = vless;
        ws.name = "VLESS over WebSocket over TLS";
        ws.serverInbound["streamSettings"] = {
            {"network", "ws"}, {"security", "tls"}, {"tlsSettings", serverTls}, {"wsSettings", {{"path", "/ws"}}}};
        ws.clientOutbound["streamSettings"]["network"] = "ws";
        ws.clientOutbound["streamSettings"]["wsSettings"] = {{"path", "/ws"}};
        ws.engineOutbound["transport"] = {{"type", "ws"}, {"path", "/ws"}};
        paths.push_back(ws);
    }
    {
        Path vmess{"VMess aes-128-gcm", Json::object(), Json::object(), Json::object()};
        Json client = {{"id", uuid}, {"alterId", 0}};
        vmess.serverInbound = {{"protocol", "vmess"}, {"settings", {{"clients", Json::array({client})}}}};
        Json user = {{"id", uuid}, {"alterId", 0}, {"security", "aes-128-gcm"}};
        Json endpoint = {{"address", "127.0.0.1"}, {"users", Json::array({user})}};
        vmess.clientOutbound = {{"protocol", "vmess"}, {"settings", {{"vnext", Json::array({endpoint})}}}};
        vmess.engineOutbound = {
            {"type", "vmess"}, {"tag", "main"}, {"uuid", uuid}, {"security", "aes-128-gcm"}, {"alter_id", 0}};
        paths.push_back(vmess);
    }
    if (!only.empty())
        std::erase_if(paths, [&only](const Path& path) { return path.name.find(only) == std::string::npos; });
    std::map<std::string, Json> inbounds;
    for (const Path& path : paths)
        inbounds[path.name] = path.serverInbound;
    V2rayServer server(dir, inbounds);
    if (!certificate.ok || !server.ready()) {
        std::cerr << "could not start v2ray\n";
        return 1;
    }
    ByteSource source(bytes);
    std::map<std::string, double> engineRates;
    std::printf(
        "| path | direct MiB/s | v2ray client MiB/s | engine MiB/s | engine / v2ray |\n|---|---|---|---|---|\n");
    for (Path& path : paths) {
        std::uint16_t serverPort = server.port(path.name);
        Json client = path.clientOutbound;
        auto& endpoints =
            client["settings"].contains("vnext") ? client["settings"]["vnext"] : client["settings"]["servers"];
        endpoints[0]["port"] = serverPort;
        std::uint16_t socksPort = freePort();
        auto v2rayClient = startV2rayClient(dir, client, socksPort);
        if (!v2rayClient)
            return 1;
        Json outbound = path.engineOutbound;
        outbound["server"] = "127.0.0.1";
        outbound["server_port"] = serverPort;
        auto engine = startEngine(outbound);
        // The three paths take turns, so a passing load on the machine hits them alike; the median of the runs
        // is reported.
        std::vector<double> direct;
        std::vector<double> viaV2ray;
        std::vector<double> viaEngine;
        for (int run = 0; run < runs; ++run) {
            direct.push_back(measure(0, source.port(), bytes, false));
            viaV2ray.push_back(measure(socksPort, source.port(), bytes));
            viaEngine.push_back(measure(engine->port(), source.port(), bytes));
        }
        engine->stop();
        double directMedian = median(direct);
        double viaV2rayMedian = median(viaV2ray);
        double viaEngineMedian = median(viaEngine);
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f |\n", path.name.c_str(), directMedian, viaV2rayMedian,
                    viaEngineMedian, viaV2rayMedian > 0 ? viaEngineMedian / viaV2rayMedian : 0.0);
        std::fflush(stdout);
        engineRates[path.name] = viaEngineMedian;
    }
    if (engineRates.count("VLESS over TLS") != 0 && engineRates.count("VLESS over WebSocket over TLS") != 0 &&
        engineRates["VLESS over TLS"] > 0)
        std::printf("engine: WebSocket over TLS / TLS %.2f\n",
                    engineRates["VLESS over WebSocket over TLS"] / engineRates["VLESS over TLS"]);
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The engine's Shadowsocks 2022 methods, each through our own 2022 server, beside its aes-128-gcm Shadowsocks
// through v2ray, through ss-server and through the same Go server (its original-format mode, the same stream code),
// taking turns in every run.
int shadowsocks2022(std::uint64_t bytes, int runs)
{
    TempDir dir;
    const std::string password = V2rayServer::kPassword;
    Json inbound = {{"protocol", "shadowsocks"},
                    {"settings", {{"method", "aes-128-gcm"}, {"password", password}, {"network", "tcp"}}}};
    V2rayServer v2ray(dir, {{"ss", inbound}});
    if (!v2ray.ready()) {
        std::cerr << "could not start v2ray\n";
        return 1;
    }
    struct Run {
        std::string name;
        std::unique_ptr<Ss2022Server> server;
        std::unique_ptr<Engine> engine;
        std::vector<pid_t> threads;
        std::vector<double> rates, engineCpu, processCpu;
    };
    std::vector<Run> paths;
    auto add = [&paths](std::string name, const Json& outbound, std::unique_ptr<Ss2022Server> server = nullptr) {
        Run run;
        run.name = std::move(name);
        run.server = std::move(server);
        run.engine = startEngine(outbound, &run.threads);
        paths.push_back(std::move(run));
    };
    add("Shadowsocks aes-128-gcm (v2ray server)", {{"type", "shadowsocks"},
                                                   {"tag", "main"},
                                                   {"server", "127.0.0.1"},
                                                   {"server_port", v2ray.port("ss")},
                                                   {"method", "aes-128-gcm"},
                                                   {"password", password}});
    SsServer ssServer("aes-128-gcm", password);
    if (!ssServer.ready()) {
        std::cerr << "could not start ss-server\n";
        return 1;
    }
    add("Shadowsocks aes-128-gcm (ss-server)", ssServer.outbound());
    // Indices 2 to 4: the original format through our Go server, each 2022 method's like-for-like reference.
    const std::size_t sameServer = paths.size();
    for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "2022-blake3-aes-128-gcm",
                               "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"}) {
        auto server = std::make_unique<Ss2022Server>(dir, method);
        if (!server->ready()) {
            std::cerr << "could not start the Shadowsocks 2022 peer\n";
            return 1;
        }
        const Json outbound = server->outbound();
        add(std::string(method) + " (our Go server)", outbound, std::move(server));
    }
    ByteSource source(bytes);
    const double gib = static_cast<double>(bytes) / (1u << 30);
    for (int run = 0; run < runs; ++run) {
        for (Run& path : paths) {
            const double engineBefore = threadCpuSeconds(path.threads), processBefore = cpuSeconds();
            path.rates.push_back(measure(path.engine->port(), source.port(), bytes));
            path.engineCpu.push_back((threadCpuSeconds(path.threads) - engineBefore) / gib);
            path.processCpu.push_back((cpuSeconds() - processBefore) / gib);
        }
    }
    // The first ratio is to the faster of the two other servers' aes-128-gcm paths, so that a slow server flatters
    // no figure; the second to aes-128-gcm through the same Go server, so that only the format differs; the third,
    // for a 2022 method, to the original format of its cipher through the same Go server. CPU per GiB: the engine's
    // own threads, and the whole process (the engine, the reading client and the source).
    auto ratio = [](double rate, double reference) { return reference > 0 ? rate / reference : 0.0; };
    const double otherServers = std::max(median(paths[0].rates), median(paths[1].rates));
    const double goAes128 = median(paths[sameServer].rates);
    std::printf("| path | engine MiB/s | / aes-128-gcm (faster of v2ray, ss-server) | / aes-128-gcm (same Go server) | "
                "/ its cipher's original format (same Go server) | engine CPU s/GiB | process CPU s/GiB |\n"
                "|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Run& path = paths[i];
        const double rate = median(path.rates);
        char own[16] = "";
        if (i >= sameServer + 3)
            std::snprintf(own, sizeof own, "%.2f", ratio(rate, median(paths[i - 3].rates)));
        std::printf("| %s | %.0f | %.2f | %.2f | %s | %.2f | %.2f |\n", path.name.c_str(), rate,
                    ratio(rate, otherServers), ratio(rate, goAes128), own, median(path.engineCpu),
                    median(path.processCpu));
        path.engine->stop();
    }
    return 0;
}

int load(int seconds, int connections)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    SsServer server("aes-128-gcm", "load-password");
    ByteSource echo(0, true);
    if (!server.ready())
        return 1;
    auto engine = startEngine(server.outbound());
    std::vector<pollfd> fds;
    for (int i = 0; i < connections; ++i) {
        int fd = socksConnect(engine->port(), echo.port());
        if (fd < 0) {
            std::fprintf(stderr, "connection %d failed\n", i);
            return 1;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    std::vector<std::size_t> pending(fds.size(), 0);
    const std::string message(512, 'm');
    for (auto& descriptor : fds)
        send(descriptor.fd, message.data(), message.size(), MSG_NOSIGNAL);
    std::uint64_t roundTrips = 0;
    std::uint64_t errors = 0;
    auto start = std::chrono::steady_clock::now();
    auto nextSample = start;
    char buffer[4096];
    std::printf("| seconds | round trips | errors | resident KiB |\n|---|---|---|---|\n");
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        if (std::chrono::steady_clock::now() >= nextSample) {
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
            std::printf("| %lld | %llu | %llu | %ld |\n", static_cast<long long>(elapsed.count()),
                        static_cast<unsigned long long>(roundTrips), static_cast<unsigned long long>(errors),
                        residentKib());
            std::fflush(stdout);
            nextSample += std::chrono::seconds(10);
        }
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t count = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                ++errors;
                fds[i].fd = -fds[i].fd - 1;
                continue;
            }
            pending[i] += static_cast<std::size_t>(count);
            if (pending[i] >= message.size()) {
                pending[i] -= message.size();
                ++roundTrips;
                send(fds[i].fd, message.data(), message.size(), MSG_NOSIGNAL);
            }
        }
    }
    std::printf("total: %llu round trips, %llu errors, resident %ld KiB\n", static_cast<unsigned long long>(roundTrips),
                static_cast<unsigned long long>(errors), residentKib());
    for (auto& descriptor : fds) {
        if (descriptor.fd >= 0)
            close(descriptor.fd);
    }
    engine->stop();
    return errors == 0 ? 0 : 1;
}

// Milliseconds from the start of a connection through the proxy to the first byte of the answer to a small GET
// (1 KiB) sent on it.
double firstByteMs(std::uint16_t proxyPort, std::uint16_t httpPort)
{
    const auto start = std::chrono::steady_clock::now();
    int fd = socksConnect(proxyPort, httpPort);
    if (fd < 0)
        return -1;
    const std::string request = "GET /bytes/1024 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char byte = 0;
    const bool got = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                     recv(fd, &byte, 1, 0) == 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return got ? ms : -1;
}

int realityPaths(std::uint64_t bytes, int runs)
{
    if (!missingGoPeers().empty()) {
        std::cerr << "the Go peers are missing: " << missingGoPeers() << "\n";
        return 1;
    }
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    Json pair = {{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}};
    Json client = {{"id", V2rayServer::kUuid}};
    Json tlsInbound = {{"protocol", "vless"},
                       {"settings", {{"clients", Json::array({client})}, {"decryption", "none"}}}};
    tlsInbound["streamSettings"] = {
        {"network", "tcp"}, {"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({pair})}}}};
    V2rayServer server(dir, {{"tls", tlsInbound}, {"plain", V2rayServer::vlessTcpInbound()}});
    TempDir siteDir;
    TlsPeer::Options site;
    site.names = "camouflage.test";
    TlsPeer dest(siteDir, "dest", site);
    RealityServer::Options options;
    options.dest = "127.0.0.1:" + std::to_string(dest.port());
    options.destCertificate = dest.certificatePath();
    options.upstream = "127.0.0.1:" + std::to_string(server.port("plain"));
    RealityServer reality(siteDir, options);
    if (!certificate.ok || !server.ready() || !dest.ready() || !reality.ready()) {
        std::cerr << "could not start the servers\n";
        return 1;
    }
    Json tlsOutbound = {{"type", "vless"},
                        {"tag", "main"},
                        {"uuid", V2rayServer::kUuid},
                        {"server", "127.0.0.1"},
                        {"server_port", server.port("tls")}};
    tlsOutbound["tls"] = {{"enabled", true},
                          {"server_name", "localhost"},
                          {"insecure", false},
                          {"certificate_path", certificate.certificatePath}};
    Json realityOutbound = {{"type", "vless"},
                            {"tag", "main"},
                            {"uuid", V2rayServer::kUuid},
                            {"server", "127.0.0.1"},
                            {"server_port", reality.port()}};
    realityOutbound["tls"] = {
        {"enabled", true},
        {"server_name", "camouflage.test"},
        {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
        {"reality", {{"enabled", true}, {"public_key", reality.publicKey()}, {"short_id", "0123456789abcdef"}}}};
    auto viaTls = startEngine(tlsOutbound);
    auto viaReality = startEngine(realityOutbound);

    // v2ray as the client of the same TLS inbound, for the time to the first byte.
    Json user = {{"id", V2rayServer::kUuid}, {"encryption", "none"}};
    Json endpoint = {{"address", "127.0.0.1"}, {"port", server.port("tls")}, {"users", Json::array({user})}};
    Json v2rayOutbound = {{"protocol", "vless"}, {"settings", {{"vnext", Json::array({endpoint})}}}};
    Json pin = {{"usage", "verify"}, {"certificateFile", certificate.certificatePath}};
    v2rayOutbound["streamSettings"] = {
        {"network", "tcp"},
        {"security", "tls"},
        {"tlsSettings", {{"serverName", "localhost"}, {"certificates", Json::array({pin})}}}};
    std::uint16_t socksPort = freePort();
    auto v2rayClient = startV2rayClient(dir, v2rayOutbound, socksPort);
    if (!v2rayClient)
        return 1;

    ByteSource bulk(bytes);
    HttpTestServer small;
    // The REALITY server holds its first client back while it probes the site it imitates.
    firstByteMs(viaReality->port(), small.port());

    std::vector<double> tlsSpeed, realitySpeed, tlsCpu, realityCpu;
    for (int run = 0; run < runs; ++run) {
        for (bool isReality : {false, true}) {
            const double before = cpuSeconds();
            const double speed = measure((isReality ? viaReality : viaTls)->port(), bulk.port(), bytes);
            const double cpuPerGib = (cpuSeconds() - before) / (static_cast<double>(bytes) / (1u << 30));
            (isReality ? realitySpeed : tlsSpeed).push_back(speed);
            (isReality ? realityCpu : tlsCpu).push_back(cpuPerGib);
        }
    }
    std::vector<double> tlsFirst, realityFirst, v2rayFirst;
    for (int round = 0; round < 30; ++round) {
        tlsFirst.push_back(firstByteMs(viaTls->port(), small.port()));
        realityFirst.push_back(firstByteMs(viaReality->port(), small.port()));
        v2rayFirst.push_back(firstByteMs(socksPort, small.port()));
    }
    viaTls->stop();
    viaReality->stop();
    const double tls = median(tlsSpeed), real = median(realitySpeed);
    const double tlsCpuMedian = median(tlsCpu), realityCpuMedian = median(realityCpu);
    std::printf("| path | MiB/s | process CPU s/GiB | first byte ms |\n|---|---|---|---|\n");
    std::printf("| engine VLESS over TLS | %.0f | %.2f | %.2f |\n", tls, tlsCpuMedian, median(tlsFirst));
    std::printf("| engine VLESS over REALITY (chrome) | %.0f | %.2f | %.2f |\n", real, realityCpuMedian,
                median(realityFirst));
    std::printf("| v2ray client VLESS over TLS | | | %.2f |\n", median(v2rayFirst));
    std::printf("REALITY / TLS: throughput %.2f (budget >= 0.9), CPU per GiB %.2f (budget <= 1.2); "
                "first byte REALITY / v2ray TLS %.2f (budget <= 1.0)\n",
                tls > 0 ? real / tls : 0.0, tlsCpuMedian > 0 ? realityCpuMedian / tlsCpuMedian : 0.0,
                median(v2rayFirst) > 0 ? median(realityFirst) / median(v2rayFirst) : 0.0);
    return 0;
}

// `bytes` read through an inner TLS 1.3 connection to the HTTPS source at `httpsPort`, asked for through the
// proxy, handshake included; MiB/s, 0 on failure.
double measureTls(std::uint16_t proxyPort, std::uint16_t httpsPort, std::uint64_t bytes, SSL_CTX* context)
{
    int fd = socksConnect(proxyPort, httpsPort);
    if (fd < 0)
        return 0;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    std::vector<char> buffer(256 * 1024);
    std::uint64_t received = 0;
    auto start = std::chrono::steady_clock::now();
    if (SSL_connect(ssl) == 1) {
        while (received < bytes) {
            int count = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (count <= 0)
                break;
            received += static_cast<std::uint64_t>(count);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SSL_free(ssl);
    close(fd);
    if (received != bytes)
        return 0;
    return static_cast<double>(bytes) / seconds / (1024.0 * 1024.0);
}

// VLESS over REALITY with and without the Vision flow, to the same server (our own Vision server, which carries
// plain VLESS as well for this), from a TLS 1.3 source: Vision copies the inner records raw once the inner
// handshake is done, so neither end encrypts them a second time. On a many-core loopback every stage has a core of
// its own and the inner TLS endpoints, the same for both paths, bound both; so the paths run with the CPU as the
// limit: first the client's side alone (the engines' threads and the reading client) on one core, the servers and
// the source on every core; then the whole path (source, servers, engine, client) on one core. Prints the median
// MiB/s of each path and the ratio, per setting.
int visionRun(std::uint64_t bytes, int runs, bool wholePath)
{
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    const int core = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    auto pin = [&] { return sched_setaffinity(0, sizeof one, &one) == 0; };
    // Threads and processes started after the pin inherit it.
    bool pinned = wholePath && pin();
    int status = 0;
    {
        TempDir siteDir, serverDir, sourceDir;
        TlsPeer::Options site;
        site.names = "camouflage.test";
        TlsPeer dest(siteDir, "dest", site);
        ByteSource bulk(bytes);
        TlsPeer::Options https;
        https.upstream = "127.0.0.1:" + std::to_string(bulk.port());
        TlsPeer source(sourceDir, "https-source", https);
        VisionServer::Options options;
        options.uuid = V2rayServer::kUuid;
        options.reality = true;
        options.dest = "127.0.0.1:" + std::to_string(dest.port());
        options.allowPlain = true;
        VisionServer server(serverDir, options);
        if (!dest.ready() || !source.ready() || !server.ready()) {
            std::cerr << "could not start the servers\n" << server.output();
            sched_setaffinity(0, sizeof all, &all);
            return 1;
        }
        if (!wholePath)
            pinned = pin();
        Json outbound = {{"type", "vless"},
                         {"tag", "main"},
                         {"uuid", V2rayServer::kUuid},
                         {"server", "127.0.0.1"},
                         {"server_port", server.port()}};
        outbound["tls"] = {
            {"enabled", true},
            {"server_name", "camouflage.test"},
            {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
            {"reality", {{"enabled", true}, {"public_key", server.publicKey()}, {"short_id", "0123456789abcdef"}}}};
        std::vector<pid_t> plainThreads, visionThreads;
        auto plain = startEngine(outbound, &plainThreads);
        outbound["flow"] = "xtls-rprx-vision";
        auto vision = startEngine(outbound, &visionThreads);

        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        std::vector<double> plainSpeed, visionSpeed, plainCpu, visionCpu, plainEngine, visionEngine;
        const double gib = static_cast<double>(bytes) / (1u << 30);
        for (int run = 0; run < runs; ++run) {
            for (bool isVision : {false, true}) {
                const std::vector<pid_t>& threads = isVision ? visionThreads : plainThreads;
                const double cpuBefore = cpuSeconds(), engineBefore = threadCpuSeconds(threads);
                const double speed = measureTls((isVision ? vision : plain)->port(), source.port(), bytes, context);
                (isVision ? visionSpeed : plainSpeed).push_back(speed);
                (isVision ? visionCpu : plainCpu).push_back((cpuSeconds() - cpuBefore) / gib);
                (isVision ? visionEngine : plainEngine).push_back((threadCpuSeconds(threads) - engineBefore) / gib);
            }
        }
        SSL_CTX_free(context);
        plain->stop();
        vision->stop();
        int direct = 0;
        // Raw at the server's end too: no outer record written after the switch, and the download's bytes went
        // over the raw connection.
        for (const nlohmann::json& report : server.reports())
            direct += report.value("downlink", "") == "direct" &&
                              report.value("records_written_after_direct", -1) == 0 &&
                              report.value("raw_down", std::int64_t{0}) >= static_cast<std::int64_t>(bytes / 2)
                          ? 1
                          : 0;
        const double without = median(plainSpeed), with = median(visionSpeed);
        const char* setting = wholePath ? "whole path on one core" : "client side on one core";
        const double engineWithout = median(plainEngine), engineWith = median(visionEngine);
        std::printf("| %s | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", setting, without, with,
                    without > 0 ? with / without : 0.0, median(plainCpu), median(visionCpu), engineWithout, engineWith,
                    engineWith > 0 ? engineWithout / engineWith : 0.0);
        if (!pinned)
            std::printf("(not pinned: sched_setaffinity failed)\n");
        if (direct != runs) {
            std::printf("only %d of %d Vision transfers were copied raw\n", direct, runs);
            status = 1;
        }
    }
    sched_setaffinity(0, sizeof all, &all);
    return status;
}

int visionPaths(std::uint64_t bytes, int runs)
{
    if (!missingGoPeers().empty()) {
        std::cerr << "the Go peers are missing: " << missingGoPeers() << "\n";
        return 1;
    }
    // CPU per GiB: this process's (the engine, the reading client and the byte source, the last two alike for
    // both), and the engine's own threads alone.
    std::printf("| HTTPS source (TLS 1.3 inside), setting | VLESS over REALITY MiB/s | with Vision MiB/s | "
                "Vision / without (goal >= 1.5) | process CPU s/GiB without | with Vision | engine CPU s/GiB "
                "without | with Vision | engine CPU without / with |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int status = visionRun(bytes, runs, false);
    std::fflush(stdout);
    return visionRun(bytes, runs, true) | status;
}

// The TLS paths' set-up beside v2ray's client over the same TLS inbound (once as v2ray leaves it, without session
// tickets, once with them, each client resuming): the time to the first byte of a 1 KiB GET
// on a new connection (median of 30 rounds, the paths taking turns), then `count` connections opened one after
// another (each a GET answered and closed), in five rounds of count / 5 per path, the paths taking turns.
int connectionPaths(int count)
{
    if (!missingGoPeers().empty()) {
        std::cerr << "the Go peers are missing: " << missingGoPeers() << "\n";
        return 1;
    }
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    Json pair = {{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}};
    Json client = {{"id", V2rayServer::kUuid}};
    Json tlsInbound = {{"protocol", "vless"},
                       {"settings", {{"clients", Json::array({client})}, {"decryption", "none"}}}};
    tlsInbound["streamSettings"] = {
        {"network", "tcp"}, {"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({pair})}}}};
    // The same inbound with session tickets (v2ray gives none unless told to).
    Json resumingInbound = tlsInbound;
    resumingInbound["streamSettings"]["tlsSettings"]["enableSessionResumption"] = true;
    V2rayServer server(
        dir, {{"tls", tlsInbound}, {"tls-resume", resumingInbound}, {"plain", V2rayServer::vlessTcpInbound()}});
    TempDir siteDir;
    TlsPeer::Options site;
    site.names = "camouflage.test";
    TlsPeer dest(siteDir, "dest", site);
    RealityServer::Options options;
    options.dest = "127.0.0.1:" + std::to_string(dest.port());
    options.destCertificate = dest.certificatePath();
    options.upstream = "127.0.0.1:" + std::to_string(server.port("plain"));
    RealityServer reality(siteDir, options);
    if (!certificate.ok || !server.ready() || !dest.ready() || !reality.ready()) {
        std::cerr << "could not start the servers\n";
        return 1;
    }
    Json tlsOutbound = {{"type", "vless"},
                        {"tag", "main"},
                        {"uuid", V2rayServer::kUuid},
                        {"server", "127.0.0.1"},
                        {"server_port", server.port("tls")}};
    tlsOutbound["tls"] = {{"enabled", true},
                          {"server_name", "localhost"},
                          {"insecure", false},
                          {"certificate_path", certificate.certificatePath}};
    Json chromeOutbound = tlsOutbound;
    chromeOutbound["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
    Json realityOutbound = {{"type", "vless"},
                            {"tag", "main"},
                            {"uuid", V2rayServer::kUuid},
                            {"server", "127.0.0.1"},
                            {"server_port", reality.port()}};
    realityOutbound["tls"] = {
        {"enabled", true},
        {"server_name", "camouflage.test"},
        {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
        {"reality", {{"enabled", true}, {"public_key", reality.publicKey()}, {"short_id", "0123456789abcdef"}}}};
    Json user = {{"id", V2rayServer::kUuid}, {"encryption", "none"}};
    Json endpoint = {{"address", "127.0.0.1"}, {"port", server.port("tls")}, {"users", Json::array({user})}};
    Json v2rayOutbound = {{"protocol", "vless"}, {"settings", {{"vnext", Json::array({endpoint})}}}};
    Json pin = {{"usage", "verify"}, {"certificateFile", certificate.certificatePath}};
    v2rayOutbound["streamSettings"] = {
        {"network", "tcp"},
        {"security", "tls"},
        {"tlsSettings", {{"serverName", "localhost"}, {"certificates", Json::array({pin})}}}};
    std::uint16_t socksPort = freePort();
    auto v2rayClient = startV2rayClient(dir, v2rayOutbound, socksPort);
    Json resumingV2ray = v2rayOutbound;
    resumingV2ray["settings"]["vnext"][0]["port"] = server.port("tls-resume");
    resumingV2ray["streamSettings"]["tlsSettings"]["enableSessionResumption"] = true;
    std::uint16_t resumingSocksPort = freePort();
    auto resumingV2rayClient = startV2rayClient(dir, resumingV2ray, resumingSocksPort);
    if (!v2rayClient || !resumingV2rayClient)
        return 1;
    struct Entry {
        std::string name;
        std::unique_ptr<Engine> engine;
        std::uint16_t port = 0;
        std::size_t reference = 0; // the v2ray row it is compared with
        std::vector<double> firstByte;
        std::vector<double> rates;
    };
    Json resumingTls = tlsOutbound;
    resumingTls["server_port"] = server.port("tls-resume");
    Json resumingChrome = chromeOutbound;
    resumingChrome["server_port"] = server.port("tls-resume");
    std::vector<Entry> entries;
    entries.push_back({"v2ray client, VLESS over TLS", nullptr, socksPort, 0, {}, {}});
    for (auto [name, outbound] : {std::pair{"engine VLESS over TLS", tlsOutbound},
                                  std::pair{"engine VLESS over TLS, Chrome's hello", chromeOutbound},
                                  std::pair{"engine VLESS over REALITY", realityOutbound}}) {
        auto engine = startEngine(outbound);
        std::uint16_t port = engine->port();
        entries.push_back({name, std::move(engine), port, 0, {}, {}});
    }
    const std::size_t resumingReference = entries.size();
    entries.push_back({"v2ray client, VLESS over TLS, tickets", nullptr, resumingSocksPort, resumingReference, {}, {}});
    for (auto [name, outbound] : {std::pair{"engine VLESS over TLS, tickets", resumingTls},
                                  std::pair{"engine VLESS over TLS, Chrome's hello, tickets", resumingChrome}}) {
        auto engine = startEngine(outbound);
        std::uint16_t port = engine->port();
        entries.push_back({name, std::move(engine), port, resumingReference, {}, {}});
    }
    HttpTestServer small;
    // A first connection each: the REALITY server probes the site it imitates on its first client, and a client
    // that resumes sessions gets its first ticket.
    for (Entry& entry : entries)
        firstByteMs(entry.port, small.port());
    for (int round = 0; round < 30; ++round) {
        for (Entry& entry : entries)
            entry.firstByte.push_back(firstByteMs(entry.port, small.port()));
    }
    const int perRound = std::max(1, count / 5);
    int failures = 0;
    for (int round = 0; round < 5; ++round) {
        for (Entry& entry : entries) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < perRound; ++i)
                failures += firstByteMs(entry.port, small.port()) < 0 ? 1 : 0;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            entry.rates.push_back(perRound / seconds);
        }
    }
    std::printf("| path | first byte ms | / v2ray | connections/s | s per %d | / v2ray (time) |\n"
                "|---|---|---|---|---|---|\n",
                count);
    for (Entry& entry : entries) {
        const double first = median(entry.firstByte);
        const double rate = median(entry.rates);
        const double v2rayFirst = median(entries[entry.reference].firstByte);
        const double v2rayRate = median(entries[entry.reference].rates);
        std::printf("| %s | %.2f | %.2f | %.0f | %.2f | %.2f |\n", entry.name.c_str(), first, first / v2rayFirst, rate,
                    count / rate, v2rayRate / rate);
        if (entry.engine)
            entry.engine->stop();
    }
    std::printf("budget: first byte <= 1.0 x v2ray's on every TLS path; %d failed connections\n", failures);
    return failures == 0 ? 0 : 1;
}

// One round trip of a small message on each of `count` new connections through the engine; the descriptors stay
// open.
std::vector<int> openConnections(std::uint16_t proxyPort, std::uint16_t echoPort, int count)
{
    std::vector<int> fds;
    const std::string message(512, 'm');
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        int fd = socksConnect(proxyPort, echoPort);
        if (fd < 0)
            break;
        fds.push_back(fd);
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < message.size()) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    return fds;
}

int memory(int connections)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // The echo server runs a thread per connection; it lives in a process of its own, so that what those threads
    // leave behind is not counted as the engine's.
    int portPipe[2];
    if (pipe(portPipe) != 0)
        return 1;
    const pid_t echoProcess = fork();
    if (echoProcess == 0) {
        close(portPipe[0]);
        ByteSource echo(0, true);
        const std::uint16_t port = echo.port();
        if (write(portPipe[1], &port, sizeof port) != sizeof port)
            _exit(1);
        close(portPipe[1]);
        for (;;)
            pause();
    }
    close(portPipe[1]);
    std::uint16_t echoPort = 0;
    const bool echoReady = read(portPipe[0], &echoPort, sizeof echoPort) == sizeof echoPort;
    close(portPipe[0]);
    struct EchoProcess {
        pid_t pid;
        ~EchoProcess()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } echoGuard{echoProcess};
    if (echoProcess < 0 || !echoReady)
        return 1;

    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    Json pair = {{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}};
    Json client = {{"id", V2rayServer::kUuid}};
    Json inbound = {{"protocol", "vless"}, {"settings", {{"clients", Json::array({client})}, {"decryption", "none"}}}};
    inbound["streamSettings"] = {
        {"network", "tcp"}, {"security", "tls"}, {"tlsSettings", {{"certificates", Json::array({pair})}}}};
    V2rayServer server(dir, {{"vless", inbound}});
    if (!certificate.ok || !server.ready()) {
        std::cerr << "could not start v2ray\n";
        return 1;
    }
    Json outbound = {{"type", "vless"},
                     {"tag", "main"},
                     {"uuid", V2rayServer::kUuid},
                     {"server", "127.0.0.1"},
                     {"server_port", server.port("vless")}};
    outbound["tls"] = {{"enabled", true},
                       {"server_name", "localhost"},
                       {"insecure", false},
                       {"certificate_path", certificate.certificatePath}};
    auto engine = startEngine(outbound);
    // A few connections first, so that what every process of this kind holds (TLS contexts, thread stacks, the
    // allocator's first arenas) is in the reference.
    for (int fd : openConnections(engine->port(), echoPort, 16))
        close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = residentKib();
    std::vector<int> fds = openConnections(engine->port(), echoPort, connections);
    const long open = residentKib();
    const std::size_t opened = fds.size();
    for (int fd : fds)
        close(fd);
    // The engine notices each close on its own threads; give it time to let go of them all.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = residentKib();
    engine->stop();
    std::printf("| connections | resident before KiB | with them open KiB | after they closed KiB | after / before |\n"
                "|---|---|---|---|---|\n| %zu | %ld | %ld | %ld | %.2f |\n",
                opened, before, open, after,
                before > 0 ? static_cast<double>(after) / static_cast<double>(before) : 0.0);
    return opened == static_cast<std::size_t>(connections) ? 0 : 1;
}

// VLESS over gRPC and over HTTP/2 beside VLESS over TLS, the paths taking turns in every run. The gRPC path ends at
// a Go server that forwards to v2ray, so the same hop is measured for TLS too: Go's TLS in front of the same v2ray.
int grpcPaths(std::uint64_t bytes, int runs, const std::string& only)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    Json pair = {{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}};
    const Json serverTls = {{"certificates", Json::array({pair})}};
    Json tlsInbound = V2rayServer::vlessTcpInbound();
    tlsInbound["streamSettings"] = {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", serverTls}};
    Json h2Inbound = V2rayServer::vlessTcpInbound();
    h2Inbound["streamSettings"] = {{"network", "http"},
                                   {"security", "tls"},
                                   {"tlsSettings", serverTls},
                                   {"httpSettings", {{"host", {"localhost"}}, {"path", "/h2"}}}};
    V2rayServer v2ray(dir, {{"plain", V2rayServer::vlessTcpInbound()}, {"tls", tlsInbound}, {"h2", h2Inbound}});
    if (!certificate.ok || !v2ray.ready()) {
        std::cerr << "could not start v2ray\n";
        return 1;
    }
    GunServer gun(dir, {{"bench", v2ray.port("plain")}}, &certificate);
    TlsPeer::Options terminator;
    terminator.upstream = "127.0.0.1:" + std::to_string(v2ray.port("plain"));
    TlsPeer goTls(dir, "bench-tls", terminator);
    if (!gun.ready() || !goTls.ready()) {
        std::cerr << "could not start the Go peers (" << missingGoPeers() << ")\n";
        return 1;
    }
    auto vless = [&](std::uint16_t port, const std::string& pinned, const Json& transport) {
        Json outbound = {{"type", "vless"},
                         {"tag", "main"},
                         {"uuid", V2rayServer::kUuid},
                         {"server", "127.0.0.1"},
                         {"server_port", port}};
        outbound["tls"] = {
            {"enabled", true}, {"server_name", "localhost"}, {"insecure", false}, {"certificate_path", pinned}};
        if (!transport.is_null())
            outbound["transport"] = transport;
        return outbound;
    };
    struct Run {
        std::string name;
        Json outbound;
        std::unique_ptr<Engine> engine;
        std::vector<pid_t> threads;
        std::vector<double> rates, engineCpu, processCpu;
    };
    std::vector<Run> paths;
    auto add = [&paths](std::string name, Json outbound) {
        Run run;
        run.name = std::move(name);
        run.outbound = std::move(outbound);
        paths.push_back(std::move(run));
    };
    add("VLESS over TLS (v2ray's TLS)", vless(v2ray.port("tls"), certificate.certificatePath, nullptr));
    add("VLESS over TLS (Go's TLS in front of v2ray)", vless(goTls.port(), goTls.certificatePath(), nullptr));
    add("VLESS over gRPC, TLS (our gun server in front of v2ray)",
        vless(gun.port(), certificate.certificatePath, {{"type", "grpc"}, {"service_name", "bench"}}));
    add("VLESS over HTTP/2, TLS (v2ray's http transport)",
        vless(v2ray.port("h2"), certificate.certificatePath,
              {{"type", "http"}, {"host", {"localhost"}}, {"path", "/h2"}}));
    // `only` keeps the two TLS paths, the references, and the others whose name contains it.
    if (!only.empty())
        paths.erase(std::remove_if(paths.begin() + 2, paths.end(),
                                   [&only](const Run& path) { return path.name.find(only) == std::string::npos; }),
                    paths.end());
    for (Run& path : paths)
        path.engine = startEngine(path.outbound, &path.threads);
    ByteSource source(bytes);
    // The paths take turns, each run starting one path later, so that a passing load on the machine falls on all
    // of them alike; the CPU per GiB (the engine's own threads, and the whole process: engine, reading client and
    // source) depends far less on that load than the throughput does.
    const double gib = static_cast<double>(bytes) / (1u << 30);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < paths.size(); ++turn) {
            Run& path = paths[(turn + static_cast<std::size_t>(run)) % paths.size()];
            const double engineBefore = threadCpuSeconds(path.threads), processBefore = cpuSeconds();
            path.rates.push_back(measure(path.engine->port(), source.port(), bytes));
            path.engineCpu.push_back((threadCpuSeconds(path.threads) - engineBefore) / gib);
            path.processCpu.push_back((cpuSeconds() - processBefore) / gib);
        }
    }
    const double viaTls = median(paths[0].rates);
    const double viaGoTls = median(paths[1].rates);
    const double tlsCpu = median(paths[0].engineCpu);
    std::printf(
        "| path | engine MiB/s | / VLESS over TLS | / VLESS over Go's TLS | engine CPU s/GiB | / VLESS over TLS "
        "| process CPU s/GiB |\n|---|---|---|---|---|---|---|\n");
    for (Run& path : paths) {
        const double rate = median(path.rates), cpu = median(path.engineCpu);
        std::printf("| %s | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", path.name.c_str(), rate,
                    viaTls > 0 ? rate / viaTls : 0.0, viaGoTls > 0 ? rate / viaGoTls : 0.0, cpu,
                    tlsCpu > 0 ? cpu / tlsCpu : 0.0, median(path.processCpu));
        path.engine->stop();
    }
    std::printf("budget: gRPC >= 0.8 x VLESS over TLS (v2ray's TLS) in MiB/s; %d runs of %llu bytes\n", runs,
                static_cast<unsigned long long>(bytes));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--grpc") {
        std::uint64_t bytes = argc >= 3 ? std::stoull(argv[2]) : (1ull << 30);
        int runs = argc >= 4 ? std::clamp(std::stoi(argv[3]), 1, 15) : 7;
        return grpcPaths(bytes, runs, argc >= 5 ? argv[4] : "");
    }
    if (argc >= 2 && std::string(argv[1]) == "--reality") {
        std::uint64_t bytes = argc >= 3 ? std::stoull(argv[2]) : (1ull << 30);
        int runs = argc >= 4 ? std::clamp(std::stoi(argv[3]), 1, 9) : 5;
        return realityPaths(bytes, runs);
    }
    if (argc >= 2 && std::string(argv[1]) == "--vision") {
        std::uint64_t bytes = argc >= 3 ? std::stoull(argv[2]) : (1ull << 30);
        int runs = argc >= 4 ? std::clamp(std::stoi(argv[3]), 1, 9) : 5;
        return visionPaths(bytes, runs);
    }
    if (argc >= 2 && std::string(argv[1]) == "--connections")
        return connectionPaths(argc >= 3 ? std::clamp(std::stoi(argv[2]), 5, 100000) : 1000);
    if (argc >= 2 && std::string(argv[1]) == "--memory")
        return memory(argc >= 3 ? std::clamp(std::stoi(argv[2]), 1, 5000) : 1000);
    if (argc >= 3 && std::string(argv[1]) == "--load") {
        int seconds = std::min(std::stoi(argv[2]), 3600);
        int connections = argc >= 4 ? std::min(std::stoi(argv[3]), 5000) : 1000;
        return load(seconds, connections);
    }
    if (argc >= 2 && std::string(argv[1]) == "--ss2022") {
        std::uint64_t bytes = argc >= 3 ? std::stoull(argv[2]) : (1ull << 30);
        int runs = argc >= 4 ? std::clamp(std::stoi(argv[3]), 1, 9) : 5;
        return shadowsocks2022(bytes, runs);
    }
    std::uint64_t bytes = argc >= 2 ? std::stoull(argv[1]) : (1ull << 30);
    int runs = argc >= 3 ? std::clamp(std::stoi(argv[2]), 1, 9) : 3;
    std::string only = argc >= 4 ? argv[3] : "";
    return throughput(bytes, runs, only);
}
