#pragma once

#include <QQuickImageProvider>

// Renders an icon asset in one colour: "image://tinted/<name>?color=<#rrggbb>" draws ":/assets/icons/<name>.png"
// (rasterised from the SVG at build time) at the requested size and paints every drawn pixel in the colour.
class TintedIconProvider : public QQuickImageProvider {
public:
    static inline const QString providerId = QStringLiteral("tinted");

    TintedIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
