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

class UnavailableImports final : public ImportActions {
public:
    QCoro::Task<int> importText(const QString& text) override {
        qInfo().noquote() << "Import is not available yet: " + QString::number(text.size()) + " characters";
        co_return 0;
    }
    QCoro::Task<int> updateSubscriptions() override {
        qInfo() << "Subscription updates are not available yet";
        co_return -1;
    }
};

struct Installed {
    ConnectionActions* connection = nullptr;
    ImportActions* imports = nullptr;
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

ImportActions& AppActions::imports() {
    static UnavailableImports fallback;
    return installed().imports ? *installed().imports : fallback;
}

void AppActions::setConnection(ConnectionActions* actions) { installed().connection = actions; }
void AppActions::setImports(ImportActions* actions) { installed().imports = actions; }
