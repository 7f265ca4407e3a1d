import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// The root of the interface: one window whose theme follows ThemeManager.
ApplicationWindow {
    id: root

    readonly property bool dark: ThemeManager.isDark
    readonly property color backgroundColor: dark ? "#121212" : "#f2f2f2"
    readonly property color textColor: dark ? "#ffffff" : "#000000"

    title: "Kelmora"
    width: 480
    height: 650
    minimumWidth: 470
    minimumHeight: 560
    maximumWidth: 650
    maximumHeight: 1200
    visible: true
    color: backgroundColor

    Behavior on color { ColorAnimation { duration: 200 } }

    // The main window's content (navigation, screens) is mounted here.
    Loader {
        id: home
        objectName: "home"
        anchors.fill: parent
    }
}
