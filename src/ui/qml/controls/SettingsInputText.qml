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
            selectionColor: AppThemes.selection
            selectedTextColor: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            // The edited text itself, unless the elided copy below stands in for it.
            color: elided.opacity > 0 ? "transparent" : AppThemes.text
            background: Rectangle {
                implicitHeight: 32
                radius: 6
                color: "transparent"
                border.color: field.activeFocus ? AppThemes.accent : (AppThemes.dark ? "#4a454c" : "#c8c8c8")
            }

            // A value wider than the field ends in an ellipsis while the field is not being edited.
            Text {
                id: elided
                objectName: "elided"
                anchors.fill: parent
                anchors.leftMargin: field.leftPadding
                anchors.rightMargin: field.rightPadding
                verticalAlignment: Text.AlignVCenter
                text: field.text
                elide: Text.ElideRight
                opacity: !field.activeFocus && truncated ? 1 : 0
                color: AppThemes.text
                font: field.font
            }
        }
    }
}
