#include "Toast.h"

#include <QQmlComponent>
#include <QQuickWindow>

QQuickItem* Toast::show(const QString& message, QQuickItem* screen) {
    QQuickWindow* window = screen ? screen->window() : nullptr;
    if (!window)
        return nullptr;
    // Over the dialogs of an ApplicationWindow, else over the window's content.
    auto* parent = qobject_cast<QQuickItem*>(window->property("overlay").value<QObject*>());
    if (!parent)
        parent = window->contentItem();
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmora/qml/controls/ToastLayer.qml")));
    QObject* object = component.createWithInitialProperties({{QStringLiteral("message"), message}}, qmlContext(screen));
    auto* layer = qobject_cast<QQuickItem*>(object);
    if (!layer) {
        qWarning().noquote() << component.errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(layer, QQmlEngine::JavaScriptOwnership);
    layer->setParentItem(parent);
    layer->setParent(parent);
    return layer;
}
