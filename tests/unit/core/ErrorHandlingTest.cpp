/*
 * Checks that an exception thrown in a detached coroutine, in an event handler or inside a guarded
 * call ends up as exactly one error line in the log. The first two need a running event loop
 * before the error arises, so their tests spin one before the final comparison. The log is shared
 * by the whole process, which is why the fixture empties it first.
 */
#include "log/LogUtil.h"
#include "utils/Async.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QStringList errorLines() {
    QStringList lines;
    for (const QString& line : LogUtil::logs()) {
        if (line.startsWith(QStringLiteral("ERROR[")))
            lines.append(line);
    }
    return lines;
}

// Returns only when the time is up, so the total has to exceed the timers under test, here 100 ms
// against 10 or 20.
void spin(std::chrono::milliseconds total) {
    QEventLoop loop;
    QTimer::singleShot(total, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class ErrorHandlingTest : public testing::Test {
protected:
    void SetUp() override { LogUtil::clearLogs(); }
};

TEST_F(ErrorHandlingTest, ErrorInsideAsynchronousTaskBecomesOneLine) {
    bool resumed = false;
    runDetached([&resumed]() -> QCoro::Task<> {
        QTimer timer;
        timer.start(10ms);
        co_await timer;
        resumed = true;
        throw FormatError(QStringLiteral("bad share link"));
    }());

    EXPECT_TRUE(errorLines().isEmpty()); // not yet: the task waits for its timer
    spin(100ms);

    EXPECT_TRUE(resumed);
    EXPECT_EQ(errorLines(), QStringList{LogUtil::errorPrefix + QStringLiteral("bad share link")});
}

TEST_F(ErrorHandlingTest, ErrorEscapingAnEventHandlerIsLoggedAndTheLoopGoesOn) {
    bool later = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
    // Due after the throwing handler, so the flag can be set only if the loop survived the
    // exception.
    QTimer::singleShot(20, [&later] { later = true; });
    spin(100ms);

    EXPECT_EQ(errorLines(), QStringList{LogUtil::errorPrefix + QStringLiteral("handler failed")});
    EXPECT_TRUE(later);
}

TEST_F(ErrorHandlingTest, GuardedCallReportsInsteadOfThrowing) {
    EXPECT_NO_THROW(runGuarded([] { throw ArgumentError(QStringLiteral("Unsupported type for key: x")); }));
    EXPECT_EQ(errorLines(), QStringList{LogUtil::errorPrefix + QStringLiteral("Unsupported type for key: x")});
}
