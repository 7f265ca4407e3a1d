#include "Platform.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <io.h>
#include <string>
#include <thread>
#include <windows.h>

// While the capture is on, the test's own output would land in the pipe too, so every test restores
// the outputs before it checks anything.

namespace {

// Everything the pipe holds, in reads of at most 1024 bytes; waits up to a few seconds for `expected`
// bytes when a writer is still at work. Records the largest single read.
std::string drain(platform::OutputCapture& capture, size_t expected, size_t& largestRead) {
    std::string text;
    largestRead = 0;
    char buffer[1024];
    for (int idle = 0; idle < 500;) {
        const size_t n = capture.read(buffer, sizeof(buffer));
        if (n == 0) {
            if (text.size() >= expected)
                break;
            ++idle;
            Sleep(10);
            continue;
        }
        largestRead = std::max(largestRead, n);
        text.append(buffer, n);
    }
    return text;
}

void writeHandle(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

TEST(OutputCapture, EveryWayOfWritingReachesThePipeButTheConsoleCopyDoesNot) {
    const DWORD consoleType = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
    platform::OutputCapture capture;
    const bool created = capture.createPipe();
    const bool redirected = capture.redirect();
    const bool nonBlocking = capture.makeNonBlocking();
    size_t largest = 0;
    const std::string emptyPipe = drain(capture, 0, largest);

    std::printf("printf|");
    std::fflush(stdout);
    std::fprintf(stderr, "stderr|");
    std::fflush(stderr);
    _write(1, "fd1|", 4);
    _write(2, "fd2|", 4);
    writeHandle(STD_OUTPUT_HANDLE, "handle-out|");
    writeHandle(STD_ERROR_HANDLE, "handle-err|");
    platform::writeConsole("console copy\n");
    const std::string text = drain(capture, 0, largest);

    capture.restore();
    EXPECT_TRUE(created);
    EXPECT_TRUE(redirected);
    EXPECT_TRUE(nonBlocking);
    EXPECT_EQ(emptyPipe, "");
    EXPECT_EQ(text, "printf|stderr|fd1|fd2|handle-out|handle-err|");
    EXPECT_FALSE(capture.redirected());
    EXPECT_EQ(GetFileType(GetStdHandle(STD_ERROR_HANDLE)), consoleType);
    EXPECT_NE(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
}

TEST(OutputCapture, ABurstArrivesWholeInBoundedReads) {
    std::string burst;
    for (int i = 0; i < 3000; ++i)
        burst += static_cast<char>('a' + i % 26);
    platform::OutputCapture capture;
    const bool ready = capture.createPipe() && capture.redirect() && capture.makeNonBlocking();
    // A writer of its own: the pipe may hold less than the burst, and then the writer waits for reads.
    std::thread writer([&burst] { writeHandle(STD_OUTPUT_HANDLE, burst); });
    size_t largest = 0;
    const std::string text = drain(capture, burst.size(), largest);
    writer.join();
    capture.restore();

    ASSERT_TRUE(ready);
    EXPECT_EQ(text, burst);
    EXPECT_LE(largest, 1024u);
}

TEST(OutputCapture, ABlockingReadEndNeverHangsOnAnEmptyPipe) {
    platform::OutputCapture capture;
    const bool ready = capture.createPipe() && capture.redirect();
    char buffer[16];
    const size_t n = capture.read(buffer, sizeof(buffer)); // makeNonBlocking() deliberately not called
    capture.restore();
    ASSERT_TRUE(ready);
    EXPECT_EQ(n, 0u);
}

TEST(OutputCapture, WaitReadableReturnsWhenOutputArrives) {
    platform::OutputCapture capture;
    const bool ready = capture.createPipe() && capture.redirect() && capture.makeNonBlocking();
    const bool emptyAtFirst = capture.waitReadable(20);
    std::thread writer([] {
        Sleep(50);
        writeHandle(STD_OUTPUT_HANDLE, "later\n");
    });
    const bool arrived = capture.waitReadable(30000);
    writer.join();
    char buffer[16];
    const size_t n = capture.read(buffer, sizeof(buffer));
    capture.restore();

    ASSERT_TRUE(ready);
    EXPECT_FALSE(emptyAtFirst);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(std::string(buffer, n), "later\n");
}
