#pragma once

#include <QByteArray>
#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>

// Draws PNG bytes scaled into the item; nothing when the bytes are empty or not an image
// (`valid` tells which, so that a generic icon can be shown instead).
class PngImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray png READ png WRITE setPng NOTIFY pngChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY pngChanged)

public:
    explicit PngImage(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}

    [[nodiscard]] QByteArray png() const { return m_data; }
    void setPng(const QByteArray& data);
    [[nodiscard]] bool valid() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

signals:
    void pngChanged();

private:
    QByteArray m_data;
    QImage m_image;
};
