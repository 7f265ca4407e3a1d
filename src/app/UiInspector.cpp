#include "UiInspector.h"

#include "storage/PreferencesStore.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocumentFragment>

namespace {

QJsonObject rectObject(const QRectF& rect) {
    return {{QStringLiteral("x"), qRound(rect.x())},
            {QStringLiteral("y"), qRound(rect.y())},
            {QStringLiteral("width"), qRound(rect.width())},
            {QStringLiteral("height"), qRound(rect.height())}};
}

QString typeName(const QObject* object) {
    QString name = QString::fromLatin1(object->metaObject()->className());
    // QML types are named like "ConfigItem_QMLTYPE_12" or "QQuickText".
    if (const qsizetype cut = name.indexOf(QStringLiteral("_QML")); cut > 0)
        name.truncate(cut);
    return name;
}

// Walks the item tree; `clip` is the part of the window (in window coordinates) the item can appear
// in, narrowed by every clipping ancestor.
void collect(QQuickItem* item, const QRectF& clip, qreal opacity, QJsonArray& out) {
    if (!item->isVisible())
        return;
    opacity *= item->opacity();
    if (opacity <= 0.01)
        return;
    const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF shown = own.intersected(clip);
    const QString name = item->objectName();
    QVariant text = item->property("text");
    // A rich-text TextEdit gives its document as HTML: what the user reads is its plain text.
    if (item->inherits("QQuickTextEdit") && item->property("textFormat").toInt() == Qt::RichText)
        text = QTextDocumentFragment::fromHtml(text.toString()).toPlainText();
    const bool hasText = text.metaType().id() == QMetaType::QString && !text.toString().isEmpty();
    if (!shown.isEmpty() && (!name.isEmpty() || hasText)) {
        QJsonObject entry{{QStringLiteral("type"), typeName(item)}, {QStringLiteral("enabled"), item->isEnabled()}};
        if (!name.isEmpty())
            entry.insert(QStringLiteral("name"), name);
        if (hasText)
            entry.insert(QStringLiteral("text"), text.toString());
        if (const QString selected = item->property("selectedText").toString(); !selected.isEmpty())
            entry.insert(QStringLiteral("selectedText"), selected);
        if (const QVariant checked = item->property("checked"); checked.metaType().id() == QMetaType::Bool)
            entry.insert(QStringLiteral("checked"), checked.toBool());
        // The item that takes the keys: what a key press reaches.
        if (item->hasActiveFocus())
            entry.insert(QStringLiteral("focused"), true);
        // A text cut short (elided) still gives its whole text above.
        if (const QVariant truncated = item->property("truncated"); truncated.metaType().id() == QMetaType::Bool)
            entry.insert(QStringLiteral("truncated"), truncated.toBool());
        const QPointF origin = item->window()->mapToGlobal(QPointF(0, 0));
        entry.insert(QStringLiteral("rect"), rectObject(shown.translated(origin)));
        out.append(entry);
    }
    const QRectF inner = item->clip() ? clip.intersected(own) : clip;
    for (QQuickItem* child : item->childItems())
        collect(child, inner, opacity, out);
}

} // namespace

UiInspector::UiInspector(QObject* parent) : QObject(parent) {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

std::unique_ptr<UiInspector> UiInspector::fromEnvironment() {
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        return nullptr;
    if (!QDir::isAbsolutePath(path)) {
        qWarning().noquote()
            << QStringLiteral("%1 must be an absolute path; no inspector opened").arg(QLatin1String(variable));
        return nullptr;
    }
    std::unique_ptr<UiInspector> inspector(new UiInspector);
    inspector->m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!inspector->m_server.listen(path)) {
        qWarning().noquote() << "The interface inspector could not listen at" << path << ":"
                             << inspector->m_server.errorString();
        return nullptr;
    }
    qInfo().noquote() << "Interface inspector listening at" << path;
    return inspector;
}

void UiInspector::answer(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        socket->readLine();
        socket->write(snapshot() + '\n');
    }
}

QByteArray UiInspector::snapshot() {
    QJsonArray windows;
    int screens = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        QJsonObject entry{{QStringLiteral("title"), window->title()},
                          {QStringLiteral("visible"), window->isVisible()},
                          {QStringLiteral("minimized"), (window->windowStates() & Qt::WindowMinimized) != 0},
                          {QStringLiteral("rect"), rectObject(window->geometry())}};
        QJsonArray items;
        if (quick && window->isVisible())
            collect(quick->contentItem(), QRectF(QPointF(), window->size()), 1.0, items);
        if (quick) {
            if (const auto* stack = quick->findChild<QQuickItem*>(QStringLiteral("stack")))
                screens += stack->property("depth").toInt();
        }
        entry.insert(QStringLiteral("items"), items);
        windows.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows},
                                     {QStringLiteral("screens"), screens},
                                     {QStringLiteral("recordPasses"), qint64(PreferencesStore::recordPasses())}})
        .toJson(QJsonDocument::Compact);
}
