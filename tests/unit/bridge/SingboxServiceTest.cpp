#include "log/LogUtil.h"
#include "log/PrintHook.h"
#include "singbox/SingboxService.h"
#include "utils/CoreOutputCapture.h"
#include "utils/Errors.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

QStringList appLines() {
    QStringList lines;
    for (const QString& line : LogUtil::logs())
        lines.append(line.mid(LogUtil::appPrefix.size()));
    return lines;
}

// Packaged assets (the test core library and two small databases) and a working folder below a
// fresh temporary folder.
class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        PrintHook::install();
        LogUtil::clearLogs();
        QDir().mkpath(assets() + QStringLiteral("/data"));
        QFile::copy(QStringLiteral(KELMORA_TEST_ASSETS "/data/libcore.so"), assetFile(QStringLiteral("libcore.so")));
        writeAll(assetFile(QStringLiteral("geosite.db")), "geosite v1");
        writeAll(assetFile(QStringLiteral("geoip.db")), "geoip v1");
    }

    [[nodiscard]] QString assets() const { return m_root.filePath(QStringLiteral("assets")); }
    [[nodiscard]] QString assetFile(const QString& name) const { return assets() + QStringLiteral("/data/") + name; }
    [[nodiscard]] QString work() const { return m_root.filePath(QStringLiteral("run/kelmora")); }
    [[nodiscard]] QString workFile(const QString& name) const { return work() + QLatin1Char('/') + name; }
    [[nodiscard]] QStringList calls() const {
        return QString::fromUtf8(readAll(workFile(QStringLiteral("calls.txt")))).split('\n', Qt::SkipEmptyParts);
    }
    std::unique_ptr<SingboxService> service(int tickMs = 1000) {
        return std::make_unique<SingboxService>(assets(), work(), tickMs);
    }

    QTemporaryDir m_root;
};

} // namespace

TEST_F(BridgeTest, FirstStartPreparesThePrivateFolderAndSetsUpTheLibrary) {
    auto core = service();
    core->initLibrary();

    ASSERT_TRUE(core->isLoaded());
    EXPECT_EQ(appLines(), (QStringList{QStringLiteral("Core is successfully initialized"),
                                       QStringLiteral("geosite.db is successfully loaded"),
                                       QStringLiteral("geoip.db is successfully loaded")}));
    EXPECT_EQ(readAll(workFile(QStringLiteral("libcore.so"))), readAll(assetFile(QStringLiteral("libcore.so"))));
    EXPECT_EQ(core->geositeFile(), workFile(QStringLiteral("geosite.db")));
    EXPECT_EQ(readAll(core->geoipFile()), QByteArray("geoip v1"));
    EXPECT_EQ(QFileInfo(work()).permissions() & 0x0077, 0); // nothing for group or others
    EXPECT_EQ(QFileInfo(workFile(QStringLiteral("geoip.db"))).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QString dir = work();
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("init"),
                                    QStringLiteral("setup %1|%1|%1|trace").arg(dir)}));
}

TEST_F(BridgeTest, FilesAreCopiedOnlyWhenMissingOrForTheLibraryWhenDifferent) {
    service()->initLibrary();
    const QString library = workFile(QStringLiteral("libcore.so"));
    const QDateTime firstWrite = QFileInfo(library).lastModified();
    QThread::msleep(20);

    // unchanged library: not rewritten; user-replaced geoip kept; deleted geosite restored
    QFile::remove(workFile(QStringLiteral("geoip.db")));
    writeAll(workFile(QStringLiteral("geoip.db")), "user geoip");
    QFile::remove(workFile(QStringLiteral("geosite.db")));
    service()->initLibrary();
    EXPECT_EQ(QFileInfo(library).lastModified(), firstWrite);
    EXPECT_EQ(readAll(workFile(QStringLiteral("geoip.db"))), QByteArray("user geoip"));
    EXPECT_EQ(readAll(workFile(QStringLiteral("geosite.db"))), QByteArray("geosite v1"));

    // a new packaged library replaces the old copy
    writeAll(assetFile(QStringLiteral("libcore.so")), "-new-build");
    service()->initLibrary();
    EXPECT_EQ(readAll(library), readAll(assetFile(QStringLiteral("libcore.so"))));
}

