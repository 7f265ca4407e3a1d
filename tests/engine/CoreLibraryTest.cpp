#include "support/LocalServers.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>

namespace kelmora::engine::test {
namespace {

// The library as the application loads it: by path, through its C entries only.
class CoreLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        m_handle = dlopen(KELMORA_TEST_LIBCORE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        m_setup = reinterpret_cast<Setup>(dlsym(m_handle, "setup"));
        m_start = reinterpret_cast<Start>(dlsym(m_handle, "start"));
        m_stop = reinterpret_cast<Call>(dlsym(m_handle, "stop"));
        m_version = reinterpret_cast<Call>(dlsym(m_handle, "getSingBoxVersion"));
        m_init = reinterpret_cast<Init>(dlsym(m_handle, "kelmoraBridgeInit"));
        ASSERT_TRUE(m_setup && m_start && m_stop && m_version && m_init);
    }
    void TearDown() override
    {
        if (m_stop)
            m_stop();
    }

    using Setup = const char* (*)(const char*, const char*, const char*, const char*);
    using Start = const char* (*)(const char*);
    using Call = const char* (*)();
    using Init = void (*)(void*);
    void* m_handle = nullptr;
    Setup m_setup = nullptr;
    Start m_start = nullptr;
    Call m_stop = nullptr;
    Call m_version = nullptr;
    Init m_init = nullptr;
};

TEST_F(CoreLibrary, ExportsOnlyTheCEntries)
{
    EXPECT_EQ(dlsym(m_handle, "_ZN7kelmora6engine3Log6sharedEv"), nullptr);
    auto symbols = runProcess({"nm", "-D", "--defined-only", KELMORA_TEST_LIBCORE});
    for (std::size_t start = 0; start < symbols.output.size();) {
        std::size_t end = symbols.output.find('\n', start);
        std::string line = symbols.output.substr(start, end - start);
        start = end == std::string::npos ? symbols.output.size() : end + 1;
        std::string name = line.substr(line.rfind(' ') + 1);
        bool entry = name == "setup" || name == "start" || name == "stop" || name == "getSingBoxVersion" ||
                     name == "kelmoraBridgeInit" || name == "urlTest" || name == "getTraffic" ||
                     name == "cancelUrlTest";
        bool text = line.find(" T ") != std::string::npos;
        EXPECT_TRUE(!text || entry) << line;
    }
}

TEST_F(CoreLibrary, StartsServesAndStopsADocument)
{
    m_init(nullptr);
    TempDir dir;
    EXPECT_STREQ(m_setup(dir.path().c_str(), dir.path().c_str(), dir.path().c_str(), "warn"), "");
    EXPECT_NE(std::string(m_version()).find("sing-box 1.10"), std::string::npos);

    EXPECT_NE(std::string(m_start(dir.file("missing.json").c_str())), "");
    dir.write("tun.json", R"({"inbounds": [{"type": "tun", "tag": "tun-in"}], "outbounds": [{"type": "direct",
        "tag": "direct"}]})");
    EXPECT_NE(std::string(m_start(dir.file("tun.json").c_str())).find("\"address\" is required"), std::string::npos);

    HttpTestServer origin;
    unsigned short port = freePort();
    dir.write("connection.json", R"({"log": {"level": "warn"},
        "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": )" +
                                     std::to_string(port) + R"(, "sniff": true, "sniff_override_destination": false,
                      "users": [], "set_system_proxy": false}],
        "outbounds": [{"type": "direct", "tag": "direct"}], "route": {"final": "direct"}})");
    ASSERT_STREQ(m_start(dir.file("connection.json").c_str()), "");
    auto result = runProcess({"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
                              "socks5h://127.0.0.1:" + std::to_string(port),
                              "http://127.0.0.1:" + std::to_string(origin.port()) + "/bytes/100"});
    EXPECT_EQ(result.output, patternBody(100));
    EXPECT_STREQ(m_stop(), "");
    EXPECT_FALSE(waitForPort(port, std::chrono::milliseconds(200)));
}

} // namespace
} // namespace kelmora::engine::test
