#include "GeneratorFixture.h"
#include "log/LogUtil.h"
#include "log/PrintHook.h"
#include "singbox/ConnectionControl.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The generator's fixture with the test core library set up, and a toggle whose dialog and notices
// are recorded: the proxy warning answers `disableAnswer` after a short wait.
struct ControlFixture : GeneratorFixture {
    explicit ControlFixture(bool admin = true, bool withLibrary = true) : GeneratorFixture(admin) {
        PrintHook::install();
        const QString data = work.filePath(QStringLiteral("assets/data"));
        QDir().mkpath(data);
        if (withLibrary)
            QFile::copy(QStringLiteral(KELMORA_TEST_ASSETS "/data/libcore.so"), data + QStringLiteral("/libcore.so"));
        for (const char* name : {"/geosite.db", "/geoip.db"}) {
            QFile file(data + QLatin1String(name));
            file.open(QIODevice::WriteOnly);
        }
        core.initLibrary();
        LogUtil::clearLogs();
    }

    void failStartWith(const QByteArray& reason) {
        QFile file(core.workingDirectory() + QStringLiteral("/start_error"));
        file.open(QIODevice::WriteOnly);
        file.write(reason);
    }
    [[nodiscard]] int startCalls() const {
        QFile file(core.workingDirectory() + QStringLiteral("/calls.txt"));
        file.open(QIODevice::ReadOnly);
        return static_cast<int>(file.readAll().count("start "));
    }

    bool proxyOn = false;
    bool disableFails = false;
    bool disableAnswer = true;
    QList<bool> dialogs;
    QStringList notices;
    ConnectionControl control{configs,
                              generator,
                              core,
                              settings,
                              ConnectionControl::SystemProxy{[this] { return proxyOn; },
                                                             [this] {
                                                                 if (disableFails)
                                                                     throw KelmoraError(
                                                                         QStringLiteral("access denied"));
                                                                 proxyOn = false;
                                                             }},
                              ConnectionControl::Ui{[this](bool startup) -> QCoro::Task<bool> {
                                                        dialogs.append(startup);
                                                        QTimer timer;
                                                        timer.start(20ms);
                                                        co_await timer;
                                                        co_return disableAnswer;
                                                    },
                                                    [this](const QString& notice) { notices.append(notice); }}};
};

QStringList appLines() {
    QStringList lines;
    for (const QString& line : LogUtil::logs())
        lines.append(line.mid(LogUtil::appPrefix.size()));
    return lines;
}

} // namespace

TEST(ConnectionControlTest, NothingSelectedIsReportedAndStaysDisconnected) {
    ControlFixture f;
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_EQ(f.notices, QStringList{QStringLiteral("Ошибка: Кофигурация не выбрана")});
    EXPECT_EQ(appLines(), (QStringList{QStringLiteral("Ошибка при подключении VPN: Кофигурация не выбрана"),
                                       QStringLiteral("Ошибка подключения: Кофигурация не выбрана")}));
    EXPECT_FALSE(f.control.isConnected());
    EXPECT_FALSE(f.control.isConnecting());
}

TEST(ConnectionControlTest, ConnectsThenDisconnects) {
    ControlFixture f;
    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_TRUE(f.control.isConnected());
    EXPECT_TRUE(f.notices.isEmpty());
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_FALSE(f.control.isConnected());
    EXPECT_EQ(f.startCalls(), 1);
}

TEST(ConnectionControlTest, AFailedStartIsNeverShownAsConnected) {
    ControlFixture f;
    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    f.failStartWith("outbound main: unsupported transport");
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_FALSE(f.control.isConnected());
    EXPECT_EQ(f.core.duration(), 0);
    // Russian in the window, the core's words in the log.
    EXPECT_EQ(f.notices, QStringList{QStringLiteral("Ошибка: ядро не приняло конфигурацию (подробности в журнале)")});
    EXPECT_TRUE(appLines().contains(QStringLiteral("Ошибка подключения: outbound main: unsupported transport")))
        << appLines().join(QLatin1Char('\n')).toStdString();
}

