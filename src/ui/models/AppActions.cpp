#include "AppActions.h"

#include <QDebug>

namespace {

class UnavailableConnection final : public ConnectionActions {
public:
    [[nodiscard]] bool isConnected() const override { return false; }
    [[nodiscard]] bool isConnecting() const override { return false; }
    QCoro::Task<> toggle() override {
        qInfo() << "Connection control is not available yet";
        co_return;
    }
    QCoro::Task<> stopVpn() override { co_return; }
    void initLibrary() override { qInfo() << "The core library is not available yet"; }
    QCoro::Task<> checkSystemProxyAtStart() override { co_return; }
};

struct Installed {
    ConnectionActions* connection = nullptr;
};

Installed& installed() {
    static Installed actions;
    return actions;
}

} // namespace

ConnectionActions& AppActions::connection() {
    static UnavailableConnection fallback;
    return installed().connection ? *installed().connection : fallback;
}

void AppActions::setConnection(ConnectionActions* actions) { installed().connection = actions; }
