import QtQuick
import Kelmora

// A program's icon from PNG bytes, or a generic application icon when there are none.
Item {
    property alias png: image.png
    property real size: 32

    implicitWidth: size
    implicitHeight: size

    PngImage {
        id: image
        anchors.fill: parent
        visible: valid
    }
    MaterialIcon {
        anchors.centerIn: parent
        visible: !image.valid
        name: "apps"
        size: parent.size
        color: AppThemes.secondaryText
    }
}
