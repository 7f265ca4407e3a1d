// The single-instance pipe: its name is claimed once, a message reaches a server of our own, and a pipe that
// another owner made first gets nothing.
#include "InstancePipe.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <string>
#include <thread>

namespace {

std::string uniqueName() {
    return "kelmora-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

// One more pipe instance under the name with the given security descriptor (SDDL), read on a thread until its
// client goes: what a server received.
class PipeServer {
public:
    PipeServer(const std::string& name, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        const std::string path = platform::pipePath(name);
        m_path.assign(path.begin(), path.end());
        m_pipe = CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 3000, &attributes);
        LocalFree(descriptor);
        EXPECT_NE(m_pipe, INVALID_HANDLE_VALUE) << GetLastError();
        m_reader = std::thread([this] {
            if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            char buffer[256];
            DWORD read = 0;
            while (ReadFile(m_pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0)
                m_received.append(buffer, read);
        });
    }
    ~PipeServer() { stop(); }

    std::string stop() {
        if (m_reader.joinable()) {
            // A reader still waiting for a client gets one that leaves at once; one that had its client is done.
            HANDLE wake =
                CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (wake != INVALID_HANDLE_VALUE)
                CloseHandle(wake);
            m_reader.join();
        }
        if (m_pipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
        return m_received;
    }

private:
    std::wstring m_path;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    std::thread m_reader;
    std::string m_received;
};

std::wstring userOnly() {
    const std::string user = platform::currentUserId();
    return std::wstring(L"O:") + std::wstring(user.begin(), user.end()) + L"D:P(A;;GA;;;" +
           std::wstring(user.begin(), user.end()) + L")";
}

} // namespace

TEST(InstancePipe, TheNameIsClaimedOnceAndAgainAfterRelease) {
    ASSERT_EQ(platform::currentUserId().rfind("S-1-", 0), 0u) << platform::currentUserId();
    if (platform::runsUnderWine())
        GTEST_SKIP() << "wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE: a claim is never refused there";
    const std::string name = uniqueName();
    std::string error;
    platform::PipeClaim first;
    ASSERT_EQ(first.claim(name, error), platform::PipeClaim::Result::Claimed) << error;
    platform::PipeClaim second;
    EXPECT_EQ(second.claim(name, error), platform::PipeClaim::Result::Taken);
    first.release();
    EXPECT_EQ(second.claim(name, error), platform::PipeClaim::Result::Claimed) << error;
}

TEST(InstancePipe, AMessageReachesOurServerAndNeverTheClaimingInstance) {
    const std::string name = uniqueName();
    std::string error;
    platform::PipeClaim claim;
    ASSERT_EQ(claim.claim(name, error), platform::PipeClaim::Result::Claimed) << error;
    PipeServer server(name, userOnly().c_str());
    EXPECT_EQ(platform::sendToPipe(name, "kelmora://import/Привет", 3000, error), platform::PipeOwner::Ours) << error;
    Sleep(200);
    EXPECT_EQ(server.stop(), "kelmora://import/Привет");
    EXPECT_EQ(platform::sendToPipe(uniqueName(), "wakeup", 500, error), platform::PipeOwner::Absent);
}

TEST(InstancePipe, APipeOfAnotherOwnerGetsNothing) {
    // Made first under the name, owned by LocalSystem and open to everyone: what another user's program could
    // leave in the way.
    const std::string name = uniqueName();
    PipeServer foreign(name, L"O:SYD:(A;;GA;;;WD)");
    std::string error;
    if (!platform::runsUnderWine()) { // wine never refuses a claim (see above)
        platform::PipeClaim claim;
        EXPECT_EQ(claim.claim(name, error), platform::PipeClaim::Result::Taken);
    }
    EXPECT_EQ(platform::sendToPipe(name, "kelmora://import/secret", 3000, error), platform::PipeOwner::OtherUser);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    Sleep(200);
    EXPECT_EQ(foreign.stop(), "");
}
