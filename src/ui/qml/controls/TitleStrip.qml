import QtQuick
import Kelmora

// The window's own title strip: a drag area over the width left of the buttons, then minimise and
// close. Double-clicking the drag area does nothing.
Rectangle {
    id: strip

    readonly property color iconColor: AppThemes.dark ? "#ffffff" : "#000000"

    height: 32
    color: AppThemes.dark ? "#1b171c" : "#ffffff"

    MouseArea {
        objectName: "dragArea"
        anchors.left: parent.left
        anchors.right: buttons.left
        height: parent.height
        onPressed: strip.Window.window.startSystemMove()
    }

    Row {
        id: buttons
        anchors.right: parent.right
        height: parent.height

        Repeater {
            model: [
                { icon: "remove", name: "minimizeButton" },
                { icon: "close", name: "closeButton" }
            ]
            delegate: Item {
                required property var modelData
                objectName: modelData.name
                width: 46
                height: strip.height

                MaterialIcon {
                    anchors.centerIn: parent
                    name: parent.modelData.icon
                    size: 18
                    color: mouse.containsMouse || mouse.pressed
                           ? Qt.rgba(strip.iconColor.r, strip.iconColor.g, strip.iconColor.b, 0x96 / 255)
                           : strip.iconColor
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (parent.modelData.icon === "remove")
                            strip.Window.window.showMinimized()
                        else
                            WindowShell.closeWindow(strip.Window.window)
                    }
                }
            }
        }
    }
}
