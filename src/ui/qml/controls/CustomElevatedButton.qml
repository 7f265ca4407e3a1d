import QtQuick
import Kelmora

// A flat button of height 40 (radius 10, 14-unit medium label). Primary: accent background, white
// label; otherwise no background and an accent label.
Rectangle {
    id: button

    property string label
    property bool primary: false

    signal clicked

    implicitWidth: Math.max(64, text.implicitWidth + 32)
    implicitHeight: 40
    height: 40
    radius: 10
    color: primary ? (mouse.pressed ? Qt.darker(AppThemes.accent, 1.15) : AppThemes.accent)
                   : (mouse.containsMouse ? Qt.rgba(AppThemes.accent.r, AppThemes.accent.g, AppThemes.accent.b, 0.12)
                                          : "transparent")
    activeFocusOnTab: true

    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()

    Text {
        id: text
        anchors.centerIn: parent
        text: button.label
        color: button.primary ? "#ffffff" : AppThemes.accent
        font.family: AppThemes.fontFamily
        font.pixelSize: 14
        font.weight: Font.Medium
    }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.color: AppThemes.accent
        border.width: button.activeFocus ? 1 : 0
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
