#include "CliProfile.h"

#include "Platform.h"
#include "services/SingleInstanceChannel.h"
#include "singbox/SingboxService.h"
#include "storage/PreferencesStore.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

CliProfile CliProfile::user() {
    return {PreferencesStore::defaultPath(), SingboxService::defaultWorkingDirectory(),
            SingleInstanceChannel::defaultServerName()};
}

CliProfile CliProfile::inFolder(const QString& folder) {
    const QDir root(QDir(folder).absolutePath());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    for (const QString& path : {root.absolutePath(), runtime}) {
        if (!platform::createPrivateDirectory(path.toUtf8().toStdString()))
            throw KelmoraError(QStringLiteral("Cannot create the profile folder %1").arg(path));
    }
    return {root.filePath(QStringLiteral("data/") + QCoreApplication::applicationName() +
                          QStringLiteral("/preferences.sqlite")),
            runtime + QStringLiteral("/kelmora"), runtime + QStringLiteral("/kelmora-instance.sock")};
}
