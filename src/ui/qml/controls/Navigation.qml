import QtQuick
import Kelmora

// The two-tab bar at the bottom of the main screens. The tab of the current route shows its icon in
// the accent colour with its label below; a tap switches to that tab.
Rectangle {
    id: bar

    readonly property var tabs: [
        { label: "Подключение", icon: "cable", route: "/connection" },
        { label: "Настройки", icon: "settings", route: "/settings" }
    ]

    implicitHeight: 65
    height: 65
    width: parent ? parent.width : 360
    color: AppThemes.cardSurface

    Row {
        anchors.centerIn: parent

        Repeater {
            model: bar.tabs
            delegate: Item {
                id: tab
                required property var modelData
                readonly property bool current: NavigationRouteManager.currentRoute === modelData.route
                objectName: "tab" + modelData.route
                width: 150
                height: 65

                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    MaterialIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: tab.modelData.icon
                        size: 26
                        color: tab.current ? "#1a7bff" : "#727272"
                    }
                    Text {
                        objectName: "label"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: tab.current
                        text: tab.modelData.label
                        color: "#1a7bff"
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 12
                        font.bold: true
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: NavigationRouteManager.push(tab.modelData.route, "")
                }
            }
        }
    }
}
