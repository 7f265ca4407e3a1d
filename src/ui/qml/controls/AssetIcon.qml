import QtQuick
import Kelmora

// An icon asset ("assets/icons/" + name + ".svg", rasterised at build time) drawn at size x size in one colour.
Image {
    property string name
    property real size: 24
    property color color: AppThemes.icon

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: name.length > 0 ? "image://tinted/" + name + "?color=" + encodeURIComponent(color.toString()) : ""
    smooth: true
    cache: false
}
