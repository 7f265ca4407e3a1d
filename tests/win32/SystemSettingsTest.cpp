#include "KillSwitch.h"
#include "Platform.h"
#include "Win32TestSupport.h"
#include "win32/InternetProxy.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <gtest/gtest.h>

namespace {

const std::wstring internetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring storedText(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

std::wstring runningProgram() {
    wchar_t path[MAX_PATH];
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

} // namespace

class SystemProxy : public testing::Test {
protected:
    SavedRegistryValue m_enable{HKEY_CURRENT_USER, internetSettings, L"ProxyEnable"};
    SavedRegistryValue m_server{HKEY_CURRENT_USER, internetSettings, L"ProxyServer"};
};

TEST_F(SystemProxy, OnlyTheNumberOneIsOn) {
    const DWORD one = 1;
    const DWORD zero = 0;
    const DWORD two = 2;
    const std::uint64_t wideOne = 1;
    const wchar_t textOne[] = L"1";
    struct Case {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
        bool on;
    };
    const Case cases[] = {
        {"32-bit 1", REG_DWORD, &one, sizeof(one), true},    {"32-bit 0", REG_DWORD, &zero, sizeof(zero), false},
        {"32-bit 2", REG_DWORD, &two, sizeof(two), false},   {"64-bit 1", REG_QWORD, &wideOne, 8, true},
        {"text 1", REG_SZ, textOne, sizeof(textOne), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable", c.type, c.data, c.size));
        EXPECT_EQ(platform::isSystemProxyEnabled(), c.on) << c.name;
    }
    deleteRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable");
    EXPECT_FALSE(platform::isSystemProxyEnabled()) << "absent";
}

TEST_F(SystemProxy, DisablingWritesZeroAndLeavesTheServerAlone) {
    const DWORD one = 1;
    ASSERT_TRUE(writeRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable", REG_DWORD, &one, 4));
    ASSERT_TRUE(writeRegistryText(HKEY_CURRENT_USER, internetSettings, L"ProxyServer", L"127.0.0.1:8080"));
    ASSERT_TRUE(platform::isSystemProxyEnabled());

    platform::disableSystemProxy();

    EXPECT_FALSE(platform::isSystemProxyEnabled());
    const auto enable = readRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable");
    ASSERT_TRUE(enable.has_value());
    EXPECT_EQ(enable->first, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(enable->second, std::vector<BYTE>(4, 0));
    const auto server = readRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyServer");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(storedText(server->second), L"127.0.0.1:8080");

    deleteRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable");
    platform::disableSystemProxy(); // creates the value when it is absent
    EXPECT_TRUE(readRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable").has_value());
}

// What a run that was terminated leaves: the Internet Settings on our port and, when it got that far, its record
// of what was there before. The next start puts that back, or switches the proxy off, and never brings our port
// back; a record held by a live instance, or settings that point elsewhere, are left alone.
TEST_F(SystemProxy, ALeftOverProxyOnOurPortIsPutBackFromTheRecordAtStart) {
    namespace ip = platform::internet_proxy;
    SavedRegistryValue overrides{HKEY_CURRENT_USER, internetSettings, L"ProxyOverride"};
    const TempFolder folder;
    const std::string working = [&] {
        std::string narrow;
        for (wchar_t c : folder.path())
            narrow += static_cast<char>(c);
        return narrow;
    }();
    const auto text = [](const wchar_t* name, const std::wstring& content) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(content.c_str());
        return ip::Value{name, true, REG_SZ,
                         std::vector<unsigned char>(bytes, bytes + (content.size() + 1) * sizeof(wchar_t))};
    };
    const auto number = [](std::uint32_t value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        return ip::Value{L"ProxyEnable", true, REG_DWORD, std::vector<unsigned char>(bytes, bytes + 4)};
    };
    const ip::Snapshot users{
        {number(1), text(L"ProxyServer", L"corp.example:3128"), text(L"ProxyOverride", L"*.corp.example")}};
    const ip::Snapshot nothing{{ip::Value{L"ProxyEnable"}, ip::Value{L"ProxyServer"}, ip::Value{L"ProxyOverride"}}};
    const ip::Snapshot ours{{number(1), text(L"ProxyServer", L"127.0.0.1:12334"), text(L"ProxyOverride", L"<local>")}};
    const ip::Endpoint own = ip::ownEndpoint();
    const std::wstring record = folder.path() + L"\\system-proxy.saved";

    enum class Holder { None, Dead, Live };
    struct Case {
        const char* name;
        ip::Snapshot now;
        Holder holder;
        ip::Snapshot recorded;
        std::optional<ip::Snapshot> expected; // none: switched off, the rest as it was
        bool reported;
    };
    const Case cases[] = {
        {"the user's own proxy recorded", ours, Holder::Dead, users, users, true},
        {"nothing recorded as there", ours, Holder::Dead, nothing, nothing, true},
        {"no record", ours, Holder::None, {}, std::nullopt, true},
        {"a record of our own port", ours, Holder::Dead, ours, std::nullopt, true},
        {"a record a live instance holds", ours, Holder::Live, users, ours, false},
        {"pointing elsewhere", users, Holder::Dead, nothing, users, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(ip::putBack(c.now, ip::Endpoint{"0.0.0.0", 1}, error)) << error;
        std::optional<ip::Record> live;
        if (c.holder == Holder::Dead) {
            const std::string body = ip::encode(c.recorded, own);
            HANDLE file = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
            CloseHandle(file);
        } else if (c.holder == Holder::Live) {
            live.emplace(working);
            ASSERT_TRUE(live->write(c.recorded, own, error)) << error;
        }

        const std::string line = platform::recoverSystemProxy(working);

        EXPECT_EQ(!line.empty(), c.reported) << line;
        ip::Snapshot after;
        ASSERT_TRUE(ip::capture(after, error)) << error;
        if (c.expected) {
            EXPECT_TRUE(after.values == c.expected->values);
        } else {
            EXPECT_FALSE(platform::isSystemProxyEnabled());
            EXPECT_TRUE(after.values[1] == c.now.values[1]);
        }
        EXPECT_EQ(GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES, c.holder == Holder::Live);
        if (live)
            live->release();
        EXPECT_EQ(GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST(InternetProxyRecord, ReadsBackWhatItWrites) {
    namespace ip = platform::internet_proxy;
    const ip::Snapshot snapshot{{ip::Value{L"ProxyEnable", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
                                 ip::Value{L"ProxyServer", true, REG_EXPAND_SZ, {'%', 0, 0, 0}},
                                 ip::Value{L"ProxyOverride"}}};
    ip::Snapshot read;
    ip::Endpoint endpoint;
    ASSERT_TRUE(ip::decode(ip::encode(snapshot, {"::1", 12334}), read, endpoint));
    EXPECT_TRUE(read.values == snapshot.values);
    EXPECT_EQ(endpoint, (ip::Endpoint{"::1", 12334}));
    EXPECT_EQ(ip::serverText(endpoint), L"[::1]:12334");
    for (const char* broken : {"", "kelmora-internet-proxy 1\nendpoint 127.0.0.1 0\n",
                               "kelmora-internet-proxy 1\nendpoint 127.0.0.1 1\nabsent ProxyEnable\n",
                               "kelmora-internet-proxy 1\nendpoint 127.0.0.1 1\nvalue ProxyEnable 4 0g\n"})
        EXPECT_FALSE(ip::decode(broken, read, endpoint)) << broken;
}

// Wine has no base filtering engine (FwpmEngineOpen0 refuses), so under wine this shows that a block which cannot
// be placed says why and holds nothing; on Windows, run as administrator, it places and takes away the filters and
// holds the lock meanwhile. Whether the filters block traffic is known only on Windows.
TEST(KillSwitch, PlacesAndTakesAwayTheFiltersAndHoldsItsLockMeanwhile) {
    const TempFolder folder;
    std::string working;
    for (wchar_t c : folder.path())
        working += static_cast<char>(c);
    const std::wstring lock = folder.path() + L"\\kill-switch.lock";
    platform::KillSwitch block(working);
    std::string error;
    if (!block.engage(error)) {
        EXPECT_TRUE(platform::runsUnderWine()) << error;
        EXPECT_EQ(error.rfind("kill switch: open the filtering engine: 0x", 0), 0u) << error;
        EXPECT_FALSE(block.held());
        EXPECT_EQ(GetFileAttributesW(lock.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_FALSE(platform::KillSwitch::inPlace());
        return;
    }
    EXPECT_TRUE(block.held());
    EXPECT_EQ(CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(platform::KillSwitch::leftBehind(working));
    ASSERT_TRUE(block.release(error)) << error;
    EXPECT_FALSE(block.held());
    EXPECT_EQ(GetFileAttributesW(lock.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(platform::KillSwitch::leftBehind(working));
}

class AutoStart : public testing::Test {
protected:
    SavedRegistryValue m_entry{HKEY_CURRENT_USER, runKey, L"Kelmora"};
};

TEST_F(AutoStart, RoundTripHoldsTheQuotedRunningProgram) {
    deleteRegistryValue(HKEY_CURRENT_USER, runKey, L"Kelmora");
    EXPECT_FALSE(platform::isAutoStartEnabled());

    platform::setAutoStart(true);
    platform::setAutoStart(true);
    EXPECT_TRUE(platform::isAutoStartEnabled());
    const auto entry = readRegistryValue(HKEY_CURRENT_USER, runKey, L"Kelmora");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(storedText(entry->second), L"\"" + runningProgram() + L"\"");

    platform::setAutoStart(false);
    EXPECT_FALSE(platform::isAutoStartEnabled());
    EXPECT_FALSE(readRegistryValue(HKEY_CURRENT_USER, runKey, L"Kelmora").has_value());
}

TEST_F(AutoStart, RemovingAMissingEntryFailsWithTheSystemError) {
    deleteRegistryValue(HKEY_CURRENT_USER, runKey, L"Kelmora");
    try {
        platform::setAutoStart(false);
        FAIL() << "no error";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(std::string(error.what()).find("(2)"), std::string::npos) << error.what();
    }
}

TEST_F(AutoStart, AnEntryOfAnotherProgramCountsAsEnabled) {
    ASSERT_TRUE(writeRegistryText(HKEY_CURRENT_USER, runKey, L"Kelmora", L"C:\\Elsewhere\\other.exe"));
    EXPECT_TRUE(platform::isAutoStartEnabled());
}
