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
    ToolTip.visible: tooltip.length > 0 && mouse.containsMouse
    ToolTip.delay: 500
    ToolTip.text: tooltip
}
