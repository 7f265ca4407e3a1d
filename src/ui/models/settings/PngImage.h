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
    Q_PROPERTY(QByteArray data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY dataChanged)

public:
    explicit PngImage(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}

    [[nodiscard]] QByteArray data() const { return m_data; }
    void setData(const QByteArray& data);
    [[nodiscard]] bool valid() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

signals:
    void dataChanged();

private:
    QByteArray m_data;
    QImage m_image;
};
