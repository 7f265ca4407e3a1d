#pragma once

#include "AppActions.h"

#include <QStringList>

// Records what the deep links and the window ask of the other areas.
class FakeConnection final : public ConnectionActions {
public:
    bool connected = false;
    int toggles = 0;
    int stops = 0;
    [[nodiscard]] bool isConnected() const override { return connected; }
    [[nodiscard]] bool isConnecting() const override { return false; }
    QCoro::Task<> toggle() override {
        ++toggles;
        connected = !connected;
        co_return;
    }
    QCoro::Task<> stopVpn() override {
        ++stops;
        connected = false;
        co_return;
    }
    void initLibrary() override {}
    QCoro::Task<> checkSystemProxyAtStart() override { co_return; }
};

class FakeImports final : public ImportActions {
public:
    QStringList imported;
    int importResult = 1;
    int updates = 0;
    QCoro::Task<int> importText(const QString& text) override {
        imported << text;
        co_return importResult;
    }
    QCoro::Task<int> updateSubscriptions() override {
        ++updates;
        co_return 1;
    }
};