TEST_F(BridgeTest, FailuresAreLoggedAndLeaveNoLibrary) {
    QFile::remove(assetFile(QStringLiteral("libcore.so")));
    auto core = service();
    core->initLibrary();
    EXPECT_FALSE(core->isLoaded());
    ASSERT_EQ(appLines().size(), 1);
    EXPECT_TRUE(appLines()[0].startsWith(QStringLiteral("An error occurred in initializing core: Cannot read ")));
    // these are our failures, not the core's refusal of a document
    for (const auto& call : std::vector<std::function<void()>>{[&core] { core->start(QStringLiteral("/x/c.json")); },
                                                                [&core] { (void)core->getSingBoxVersion(); }}) {
        try {
            call();
            ADD_FAILURE() << "a call without the library went through";
        } catch (const CoreError& e) {
            ADD_FAILURE() << "raised as the core's refusal: " << e.what();
        } catch (const KelmoraError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The core library is not loaded"));
        }
    }
}

TEST_F(BridgeTest, SetupWithoutTextIsLoggedAndTheDatabasesAreNotCopied) {
    QDir().mkpath(work());
    writeAll(workFile(QStringLiteral("setup_null")), "");
    auto second = service();
    second->initLibrary();
    EXPECT_EQ(appLines().last(),
              QStringLiteral("An error occurred in initializing core: The core's setup returned no text"));
    EXPECT_FALSE(QFileInfo::exists(workFile(QStringLiteral("geosite.db"))));
}

TEST_F(BridgeTest, StartStopVersionAndAFailedStart) {
    auto core = service();
    core->initLibrary();
    QSignalSpy connected(core.get(), &SingboxService::connectedChanged);

    writeAll(workFile(QStringLiteral("start_error")), "missing outbound: proxy");
    try {
        core->start(QStringLiteral("/tmp/doc.json"));
        ADD_FAILURE() << "a failed start was accepted";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("missing outbound: proxy"));
    }
    EXPECT_FALSE(core->isConnected());
    EXPECT_EQ(connected.count(), 0);

    QFile::remove(workFile(QStringLiteral("start_error")));
    EXPECT_EQ(core->start(QStringLiteral("/tmp/doc.json")), QString());
    EXPECT_TRUE(core->isConnected());
    core->stop();
    EXPECT_FALSE(core->isConnected());
    EXPECT_EQ(connected.count(), 2);

    EXPECT_EQ(core->getSingBoxVersion(), QStringLiteral("test-core 1.0"));
    writeAll(workFile(QStringLiteral("version_null")), "");
    EXPECT_EQ(core->getSingBoxVersion(), QStringLiteral("-"));
    EXPECT_EQ(calls().mid(2), (QStringList{QStringLiteral("start /tmp/doc.json"), QStringLiteral("start /tmp/doc.json"),
                                           QStringLiteral("stop"), QStringLiteral("version"),
                                           QStringLiteral("version")}));
}

// The core writes its log into the capture pipe from its own threads and its stop waits for them, on the
// interface thread, where the log is also polled: a full pipe must not leave both waiting for each other.
TEST_F(BridgeTest, StopReturnsWhileTheCoreFloodsTheCapturedOutput) {
    auto core = service();
    core->initLibrary();
    ASSERT_TRUE(core->isLoaded());
    writeAll(workFile(QStringLiteral("flood_on_stop")), "4194304"); // far more than a pipe holds
    CoreOutputCapture capture;
    capture.start();
    core->start(QStringLiteral("/tmp/doc.json"));
    core->stop();
    const bool allArrived = QTest::qWaitFor(
        [] { return !LogUtil::logs().isEmpty() && LogUtil::logs().constLast().endsWith(QStringLiteral("flood end\n")); },
        60000);
    capture.stop();

    EXPECT_EQ(calls().mid(2), (QStringList{QStringLiteral("start /tmp/doc.json"), QStringLiteral("stop"),
                                           QStringLiteral("stop done")}));
    EXPECT_TRUE(allArrived);
    EXPECT_FALSE(core->isConnected());
}

TEST_F(BridgeTest, TimerCountsTicksAndResetsOnStop) {
    auto core = service(30);
    core->initLibrary();
    QList<int> seen;
    QObject::connect(core.get(), &SingboxService::durationChanged, [&seen](int s) { seen.append(s); });
    core->start(QStringLiteral("/tmp/doc.json"));

    QEventLoop loop;
    QObject::connect(core.get(), &SingboxService::durationChanged, &loop, [&loop](int s) {
        if (s == 3)
            loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));

    core->stop();
    EXPECT_EQ(core->duration(), 0);
    EXPECT_EQ(seen.last(), 0);
}

TEST_F(BridgeTest, WorkingFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    QDir().mkpath(work());
    ASSERT_EQ(::chown(QFile::encodeName(work()).constData(), 65534, 65534), 0);
    auto core = service();
    core->initLibrary();
    EXPECT_FALSE(core->isLoaded());
    EXPECT_TRUE(appLines().last().endsWith(QStringLiteral("belongs to another user")));
}
