import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// A toolbar icon that opens a menu of entries { icon, label }; choosing one emits chosen(position).
ToolbarAction {
    id: toolbarMenu

    property var entries: []

    signal chosen(int position)

    onTriggered: menu.popup(toolbarMenu, 0, toolbarMenu.height)

    Menu {
        id: menu
        objectName: "menu"
        padding: 4
        margins: 8 // stays inside the window
        width: 250

        Repeater {
            model: toolbarMenu.entries
            delegate: MenuItem {
                required property int index
                required property var modelData
                objectName: "entry" + index
                height: 48
                contentItem: Row {
                    spacing: 12
                    leftPadding: 4
                    MaterialIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.icon
                        size: 20
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        color: AppThemes.text
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 14
                    }
                }
                background: Rectangle {
                    color: parent.highlighted ? AppThemes.selection : "transparent"
                    radius: 6
                }
                onTriggered: toolbarMenu.chosen(index)
            }
        }

        background: Rectangle {
            implicitWidth: 220
            radius: 10
            color: AppThemes.cardSurface
            border.color: AppThemes.divider
        }
    }
}
