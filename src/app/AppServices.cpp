#include "AppServices.h"

#include "AppActions.h"
#include "singbox/SingboxService.h"

#include <QDebug>

namespace {

// The connected state and the core library come from the core bridge. Connecting itself (the toggle
// with its document generation and system proxy handling) is wired here when connection control is
// part of the program.
class CoreConnectionActions final : public ConnectionActions {
public:
    CoreConnectionActions() {
        connect(&SingboxService::shared(), &SingboxService::connectedChanged, this,
                &ConnectionActions::connectedChanged);
    }
    [[nodiscard]] bool isConnected() const override { return SingboxService::shared().isConnected(); }
    QCoro::Task<> toggle() override {
        qInfo() << "Connection control is not available yet";
        co_return;
    }
    QCoro::Task<> stopVpn() override {
        SingboxService::shared().stop();
        co_return;
    }
    void initLibrary() override { SingboxService::shared().initLibrary(); }
};

} // namespace

namespace AppServices {

void install() {
    static CoreConnectionActions connection;
    AppActions::setConnection(&connection);
    // Import and subscription updates: AppActions::setImports(...) once the import pipeline exists.
    // System proxy check: AppActions::setSystemProxy(...) once the platform's proxy switch exists.
}

} // namespace AppServices
