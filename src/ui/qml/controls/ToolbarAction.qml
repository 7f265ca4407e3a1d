import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// An action icon of a screen's toolbar with its tooltip; a click emits triggered().
Item {
    id: action

    property string icon
    property string tooltip
    property color color: AppThemes.accent

    signal triggered

    implicitWidth: 36
    implicitHeight: 36

    MaterialIcon {
        anchors.centerIn: parent
        name: action.icon
        size: 24
        color: action.color
        opacity: mouse.pressed ? 0.6 : 1
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: action.triggered()
    }
    // In the theme's colours, and below the icon so that it never covers the title strip's buttons.
    ToolTip {
        objectName: "tooltip"
        parent: action
        visible: action.tooltip.length > 0 && mouse.containsMouse
        delay: 500
        text: action.tooltip
        y: action.height + 4
        contentItem: Text {
            text: action.tooltip
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
        background: Rectangle {
            radius: 6
            color: AppThemes.cardSurface
            border.color: AppThemes.dark ? "#4a454c" : "#c8c8c8"
        }
    }
}
