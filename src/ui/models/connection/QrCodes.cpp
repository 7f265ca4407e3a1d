#include "QrCodes.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#if KELMORA_QR_DRAW
#include <qrencode.h>
#endif
#if KELMORA_QR_READ
#include <ZXing/ReadBarcode.h>
#endif

namespace QrCodes {

bool canDraw() {
    return KELMORA_QR_DRAW != 0;
}

bool canRead() {
    return KELMORA_QR_READ != 0;
}

std::vector<std::vector<bool>> modules(const QString& text) {
    std::vector<std::vector<bool>> rows;
#if KELMORA_QR_DRAW
    const QByteArray bytes = text.toUtf8();
    QRcode* code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (code == nullptr)
        return rows;
    const int width = code->width;
    rows.assign(static_cast<size_t>(width), std::vector<bool>(static_cast<size_t>(width)));
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x)
            rows[size_t(y)][size_t(x)] = (code->data[y * width + x] & 1) != 0;
    }
    QRcode_free(code);
#else
    Q_UNUSED(text)
#endif
    return rows;
}

QImage image(const QString& text, int scale, int quiet) {
    const std::vector<std::vector<bool>> rows = modules(text);
    if (rows.empty())
        return {};
    const int size = (int(rows.size()) + 2 * quiet) * scale;
    QImage picture(size, size, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows.size(); ++x) {
            if (rows[y][x])
                painter.fillRect((int(x) + quiet) * scale, (int(y) + quiet) * scale, scale, scale, Qt::black);
        }
    }
    return picture;
}

QStringList read(const QImage& picture) {
    QStringList texts;
#if KELMORA_QR_READ
    if (picture.isNull())
        return texts;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid())
            texts.append(QString::fromStdString(result.text())); // UTF-8 (ZX_USE_UTF8)
    }
#else
    Q_UNUSED(picture)
#endif
    return texts;
}

QStringList readScreens() {
    QStringList texts;
    for (QScreen* screen : QGuiApplication::screens())
        texts += read(screen->grabWindow(0).toImage());
    return texts;
}

} // namespace QrCodes

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_modules = QrCodes::modules(text);
    emit textChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter) {
    const int side = int(std::min(width(), height()));
    const int left = (int(width()) - side) / 2;
    const int top = (int(height()) - side) / 2;
    painter->fillRect(left, top, side, side, Qt::white);
    if (m_modules.empty())
        return;
    const int quiet = 4;
    const int count = int(m_modules.size()) + 2 * quiet;
    const int scale = std::max(1, side / count);
    const int offset = (side - count * scale) / 2;
    for (size_t y = 0; y < m_modules.size(); ++y) {
        for (size_t x = 0; x < m_modules.size(); ++x) {
            if (m_modules[y][x])
                painter->fillRect(left + offset + (int(x) + quiet) * scale, top + offset + (int(y) + quiet) * scale,
                                  scale, scale, Qt::black);
        }
    }
}
