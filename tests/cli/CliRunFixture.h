#pragma once

#include "CliRunner.h"
#include "support/Process.h"

#include <QProcess>
#include <csignal>
#include <unistd.h>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// Tests of `kelmora-cli run` on a scratch profile: the proxy port (fixed by the document) must be free before the
// test, and a run still going at its end is killed.
class CliRunFixture : public testing::Test {
protected:
    static constexpr unsigned short proxyPort = 12334;

    void SetUp() override {
        ASSERT_FALSE(kelmora::engine::test::waitForPort(proxyPort, std::chrono::milliseconds(100)))
            << "port 12334 is taken already";
    }

    void TearDown() override {
        if (running && running->state() != QProcess::NotRunning) {
            running->kill();
            running->waitForFinished(5000);
        }
    }

    // outputPipe, when given, is the write end of a pipe that becomes the run's standard output; the child gets
    // SIGPIPE's default action, as from a shell (this process ignores it, and an ignored signal stays so over exec).
    void startRun(const QStringList& options = {}, int outputPipe = -1) {
        running = std::make_unique<QProcess>();
        running->setProcessEnvironment(cli.environment());
        if (outputPipe >= 0)
            running->setChildProcessModifier([outputPipe] {
                ::dup2(outputPipe, STDOUT_FILENO);
                ::signal(SIGPIPE, SIG_DFL);
            });
        running->start(CliRunner::program(), cli.profileArguments(QStringList{QStringLiteral("run")} + options));
        ASSERT_TRUE(running->waitForStarted(5000));
    }

    std::string runOutput() {
        return running->readAllStandardOutput().toStdString() + running->readAllStandardError().toStdString();
    }

    bool portBecomes(bool open, int timeoutMs) {
        return QTest::qWaitFor(
            [&] { return kelmora::engine::test::waitForPort(proxyPort, std::chrono::milliseconds(50)) == open; },
            timeoutMs);
    }

    CliRunner cli;
    std::unique_ptr<QProcess> running;
};
