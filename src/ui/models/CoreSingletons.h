#pragma once

// The process-wide core services, offered to QML as singletons of the Kelmora module, and the core
// types QML sees without creating them.

#include "services/UrlSchemeService.h"
#include "theme/ThemeManager.h"

#include <QJSEngine>
#include <QQmlEngine>

struct ThemeManagerForeign {
    Q_GADGET
    QML_FOREIGN(ThemeManager)
    QML_NAMED_ELEMENT(ThemeManager)
    QML_SINGLETON

public:
    static ThemeManager* create(QQmlEngine*, QJSEngine*) {
        QJSEngine::setObjectOwnership(&ThemeManager::shared(), QJSEngine::CppOwnership);
        return &ThemeManager::shared();
    }
};

struct UrlSchemeServiceForeign {
    Q_GADGET
    QML_FOREIGN(UrlSchemeService)
    QML_NAMED_ELEMENT(UrlSchemeService)
    QML_UNCREATABLE("created once by the program")
};
