import QtQuick
import QtQuick.Layouts
import Kelmora

// An information row: accent icon, label and value; a value too wide for the row scrolls.
Item {
    id: row

    property string icon
    property string label
    property string value

    width: parent ? parent.width : 360
    implicitHeight: 52

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        MaterialIcon {
            name: row.icon
            size: 30
            color: AppThemes.accent
        }
        Text {
            text: row.label
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 16
        }
        MarqueeText {
            objectName: "value"
            Layout.fillWidth: true
            text: row.value
        }
    }
}
