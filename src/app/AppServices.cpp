#include "AppServices.h"

#include "AppActions.h"
#include "WindowShell.h"
#include "singbox/ConnectionControl.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"
#include "utils/WinUtil.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <optional>

namespace {

// Connecting through connection control, whose questions and notices the window shows.
class CoreConnectionActions final : public ConnectionActions {
public:
    CoreConnectionActions()
        : m_control(VpnService::shared(), SettingsManager::shared(), ConnectionControl::systemProxy(),
                    ConnectionControl::Ui{
                        [](bool startup) { return WindowShell::shared().askDisableProxy(startup); },
                        [](const QString& text) { WindowShell::shared().showNotice(text); }}) {
        connect(&SingboxService::shared(), &SingboxService::connectedChanged, this,
                &ConnectionActions::connectedChanged);
        connect(&m_control, &ConnectionControl::isConnectingChanged, this, &ConnectionActions::connectingChanged);
    }
    [[nodiscard]] bool isConnected() const override { return VpnService::shared().isConnected(); }
    [[nodiscard]] bool isConnecting() const override { return m_control.isConnecting(); }
    // A connect can come before the start-up timer loads the core library (a control link handed over
    // right after the start); the library is then loaded first.
    QCoro::Task<> toggle() override {
        if (!VpnService::shared().isConnected())
            SingboxService::shared().initLibrary();
        return m_control.connectVpn();
    }
    QCoro::Task<> stopVpn() override {
        VpnService::shared().stopBeforeExit();
        co_return;
    }
    void initLibrary() override { SingboxService::shared().initLibrary(); }
    QCoro::Task<> checkSystemProxyAtStart() override { return m_control.checkSystemProxyAtStart(); }

private:
    ConnectionControl m_control;
};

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
    static CoreConnectionActions connection;
    AppActions::setConnection(&connection);
    SettingsManager::followResets(SettingsManager::shared(), ThemeManager::shared(), ConfigsManager::shared());
    WinUtil::setIconRenderer(renderIcon);
}

bool stopConnectionNow() {
    if (!VpnService::shared().isConnected())
        return false;
    VpnService::shared().stopBeforeExit();
    return true;
}

} // namespace AppServices
