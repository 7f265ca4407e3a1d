import QtQuick
import Kelmora

// One line of text that scrolls from right to left when it is wider than the item: 50 units a second,
// repeated after a gap of 20 units, with a pause of one second after each pass.
Item {
    id: marquee

    property string text
    property color color: AppThemes.text
    property real pixelSize: 16
    readonly property bool scrolling: metrics.advanceWidth > width

    implicitHeight: scrolling ? 20 : metrics.height
    clip: true

    TextMetrics {
        id: metrics
        text: marquee.text
        font.family: AppThemes.fontFamily
        font.pixelSize: marquee.pixelSize
        font.weight: Font.Normal
    }

    Row {
        id: strip
        objectName: "strip"
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20
        Repeater {
            model: marquee.scrolling ? 2 : 1
            delegate: Text {
                text: marquee.text
                color: marquee.color
                font.family: AppThemes.fontFamily
                font.pixelSize: marquee.pixelSize
            }
        }
    }

    SequentialAnimation {
        running: marquee.scrolling && marquee.visible
        loops: Animation.Infinite
        onRunningChanged: if (!running) strip.x = 0
        NumberAnimation {
            target: strip
            property: "x"
            from: 0
            to: -(metrics.advanceWidth + strip.spacing)
            duration: (metrics.advanceWidth + strip.spacing) / 50 * 1000
        }
        PauseAnimation { duration: 1000 }
    }
}
