#include "AppServices.h"

#include "AppActions.h"
#include "WindowShell.h"
#include "singbox/ConnectionControl.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"
#include "utils/SystemUtil.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <optional>

namespace {

// Connecting through connection control, whose questions and notices the window shows.
class CoreConnectionActions final : public ConnectionActions {
public:
    CoreConnectionActions()
        : m_control(ConfigsManager::shared(), VpnConfigService::shared(), SingboxService::shared(),
                    SettingsManager::shared(), ConnectionControl::systemProxy(),
                    ConnectionControl::Ui{[](bool startup) { return WindowShell::shared().askDisableProxy(startup); },
                                          [](const QString& text) { WindowShell::shared().showNotice(text); }}) {
#ifdef Q_OS_WIN
        // The tunnel mode's Wintun, fetched when the user agrees.
        m_control.setTunDriverProvider([] { return WindowShell::shared().provideWintun(); });
#endif
        connect(&m_control, &ConnectionControl::connectedChanged, this, &ConnectionActions::connectedChanged);
        connect(&m_control, &ConnectionControl::isConnectingChanged, this, &ConnectionActions::connectingChanged);
    }
    [[nodiscard]] bool isConnected() const override {
        return m_control.isConnected();
    }
    [[nodiscard]] bool isConnecting() const override {
        return m_control.isConnecting();
    }
    // A connect can come before the start-up timer loads the core library (a control link handed over
    // right after the start); the library is then loaded first.
    QCoro::Task<> toggle() override {
        if (!m_control.isConnected())
            m_control.loadCore();
        return m_control.connectVpn();
    }
    QCoro::Task<> stopVpn() override {
        m_control.stopBeforeExit();
        co_return;
    }
    void initLibrary() override {
        m_control.loadCore();
    }
    QCoro::Task<> checkSystemProxyAtStart() override {
        return m_control.checkSystemProxyAtStart();
    }

    // Before the program ends; true when a connection was running.
    bool stopNow() {
        const bool connected = m_control.isConnected();
        m_control.stopBeforeExit();
        return connected;
    }

private:
    ConnectionControl m_control;
};

CoreConnectionActions& connectionActions() {
    static CoreConnectionActions connection;
    return connection;
}

// An icon file of another format than PNG (the SVG icons of a Linux icon theme) as a 48-pixel PNG.
std::optional<QByteArray> renderIcon(const QByteArray& image) {
    QBuffer input;
    input.setData(image);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    const QSize natural = reader.size();
    reader.setScaledSize(natural.isValid() ? natural.scaled(48, 48, Qt::KeepAspectRatio) : QSize(48, 48));
    const QImage rendered = reader.read();
    if (rendered.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!rendered.save(&output, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace

namespace AppServices {

void install() {
    AppActions::setConnection(&connectionActions());
    followResets(SettingsManager::shared(), ThemeManager::shared(), ConfigsManager::shared());
    SystemUtil::setIconRenderer(renderIcon);
}

bool stopConnectionNow() {
    return connectionActions().stopNow();
}

} // namespace AppServices
