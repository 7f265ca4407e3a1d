#include "support/Namespaces.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace kelmora::engine::test {

namespace {

std::string shell(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return runProcess({"sh", "-c", command + " 2>&1"}, limit).output;
}

bool shellOk(const std::string& command)
{
    return runProcess({"sh", "-c", command + " >/dev/null 2>&1"}).exitCode == 0;
}

} // namespace

Namespaces::Namespaces()
    : m_server("kt-srv-" + std::to_string(::getpid())), m_client("kt-cli-" + std::to_string(::getpid())),
      m_etc("/etc/netns/" + m_client)
{
    const std::string s = "ip -n " + m_server + " ";
    const std::string c = "ip -n " + m_client + " ";
    // Without duplicate address detection the veth's IPv6 link-local address and its route appear at once.
    const std::string noDad = " sysctl -qw net.ipv6.conf.default.accept_dad=0";
    m_ok = shellOk("ip netns add " + m_server) && shellOk("ip netns add " + m_client) &&
           shellOk("ip netns exec " + m_server + noDad) && shellOk("ip netns exec " + m_client + noDad) &&
           shellOk(c + "link add veth0 type veth peer name veth0 netns " + m_server) &&
           shellOk(s + "addr add " + kServer + "/24 dev veth0") && shellOk(s + "link set veth0 up") &&
           shellOk(s + "link set lo up") && shellOk(c + "addr add " + kClient + "/24 dev veth0") &&
           shellOk(c + "link set veth0 up") && shellOk(c + "link set lo up") &&
           shellOk(c + "route add default via " + kServer) && shellOk("mkdir -p " + m_etc);
    std::ofstream(m_etc + "/resolv.conf") << "nameserver " << kServer << "\n";
}

Namespaces::~Namespaces()
{
    shell("ip netns del " + m_client);
    shell("ip netns del " + m_server);
    shell("rm -rf " + m_etc);
}

bool Namespaces::addIpv6() const
{
    const std::string s = "ip -n " + m_server + " ";
    const std::string c = "ip -n " + m_client + " ";
    return shellOk(s + "-6 addr add " + kServer6 + "/64 dev veth0 nodad") &&
           shellOk(c + "-6 addr add " + kClient6 + "/64 dev veth0 nodad") &&
           shellOk(c + "-6 route add default via " + kServer6) && settle();
}

OuterCapture::OuterCapture(const Namespaces& net, const TempDir& dir, const std::string& name)
    : m_file(dir.file(name + ".pcap")), m_log(dir.file(name + ".log"))
{
    // Each packet handed over and written as it comes (--immediate-mode, -U), so none waits in a buffer when the
    // capture ends.
    m_process = std::make_unique<BackgroundProcess>(std::vector<std::string>{"ip", "netns", "exec", net.client(),
                                                                             "tcpdump", "-i", "veth0", "-n",
                                                                             "--immediate-mode", "-U", "-w", m_file},
                                                    m_log);
    for (int i = 0; i < 100 && !m_listening; ++i) {
        m_listening = readFile(m_log).find("listening on veth0") != std::string::npos;
        if (!m_listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> OuterCapture::packets()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m_process.reset();
    std::vector<std::string> lines;
    const std::string text = shell("tcpdump -n -tt -r " + m_file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const bool upkeep = line.empty() || line.find("reading from file") == 0 ||
                            line.find(" ARP,") != std::string::npos || line.find("neighbor s") != std::string::npos ||
                            line.find("neighbor a") != std::string::npos ||
                            line.find("router solicitation") != std::string::npos ||
                            line.find("multicast listener") != std::string::npos;
        if (!upkeep)
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Namespaces::inServer(std::vector<std::string> arguments) const
{
    arguments.insert(arguments.begin(), {"ip", "netns", "exec", m_server});
    return arguments;
}

std::string Namespaces::inClient(const std::string& command) const
{
    return runProcess({"ip", "netns", "exec", m_client, "sh", "-c", command + " 2>&1"}, std::chrono::seconds(300))
        .output;
}

std::string Namespaces::routing() const
{
    const std::string c = "ip -n " + m_client;
    return shell(c + " -4 rule show; " + c + " -6 rule show; " + c + " -4 route show table all; " + c +
                 " -6 route show table all; " + c + " link show");
}

bool Namespaces::deviceExists() const
{
    return shellOk("ip -n " + m_client + " link show kelmora");
}

bool Namespaces::tunnelUp() const
{
    return shell("ip -n " + m_client + " rule show").find("lookup 2022") != std::string::npos && deviceExists();
}

bool Namespaces::settle() const
{
    for (int i = 0; i < 100; ++i) {
        if (shell("ip -n " + m_client + " -6 addr show tentative").empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

NamespacePeers::NamespacePeers(const Namespaces& net, const TempDir& dir) : m_dir(dir)
{
    nlohmann::ordered_json v2ray = {{"log", {{"loglevel", "warning"}, {"access", dir.file("access.log")}}},
                                    {"inbounds",
                                     {{{"listen", Namespaces::kServer},
                                       {"port", kVlessPort},
                                       {"protocol", "vless"},
                                       {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}},
                                       {"streamSettings", {{"network", "tcp"}}}}}},
                                    {"outbounds", {{{"protocol", "freedom"}}}}};
    dir.write("v2ray.json", v2ray.dump(2));
    m_processes.push_back(std::make_unique<BackgroundProcess>(
        net.inServer({"v2ray", "-config", dir.file("v2ray.json")}), dir.file("v2ray.log")));
    m_processes.push_back(std::make_unique<BackgroundProcess>(
        net.inServer({"ss-server", "-s", Namespaces::kServer, "-p", std::to_string(kShadowsocksPort), "-k",
                      kShadowsocksPassword, "-m", "aes-256-gcm", "-u"})));
    m_processes.push_back(std::make_unique<BackgroundProcess>(
        net.inServer({"python3", KELMORA_NAMESPACE_PEERS, Namespaces::kServer, std::to_string(kOriginPort), dir.path(),
                      Namespaces::kServer, dir.file("dns.log")}),
        dir.file("peers.log")));
    m_ready = true;
    for (int port : {kVlessPort, kShadowsocksPort, kOriginPort}) {
        m_ready =
            m_ready && net.inClient(std::string("timeout 20 bash -c 'until echo > /dev/tcp/") + Namespaces::kServer +
                                    "/" + std::to_string(port) + "; do sleep 0.1; done' && echo up") == "up\n";
    }
}

std::string NamespacePeers::accessLog() const
{
    return readFile(m_dir.file("access.log"));
}

std::string NamespacePeers::output() const
{
    return readFile(m_dir.file("v2ray.log")) + readFile(m_dir.file("peers.log"));
}

int NamespacePeers::accessLines() const
{
    // The readiness probes show as rejected requests; only carried connections count.
    std::string log = accessLog();
    int count = 0;
    for (std::size_t at = log.find(" accepted "); at != std::string::npos; at = log.find(" accepted ", at + 1))
        ++count;
    return count;
}

std::string NamespacePeers::shadowsocksOutbound()
{
    return nlohmann::ordered_json{{"type", "shadowsocks"},         {"tag", "main"},
                                  {"server", Namespaces::kServer}, {"server_port", kShadowsocksPort},
                                  {"method", "aes-256-gcm"},       {"password", kShadowsocksPassword}}
        .dump();
}

} // namespace kelmora::engine::test
