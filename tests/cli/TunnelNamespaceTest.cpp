// Tunnel mode for real, in two network namespaces made here (support/Namespaces.h): the engine runs in "client"
// with the document the generator writes in tunnel mode, and plain programs there (curl, wget, getent, python)
// use no proxy settings at all. The namespaces, the device and every route and rule are gone when a test ends.
#include "CliRunner.h"
#include "support/GoPeers.h"
#include "support/Namespaces.h"
#include "support/Process.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using namespace kelmora::engine::test;
using Json = nlohmann::ordered_json;

constexpr std::size_t kBlobSize = 100u << 20;
const std::string kSmall = "through the tunnel\n";

class TunnelNamespaceTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "tunnel tests need root: they make network namespaces and a TUN device";
        ASSERT_TRUE(net.ok()) << "could not make the namespaces";
        dir.write("small", kSmall);
        peers = std::make_unique<NamespacePeers>(net, dir);
        ASSERT_TRUE(peers->ready()) << peers->output();
        ASSERT_TRUE(net.settle());
        before = net.routing();
        prepareProfile();
    }

    void TearDown() override {
        if (engine && engine->state() != QProcess::NotRunning) {
            engine->kill();
            engine->waitForFinished(5000);
        }
    }

    // The configuration chosen in the profile: VLESS to the server namespace's v2ray, tunnel mode, the server
    // namespace's DNS server.
    void prepareProfile() {
        const QString link =
            QStringLiteral("vless://%1@%2:%3?type=tcp&security=none#Ns")
                .arg(QString::fromLatin1(NamespacePeers::kUuid), QString::fromLatin1(Namespaces::kServer))
                .arg(NamespacePeers::kVlessPort);
        ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0);
        for (const auto& [key, value] : {std::pair{"pref_vpn_mode", "tunnel"}, {"pref_vpn_dns", Namespaces::kServer}}) {
            const CliRunner::Result set = cli.run({QStringLiteral("settings"), QStringLiteral("set"),
                                                   QString::fromLatin1(key), QString::fromLatin1(value)});
            ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
        }
    }

    // The generated document with `rules` put before the generator's own and, when given, another main outbound.
    std::string documentWith(const Json& rules, const Json& main = nullptr) {
        const std::string path = dir.file("connection.json");
        const CliRunner::Result generated =
            cli.run({QStringLiteral("generate"), QStringLiteral("--out"), QString::fromStdString(path)});
        EXPECT_EQ(generated.exitCode, 0) << generated.err.toStdString();
        std::ifstream file(path);
        Json document = Json::parse(file);
        Json& routeRules = document["route"]["rules"];
        routeRules.insert(routeRules.begin(), rules.begin(), rules.end());
        if (!main.is_null())
            document["outbounds"][0] = main;
        const std::string edited = dir.file("edited.json");
        std::ofstream(edited) << document.dump(2);
        return edited;
    }

    void startEngine(const QStringList& command) {
        engine = std::make_unique<QProcess>();
        engine->setProcessEnvironment(cli.environment());
        engine->setProcessChannelMode(QProcess::MergedChannels);
        engine->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                        QString::fromStdString(net.client())} +
                                                command);
        ASSERT_TRUE(engine->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return net.tunnelUp() || engine->state() == QProcess::NotRunning; }, 30000));
        ASSERT_TRUE(net.tunnelUp()) << output();
    }
    void startRunner(const std::string& document) {
        startEngine({QStringLiteral(KELMORA_ENGINE_RUNNER), QString::fromStdString(document)});
    }

    void stopEngine(int signal) {
        ::kill(static_cast<pid_t>(engine->processId()), signal);
        ASSERT_TRUE(QTest::qWaitFor([&] { return engine->state() == QProcess::NotRunning; }, 20000)) << output();
        if (signal != SIGKILL) {
            EXPECT_EQ(engine->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(engine->exitCode(), 0) << output();
        }
    }

    // `kelmora-cli disconnect` in the client namespace; its standard output, or its error with the exit code.
    std::string disconnectInClient() {
        QProcess program;
        program.setProcessEnvironment(cli.environment());
        program.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), QString::fromStdString(net.client()),
                       CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("disconnect")});
        if (!program.waitForFinished(30000) || program.exitCode() != 0)
            return "exit " + std::to_string(program.exitCode()) + ": " + program.readAllStandardError().toStdString();
        return program.readAllStandardOutput().toStdString();
    }

    std::string output() {
        log += engine ? engine->readAll().toStdString() : std::string();
        return log;
    }
    std::string fetch(const std::string& program, const std::string& path) {
        const std::string url = "http://origin.test:" + std::to_string(NamespacePeers::kOriginPort) + path;
        if (program == "wget")
            return net.inClient("wget -q -T 30 -O - " + url);
        return net.inClient("curl -sS --max-time 120 " + url);
    }

    Namespaces net;
    TempDir dir;
    CliRunner cli;
    std::unique_ptr<NamespacePeers> peers;
    std::unique_ptr<QProcess> engine;
    std::string before;
    std::string log;
};

