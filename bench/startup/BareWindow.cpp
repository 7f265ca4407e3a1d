// The reference for the start-to-window benchmark: a bare Qt Quick window (ApplicationWindow with 20
// buttons in the Basic style), started the way kelmora starts its own.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
ApplicationWindow {
    title: "Bare window"
    width: 420; height: 760; visible: true
    ColumnLayout {
        anchors.fill: parent
        Repeater { model: 20; Button { text: "Кнопка " + index; Layout.fillWidth: true } }
    }
}
)");
    return engine.rootObjects().isEmpty() ? 1 : QGuiApplication::exec();
}
