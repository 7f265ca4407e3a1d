#include "TintedIconProvider.h"

#include <QColor>
#include <QPainter>
#include <QRegularExpression>
#include <QUrlQuery>

QImage TintedIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString name = id.left(query);
    const QColor color(QUrlQuery(id.mid(query + 1)).queryItemValue(QStringLiteral("color")));
    // Asset names are plain words; anything else is not an asset.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    const QSize target = requestedSize.isValid() ? requestedSize : QSize(48, 48);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (plainName.match(name).hasMatch()) {
        // The icons are rasterised large at build time and scaled down here, which stays sharp at the sizes shown.
        const QImage icon(QStringLiteral(":/assets/icons/") + name + QStringLiteral(".png"));
        if (!icon.isNull()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const QImage scaled = icon.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2, scaled);
            if (color.isValid()) {
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(image.rect(), color);
            }
        }
    }
    if (size)
        *size = image.size();
    return image;
}
