import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// An image loaded from the network, shown `size` wide with its aspect ratio. While loading: a progress
// ring (loaded/expected bytes when known, spinning otherwise). On failure: an empty box. Loaded: the
// image with rounded corners (16, or 8 up to size 25) and a 5-unit gap below.
Item {
    id: root

    property url address
    property real size: 100
    readonly property int status: image.status

    implicitWidth: size
    implicitHeight: image.status === Image.Ready ? image.paintedHeight + 5
                  : image.status === Image.Loading ? 40 : 0

    Image {
        id: image
        width: root.size
        height: status === Image.Ready && implicitWidth > 0 ? root.size * implicitHeight / implicitWidth : 0
        fillMode: Image.PreserveAspectFit
        source: root.address
        asynchronous: true
        visible: false
    }

    // The picture with rounded corners, drawn through a clip path: this needs no shader, so it looks the same
    // with every scene-graph backend, the software one included.
    Canvas {
        objectName: "picture"
        readonly property real cornerRadius: root.size > 25 ? 16 : 8
        width: image.width
        height: image.height
        visible: image.status === Image.Ready
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onVisibleChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (image.status !== Image.Ready || width <= 0 || height <= 0)
                return
            const r = Math.min(cornerRadius, width / 2, height / 2)
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, r, r)
            ctx.clip()
            ctx.drawImage(image, 0, 0, width, height)
        }
    }

    BusyIndicator {
        objectName: "spinner"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 36
        height: 36
        visible: image.status === Image.Loading && (image.progress <= 0 || image.progress >= 1)
        running: visible
    }

    ProgressRing {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: image.status === Image.Loading && image.progress > 0 && image.progress < 1
        fraction: image.progress
    }

    component ProgressRing: Canvas {
        property real fraction: 0
        width: 36
        height: 36
        onFractionChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 4
            ctx.strokeStyle = AppThemes.accent
            ctx.beginPath()
            ctx.arc(18, 18, 15, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
            ctx.stroke()
        }
    }
}
