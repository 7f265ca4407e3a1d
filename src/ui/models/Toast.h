#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>

// Short-lived notices. Each show() puts its own ToastLayer over the window and runs its own timers:
// no queue, so notices shown close together lie over one another and leave on their own schedules.
class Toast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Toast(QQmlEngine* engine, QObject* parent = nullptr) : QObject(parent), m_engine(engine) {}
    static Toast* create(QQmlEngine* engine, QJSEngine*) { return new Toast(engine); }

    // Shows message over the window of screen (any item in it) and returns at once with the layer
    // (null when the item has no window).
    Q_INVOKABLE QQuickItem* show(const QString& message, QQuickItem* screen);

private:
    QQmlEngine* m_engine;
};
