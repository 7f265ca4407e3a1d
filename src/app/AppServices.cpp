#include "AppServices.h"

#include "AppActions.h"
#include "WindowShell.h"
#include "singbox/ConnectionControl.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnService.h"
#include "storage/SettingsManager.h"
#include "subscription/ImportService.h"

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
    }
    [[nodiscard]] bool isConnected() const override { return VpnService::shared().isConnected(); }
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

// Imports and subscription updates through the import pipeline.
class PipelineImportActions final : public ImportActions {
public:
    QCoro::Task<int> importText(const QString& text) override { return ImportService::shared().import(text, {}); }
    QCoro::Task<int> updateSubscriptions() override { return ImportService::shared().updateSubs(true); }
};

} // namespace

namespace AppServices {

void install() {
    static CoreConnectionActions connection;
    AppActions::setConnection(&connection);
    static PipelineImportActions imports;
    AppActions::setImports(&imports);
}

} // namespace AppServices
