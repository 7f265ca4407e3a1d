#pragma once

#include <QObject>

class ConfigsManager;
class SingboxService;
class VpnConfigService;

// Connecting and disconnecting: the selected configuration becomes the core document, which the
// core is started with; stopping goes straight to the core.
class VpnService : public QObject {
    Q_OBJECT

public:
    VpnService(ConfigsManager& configs, VpnConfigService& generator, SingboxService& core, QObject* parent = nullptr);
    static VpnService& shared();

    // Throws ArgumentError "Кофигурация не выбрана" without a selection, the generator's errors, and
    // CoreError when the core refuses the document. Each failure is also logged.
    void startVpn();
    void stopVpn();
    [[nodiscard]] bool isConnected() const;

    // Before the program exits: a running connection is stopped, so the core restores the system
    // proxy instead of leaving it pointing at a closed port.
    void stopBeforeExit();

private:
    ConfigsManager& m_configs;
    VpnConfigService& m_generator;
    SingboxService& m_core;
};
