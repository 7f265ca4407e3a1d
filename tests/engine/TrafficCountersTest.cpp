#include "support/EngineHarness.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// Within 1 % of the payload: the request and answer heads are all that may come on top.
void expectNear(std::uint64_t counted, std::uint64_t payload)
{
    EXPECT_GE(counted, payload);
    EXPECT_LE(static_cast<double>(counted), static_cast<double>(payload) * 1.01);
}

TEST(TrafficCounters, FollowATransferThroughTheEngine)
{
    TempDir dir;
    V2rayServer v2ray(dir, {{"vless", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    EngineHarness harness;
    harness.startProxying({{"type", "vless"},
                           {"tag", "main"},
                           {"server", "127.0.0.1"},
                           {"server_port", v2ray.port("vless")},
                           {"uuid", V2rayServer::kUuid}});
    EXPECT_EQ(harness.traffic().uplink.load(), 0u);
    EXPECT_EQ(harness.traffic().downlink.load(), 0u);

    constexpr std::uint64_t kDown = 4 * 1024 * 1024;
    constexpr std::uint64_t kUp = 3 * 1024 * 1024;
    const std::string proxy = "127.0.0.1:" + std::to_string(harness.port());
    // The origin sends slowly, so the counters can be read while the download runs.
    auto download = std::async(std::launch::async, [&] {
        return runProcess({"curl", "-sS", "-o", "/dev/null", "--socks5-hostname", proxy,
                           harness.url("127.0.0.1", "/drip/" + std::to_string(kDown))});
    });
    std::uint64_t seen = 0;
    while (download.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready && seen == 0)
        seen = harness.traffic().downlink.load();
    EXPECT_GT(seen, 0u) << "nothing counted while the download ran";
    EXPECT_EQ(download.get().exitCode, 0);
    std::uint64_t downAfterDownload = harness.traffic().downlink.load();
    expectNear(downAfterDownload, kDown);
    EXPECT_LT(seen, downAfterDownload);

    dir.write("upload.bin", std::string(kUp, 'u'));
    auto upload = runProcess({"curl", "-sS", "-f", "-o", "/dev/null", "-H", "Expect:", "--data-binary",
                              "@" + dir.file("upload.bin"), "--socks5-hostname", proxy,
                              harness.url("127.0.0.1", "/sink/" + std::to_string(kUp))});
    EXPECT_EQ(upload.exitCode, 0) << upload.output;
    expectNear(harness.traffic().uplink.load(), kUp);

    // A new start begins from zero.
    harness.stop();
    harness.start();
    EXPECT_EQ(harness.traffic().uplink.load(), 0u);
    EXPECT_EQ(harness.traffic().downlink.load(), 0u);
}

} // namespace
} // namespace kelmora::engine::test
