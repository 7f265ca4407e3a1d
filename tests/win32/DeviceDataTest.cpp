/*
 * Checks how the platform layer reports the Windows product name, version labels and machine id.
 * One test feeds name and build pairs straight to the naming function; the other writes known
 * values into the machine-wide registry and reads them back through the public calls, so it needs
 * write access to HKEY_LOCAL_MACHINE.
 */
#include "Platform.h"
#include "Win32TestSupport.h"
#include "win32/DeviceDataWin32.h"

#include <gtest/gtest.h>

TEST(DeviceData, ProductNameFollowsTheBuild) {
    struct Case {
        const char* name;
        unsigned long build;
        const char* expected;
    };
    // The switch to 11 happens at build 22000, with 21999 as the last build left alone. Each "10"
    // in the text is replaced, even inside a longer number: "Windows 100" gives "Windows 110".
    const Case cases[] = {
        {"Windows 10 Pro", 19045, "Windows 10 Pro"}, {"Windows 10 Pro", 21999, "Windows 10 Pro"},
        {"Windows 10 Pro", 22000, "Windows 11 Pro"}, {"Windows 10 Pro 10", 22621, "Windows 11 Pro 11"},
        {"Windows 100", 22621, "Windows 110"},       {"", 22621, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::detail::productNameForBuild(c.name, c.build), c.expected) << c.name << " " << c.build;
}

TEST(DeviceData, ReadsTheMachineRegistry) {
    const std::wstring current = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::wstring sqm = L"SOFTWARE\\Microsoft\\SQMClient";
    SavedRegistryValue name(HKEY_LOCAL_MACHINE, current, L"ProductName");
    SavedRegistryValue display(HKEY_LOCAL_MACHINE, current, L"DisplayVersion");
    SavedRegistryValue release(HKEY_LOCAL_MACHINE, current, L"ReleaseId");
    SavedRegistryValue build(HKEY_LOCAL_MACHINE, current, L"CurrentBuildNumber");
    SavedRegistryValue machine(HKEY_LOCAL_MACHINE, sqm, L"MachineId");

    ASSERT_TRUE(writeRegistryText(HKEY_LOCAL_MACHINE, current, L"ProductName", L"Windows 10 Home"));
    ASSERT_TRUE(writeRegistryText(HKEY_LOCAL_MACHINE, current, L"DisplayVersion", L"23H2"));
    ASSERT_TRUE(writeRegistryText(HKEY_LOCAL_MACHINE, current, L"CurrentBuildNumber", L"22631"));
    // With ReleaseId absent, the read below must give an empty string instead of failing.
    deleteRegistryValue(HKEY_LOCAL_MACHINE, current, L"ReleaseId");
    // U+0416 lies outside ASCII, so the id matches only if it is converted to UTF-8, where that
    // letter becomes the bytes D0 96.
    ASSERT_TRUE(writeRegistryText(HKEY_LOCAL_MACHINE, sqm, L"MachineId", L"{8F2A01D4-\u0416-77}"));

    const platform::DeviceData data = platform::deviceData();
    EXPECT_EQ(data.productName, "Windows 11 Home");
    EXPECT_EQ(data.displayVersion, "23H2");
    EXPECT_EQ(data.releaseId, "");
    EXPECT_EQ(platform::machineId(), "{8F2A01D4-\xD0\x96-77}");

    deleteRegistryValue(HKEY_LOCAL_MACHINE, sqm, L"MachineId");
    EXPECT_EQ(platform::machineId(), "");
}
