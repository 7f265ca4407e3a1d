#include "PngImage.h"

#include <QPainter>

void PngImage::setPng(const QByteArray& data) {
    if (data == m_data)
        return;
    m_data = data;
    m_image = data.isEmpty() ? QImage() : QImage::fromData(data, "PNG");
    emit pngChanged();
    update();
}

void PngImage::paint(QPainter* painter) {
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = m_image.size().scaled(QSizeF(width(), height()).toSize(), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    painter->drawImage(target, m_image);
}
