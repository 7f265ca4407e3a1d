#include "log/LogUtil.h"
#include "log/PrintHook.h"
#include "singbox/SingboxService.h"
#include "utils/CoreOutputCapture.h"
#include "utils/Errors.h"

#include <QCryptographicHash>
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

#include <string_view>
#include <sys/stat.h>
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
    // The working folder as the program makes it: owner-only.
    void makeWork() const {
        QDir().mkpath(work());
        QFile::setPermissions(work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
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
    // Loaded where it is packaged: no copy of it in the working folder.
    EXPECT_FALSE(QFileInfo::exists(workFile(QStringLiteral("libcore.so"))));
    EXPECT_EQ(core->geositeFile(), workFile(QStringLiteral("geosite.db")));
    EXPECT_EQ(readAll(core->geoipFile()), QByteArray("geoip v1"));
    EXPECT_EQ(QFileInfo(work()).permissions() & 0x0077, 0); // nothing for group or others
    EXPECT_EQ(QFileInfo(workFile(QStringLiteral("geoip.db"))).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QString dir = work();
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("init"), QStringLiteral("setup %1|%1|%1|trace").arg(dir)}));
}

TEST_F(BridgeTest, TheDatabasesAreCopiedOnlyWhenMissing) {
    service()->initLibrary();
    // user-replaced geoip kept; deleted geosite restored
    QFile::remove(workFile(QStringLiteral("geoip.db")));
    writeAll(workFile(QStringLiteral("geoip.db")), "user geoip");
    QFile::remove(workFile(QStringLiteral("geosite.db")));
    service()->initLibrary();
    EXPECT_EQ(readAll(workFile(QStringLiteral("geoip.db"))), QByteArray("user geoip"));
    EXPECT_EQ(readAll(workFile(QStringLiteral("geosite.db"))), QByteArray("geosite v1"));
}

// Only the library the build recorded is loaded; a copy an earlier version left in the working folder goes.
TEST_F(BridgeTest, ALibraryWhoseDigestDiffersFromTheRecordedOneIsNotLoaded) {
    const QByteArray digest =
        QCryptographicHash::hash(readAll(assetFile(QStringLiteral("libcore.so"))), QCryptographicHash::Sha256).toHex();
    makeWork();
    writeAll(workFile(QStringLiteral("libcore.so")), "an old copy");
    struct Reset {
        ~Reset() { SingboxService::setExpectedLibraryDigest({}); }
    } reset;

    SingboxService::setExpectedLibraryDigest(QByteArray(64, '0'));
    auto refused = service();
    refused->initLibrary();
    EXPECT_FALSE(refused->isLoaded());
    ASSERT_EQ(appLines().size(), 1);
    EXPECT_TRUE(appLines()[0].startsWith(QStringLiteral("An error occurred in initializing core: The core library ") +
                                         assetFile(QStringLiteral("libcore.so")) +
                                         QStringLiteral(" is not the one this program was built with")))
        << appLines()[0].toStdString();
    EXPECT_TRUE(calls().isEmpty());

    SingboxService::setExpectedLibraryDigest(digest.toUpper());
    auto accepted = service();
    accepted->initLibrary();
    EXPECT_TRUE(accepted->isLoaded());
    EXPECT_FALSE(QFileInfo::exists(workFile(QStringLiteral("libcore.so"))));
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
    makeWork();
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
    EXPECT_EQ(calls().mid(2),
              (QStringList{QStringLiteral("start /tmp/doc.json"), QStringLiteral("start /tmp/doc.json"),
                           QStringLiteral("stop"), QStringLiteral("version"), QStringLiteral("version")}));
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
        [] {
            return !LogUtil::logs().isEmpty() && LogUtil::logs().constLast().endsWith(QStringLiteral("flood end\n"));
        },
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

// A working folder that is not a private folder of ours is refused, and left exactly as it was: nothing is written
// into it, and its mode (or that of a symbolic link's target) is not changed.
TEST_F(BridgeTest, AWorkingFolderThatIsNotPrivatelyOursIsRefusedAndLeftAlone) {
    const QString elsewhere = m_root.filePath(QStringLiteral("elsewhere"));
    const struct {
        const char* name;
        std::function<void()> plant;
        QString reason;
        QString untouched;
    } cases[] = {
        {"another user's",
         [&] {
             QDir().mkpath(work());
             ::chmod(QFile::encodeName(work()).constData(), 0700);
             ASSERT_EQ(::chown(QFile::encodeName(work()).constData(), 65534, 65534), 0);
         },
         QStringLiteral("belongs to another user"), work()},
        {"open to others",
         [&] {
             QDir().mkpath(work());
             ::chmod(QFile::encodeName(work()).constData(), 01777);
         },
         QStringLiteral("is open to other users (mode 1777)"), work()},
        {"a symbolic link",
         [&] {
             QDir().mkpath(elsewhere);
             ::chmod(QFile::encodeName(elsewhere).constData(), 0755);
             QDir().mkpath(m_root.filePath(QStringLiteral("run")));
             ASSERT_TRUE(QFile::link(elsewhere, work()));
         },
         QStringLiteral("is a symbolic link"), elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "another user's" && ::geteuid() != 0)
            continue; // needs root to give the folder away
        QFile::remove(work());
        QDir(work()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        c.plant();
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(c.untouched).constData(), &before), 0);
        auto core = service();
        core->initLibrary();
        EXPECT_FALSE(core->isLoaded());
        EXPECT_TRUE(appLines().last().endsWith(c.reason)) << appLines().last().toStdString();
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(c.untouched).constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(QDir(c.untouched).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
}
