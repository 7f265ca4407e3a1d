#include "TestSupport.h"
#include "log/LogUtil.h"
#include "services/SingleInstanceChannel.h"
#include "utils/Errors.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SingleInstanceChannelTest : public testing::Test {
protected:
    [[nodiscard]] QString endpoint() const { return dir.filePath(QStringLiteral("instance.sock")); }

    // Sends raw bytes as a second instance would, then waits for the first to see the end of stream.
    void sendBytes(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(endpoint());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        for (int i = 0; i < 20; ++i)
            processEvents();
    }

    QTemporaryDir dir;
};

TEST_F(SingleInstanceChannelTest, SecondInstanceHandsItsArgumentToTheFirst) {
    SingleInstanceChannel first(endpoint());
    ASSERT_TRUE(first.init({}));
    QSignalSpy changed(&first, &SingleInstanceChannel::deepLinkReceived);

    // The second instance blocks while it hands over; the first serves it from its event loop.
    bool secondIsFirst = true;
    QTimer::singleShot(0, [&] {
        SingleInstanceChannel second(endpoint());
        secondIsFirst = second.init({QStringLiteral("  kelmora://control/start \n")});
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 5000));
    EXPECT_FALSE(secondIsFirst);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("kelmora://control/start"));
}

TEST_F(SingleInstanceChannelTest, FirstInstanceHandlesItsOwnArgument) {
    SingleInstanceChannel first(endpoint());
    ASSERT_TRUE(first.init({QStringLiteral("kelmora://import/ss://x"), QStringLiteral("ignored")}));
    // Kept until someone listens.
    QSignalSpy received(&first, &SingleInstanceChannel::deepLinkReceived);
    EXPECT_TRUE(received.wait(2000));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("kelmora://import/ss://x"));
}

TEST_F(SingleInstanceChannelTest, SocketLeftByACrashedInstanceIsTakenOver) {
    {
        QFile stale(endpoint());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstanceChannel first(endpoint());
    EXPECT_TRUE(first.init({}));
    QSignalSpy received(&first, &SingleInstanceChannel::deepLinkReceived);
    sendBytes("kelmora://control/stop");
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("kelmora://control/stop"));
}

TEST_F(SingleInstanceChannelTest, BadMessagesAreDroppedWithOneLogLine) {
    SingleInstanceChannel first(endpoint());
    ASSERT_TRUE(first.init({}));
    QSignalSpy changed(&first, &SingleInstanceChannel::deepLinkReceived);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"invalid UTF-8", QByteArray("kelmora://control/hard-reset\xff\xfe")},
        {"too long", QByteArray("kelmora://import/") + QByteArray(SingleInstanceChannel::maxMessageSize, 'a')},
    };
    for (const auto& bad : cases) {
        const int before = LogUtil::shared().count();
        sendBytes(bad.bytes);
        EXPECT_EQ(changed.count(), 0) << bad.name;
        ASSERT_EQ(LogUtil::shared().count(), before + 1) << bad.name;
        EXPECT_TRUE(LogUtil::shared().line(before).startsWith(LogUtil::errorPrefix)) << bad.name;
    }
    // The largest accepted message still goes through.
    const QByteArray largest =
        QByteArray("kelmora://import/").leftJustified(SingleInstanceChannel::maxMessageSize, 'b');
    sendBytes(largest);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString().size(), SingleInstanceChannel::maxMessageSize);
}

TEST_F(SingleInstanceChannelTest, ListenFailureWithNobodyRunningIsAnErrorAndLeavesNoClaim) {
    ASSERT_TRUE(QDir().mkpath(endpoint())); // not a socket, and not removable as a stale one
    {
        SingleInstanceChannel first(endpoint());
        EXPECT_THROW(first.init({}), KelmoraError);
    }
    // The failed start gave its claim up: the next start that can listen becomes the first.
    ASSERT_TRUE(QDir().rmdir(endpoint()));
    SingleInstanceChannel next(endpoint());
    EXPECT_TRUE(next.init({}));
}

TEST_F(SingleInstanceChannelTest, EndpointIsUserOnly) {
    SingleInstanceChannel first(endpoint());
    ASSERT_TRUE(first.init({}));
    const QFile::Permissions permissions = QFile::permissions(endpoint());
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

} // namespace
