#include "DataSourceModel.h"

#include "singbox/SingboxService.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

DataSourceModel::DataSourceModel(QObject* parent)
    : DataSourceModel(SingboxService::shared().workingDirectory(), SingboxService::defaultAssetsDirectory(), parent) {}

// The same paths as the core document's route section.
DataSourceModel::DataSourceModel(QString workingDir, QString assetsDir, QObject* parent)
    : QObject(parent), m_geositePath(workingDir + QStringLiteral("/geosite.db")),
      m_geoipPath(workingDir + QStringLiteral("/geoip.db")), m_assetsDir(std::move(assetsDir)) {}

void DataSourceModel::load() {
    m_geositeSize = sizeText(m_geositePath);
    m_geoipSize = sizeText(m_geoipPath);
    emit loaded();
}

QString DataSourceModel::title(const QString& kind, const QString& path) {
    return path.isEmpty() ? kind : QFileInfo(path).fileName();
}

QString DataSourceModel::sizeText(const QString& path) {
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return QStringLiteral("-");
    // The shipped databases are small: below a megabyte the size is given in kilobytes.
    const auto bytes = static_cast<double>(file.size());
    if (bytes < 1048576.0)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" kB");
    return QString::number(bytes / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

QString DataSourceModel::categories(const QString& kind) const {
    if (kind != QStringLiteral("geosite") && kind != QStringLiteral("geoip"))
        return {};
    QFile file(m_assetsDir + QStringLiteral("/data/") + kind + QStringLiteral("_list.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    std::sort(lines.begin(), lines.end()); // code-unit order
    return lines.join(QLatin1Char('\n'));
}
