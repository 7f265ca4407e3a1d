#include "Platform.h"
#include "Win32TestSupport.h"
#include "win32/WideText.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool isPng(const platform::Bytes& bytes) {
    return bytes.size() > sizeof pngSignature &&
           std::equal(std::begin(pngSignature), std::end(pngSignature), bytes.begin());
}

// Two running copies of the helper program, ended with the object.
class RunningHelpers {
public:
    explicit RunningHelpers(int copies) {
        const std::wstring program = programFolder() + L"\\" + KELMORA_PROCESS_HELPER_W;
        for (int i = 0; i < copies; ++i) {
            STARTUPINFOW startup{};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION process{};
            std::wstring commandLine = L"\"" + program + L"\"";
            if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process)) {
                CloseHandle(process.hThread);
                m_processes.push_back(process.hProcess);
                m_pids.push_back(process.dwProcessId);
            }
        }
    }
    ~RunningHelpers() {
        for (HANDLE process : m_processes) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    RunningHelpers(const RunningHelpers&) = delete;
    RunningHelpers& operator=(const RunningHelpers&) = delete;
    [[nodiscard]] const std::vector<DWORD>& pids() const { return m_pids; }

private:
    std::vector<HANDLE> m_processes;
    std::vector<DWORD> m_pids;
};

const platform::ProcessEntry* findPid(const std::vector<platform::ProcessEntry>& list, DWORD pid) {
    const auto it = std::find_if(list.begin(), list.end(), [pid](const auto& entry) { return entry.pid == pid; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

TEST(ProcessList, ListsRunningProgramsWithDescriptionAndIcon) {
    RunningHelpers helpers(2);
    ASSERT_EQ(helpers.pids().size(), 2u);
    Sleep(300);
    const auto list = platform::processList();

    for (DWORD pid : helpers.pids()) { // both copies are listed: duplicates are removed later, by path
        const platform::ProcessEntry* entry = findPid(list, pid);
        ASSERT_NE(entry, nullptr) << pid;
        EXPECT_EQ(entry->processName, platform::fileNameOf(entry->path));
        EXPECT_EQ(entry->processName, std::string(KELMORA_PROCESS_HELPER));
        EXPECT_EQ(entry->displayName, std::optional<std::string>("Kelmora process helper"));
        EXPECT_TRUE(entry->icon.has_value());
    }

    const platform::ProcessEntry* self = findPid(list, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->path.empty());
    // No version resource: the label is the file name, extension included.
    EXPECT_EQ(self->displayName, std::optional<std::string>(self->processName));
    EXPECT_FALSE(self->icon.has_value());
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& entry) { return entry.pid == 0; }));
}

TEST(ProcessList, IconsBecomePngThroughGdiPlus) {
    const std::string helper = platform::detail::toUtf8(programFolder() + L"\\" + KELMORA_PROCESS_HELPER_W);
    const auto png = platform::exeIconPng(helper);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(isPng(*png));

    HICON large = nullptr;
    ASSERT_EQ(ExtractIconExW(platform::detail::toWide(helper).c_str(), 0, &large, nullptr, 1), 1u);
    const auto converted = platform::iconToPng(large);
    ASSERT_TRUE(converted.has_value());
    EXPECT_TRUE(isPng(*converted));
    EXPECT_TRUE(DestroyIcon(large)) << "the handle stays the caller's";

    EXPECT_FALSE(platform::iconToPng(nullptr).has_value());
    EXPECT_FALSE(platform::exeIconPng("").has_value());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_FALSE(platform::exeIconPng(self).has_value()) << "a program without an icon";
}

TEST(ProcessList, DescriptionComesFromTheVersionResource) {
    const std::string helper = platform::detail::toUtf8(programFolder() + L"\\" + KELMORA_PROCESS_HELPER_W);
    EXPECT_EQ(platform::fileDescription(helper), std::optional<std::string>("Kelmora process helper"));
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_EQ(platform::fileDescription(self), std::nullopt);
    EXPECT_EQ(platform::fileDescription("C:\\no\\such\\program.exe"), std::nullopt);
}
