#include "support/GoPeers.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace kelmora::engine::test {

namespace {

std::string peerPath(const std::string& name)
{
    return std::string(KELMORA_GO_PEERS_DIR) + "/" + name;
}

// The peers write their ready file once they listen; nullopt when it did not come in time.
nlohmann::json waitForReadyFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string content = readFile(path);
        if (!content.empty())
            return nlohmann::json::parse(content, nullptr, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nlohmann::json();
}

std::uint16_t portOf(const nlohmann::json& ready)
{
    if (!ready.is_object() || !ready.contains("port") || !ready["port"].is_number_unsigned())
        return 0;
    return ready["port"].get<std::uint16_t>();
}

} // namespace

std::string goPeerPath(const std::string& name)
{
    return peerPath(name);
}

nlohmann::json waitForGoPeer(const std::string& readyPath)
{
    return waitForReadyFile(readyPath);
}

std::string missingGoPeers()
{
    for (const char* name : {"tls-peer", "reality-server", "vision-server", "gun-server"}) {
        if (!std::filesystem::exists(peerPath(name)))
            return std::string("the Go peers are not built (") + peerPath(name) +
                   " is missing; scripts/install-go-peers.sh unpacks Go for the build)";
    }
    return {};
}

bool runningUnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

TlsPeer::TlsPeer(const TempDir& dir, const std::string& name, const Options& options)
    : m_certificatePath(dir.file(name + ".pem")), m_logPath(dir.file(name + ".log"))
{
    std::string readyPath = dir.file(name + ".ready");
    std::vector<std::string> arguments{peerPath("tls-peer"), "-ready",          readyPath,
                                       "-cert-out",          m_certificatePath, "-names",
                                       options.names,        "-body",           options.body};
    if (!options.groups.empty())
        arguments.insert(arguments.end(), {"-groups", options.groups});
    if (!options.upstream.empty())
        arguments.insert(arguments.end(), {"-upstream", options.upstream});
    if (options.tls12Only)
        arguments.insert(arguments.end(), {"-max-version", "1.2"});
    if (options.record) {
        m_recordPath = dir.file(name + ".jsonl");
        arguments.insert(arguments.end(), {"-record", m_recordPath});
    }
    m_process = std::make_unique<BackgroundProcess>(arguments, m_logPath);
    m_port = portOf(waitForReadyFile(readyPath));
}

std::vector<nlohmann::json> TlsPeer::records() const
{
    std::vector<nlohmann::json> records;
    std::istringstream lines(readFile(m_recordPath));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            records.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return records;
}

RealityServer::RealityServer(const TempDir& dir, const Options& options) : m_logPath(dir.file("reality-server.log"))
{
    std::string readyPath = dir.file("reality-server.ready");
    std::vector<std::string> arguments{peerPath("reality-server"),
                                       "-ready",
                                       readyPath,
                                       "-dest",
                                       options.dest,
                                       "-upstream",
                                       options.upstream,
                                       "-min-client-ver",
                                       options.minClientVersion};
    if (!options.destCertificate.empty())
        arguments.insert(arguments.end(), {"-dest-roots", options.destCertificate});
    for (const std::string& name : options.serverNames)
        arguments.insert(arguments.end(), {"-server-name", name});
    for (const std::string& id : options.shortIds)
        arguments.insert(arguments.end(), {"-short-id", id});
    if (!options.maxTimeDiff.empty())
        arguments.insert(arguments.end(), {"-max-time-diff", options.maxTimeDiff});
    m_process = std::make_unique<BackgroundProcess>(arguments, m_logPath);
    nlohmann::json ready = waitForReadyFile(readyPath);
    m_port = portOf(ready);
    if (m_port != 0 && ready.contains("public_key") && ready["public_key"].is_string())
        m_publicKey = ready["public_key"].get<std::string>();
}

VisionServer::VisionServer(const TempDir& dir, const Options& options)
    : m_logPath(dir.file("vision-server.log")), m_reportPath(dir.file("vision-server.jsonl"))
{
    std::string readyPath = dir.file("vision-server.ready");
    std::vector<std::string> arguments{
        peerPath("vision-server"), "-ready", readyPath, "-uuid", options.uuid, "-report", m_reportPath};
    if (options.reality) {
        arguments.insert(arguments.end(), {"-security", "reality", "-dest", options.dest});
        if (!options.destCertificate.empty())
            arguments.insert(arguments.end(), {"-dest-roots", options.destCertificate});
    } else {
        arguments.insert(arguments.end(), {"-security", "tls", "-cert-out", dir.file("vision-server.pem")});
    }
    if (options.allowPlain)
        arguments.push_back("-allow-plain");
    if (options.tls12Only)
        arguments.push_back("-tls12");
    m_process = std::make_unique<BackgroundProcess>(arguments, m_logPath);
    nlohmann::json ready = waitForReadyFile(readyPath);
    m_port = portOf(ready);
    if (m_port != 0 && ready.contains("public_key") && ready["public_key"].is_string())
        m_publicKey = ready["public_key"].get<std::string>();
}

std::vector<nlohmann::json> VisionServer::reports() const
{
    std::vector<nlohmann::json> reports;
    std::istringstream lines(readFile(m_reportPath));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            reports.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return reports;
}

} // namespace kelmora::engine::test