TEST(ConnectionControlTest, EveryCoreRefusalIsShownInRussian) {
    const char* refusals[] = {
        "tun: wintun.dll was not found in the program's folder; Wintun (https://www.wintun.net) provides the TUN "
        "device",
        "tun: wintun.dll in the program's folder lacks the Wintun entries this program uses; install the current "
        "release",
        "inbound mixed-in: listen 127.0.0.1:12334: Address already in use",
        "tun: CreateAdapter: Access denied. (5)",
        "outbound main: unsupported transport",
        "",
    };
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{3,}"));
    for (const char* refusal : refusals) {
        const QString notice = ConnectionControl::refusalNotice(QString::fromUtf8(refusal));
        QString rest = notice;
        rest.remove(QStringLiteral("wintun.dll")).remove(QStringLiteral("Wintun"));
        EXPECT_TRUE(notice.startsWith(QStringLiteral("Ошибка: ")) && !rest.contains(latinWord))
            << refusal << " -> " << notice.toStdString();
    }
    EXPECT_NE(ConnectionControl::refusalNotice(QString::fromUtf8(refusals[0])),
              ConnectionControl::refusalNotice(QString::fromUtf8(refusals[2])));
}

TEST(ConnectionControlTest, TheTunnelStartsOnlyOnceItsDriverIsProvided) {
    for (const bool provided : {false, true}) {
        ControlFixture f;
        f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
        f.settings.setVpnMode(QStringLiteral("tunnel"));
        int asked = 0;
        f.control.setTunDriverProvider([&]() -> QCoro::Task<bool> {
            ++asked;
            co_return provided;
        });
        QCoro::waitFor(f.control.connectVpn());
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(f.startCalls(), provided ? 1 : 0);
        EXPECT_EQ(f.control.isConnected(), provided);
        EXPECT_FALSE(f.control.isConnecting());
    }
    // The proxy mode needs no driver.
    ControlFixture f;
    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    int asked = 0;
    f.control.setTunDriverProvider([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(f.control.isConnected());
}

TEST(ConnectionControlTest, OnlyTheCoresOwnRefusalIsShownInItsWords) {
    ControlFixture f(true, false); // the core library never loaded
    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    QCoro::waitFor(f.control.connectVpn());
    EXPECT_FALSE(f.control.isConnected());
    EXPECT_EQ(f.notices, QStringList{QStringLiteral("Ошибка")});
    EXPECT_TRUE(appLines().contains(QStringLiteral("Ошибка подключения: The core library is not loaded")))
        << appLines().join(QLatin1Char('\n')).toStdString();
}

TEST(ConnectionControlTest, ForeignSystemProxyIsOfferedForSwitchingOffInProxyModeOnly) {
    {
        ControlFixture f;
        f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
        f.proxyOn = true;
        QCoro::waitFor(f.control.connectVpn());
        EXPECT_EQ(f.dialogs, QList<bool>{false});
        EXPECT_FALSE(f.proxyOn);
        EXPECT_TRUE(f.control.isConnected());
    }
    {
        ControlFixture f;
        f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
        f.proxyOn = true;
        f.disableFails = true;
        QCoro::waitFor(f.control.connectVpn());
        EXPECT_EQ(f.notices, QStringList{QStringLiteral("В доступе отказано")});
        EXPECT_TRUE(f.control.isConnected()); // the connection is still attempted
    }
    {
        ControlFixture f;
        f.settings.setVpnMode(QStringLiteral("tunnel"));
        f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
        f.proxyOn = true;
        QCoro::waitFor(f.control.connectVpn());
        EXPECT_TRUE(f.dialogs.isEmpty());
    }
}

TEST(ConnectionControlTest, TwoQuickPressesStartTheCoreOnce) {
    ControlFixture f;
    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    f.proxyOn = true; // the first press waits in the dialog
    QCoro::Task<> first = f.control.connectVpn();
    EXPECT_TRUE(f.control.isConnecting());
    QCoro::waitFor(f.control.connectVpn());
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(f.startCalls(), 1);
    EXPECT_TRUE(f.control.isConnected());
    EXPECT_FALSE(f.control.isConnecting());
}

TEST(ConnectionControlTest, StartupCheckAndExit) {
    ControlFixture f;
    f.proxyOn = true;
    f.disableAnswer = false; // "Пропустить"
    QCoro::waitFor(f.control.checkSystemProxyAtStart());
    EXPECT_EQ(f.dialogs, QList<bool>{true});
    EXPECT_TRUE(f.proxyOn);
    f.disableAnswer = true;
    QCoro::waitFor(f.control.checkSystemProxyAtStart());
    EXPECT_FALSE(f.proxyOn);

    f.configs.encodeConfig(QString(), GeneratorFixture::vmess());
    QCoro::waitFor(f.control.connectVpn());
    ASSERT_TRUE(f.control.isConnected());
    f.control.stopBeforeExit();
    EXPECT_FALSE(f.control.isConnected());
}
