// Tunnel mode beside the mixed inbound on the same path, in network namespaces made here (needs root):
//
//   bench_engine_tunnel [mebibytes [runs]]
//
// The engine runs in the client namespace twice, once with a mixed inbound (curl through it as a SOCKS5 proxy) and
// once with the TUN inbound (curl with no proxy settings), both with VLESS to v2ray in the server namespace, which
// fetches a file of that size from an HTTP origin next to it. Prints the median MiB/s of each and their ratio;
// the budget is tunnel >= 0.8 x mixed.

#include "support/Namespaces.h"
#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kelmora::engine::test;
using Json = nlohmann::ordered_json;

namespace {

Json document(bool tunnel)
{
    Json inbound = tunnel ? Json{{"type", "tun"},           {"tag", "tun-in"},          {"interface_name", "kelmora"},
                                 {"address", {"172.16.0.1/30"}}, {"mtu", 1492},          {"auto_route", true},
                                 {"strict_route", true},    {"stack", "system"},        {"sniff", true}}
                          : Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"},
                                 {"listen_port", 12399}, {"sniff", true}};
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

// MiB/s of `runs` transfers through the engine started on `kind`'s document.
double measure(const Namespaces& net, const TempDir& dir, bool tunnel, int runs, std::uint64_t bytes)
{
    const std::string path = dir.file(tunnel ? "tunnel.json" : "mixed.json");
    std::ofstream(path) << document(tunnel).dump(2);
    BackgroundProcess engine({"ip", "netns", "exec", net.client(), KELMORA_ENGINE_RUNNER, path},
                             dir.file(tunnel ? "tunnel.log" : "mixed.log"));
    for (int i = 0; i < 100 && !(tunnel ? net.tunnelUp() : readFile(dir.file("mixed.log")).find("started") != std::string::npos); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string proxy = tunnel ? "" : " --socks5-hostname 127.0.0.1:12399";
    std::vector<double> speeds;
    for (int run = 0; run < runs; ++run) {
        std::string result = net.inClient("curl -sS -o /dev/null -w '%{size_download} %{speed_download}'" + proxy +
                                          " http://" + Namespaces::kServer + ":" +
                                          std::to_string(NamespacePeers::kOriginPort) + "/blob");
        unsigned long long size = 0;
        double speed = 0;
        if (std::sscanf(result.c_str(), "%llu %lf", &size, &speed) != 2 || size != bytes) {
            std::fprintf(stderr, "%s transfer failed: %s\n", tunnel ? "tunnel" : "mixed", result.c_str());
            return 0;
        }
        speeds.push_back(speed / (1024.0 * 1024.0));
    }
    return median(speeds);
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_engine_tunnel needs root: it makes network namespaces and a TUN device\n");
        return 1;
    }
    const std::uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 512;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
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
    const double mixed = measure(net, dir, false, runs, bytes);
    const double tunnel = measure(net, dir, true, runs, bytes);
    std::printf("%-28s %10s\n", "path (VLESS, v2ray server)", "MiB/s");
    std::printf("%-28s %10.1f\n", "mixed inbound (SOCKS5)", mixed);
    std::printf("%-28s %10.1f\n", "tunnel (system stack)", tunnel);
    std::printf("tunnel / mixed = %.2f (budget >= 0.80)\n", mixed > 0 ? tunnel / mixed : 0.0);
    return mixed > 0 && tunnel > 0 ? 0 : 1;
}
