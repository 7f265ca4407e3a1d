#pragma once

#include "support/GoPeers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine::test {

// Real servers on loopback behind one share link of each kind providers hand out: VLESS over REALITY with and
// without the Vision flow, VLESS over TLS with it, VLESS, VMess and Trojan over gRPC with TLS, VLESS over HTTP/2, and
// the three Shadowsocks 2022 methods. Debian's v2ray serves the VLESS, VMess, Trojan and HTTP/2 inbounds (behind the
// REALITY server library and our gun server where v2ray lacks the layer); the Vision and Shadowsocks 2022 servers are
// the Go peers of tests/peers. Every server forwards to whichever loopback target the client names.
class EveryKindOfLink {
public:
    struct Entry {
        std::string name; // the link's remarks, as the program shows them
        std::string link;
    };

    EveryKindOfLink();
    ~EveryKindOfLink();
    EveryKindOfLink(const EveryKindOfLink&) = delete;
    EveryKindOfLink& operator=(const EveryKindOfLink&) = delete;

    // False when a server did not start; output() then says which and why.
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] const std::string& output() const { return m_output; }
    // One entry per kind, in the order above.
    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    // The subscription body: the links one to a line.
    [[nodiscard]] std::string body() const;

    // The servers, for a test's proof that traffic went through one of them.
    [[nodiscard]] const VisionServer& realityVision() const { return *m_realityVision; }
    [[nodiscard]] const GunServer& gun() const { return *m_gun; }
    [[nodiscard]] const V2rayServer& v2ray() const { return *m_v2ray; }

private:
    TempDir m_dir;
    TempDir m_siteDir;
    TempDir m_visionDir;
    TempDir m_realityVisionDir;
    TempDir m_realityDir;
    TestCertificate m_certificate;
    std::unique_ptr<V2rayServer> m_v2ray;
    std::unique_ptr<GunServer> m_gun;
    std::unique_ptr<TlsPeer> m_camouflage;
    std::unique_ptr<VisionServer> m_visionTls;
    std::unique_ptr<VisionServer> m_realityVision;
    std::unique_ptr<RealityServer> m_reality;
    std::vector<std::unique_ptr<Ss2022Server>> m_ss2022;
    std::vector<Entry> m_entries;
    std::string m_output;
    bool m_ready = false;
};

} // namespace kelmora::engine::test
