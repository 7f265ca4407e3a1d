#pragma once

#include "TestSupport.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "storage/ConfigsManager.h"
#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "storage/SettingsManager.h"

#include <QTemporaryDir>

// The generator over a fresh store, with a working folder of its own.
struct GeneratorFixture {
    explicit GeneratorFixture(bool admin = true) : admin(admin) { settings.initSettings(); }

    static Configuration vmess() {
        auto outbound = std::make_unique<VmessOutbound>();
        outbound->tag = QStringLiteral("main");
        outbound->server = QStringLiteral("example.com");
        outbound->serverPort = 443;
        outbound->uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
        outbound->security = QStringLiteral("auto");
        return Configuration(EConfigType::VMESS, QStringLiteral("server"), std::move(outbound));
    }

    TempStore temp;
    bool admin;
    QTemporaryDir work;
    SettingsManager settings{temp.store(), [this] { return admin; }};
    SingboxService core{work.filePath(QStringLiteral("assets")), work.filePath(QStringLiteral("kelmora"))};
    ConfigsManager configs{temp.store()};
    RulesetsManager rulesets{temp.store()};
    RulesetsDirectManager direct{temp.store()};
    RulesetsForAppsManager apps{temp.store()};
    VpnConfigService generator{settings, core.workingDirectory(), rulesets, direct, apps};
};
