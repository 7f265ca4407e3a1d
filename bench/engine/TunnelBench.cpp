// Tunnel mode beside the mixed inbound on the same path, in network namespaces made here (needs root):
//
//   bench_engine_tunnel [mebibytes [runs [mtu]]]
//
// The engine runs in the client namespace, in turns with a mixed inbound (curl through it as a SOCKS5 proxy), with
// the TUN inbound (curl with no proxy settings) and with the TUN inbound whose stack rewrites every packet itself
// (KELMORA_TUN_REWRITE=stack, the kernel's rewrite of the bulk of each flow left out), all with VLESS to v2ray in
// the server namespace, which fetches a file of that size from an HTTP origin next to it; each run starts the
// engine afresh. The device's MTU is the program's 1492 unless given. Prints the median MiB/s and the engine process's CPU seconds per GiB (/proc/PID/stat) of each and
// their ratios to the mixed inbound; the budgets are tunnel >= 0.9 x mixed in throughput and <= 1.5 x its CPU per
// GiB.

#include "support/Namespaces.h"
#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kelmora::engine::test;
using Json = nlohmann::ordered_json;

namespace {

Json document(bool tunnel, int mtu)
{
    Json inbound =
        tunnel
            ? Json{{"type", "tun"}, {"tag", "tun-in"},    {"interface_name", "kelmora"}, {"address", {"172.16.0.1/30"}},
                   {"mtu", mtu},    {"auto_route", true}, {"strict_route", true},        {"stack", "system"},
                   {"sniff", true}}
            : Json{{"type", "mixed"},
                   {"tag", "mixed-in"},
                   {"listen", "127.0.0.1"},
                   {"listen_port", 12399},
                   {"sniff", true}};
    return {{"log", {{"level", "error"}}},
            {"dns", {{"servers", {{{"tag", "dns"}, {"address", Namespaces::kServer}, {"detour", "direct"}}}}}},
            {"inbounds", {inbound}},
            {"outbounds",
             {{{"type", "vless"},
               {"tag", "main"},
               {"server", Namespaces::kServer},
               {"server_port", NamespacePeers::kVlessPort},
               {"uuid", NamespacePeers::kUuid}},
              {{"type", "direct"}, {"tag", "direct"}},
              {{"type", "dns"}, {"tag", "dns-out"}}}},
            {"route", {{"rules", {{{"port", {53}}, {"outbound", "dns-out"}}}}, {"final", "main"}}}};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Seconds of CPU (user and system) the process has used.
double cpuSeconds(int pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 3 to 13 come first: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt, cmajflt.
    for (int i = 0; i < 11; ++i)
        fields >> field;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether the process holds a BPF link (the kernel's rewrite attached to the device).
bool holdsBpfLink(int pid)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() == "anon_inode:bpf_link")
            return true;
    }
    return false;
}

struct Sample {
    double mibPerSecond = 0;
    double cpuPerGib = 0;
    bool kernelRewrite = false;
};

enum class Mode { Mixed, Tunnel, TunnelStackOnly };

// One transfer through an engine started afresh on the mixed or the tunnel document.
Sample measure(const Namespaces& net, const TempDir& dir, Mode mode, std::uint64_t bytes, int mtu)
{
    const bool tunnel = mode != Mode::Mixed;
    const std::string path = dir.file(tunnel ? "tunnel.json" : "mixed.json");
    const std::string log = dir.file(tunnel ? "tunnel.log" : "mixed.log");
    std::ofstream(path) << document(tunnel, mtu).dump(2);
    std::ofstream(log, std::ios::trunc).flush();
    std::vector<std::string> command{"ip", "netns", "exec", net.client()};
    if (mode == Mode::TunnelStackOnly)
        command.insert(command.end(), {"env", "KELMORA_TUN_REWRITE=stack"});
    command.insert(command.end(), {KELMORA_ENGINE_RUNNER, path});
    BackgroundProcess engine(command, log);
    for (int i = 0; i < 100 && readFile(log).find("started") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 100 && tunnel && !net.tunnelUp(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string proxy = tunnel ? "" : " --socks5-hostname 127.0.0.1:12399";
    const bool kernelRewrite = tunnel && holdsBpfLink(engine.pid());
    const double before = cpuSeconds(engine.pid());
    std::string result =
        net.inClient("curl -sS -o /dev/null -w '%{size_download} %{speed_download}'" + proxy + " http://" +
                     Namespaces::kServer + ":" + std::to_string(NamespacePeers::kOriginPort) + "/blob");
    const double used = cpuSeconds(engine.pid()) - before;
    unsigned long long size = 0;
    double speed = 0;
    if (std::sscanf(result.c_str(), "%llu %lf", &size, &speed) != 2 || size != bytes) {
        std::fprintf(stderr, "%s transfer failed: %s\n", tunnel ? "tunnel" : "mixed", result.c_str());
        return {};
    }
    return {speed / (1024.0 * 1024.0), used / (static_cast<double>(bytes) / (1u << 30)), kernelRewrite};
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_engine_tunnel needs root: it makes network namespaces and a TUN device\n");
        return 1;
    }
    const std::uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 512;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    const int mtu = argc > 3 ? std::stoi(argv[3]) : 1492;
    Namespaces net;
    TempDir dir;
    if (!net.ok()) {
        std::fprintf(stderr, "could not make the namespaces\n");
        return 1;
    }
    const std::uint64_t bytes = mebibytes << 20;
    runProcess({"sh", "-c", "head -c " + std::to_string(bytes) + " /dev/zero > " + dir.file("blob")});
    NamespacePeers peers(net, dir);
    if (!peers.ready()) {
        std::fprintf(stderr, "the peers did not start: %s\n", peers.output().c_str());
        return 1;
    }
    const char* names[] = {"mixed inbound (SOCKS5)", "tunnel (system stack)", "tunnel, stack rewrites all"};
    std::vector<double> speed[3], cpu[3];
    bool kernelRewrite = true;
    for (int run = 0; run < runs; ++run) {
        // The three take turns, starting with another one each run, so that a passing load hits them alike.
        for (int turn = 0; turn < 3; ++turn) {
            const int mode = (run + turn) % 3;
            const Sample sample = measure(net, dir, static_cast<Mode>(mode), bytes, mtu);
            if (sample.mibPerSecond <= 0)
                return 1;
            if (mode == static_cast<int>(Mode::Tunnel))
                kernelRewrite = kernelRewrite && sample.kernelRewrite;
            speed[mode].push_back(sample.mibPerSecond);
            cpu[mode].push_back(sample.cpuPerGib);
        }
    }
    std::printf("%-28s %10s %14s %10s %10s\n", "path (VLESS, v2ray server)", "MiB/s", "CPU s/GiB", "x MiB/s", "x CPU");
    const double mixed = median(speed[0]), mixedCpu = median(cpu[0]);
    for (int mode = 0; mode < 3; ++mode) {
        const double mibPerSecond = median(speed[mode]), cpuPerGib = median(cpu[mode]);
        std::printf("%-28s %10.1f %14.2f %10.2f %10.2f\n", names[mode], mibPerSecond, cpuPerGib,
                    mixed > 0 ? mibPerSecond / mixed : 0.0, mixedCpu > 0 ? cpuPerGib / mixedCpu : 0.0);
    }
    std::printf("tunnel / mixed: throughput %.2f (budget >= 0.90), CPU per GiB %.2f (budget <= 1.50); median of %d, "
                "taking turns; MTU %d; the kernel's rewrite %s\n",
                mixed > 0 ? median(speed[1]) / mixed : 0.0, mixedCpu > 0 ? median(cpu[1]) / mixedCpu : 0.0, runs, mtu,
                kernelRewrite ? "attached in every run" : "NOT attached in some run");
    return 0;
}
