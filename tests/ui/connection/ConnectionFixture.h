#pragma once

#include "AppActions.h"
#include "ImportFixture.h"
#include "dto/Configuration.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

// A connection toggle that takes a while, as a real connect does, with connection control's guard.
class SlowConnection final : public ConnectionActions {
public:
    bool connected = false;
    bool connecting = false;
    int toggles = 0;
    [[nodiscard]] bool isConnected() const override { return connected; }
    [[nodiscard]] bool isConnecting() const override { return connecting; }
    QCoro::Task<> toggle() override {
        // A call during the 50 ms wait ends here, so toggles counts accepted calls and not clicks.
        if (connecting)
            co_return;
        ++toggles;
        connecting = true;
        emit connectingChanged();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50);
        co_await timer;
        connected = !connected;
        // Both flags are final before either signal goes out, so a slot reading them never sees a
        // half-finished state.
        connecting = false;
        emit connectingChanged();
        emit connectedChanged();
    }
    QCoro::Task<> stopVpn() override {
        connected = false;
        co_return;
    }
    void initLibrary() override {}
    QCoro::Task<> checkSystemProxyAtStart() override { co_return; }
};

// Stored records written as their JSON, the way the stores keep them.
namespace Records {

inline Configuration configuration(const QString& json) {
    return Configuration::fromJsonText(json);
}

inline QString vless(const QString& name, const QString& subscriptionId = QString()) {
    // The name goes into the JSON unescaped, so it must hold no quote or backslash.
    return QStringLiteral(R"({"configType":"VLESS","remarks":"%1","subscriptionId":"%2","addedTime":1,)"
                          R"("singBoxOutbound":{"type":"vless","tag":"main","server":"a.example","server_port":443,)"
                          R"("uuid":"u-1"}})")
        .arg(name, subscriptionId);
}

} // namespace Records
