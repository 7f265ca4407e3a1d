#pragma once

#include "AppActions.h"

#include <QStringList>

#include <stdexcept>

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

// The common import step: records the texts; throws when told to fail.
class FakeImports final : public ImportActions {
public:
    QStringList imported;
    bool fails = false;
    QCoro::Task<> importText(const QString& text) override {
        imported << text;
        if (fails)
            throw std::runtime_error("import failed");
        co_return;
    }
};
