import QtQuick
import Kelmora

// A bar of the full width whose accent fill is `fraction` (clamped to 0..1) of it.
Rectangle {
    id: bar

    property real fraction: 0
    readonly property real clampedFraction: isNaN(fraction) ? 0 : Math.max(0, Math.min(1, fraction))

    implicitHeight: 20
    height: 20
    radius: 4
    color: AppThemes.progressTrack

    Rectangle {
        objectName: "fill"
        width: bar.width * bar.clampedFraction
        height: parent.height
        radius: parent.radius
        color: AppThemes.accent
    }
}
