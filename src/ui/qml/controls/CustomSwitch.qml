import QtQuick
import Kelmora

// A switch that shows `value` and never changes it itself: a click emits switched(!value) and the owner
// passes the new value back.
Item {
    id: control

    property bool value: false
    property real trackWidth: 35
    property real trackHeight: 20
    property real knobSize: 15

    signal switched(bool value)

    implicitWidth: trackWidth
    implicitHeight: trackHeight

    Rectangle {
        id: track
        objectName: "track"
        anchors.fill: parent
        radius: 20
        color: control.value ? AppThemes.accent : AppThemes.switchOffTrack
        Behavior on color { ColorAnimation { duration: 300 } }

        Rectangle {
            id: knob
            objectName: "knob"
            width: control.knobSize
            height: control.knobSize
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.value ? parent.width - width - (parent.height - height) / 2 : (parent.height - height) / 2
            color: AppThemes.switchKnob
            Behavior on x { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: control.switched(!control.value)
    }
}
