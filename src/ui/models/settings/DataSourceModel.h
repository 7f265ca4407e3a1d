#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// The "Файлы георесурсов" screen: the two geo database files of the working folder with their sizes,
// and the category lists shipped in the assets ("assets/data/<kind>_list.txt").
class DataSourceModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString geositeTitle READ geositeTitle NOTIFY loaded)
    Q_PROPERTY(QString geositeSize READ geositeSize NOTIFY loaded)
    Q_PROPERTY(QString geoipTitle READ geoipTitle NOTIFY loaded)
    Q_PROPERTY(QString geoipSize READ geoipSize NOTIFY loaded)

public:
    explicit DataSourceModel(QObject* parent = nullptr);
    DataSourceModel(QString workingDir, QString assetsDir, QObject* parent);

    [[nodiscard]] QString geositeTitle() const { return title(QStringLiteral("geosite"), m_geositePath); }
    [[nodiscard]] QString geositeSize() const { return m_geositeSize; }
    [[nodiscard]] QString geoipTitle() const { return title(QStringLiteral("geoip"), m_geoipPath); }
    [[nodiscard]] QString geoipSize() const { return m_geoipSize; }

    Q_INVOKABLE void load();
    // The categories of a kind ("geosite", "geoip"): non-blank lines of its list, sorted, joined with "\n".
    Q_INVOKABLE QString categories(const QString& kind) const;

    // The byte count in megabytes with two decimals and " MB"; "-" when there is no such file.
    static QString sizeText(const QString& path);

signals:
    void loaded();

private:
    static QString title(const QString& kind, const QString& path);

    QString m_geositePath;
    QString m_geoipPath;
    QString m_assetsDir;
    QString m_geositeSize = QStringLiteral("-");
    QString m_geoipSize = QStringLiteral("-");
};
