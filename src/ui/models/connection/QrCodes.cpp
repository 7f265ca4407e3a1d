#include "QrCodes.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#if KELMORA_QR_DRAW
#include <qrencode.h>
#endif
#if KELMORA_QR_READ == 1
#include <ZXing/ReadBarcode.h>
#elif KELMORA_QR_READ == 2
#include <quirc.h>

#include <cstring>
#include <memory>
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
#if KELMORA_QR_READ == 2
    // quirc (the Windows build): the picture's grey levels row by row; a code whose data does not decode is
    // passed over, as zxing-cpp passes over one that is not valid.
    if (picture.isNull())
        return texts;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const std::unique_ptr<quirc, void (*)(quirc*)> reader(quirc_new(), quirc_destroy);
    if (!reader || quirc_resize(reader.get(), grey.width(), grey.height()) < 0)
        return texts;
    int width = 0;
    int height = 0;
    uint8_t* pixels = quirc_begin(reader.get(), &width, &height);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + qsizetype(y) * width, grey.constScanLine(y), size_t(width));
    quirc_end(reader.get());
    const int count = quirc_count(reader.get());
    for (int i = 0; i < count; ++i) {
        quirc_code code;
        quirc_data data;
        quirc_extract(reader.get(), i, &code);
        quirc_decode_error_t status = quirc_decode(&code, &data);
        if (status == QUIRC_ERROR_DATA_ECC) {
            // A mirrored code: quirc reads it once flipped.
            quirc_flip(&code);
            status = quirc_decode(&code, &data);
        }
        if (status == QUIRC_SUCCESS)
            texts.append(QString::fromUtf8(reinterpret_cast<const char*>(data.payload), data.payload_len));
    }
#elif KELMORA_QR_READ == 1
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
