import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// A toolbar action icon that opens a menu. `items` lists { label, icon }; choosing one emits
// chosen(position).
ToolbarAction {
    id: menuButton

    property var items: []

    signal chosen(int position)

    onTriggered: menu.open()

    Menu {
        id: menu
        objectName: "menu"
        y: menuButton.height
        x: menuButton.width - width
        padding: 4

        background: Rectangle {
            implicitWidth: 250
            radius: 8
            color: AppThemes.cardSurface
            border.color: AppThemes.divider
        }

        Repeater {
            model: menuButton.items
            delegate: MenuItem {
                required property var modelData
                required property int index
                objectName: "menuItem" + index
                implicitHeight: 48
                onTriggered: menuButton.chosen(index)
                contentItem: RowLayout {
                    spacing: 8
                    MaterialIcon {
                        name: modelData.icon
                        size: 22
                        color: AppThemes.dark ? "white" : "black"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        color: AppThemes.text
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 14
                    }
                }
                background: Rectangle {
                    radius: 6
                    color: parent.highlighted ? AppThemes.selection : "transparent"
                }
            }
        }
    }
}