std::string writeBlob(const TempDir& dir) {
    std::string block(1 << 20, '\0');
    std::uint32_t state = 0x2545F491;
    for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    std::ofstream blob(dir.file("blob"), std::ios::binary);
    for (std::size_t i = 0; i < kBlobSize / block.size(); ++i) {
        block[0] = static_cast<char>(i);
        blob.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    blob.close();
    return runProcess({"sh", "-c", "sha256sum < " + dir.file("blob")}).output;
}

// Whether the process holds a BPF link: the kernel's rewrite of the flows' segments attached to the device.
bool holdsBpfLink(qint64 pid) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == "anon_inode:bpf_link")
            return true;
    }
    return false;
}

// The device's egress program needs tcx (Linux 6.6).
bool kernelHasTcx() {
    utsname name{};
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 6));
}

TEST_F(TunnelNamespaceTest, CarriesProgramsWithoutProxySettingsThroughTheTunnelAndGivesTheRoutesBack) {
    const std::string blobHash = writeBlob(dir);
    startEngine({CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")});
    if (kernelHasTcx()) {
        EXPECT_TRUE(holdsBpfLink(engine->processId())) << "the kernel rewrites the flows' segments\n" << output();
    }

    // DNS over UDP: glibc asks the namespace's resolver, and a query to an address where no server listens is
    // answered too: port 53 goes to the engine's resolver, whatever the address.
    EXPECT_EQ(net.inClient("getent ahostsv4 origin.test | head -n 1"),
              std::string(Namespaces::kServer) + "      STREAM origin.test\n");
    EXPECT_EQ(net.inClient("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                           "s.settimeout(10); s.sendto(bytes.fromhex('123401000001000000000000066f726967696e04746573"
                           "740000010001'), ('198.18.0.3', 53)); print(socket.inet_ntoa(s.recv(512)[-4:]))\""),
              std::string(Namespaces::kServer) + "\n");

    // 100 MiB through VLESS, byte for byte.
    EXPECT_EQ(net.inClient("curl -sS --max-time 300 http://origin.test:" + std::to_string(NamespacePeers::kOriginPort) +
                           "/blob | sha256sum"),
              blobHash);
    EXPECT_NE(peers->accessLog().find(std::string("tcp:") + Namespaces::kServer + ":" +
                                      std::to_string(NamespacePeers::kOriginPort)),
              std::string::npos)
        << peers->accessLog();

    stopEngine(SIGINT);
    EXPECT_FALSE(net.deviceExists());
    EXPECT_EQ(net.routing(), before);
}

// The same bytes through the stack rewriting every packet itself (as where the kernel has no tcx or the engine no
// CAP_BPF), and through a device without checksum offload (so without large segments either), where every packet
// that reaches the stack carries a whole checksum (the kernel completes it before the device's queue) that must stay
// right through the stack's rewrite, while the kernel rewrites the rest.
TEST_F(TunnelNamespaceTest, TheStackAloneAndADeviceWithoutOffloadCarryTheSameBytes) {
    const std::string blobHash = writeBlob(dir);
    // ETHTOOL_STXCSUM (0x17) with the value 0 through SIOCETHTOOL (0x8946), then ETHTOOL_GTXCSUM (0x16) to see it.
    const std::string noChecksumOffload =
        "python3 -c \"import array, fcntl, socket, struct\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "def ethtool(command, data):\n"
        "    value = array.array('B', struct.pack('II', command, data))\n"
        "    fcntl.ioctl(s, 0x8946, struct.pack('16sP', b'kelmora', value.buffer_info()[0]))\n"
        "    return struct.unpack('II', value)[1]\n"
        "ethtool(0x17, 0)\n"
        "print('on' if ethtool(0x16, 0) else 'off')\"";
    for (bool stackOnly : {true, false}) {
        SCOPED_TRACE(stackOnly ? "KELMORA_TUN_REWRITE=stack" : "no checksum offload");
        QStringList command{CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")};
        if (stackOnly)
            command = QStringList{QStringLiteral("env"), QStringLiteral("KELMORA_TUN_REWRITE=stack")} + command;
        startEngine(command);
        if (stackOnly)
            EXPECT_FALSE(holdsBpfLink(engine->processId()));
        else
            ASSERT_EQ(net.inClient(noChecksumOffload), "off\n");
        EXPECT_EQ(net.inClient("curl -sS --max-time 300 http://origin.test:" +
                               std::to_string(NamespacePeers::kOriginPort) + "/blob | sha256sum"),
                  blobHash);
        stopEngine(SIGINT);
        EXPECT_EQ(net.routing(), before);
    }
}

// REALITY links imported and run by the program in tunnel mode, a plain curl downloading 100 MiB byte for byte
// each time and the routes coming back when the program stops: without flow through the REALITY library in front
// of v2ray's VLESS inbound (tests/peers/reality-server), and with the Vision flow from an HTTPS origin through our
// Vision server behind the REALITY library (tests/peers/vision-server), which reports that both directions left
// the outer TLS for the raw TCP connection; UDP through the Vision flow reaches the echo server as XUDP.
TEST_F(TunnelNamespaceTest, RealityLinksCarryTheTunnelWithAndWithoutVision) {
    KELMORA_REQUIRE_GO_PEERS();
    const std::string blobHash = writeBlob(dir);
    std::vector<std::unique_ptr<BackgroundProcess>> servers;
    auto startPeer = [&](const std::string& name, const std::string& peer, std::vector<std::string> arguments) {
        const std::string ready = dir.file(name + ".ready");
        arguments.insert(arguments.begin(), {goPeerPath(peer), "-ready", ready});
        servers.push_back(std::make_unique<BackgroundProcess>(net.inServer(arguments), dir.file(name + ".log")));
        nlohmann::json answer = waitForGoPeer(ready);
        EXPECT_TRUE(answer.is_object()) << readFile(dir.file(name + ".log"));
        return answer.is_object() ? answer : nlohmann::json::object({{"port", 0}});
    };
    const auto site =
        startPeer("camouflage", "tls-peer",
                  {"-cert-out", dir.file("camouflage.pem"), "-names", "camouflage.test", "-groups", "x25519"});
    const auto origin =
        startPeer("https-origin", "tls-peer",
                  {"-cert-out", dir.file("origin.pem"), "-listen", std::string(Namespaces::kServer) + ":0", "-upstream",
                   std::string(Namespaces::kServer) + ":" + std::to_string(NamespacePeers::kOriginPort)});
    const auto vision =
        startPeer("vision", "vision-server",
                  {"-listen", std::string(Namespaces::kServer) + ":0", "-uuid", NamespacePeers::kUuid, "-report",
                   dir.file("vision.jsonl"), "-security", "reality", "-dest",
                   "127.0.0.1:" + std::to_string(site["port"].get<int>()), "-allow", Namespaces::kServer});
    ASSERT_TRUE(vision.contains("public_key"));
    const auto reality = startPeer("reality", "reality-server",
                                   {"-listen", std::string(Namespaces::kServer) + ":0", "-dest",
                                    "127.0.0.1:" + std::to_string(site["port"].get<int>()), "-upstream",
                                    std::string(Namespaces::kServer) + ":" + std::to_string(NamespacePeers::kVlessPort),
                                    "-server-name", "camouflage.test", "-short-id", "0123456789abcdef"});
    ASSERT_TRUE(reality.contains("public_key"));

    const QString plainLink =
        QStringLiteral("vless://%1@%2:%3?type=tcp&security=reality&pbk=%4&sid=0123456789abcdef&sni=camouflage.test"
                       "&fp=firefox#Reality")
            .arg(QString::fromLatin1(NamespacePeers::kUuid), QString::fromLatin1(Namespaces::kServer))
            .arg(reality["port"].get<int>())
            .arg(QString::fromStdString(reality["public_key"].get<std::string>()));
    ASSERT_EQ(cli.run({QStringLiteral("import"), plainLink}).exitCode, 0);
    startEngine({CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")});
    EXPECT_EQ(net.inClient("curl -sS --max-time 300 http://origin.test:" + std::to_string(NamespacePeers::kOriginPort) +
                           "/blob | sha256sum"),
              blobHash)
        << output();
    EXPECT_NE(peers->accessLog().find(std::string("tcp:") + Namespaces::kServer + ":" +
                                      std::to_string(NamespacePeers::kOriginPort)),
              std::string::npos)
        << peers->accessLog();
    stopEngine(SIGINT);
    EXPECT_FALSE(net.deviceExists());
    EXPECT_EQ(net.routing(), before);

    const QString link =
        QStringLiteral("vless://%1@%2:%3?type=tcp&security=reality&pbk=%4&sid=0123456789abcdef&sni=camouflage.test"
                       "&fp=chrome&flow=xtls-rprx-vision#Vision")
            .arg(QString::fromLatin1(NamespacePeers::kUuid), QString::fromLatin1(Namespaces::kServer))
            .arg(vision["port"].get<int>())
            .arg(QString::fromStdString(vision["public_key"].get<std::string>()));
    ASSERT_EQ(cli.run({QStringLiteral("import"), link}).exitCode, 0); // the last one imported is chosen
    startEngine({CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")});

    EXPECT_EQ(net.inClient("curl -sS -k --http1.1 --max-time 300 https://origin.test:" +
                           std::to_string(origin["port"].get<int>()) + "/blob | sha256sum"),
              blobHash)
        << output();
    // UDP from raw packets goes as XUDP through the same outbound: datagrams to the echo server come back intact.
    EXPECT_EQ(net.inClient("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                           "s.settimeout(10); target = ('" +
                           std::string(Namespaces::kServer) + "', " + std::to_string(NamespacePeers::kEchoPort) +
                           "); data = [b'xudp %d ' % i + bytes(range(256)) * i for i in range(5)]; "
                           "[s.sendto(d, target) for d in data]; "
                           "print(all(s.recv(2048) == d for d in data))\""),
              "True\n")
        << output();
    stopEngine(SIGINT);
    EXPECT_FALSE(net.deviceExists());
    EXPECT_EQ(net.routing(), before);

    std::vector<nlohmann::json> visionReports;
    std::istringstream lines(readFile(dir.file("vision.jsonl")));
    for (std::string line; std::getline(lines, line);)
        visionReports.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_FALSE(visionReports.empty()) << readFile(dir.file("vision.log"));
    const auto mux = std::find_if(visionReports.begin(), visionReports.end(),
                                  [](const nlohmann::json& line) { return line.value("target", "") == "v1.mux.cool"; });
    ASSERT_NE(mux, visionReports.end()) << readFile(dir.file("vision.jsonl"));
    EXPECT_FALSE(mux->contains("error")) << mux->dump();
    EXPECT_EQ((*mux)["udp_targets"], nlohmann::json::array({std::string(Namespaces::kServer) + ":" +
                                                            std::to_string(NamespacePeers::kEchoPort)}))
        << mux->dump();
    // The download's connection.
    const auto download = std::find_if(visionReports.rbegin(), visionReports.rend(), [](const nlohmann::json& line) {
        return line.value("target", "") != "v1.mux.cool" && line.value("raw_down", 0) > 0;
    });
    ASSERT_NE(download, visionReports.rend()) << readFile(dir.file("vision.jsonl"));
    const nlohmann::json& report = *download;
    EXPECT_EQ(report["uplink"], "direct") << report.dump();
    EXPECT_EQ(report["downlink"], "direct") << report.dump();
    EXPECT_EQ(report["records_read_after_direct"], 0) << report.dump();
    EXPECT_EQ(report["records_written_after_direct"], 0) << report.dump();
    EXPECT_GT(report["raw_down"].get<std::int64_t>(), static_cast<std::int64_t>(kBlobSize) - (1 << 20));
}

TEST_F(TunnelNamespaceTest, PerApplicationRulesSendTheChosenProgramDirect) {
    const std::string curlPath = runProcess({"sh", "-c", "printf %s \"$(readlink -f \"$(command -v curl)\")\""}).output;
    const std::vector<std::pair<std::string, Json>> cases = {
        {"process_name", {{"process_name", {"curl"}}, {"outbound", "direct"}}},
        {"process_path", {{"process_path", {curlPath}}, {"outbound", "direct"}}},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        startRunner(documentWith(Json::array({rule})));
        const int start = peers->accessLines();
        EXPECT_EQ(fetch("curl", "/small"), kSmall) << output();
        EXPECT_EQ(peers->accessLines(), start) << "curl went through the proxy";
        EXPECT_EQ(fetch("wget", "/small"), kSmall) << output();
        EXPECT_TRUE(QTest::qWaitFor([&] { return peers->accessLines() == start + 1; }, 5000))
            << "wget did not go through the proxy";
        stopEngine(SIGTERM);
        EXPECT_EQ(net.routing(), before);
    }
}

TEST_F(TunnelNamespaceTest, AKilledEngineLeavesNothingBehindOnceStartedAgain) {
    const std::string document = documentWith(Json::array(), Json::parse(NamespacePeers::shadowsocksOutbound()));
    startRunner(document);
    EXPECT_EQ(fetch("curl", "/small"), kSmall) << output();
    stopEngine(SIGKILL);
    EXPECT_FALSE(net.deviceExists());

    startRunner(document);
    EXPECT_EQ(fetch("curl", "/small"), kSmall) << output();
    // UDP from raw packets, through Shadowsocks' UDP relay to the echo server and back.
    EXPECT_EQ(net.inClient("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                           "s.settimeout(10); s.sendto(b'echo', ('" +
                           std::string(Namespaces::kServer) + "', " + std::to_string(NamespacePeers::kEchoPort) +
                           ")); print(s.recv(100).decode())\""),
              "echo\n")
        << output();
    stopEngine(SIGTERM);
    EXPECT_EQ(net.routing(), before);
}

// The packets of `capture` that are not between the client and the proxy server's VLESS port; `proxied` counts
// those that are, which shows the capture sees the traffic.
std::vector<std::string> besidesTheProxy(OuterCapture& capture, int& proxied) {
    const std::string server = std::string(Namespaces::kServer) + "." + std::to_string(NamespacePeers::kVlessPort);
    std::vector<std::string> others;
    proxied = 0;
    for (const std::string& packet : capture.packets()) {
        const bool toServer = packet.find(std::string(" IP ") + Namespaces::kClient + ".") != std::string::npos &&
                              packet.find(" > " + server + ":") != std::string::npos;
        const bool answer = packet.find(" IP " + server + " > " + Namespaces::kClient + ".") != std::string::npos;
        if (!toServer && !answer)
            others.push_back(packet);
        else
            ++proxied;
    }
    return others;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// What a program of the client namespace may try to send over IPv6 around the tunnel, each attempt bounded.
void tryIpv6(const Namespaces& net) {
    const std::string server6 = Namespaces::kServer6;
    EXPECT_NE(net.inClient("curl -sS --max-time 5 http://[" + server6 +
                           "]:" + std::to_string(NamespacePeers::kOriginPort) + "/small"),
              kSmall);
    EXPECT_EQ(net.inClient("ping -6 -c 1 -W 2 " + server6 + " >/dev/null || echo blocked"), "blocked\n");
    static_cast<void>(net.inClient("python3 -c \"import socket; s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); "
                                   "s.sendto(b'leak', ('" +
                                   server6 + "', " + std::to_string(NamespacePeers::kEchoPort) + "))\""));
}

// With a global IPv6 address on the outer interface: in tunnel mode, with the kill switch or without, only the
// proxy connection leaves (strict_route makes IPv6 unreachable); with the kill switch, after SIGKILL nothing does
// (the capture on the outer interface stays empty) until a run reconnects or `kelmora-cli disconnect` takes the
// block away; both give the rules and routes back exactly.
TEST_F(TunnelNamespaceTest, KillSwitchLetsNothingOutAroundTheTunnelOnceTheEngineIsKilledUntilDisconnected) {
    ASSERT_TRUE(net.addIpv6());
    before = net.routing();
    const QStringList run{CliRunner::program(), QStringLiteral("--profile"), cli.profile(), QStringLiteral("run")};
    const std::string direct = "curl -sS --max-time 5 http://" + std::string(Namespaces::kServer) + ":" +
                               std::to_string(NamespacePeers::kOriginPort) + "/small";
    {
        SCOPED_TRACE("tunnel mode alone: IPv6 goes nowhere");
        startEngine(run);
        OuterCapture capture(net, dir, "tunnel");
        ASSERT_TRUE(capture.listening());
        EXPECT_EQ(net.inClient(direct), kSmall) << output();
        tryIpv6(net);
        int proxied = 0;
        EXPECT_EQ(joined(besidesTheProxy(capture, proxied)), "");
        EXPECT_GT(proxied, 0) << "the capture saw no traffic at all: " << readFile(dir.file("tunnel.log"));
        stopEngine(SIGINT);
        EXPECT_EQ(net.routing(), before);
    }
    ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_vpn_kill_switch"),
                       QStringLiteral("true")})
                  .exitCode,
              0);
    {
        SCOPED_TRACE("connected: IPv4 through the tunnel, IPv6 nowhere");
        startEngine(run);
        EXPECT_NE(net.routing().find("9001:"), std::string::npos) << net.routing();
        OuterCapture capture(net, dir, "connected");
        ASSERT_TRUE(capture.listening());
        EXPECT_EQ(net.inClient(direct), kSmall) << output();
        tryIpv6(net);
        int proxied = 0;
        EXPECT_EQ(joined(besidesTheProxy(capture, proxied)), "");
        EXPECT_GT(proxied, 0) << "the capture saw no traffic at all: " << readFile(dir.file("connected.log"));
    }
    {
        SCOPED_TRACE("engine killed: nothing leaves");
        stopEngine(SIGKILL);
        EXPECT_FALSE(net.deviceExists());
        // The connections the kernel closes for the dead process end first.
        QTest::qWait(1000);
        OuterCapture capture(net, dir, "killed");
        ASSERT_TRUE(capture.listening());
        EXPECT_NE(net.inClient(direct), kSmall);
        EXPECT_EQ(net.inClient("getent ahostsv4 origin.test"), "");
        EXPECT_EQ(net.inClient("ping -c 1 -W 2 " + std::string(Namespaces::kServer) + " >/dev/null || echo blocked"),
                  "blocked\n");
        tryIpv6(net);
        EXPECT_EQ(joined(capture.packets()), "");
    }
    {
        SCOPED_TRACE("the next run reconnects and its end takes the block away");
        startEngine(run);
        EXPECT_EQ(net.inClient(direct), kSmall) << output();
        EXPECT_NE(output().find("Трафик без VPN заблокирован"), std::string::npos) << output();
        stopEngine(SIGINT);
        EXPECT_EQ(net.routing(), before);
    }
    {
        SCOPED_TRACE("killed again, then disconnected from the command line");
        startEngine(run);
        stopEngine(SIGKILL);
        EXPECT_NE(net.inClient(direct), kSmall);
        EXPECT_EQ(disconnectInClient(), "Блокировка трафика без VPN снята\n");
        EXPECT_EQ(net.routing(), before);
        EXPECT_EQ(net.inClient(direct), kSmall);
        EXPECT_EQ(disconnectInClient(), "");
    }
}

} // namespace
