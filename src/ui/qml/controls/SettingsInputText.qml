import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// A card row of height 48: a label and a one-line text field. The owner reads `text` when it saves.
Rectangle {
    id: row

    property string label
    property string hint
    property alias text: field.text
    property alias field: field

    implicitWidth: 360
    implicitHeight: 48
    width: 360
    height: 48
    radius: 16
    color: AppThemes.cardSurface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Text {
            text: row.label
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
        }
        TextField {
            id: field
            objectName: "field"
            Layout.fillWidth: true
            placeholderText: row.hint
            placeholderTextColor: AppThemes.secondaryText
            color: AppThemes.text
            selectionColor: AppThemes.selection
            selectedTextColor: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            background: Item {}
        }
    }
}
