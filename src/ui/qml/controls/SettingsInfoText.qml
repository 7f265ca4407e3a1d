import QtQuick
import QtQuick.Layouts
import Kelmora

// A card row with an information icon and a message, both in the text colour at alpha 180/255.
Rectangle {
    id: row

    property string message
    readonly property color dimmed: Qt.rgba(AppThemes.text.r, AppThemes.text.g, AppThemes.text.b, 180 / 255)

    implicitWidth: 360
    implicitHeight: Math.max(48, content.implicitHeight + 24)
    width: 360
    radius: 16
    color: AppThemes.cardSurface

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        MaterialIcon {
            name: "info_outline"
            size: 22
            color: row.dimmed
        }
        Text {
            Layout.fillWidth: true
            text: row.message
            color: row.dimmed
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }
}
