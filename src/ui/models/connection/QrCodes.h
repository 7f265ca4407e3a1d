#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>

#include <vector>

// QR codes: drawing a text as a code (libqrencode) and finding the codes in a picture (zxing-cpp on Linux, quirc
// on Windows).
// A build without one of the libraries (KELMORA_QR off, or a Windows build without them) draws or finds
// nothing, and canDraw() or canRead() says so.
namespace QrCodes {

[[nodiscard]] bool canDraw();
[[nodiscard]] bool canRead();
// The code's modules, true for a dark one, row by row; empty when the text cannot be encoded.
[[nodiscard]] std::vector<std::vector<bool>> modules(const QString& text);
// The code as a picture: dark modules on white, `quiet` modules of white around it, each module
// `scale` pixels wide. A null image when the text cannot be encoded.
[[nodiscard]] QImage image(const QString& text, int scale, int quiet = 4);
// The texts of every QR code found in the picture, in the order the reader gives them.
[[nodiscard]] QStringList read(const QImage& picture);
// The texts of the codes shown on every screen.
[[nodiscard]] QStringList readScreens();

} // namespace QrCodes

// A text drawn as a QR code: dark modules on a white square with a quiet zone of four modules, in
// both themes, scaled to whole pixels per module and centred in the item.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // False when the text is too long for a QR code.
    Q_PROPERTY(bool valid READ isValid NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] bool isValid() const { return !m_modules.empty(); }

    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString m_text;
    std::vector<std::vector<bool>> m_modules;
};
