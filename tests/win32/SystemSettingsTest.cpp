#include "Platform.h"
#include "Win32TestSupport.h"

#include <cstdint>
#include <cstring>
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
