import QtQuick
import Kelmora

// A section title above a card: upper case, grey, 16 units.
Text {
    property string title

    width: 360
    leftPadding: 16
    text: title.toUpperCase()
    color: AppThemes.secondaryText
    font.family: AppThemes.fontFamily
    font.pixelSize: 16
    horizontalAlignment: Text.AlignLeft
}
