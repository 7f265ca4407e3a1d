import QtQuick
import Kelmora

// One notice: fades in 50 ms after it appears, fades out 2 s after it appeared, and is removed 300 ms
// later. Every opacity change takes 300 ms.
Item {
    id: layer

    property string message
    property int showDelay: 50
    property int hideDelay: 2000
    property int fadeDuration: 300

    anchors.fill: parent
    z: 1000
    opacity: 0

    Behavior on opacity { NumberAnimation { duration: layer.fadeDuration } }

    // A soft shadow around the notice: two translucent rings, which every scene-graph backend draws.
    Repeater {
        model: [{ spread: 6, alpha: 0.08 }, { spread: 3, alpha: 0.14 }]
        Rectangle {
            required property var modelData
            anchors.fill: pill
            anchors.margins: -modelData.spread
            radius: pill.radius + modelData.spread
            color: Qt.rgba(0, 0, 0, modelData.alpha)
        }
    }

    Rectangle {
        id: pill
        objectName: "pill"
        readonly property real maxWidth: layer.width * 0.8
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 80
        width: Math.max(50, Math.min(maxWidth, label.implicitWidth + 40))
        height: label.implicitHeight + 20
        radius: 50
        color: AppThemes.cardSurface
        // In the dark theme the card colour alone melts into the cards below the notice.
        border.width: AppThemes.dark ? 1 : 0
        border.color: "#4a454c"

        Text {
            id: label
            objectName: "message"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, pill.maxWidth - 40)
            text: layer.message
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Timer {
        running: true
        interval: layer.showDelay
        onTriggered: layer.opacity = 1
    }
    Timer {
        running: true
        interval: layer.hideDelay
        onTriggered: layer.opacity = 0
    }
    Timer {
        running: true
        interval: layer.hideDelay + layer.fadeDuration
        onTriggered: layer.destroy()
    }
}
