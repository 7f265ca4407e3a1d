import QtQuick
import Kelmora

// One icon of the material icon font, named by its ligature ("settings", "arrow_forward_ios").
Text {
    property string name
    property real size: 24

    text: name
    color: AppThemes.icon
    font.family: AppThemes.iconFontFamily
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
