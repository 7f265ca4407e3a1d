import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// The root of the interface: one frameless window whose theme follows ThemeManager. The program shows
// it once its saved size and position are applied.
ApplicationWindow {
    id: root

    title: "Kelmora"
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 480
    height: 650
    minimumWidth: 470
    minimumHeight: 560
    maximumWidth: 650
    maximumHeight: 1200
    visible: false
    color: AppThemes.pageBackground
    font.family: AppThemes.fontFamily

    onClosing: (close) => {
        close.accepted = false
        WindowShell.closeWindow(root)
    }

    AppWindow {
        id: home
        objectName: "home"
        anchors.fill: parent
    }

    ResizeEdges {}
}
