#pragma once

// The process-wide core services, offered to QML as singletons of the Kelmora module, and the core
// types QML sees without creating them.

#include "services/SingleInstanceChannel.h"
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

// The program's single-instance channel, whose deepLinkReceived the connection screen's handler
// follows. The program offers the one it claimed the instance with; without one (interface tests) QML
// gets a channel that never listens.
struct SingleInstanceChannelForeign {
    Q_GADGET
    QML_FOREIGN(SingleInstanceChannel)
    QML_NAMED_ELEMENT(SingleInstanceChannel)
    QML_SINGLETON

public:
    static void offer(SingleInstanceChannel* service) { offered() = service; }

    static SingleInstanceChannel* create(QQmlEngine*, QJSEngine*) {
        static SingleInstanceChannel unclaimed{QStringLiteral("unclaimed")};
        SingleInstanceChannel* service = offered() ? offered() : &unclaimed;
        QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
        return service;
    }

private:
    static SingleInstanceChannel*& offered() {
        static SingleInstanceChannel* service = nullptr;
        return service;
    }
};
